// A stand-in for the viewer engine's HTTP client: the test gives the answers, and
// decides when each asynchronous request completes.
#pragma once

#include "http_client.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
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
        if (!refusal.empty())
            throw std::runtime_error(refusal);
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

    // When set, getAsync raises an error with this text instead of starting a request,
    // as a client does that cannot start one at all.
    std::string refusal;
    std::map<std::string, HttpResponse> descriptions;
    std::vector<Request> descriptionRequests;
    std::vector<Request> tileRequests;
    std::deque<std::size_t> pending;
};

inline HttpResponse okBody(std::string body)
{
    return HttpResponse{true, 200, std::move(body), ""};
}

// The address body that a tile URL or path ends with: ".../layerKK/squareN.jpg" -> "K N".
inline std::string tileAddress(const std::string& location)
{
    const auto layerAt = location.rfind("layer");
    const auto squareAt = location.rfind("square");
    return std::to_string(std::stoi(location.substr(layerAt + 5))) + " " +
           std::to_string(std::stoi(location.substr(squareAt + 6)));
}

} // namespace pano::testing
