// The viewer's HTTP client over Qt Network: the blocking description fetch and the
// asynchronous tile fetches, each optionally through an HTTP proxy, with a body limit,
// a transfer timeout, and a time limit on the blocking fetch.
#pragma once

#include "http_client.h"

#include <memory>
#include <unordered_map>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace pano {

// HTTP/2 is used where a server offers it over TLS, and each response tells whether it
// came over it.
//
// Belongs to the thread that creates it, which needs a Qt application object and an
// event loop: requests start there and every completion runs there, from that loop.
//
// The proxy is chosen per request. A redirect, though, is sent through the proxy
// setting of the latest request started, which differs only when requests with
// different proxy settings overlap.
//
// Cancelling an asynchronous request aborts its reply, which closes its connection, so
// the place it held among the connections to its server goes to the next request.
//
// Destroying the client aborts the requests still under way. Their done callbacks are
// dropped: none runs after the destructor, not even one whose response had already
// arrived and was waiting in the event queue. A get() still waiting further up the
// stack returns a failure instead of waiting forever. The client may be destroyed from
// inside one of its own done callbacks.
class QtHttpClient : public HttpClient {
public:
    static constexpr int defaultTransferTimeoutMs = 30000;
    static constexpr int defaultGetTimeLimitMs = 30000;

    // A request that moves no data for transferTimeoutMs fails. A blocking get() that
    // has not ended getTimeLimitMs after it started fails too, however steadily its
    // data trickles in: it holds up the program, which asynchronous requests do not.
    explicit QtHttpClient(int transferTimeoutMs = defaultTransferTimeoutMs, int getTimeLimitMs = defaultGetTimeLimitMs);
    ~QtHttpClient() override;

    QtHttpClient(const QtHttpClient&) = delete;
    QtHttpClient& operator=(const QtHttpClient&) = delete;

    HttpResponse get(const std::string& url, const ProxySettings& proxy, std::size_t maxBody) override;
    RequestId getAsync(const std::string& url, const ProxySettings& proxy, std::size_t maxBody,
                       std::function<void(HttpResponse)> done) override;
    void cancel(RequestId id) override;
    void afterArrivedAnswers(std::function<void()> task) override;

private:
    using Completion = std::function<void(HttpResponse)>;
    struct Transfer;

    // Sends the request, or returns nullptr and says why in failure.
    QNetworkReply* start(const std::string& url, const ProxySettings& proxy, std::string& failure);
    // id is 0 for the blocking transfer of get(), which completes directly.
    void track(QNetworkReply* reply, std::size_t maxBody, RequestId id, Completion done);
    void onMetaDataChanged(QNetworkReply* reply);
    void onReadyRead(QNetworkReply* reply);
    void onFinished(QNetworkReply* reply);
    // The blocking transfer's time limit has come.
    void onOverdue(QNetworkReply* reply);
    // Ends a transfer without completing it.
    void abandon(QNetworkReply* reply);
    void completeLater(RequestId id, Completion done, HttpResponse response);

    int m_transferTimeoutMs;
    int m_getTimeLimitMs;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    // Context of every reply handler and every queued completion: destroying it first
    // in the destructor cuts them all off at once.
    std::unique_ptr<QObject> m_receiver;
    std::unordered_map<QNetworkReply*, std::unique_ptr<Transfer>> m_transfers;
    // The done callbacks of asynchronous requests that have ended, until their turn in
    // the event loop comes; cancelling removes them.
    std::unordered_map<RequestId, Completion> m_completions;
    RequestId m_lastId = 0;
};

} // namespace pano
