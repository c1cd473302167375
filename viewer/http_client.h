// What the viewer needs of HTTP, and nothing more: a blocking GET for a description
// and an asynchronous GET per tile. The engine knows only this interface; the
// programs give it an implementation over a real network stack.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pano {

// Whether url is an http:// or https:// address (the scheme in any case): the only
// ones the viewer fetches.
inline bool isHttpUrl(std::string_view url)
{
    std::string scheme(url.substr(0, std::min<std::size_t>(url.size(), 8)));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme.starts_with("http://") || scheme.starts_with("https://");
}

struct ProxySettings {
    std::string host; // empty: no proxy
    std::string port;
    bool enabled() const { return !host.empty(); }
};

struct HttpResponse {
    // True when a complete response arrived with a status below 400 and a body within
    // the limit asked for. Otherwise error says why, in words for the user; it may quote
    // the server (a reason phrase, a header), so it is escaped before it is shown.
    bool ok = false;
    int status = 0;   // HTTP status, 0 when no response arrived
    std::string body; // what arrived, at most the limit
    std::string error;
    // No complete answer came because the connection was refused, reset or cut short,
    // or the transfer timed out: trying again later may succeed. (An HTTP status says
    // for itself whether it may pass.)
    bool connectionFailed = false;
    // How many seconds the server asked to be left alone before the next try
    // (Retry-After), when it said so.
    std::optional<int> retryAfterSeconds = std::nullopt;
    // The answer came over HTTP/2, which carries many requests at once on one
    // connection.
    bool http2 = false;
};

// Names one asynchronous request of a client, for cancelling it. A client never gives
// the same id twice, nor 0.
using RequestId = std::uint64_t;

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Fetches url and returns when the request has ended. May run the owner's event
    // loop meanwhile, so completions of earlier asynchronous requests can run inside.
    // A body larger than maxBody ends the request as a failure. The program waits, so
    // a client bounds the whole request in time, not only its silences.
    virtual HttpResponse get(const std::string& url, const ProxySettings& proxy, std::size_t maxBody) = 0;

    // Starts fetching url and returns at once with the request's id. Unless the request
    // is cancelled first, done runs exactly once, later, on the owner's thread from its
    // event loop (never inside getAsync itself), also when the request failed or timed out.
    virtual RequestId getAsync(const std::string& url, const ProxySettings& proxy, std::size_t maxBody,
                               std::function<void(HttpResponse)> done) = 0;

    // Ends the request id at once, closing its connection if it has one, and drops its
    // done without running it, ever: also when the answer has already arrived and done
    // is only waiting for its turn in the event loop. Cancelled is not failed: there is
    // no response to report. An id whose done has run or started, or that was cancelled
    // already, is ignored, so cancelling is safe from inside any done, that request's
    // own included.
    virtual void cancel(RequestId id) = 0;

    // Runs task once, on the owner's thread, after the done callbacks of the answers
    // that have already arrived, and never if the client is destroyed first. What
    // these answers let go next is then sent before any is worked on. A client whose
    // answers never arrive together runs it at once.
    virtual void afterArrivedAnswers(std::function<void()> task) { task(); }
};

} // namespace pano
