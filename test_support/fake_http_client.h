// A stand-in for the viewer engine's HTTP client: the test gives the answers, and
// decides when each asynchronous request completes.
#pragma once

#include "http_client.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pano::testing {

class FakeHttpClient : public HttpClient {
public:
    struct Request {
        std::string url;
        ProxySettings proxy;
        std::size_t maxBody;
        std::function<void(HttpResponse)> done; // emptied once it has run or the request was cancelled
        bool cancelled = false;
        std::size_t pendingAtStart = 0; // tile requests pending when this one was made
    };

    HttpResponse get(const std::string& url, const ProxySettings& proxy, std::size_t maxBody) override
    {
        descriptionRequests.push_back({url, proxy, maxBody, nullptr, false, pending.size()});
        auto found = descriptions.find(url);
        if (found == descriptions.end())
            return HttpResponse{false, 404, "", "HTTP 404 Not Found"};
        return found->second;
    }

    // The id of a request is its place in tileRequests, plus one.
    RequestId getAsync(const std::string& url, const ProxySettings& proxy, std::size_t maxBody,
                       std::function<void(HttpResponse)> done) override
    {
        if (!refusal.empty())
            throw std::runtime_error(refusal);
        tileRequests.push_back({url, proxy, maxBody, std::move(done)});
        pending.push_back(tileRequests.size() - 1);
        return tileRequests.size();
    }

    void cancel(RequestId id) override
    {
        const auto it = std::find(pending.begin(), pending.end(), static_cast<std::size_t>(id - 1));
        if (id == 0 || it == pending.end())
            return; // completed, completing or cancelled already
        pending.erase(it);
        tileRequests[id - 1].cancelled = true;
        tileRequests[id - 1].done = nullptr;
    }

    // As a real client's, after the completions due: here, those the test completes
    // together; at once after any other completion.
    void afterArrivedAnswers(std::function<void()> task) override
    {
        if (m_completingTogether)
            m_afterArrived.push_back(std::move(task));
        else
            task();
    }

    // Completes the oldest pending request with response.
    void completeNext(const HttpResponse& response)
    {
        completeTogether(1, [&](const std::string&) { return response; });
    }
    // Completes every pending request (also those started meanwhile) with answer(url),
    // one after the other.
    void completeAll(const std::function<HttpResponse(const std::string&)>& answer)
    {
        while (!pending.empty())
            completeTogether(1, answer);
    }
    // Completes the count oldest pending requests with answer(url), as answers that
    // arrived together: each done runs before what they left for later.
    void completeTogether(std::size_t count, const std::function<HttpResponse(const std::string&)>& answer)
    {
        m_completingTogether = true;
        for (std::size_t i = 0; i < count && !pending.empty(); ++i) {
            const std::size_t index = pending.front();
            pending.pop_front();
            run(index, answer(tileRequests[index].url));
        }
        m_completingTogether = false;
        while (!m_afterArrived.empty()) {
            const auto task = std::move(m_afterArrived.front());
            m_afterArrived.pop_front();
            task();
        }
    }

    // The URLs of the requests cancelled, in the order they were made.
    std::vector<std::string> cancelledUrls() const
    {
        std::vector<std::string> urls;
        for (const Request& request : tileRequests)
            if (request.cancelled)
                urls.push_back(request.url);
        return urls;
    }

    // When set, getAsync raises an error with this text instead of starting a request,
    // as a client does that cannot start one at all.
    std::string refusal;
    std::map<std::string, HttpResponse> descriptions;
    std::vector<Request> descriptionRequests;
    // A deque: a done may start requests while the test still holds its Request.
    std::deque<Request> tileRequests;
    std::deque<std::size_t> pending; // places in tileRequests, oldest first

private:
    bool m_completingTogether = false;
    std::deque<std::function<void()>> m_afterArrived;
    // done leaves its Request before it runs: it may start or cancel requests.
    void run(std::size_t index, const HttpResponse& response)
    {
        const auto done = std::exchange(tileRequests[index].done, nullptr);
        done(response);
    }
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
