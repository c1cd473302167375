// Stand-ins for the viewer engine's two seams: an HTTP client whose answers the test
// gives, and a tile decoder whose pixels tell where they came from.
#pragma once

#include "http_client.h"
#include "tile_decoder.h"

#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace pano::testing {

class FakeHttpClient : public HttpClient {
public:
    struct Request {
        std::string url;
        ProxySettings proxy;
        std::size_t maxBody;
        std::function<void(HttpResponse)> done;
    };

    HttpResponse get(const std::string& url, const ProxySettings& proxy, std::size_t maxBody) override
    {
        descriptionRequests.push_back({url, proxy, maxBody, nullptr});
        auto found = descriptions.find(url);
        if (found == descriptions.end())
            return HttpResponse{false, 404, "", "HTTP 404 Not Found"};
        return found->second;
    }

    void getAsync(const std::string& url, const ProxySettings& proxy, std::size_t maxBody,
                  std::function<void(HttpResponse)> done) override
    {
        tileRequests.push_back({url, proxy, maxBody, std::move(done)});
        pending.push_back(tileRequests.size() - 1);
    }

    // Completes the oldest pending request with response.
    void completeNext(const HttpResponse& response)
    {
        const std::size_t index = pending.front();
        pending.pop_front();
        tileRequests[index].done(response);
    }
    // Completes every pending request (also those started meanwhile) with answer(url).
    void completeAll(const std::function<HttpResponse(const std::string&)>& answer)
    {
        while (!pending.empty()) {
            const std::size_t index = pending.front();
            pending.pop_front();
            tileRequests[index].done(answer(tileRequests[index].url));
        }
    }

    std::map<std::string, HttpResponse> descriptions;
    std::vector<Request> descriptionRequests;
    std::vector<Request> tileRequests;
    std::deque<std::size_t> pending;
};

inline HttpResponse okBody(std::string body)
{
    return HttpResponse{true, 200, std::move(body), ""};
}

// The body of a tile is its own address "layer index"; its pixel (u, v) is blue u,
// green v and red 50 x layer + index, so a sampled colour tells which tile and
// pixel it came from. A body that is not such an address fails the decode.
class PatternDecoder : public TileDecoder {
public:
    bool decode(std::span<const std::uint8_t> bytes, int side, std::vector<std::uint8_t>& tile) override
    {
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        int layer = -1, index = -1;
        if (!(in >> layer >> index) || layer < 0 || index < 0)
            return false;
        tile.assign(static_cast<std::size_t>(3 * side * side), 0);
        for (int v = 0; v < side; ++v)
            for (int u = 0; u < side; ++u) {
                std::uint8_t* p = &tile[static_cast<std::size_t>(3 * (u + v * side))];
                p[0] = static_cast<std::uint8_t>(u);
                p[1] = static_cast<std::uint8_t>(v);
                p[2] = static_cast<std::uint8_t>(50 * layer + index);
            }
        return true;
    }
};

// The address body that a tile URL or path ends with: ".../layerKK/squareN.jpg" -> "K N".
inline std::string tileAddress(const std::string& location)
{
    const auto layerAt = location.rfind("layer");
    const auto squareAt = location.rfind("square");
    return std::to_string(std::stoi(location.substr(layerAt + 5))) + " " +
           std::to_string(std::stoi(location.substr(squareAt + 6)));
}

} // namespace pano::testing
