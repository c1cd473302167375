// Qt Network behind the viewer's HTTP client interface: one access manager per client,
// the proxy chosen per request, the body limit enforced while the data arrives, and
// every outcome turned into one HttpResponse.
#include "qt_http_client.h"

#include "retry_after.h"

#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace pano {

namespace {

// Qt's own buffer for a reply holds at most this much beyond what we have read, so a
// response never occupies more than maxBody plus one chunk.
constexpr qint64 readChunk = 64 * 1024;

HttpResponse failed(std::string error)
{
    HttpResponse response;
    response.error = std::move(error);
    return response;
}

// The size the server announced is told where it did announce one (Content-Length).
std::string tooLarge(std::size_t maxBody, std::optional<unsigned long long> announced = std::nullopt)
{
    if (announced && *announced > maxBody)
        return "response of " + std::to_string(*announced) + " bytes, larger than " + std::to_string(maxBody) +
               " bytes";
    return "response larger than " + std::to_string(maxBody) + " bytes";
}

std::string durationText(int ms)
{
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// A request that did not end within its time limit, which may pass as any time-out.
HttpResponse overdueFailure(int limitMs)
{
    HttpResponse response = failed("request timed out: not complete after " + durationText(limitMs));
    response.connectionFailed = true;
    return response;
}

// Only a plain decimal 1..65535: a typing slip in the proxy port must not silently
// become another port.
std::optional<quint16> proxyPort(const std::string& text)
{
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [last, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || last != end || value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

} // namespace

struct QtHttpClient::Transfer {
    std::size_t maxBody = 0;
    // 0 for a blocking transfer, which completes directly (its completion only wakes
    // get()'s loop); asynchronous ones complete through the event queue.
    RequestId id = 0;
    Completion done;
    std::string body;    // never longer than maxBody
    std::string failure; // why we aborted the transfer ourselves
    // The length the final (not redirecting) response announced.
    std::optional<unsigned long long> announced;
    // Whether a redirect was followed: the headers Qt shows can then still be those of
    // the redirect, so the announced length proves nothing about the body.
    bool redirected = false;
    // Whether the blocking transfer was aborted at its time limit.
    bool overdue = false;
};

QtHttpClient::QtHttpClient(int transferTimeoutMs, int getTimeLimitMs)
    : m_transferTimeoutMs(transferTimeoutMs), m_getTimeLimitMs(getTimeLimitMs),
      m_manager(std::make_unique<QNetworkAccessManager>()), m_receiver(std::make_unique<QObject>())
{
    // HTTP/1.1 keep-alive and Qt's limit of 6 connections per host and port stay as
    // they are: a frame that wants 30 tiles queues them on a few reused connections.
    // Over HTTP/2 they all share one connection.
}

QtHttpClient::~QtHttpClient()
{
    // Removes the reply handlers and the queued completions, so aborting below
    // reports nothing and no done callback outlives the client.
    m_receiver.reset();
    auto transfers = std::move(m_transfers);
    for (auto& [reply, transfer] : transfers) {
        reply->abort();
        if (transfer->id == 0)
            transfer->done(failed("request abandoned: the HTTP client was destroyed"));
    }
    // Deletes the replies, its children.
    m_manager.reset();
}

HttpResponse QtHttpClient::get(const std::string& url, const ProxySettings& proxy, std::size_t maxBody)
{
    // No time at all: nothing could arrive in it, whatever the event loop ran first.
    if (m_getTimeLimitMs <= 0)
        return overdueFailure(0);
    std::string failure;
    QNetworkReply* reply = start(url, proxy, failure);
    if (!reply)
        return failed(failure);

    // Nothing here touches the client after the loop: the client may be gone by then.
    HttpResponse result;
    bool finished = false;
    QEventLoop loop;
    track(reply, maxBody, 0, [&](HttpResponse response) {
        result = std::move(response);
        finished = true;
        loop.quit();
    });
    if (!finished) {
        // The transfer timeout only ends a silence: a server sending a byte a second
        // would hold the program for as long as it likes. The reply is the timer's
        // context, so the timer goes with it.
        QTimer::singleShot(m_getTimeLimitMs, reply, [this, reply] { onOverdue(reply); });
        loop.exec();
    }
    if (!finished) {
        // The loop ended before the transfer did: the program is quitting, which ends
        // every event loop. The client still exists (its destructor would have finished
        // the transfer), so the transfer is dropped here; otherwise it would complete
        // later into this call's locals.
        abandon(reply);
        return failed("request abandoned: the program is quitting");
    }
    return result;
}

void QtHttpClient::onOverdue(QNetworkReply* reply)
{
    const auto it = m_transfers.find(reply);
    if (it == m_transfers.end())
        return; // abandoned already, its deletion still to come
    it->second->overdue = true;
    reply->abort(); // finishes at once: the transfer is gone after this
}

void QtHttpClient::abandon(QNetworkReply* reply)
{
    if (m_transfers.erase(reply) == 0)
        return;
    QObject::disconnect(reply, nullptr, m_receiver.get(), nullptr);
    reply->abort();
    reply->deleteLater();
}

RequestId QtHttpClient::getAsync(const std::string& url, const ProxySettings& proxy, std::size_t maxBody,
                                 std::function<void(HttpResponse)> done)
{
    const RequestId id = ++m_lastId;
    std::string failure;
    QNetworkReply* reply = start(url, proxy, failure);
    if (!reply)
        completeLater(id, std::move(done), failed(failure));
    else
        track(reply, maxBody, id, std::move(done));
    return id;
}

void QtHttpClient::cancel(RequestId id)
{
    if (id == 0)
        return; // never an asynchronous request's
    if (m_completions.erase(id) > 0)
        return; // ended already; its done was waiting for the event loop
    const auto it = std::find_if(m_transfers.begin(), m_transfers.end(),
                                 [id](const auto& entry) { return entry.second->id == id; });
    if (it != m_transfers.end())
        abandon(it->first);
}

void QtHttpClient::afterArrivedAnswers(std::function<void()> task)
{
    // Queued behind the completions already waiting in the event loop, and dropped with
    // the receiver, like them, when the client is destroyed first.
    QMetaObject::invokeMethod(m_receiver.get(), std::move(task), Qt::QueuedConnection);
}

QNetworkReply* QtHttpClient::start(const std::string& url, const ProxySettings& proxy, std::string& failure)
{
    const QUrl target(QString::fromStdString(url));
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != "http" && scheme != "https")) {
        failure = "not an http:// or https:// URL: " + url;
        return nullptr;
    }
    if (target.host().isEmpty()) {
        failure = "URL without a host name: " + url;
        return nullptr;
    }

    // Set on every request, so the environment's or the system's proxy never applies
    // behind the user's back.
    QNetworkProxy networkProxy(QNetworkProxy::NoProxy);
    if (proxy.enabled()) {
        const std::optional<quint16> port = proxyPort(proxy.port);
        if (!port) {
            failure = "invalid proxy port \"" + proxy.port + "\": expected a number from 1 to 65535";
            return nullptr;
        }
        networkProxy = QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromStdString(proxy.host), *port);
    }

    QNetworkRequest request(target);
    // Redirects are followed, except from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_transferTimeoutMs);
    // Without compression the announced length is the length of the body we keep, so
    // the limit can be checked as soon as the headers arrive.
    request.setRawHeader("Accept-Encoding", "identity");
    // HTTP/2 where the server offers it while the TLS connection is made (ALPN); plain
    // http:// stays HTTP/1.1.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);

    // The manager reads its proxy when a request is sent, so setting it just before
    // get() applies it to this request alone.
    m_manager->setProxy(networkProxy);
    QNetworkReply* reply = m_manager->get(request);
    reply->setReadBufferSize(readChunk);
    return reply;
}

void QtHttpClient::track(QNetworkReply* reply, std::size_t maxBody, RequestId id, Completion done)
{
    auto transfer = std::make_unique<Transfer>();
    transfer->maxBody = maxBody;
    transfer->id = id;
    transfer->done = std::move(done);
    m_transfers.emplace(reply, std::move(transfer));

    QObject::connect(reply, &QNetworkReply::metaDataChanged, m_receiver.get(),
                     [this, reply] { onMetaDataChanged(reply); });
    QObject::connect(reply, &QNetworkReply::readyRead, m_receiver.get(), [this, reply] { onReadyRead(reply); });
    QObject::connect(reply, &QNetworkReply::redirected, m_receiver.get(), [this, reply] {
        if (const auto it = m_transfers.find(reply); it != m_transfers.end())
            it->second->redirected = true;
    });
    QObject::connect(reply, &QNetworkReply::finished, m_receiver.get(), [this, reply] { onFinished(reply); });
    if (reply->isFinished())
        onFinished(reply);
}

namespace {

// Moves what Qt has buffered into the transfer's body. Returns false, with the body cut
// to the limit, once more than maxBody bytes have arrived.
bool drain(QNetworkReply* reply, std::string& body, std::size_t maxBody)
{
    for (;;) {
        const qint64 available = reply->bytesAvailable();
        if (available <= 0)
            return true;
        // One byte past the limit: a body of exactly maxBody passes, one byte more fails.
        const std::size_t left = maxBody - body.size();
        const qint64 room = left >= static_cast<std::size_t>(std::numeric_limits<qint64>::max())
                                ? std::numeric_limits<qint64>::max()
                                : static_cast<qint64>(left) + 1;
        const std::size_t before = body.size();
        body.resize(before + static_cast<std::size_t>(std::min(available, room)));
        const qint64 got = reply->read(body.data() + before, static_cast<qint64>(body.size() - before));
        body.resize(before + static_cast<std::size_t>(std::max<qint64>(got, 0)));
        if (body.size() > maxBody) {
            body.resize(maxBody);
            return false;
        }
        if (got <= 0)
            return true;
    }
}

bool isRedirect(int status)
{
    return status >= 300 && status < 400;
}

// Network errors that say nothing against trying again later.
bool isPassingNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // our transfer timeout
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError: // a reset reported in words of the system
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError: return true;
    default: return false;
    }
}

} // namespace

void QtHttpClient::onMetaDataChanged(QNetworkReply* reply)
{
    const auto it = m_transfers.find(reply);
    if (it == m_transfers.end())
        return;
    Transfer& transfer = *it->second;
    // A redirect's length says nothing about the body that will follow it.
    if (isRedirect(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
        return;
    // Only identity is asked for, so Qt leaves a body alone whatever its encoding: one
    // still compressed would reach the readers as garbage, and its length would not be
    // the one announced.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed();
    if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0) {
        transfer.failure = "the server sent the body with Content-Encoding \"" + encoding.left(40).toStdString() +
                           "\", which was not asked for (Accept-Encoding: identity)";
        reply->abort(); // finishes at once: transfer is gone after this
        return;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    transfer.announced.reset();
    if (length.isValid() && length.toLongLong() >= 0)
        transfer.announced = static_cast<unsigned long long>(length.toLongLong());
    if (transfer.announced && *transfer.announced > transfer.maxBody) {
        // Refused on the announcement alone, before any of the body is downloaded.
        transfer.failure = tooLarge(transfer.maxBody, transfer.announced);
        reply->abort(); // finishes at once: transfer is gone after this
    }
}

void QtHttpClient::onReadyRead(QNetworkReply* reply)
{
    const auto it = m_transfers.find(reply);
    if (it == m_transfers.end())
        return;
    Transfer& transfer = *it->second;
    if (!transfer.failure.empty())
        return;
    if (!drain(reply, transfer.body, transfer.maxBody)) {
        transfer.failure = tooLarge(transfer.maxBody, transfer.announced);
        reply->abort(); // finishes at once: transfer is gone after this
    }
}

void QtHttpClient::onFinished(QNetworkReply* reply)
{
    const auto it = m_transfers.find(reply);
    if (it == m_transfers.end())
        return;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    m_transfers.erase(it);

    if (transfer->failure.empty() && !drain(reply, transfer->body, transfer->maxBody))
        transfer->failure = tooLarge(transfer->maxBody, transfer->announced);

    HttpResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    response.status = status.isValid() ? status.toInt() : 0;
    response.body = std::move(transfer->body);
    response.http2 = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();

    if (response.status >= 400) {
        // What the server said is the most useful thing to tell, whatever else failed.
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        response.error = QStringLiteral("HTTP %1 %2").arg(response.status).arg(reason).trimmed().toStdString();
    } else if (!transfer->failure.empty()) {
        response.error = transfer->failure;
    } else if (transfer->overdue) {
        response.error = overdueFailure(m_getTimeLimitMs).error;
    } else if (reply->error() == QNetworkReply::OperationCanceledError ||
               reply->error() == QNetworkReply::TimeoutError) {
        // We set a failure for each abort of our own, so this is the transfer timeout.
        response.error = "request timed out: no data for " + durationText(m_transferTimeoutMs);
    } else if (reply->error() != QNetworkReply::NoError) {
        response.error = reply->errorString().toStdString();
    } else if (response.status == 0) {
        response.error = "no HTTP response";
    } else if (transfer->announced && !transfer->redirected && *transfer->announced != response.body.size()) {
        // Qt reports the truncations we can provoke as errors itself; this guards the
        // rest, since a short body would reach the tile decoder as a damaged picture.
        response.error = "response ended after " + std::to_string(response.body.size()) + " of " +
                         std::to_string(*transfer->announced) + " bytes";
    }
    response.ok = response.error.empty();
    // A body cut short after a good start is a failed connection too, not a refusal.
    if (!response.ok && response.status < 400 && transfer->failure.empty())
        response.connectionFailed = isPassingNetworkError(reply->error()) || reply->error() == QNetworkReply::NoError;
    if (response.status >= 400)
        if (const auto wait =
                retryAfterSeconds(reply->rawHeader("Retry-After").toStdString(), QDateTime::currentSecsSinceEpoch()))
            response.retryAfterSeconds = static_cast<int>(*wait);

    // Deleted later: Qt may still be inside this reply's signal emission.
    reply->deleteLater();
    if (transfer->id == 0)
        transfer->done(std::move(response));
    else
        completeLater(transfer->id, std::move(transfer->done), std::move(response));
}

void QtHttpClient::completeLater(RequestId id, Completion done, HttpResponse response)
{
    if (!done)
        return;
    // Queued on the receiver: never inside getAsync, always from the event loop, and
    // dropped with the receiver when the client is destroyed before it runs. Until
    // then done waits in m_completions, where a cancel finds it. done leaves the
    // client before it runs, and nothing touches the client after it: done may start
    // or cancel requests, or destroy the client.
    m_completions.emplace(id, std::move(done));
    QMetaObject::invokeMethod(
        m_receiver.get(),
        [this, id, response = std::move(response)]() mutable {
            const auto it = m_completions.find(id);
            if (it == m_completions.end())
                return; // cancelled
            const Completion waiting = std::move(it->second);
            m_completions.erase(it);
            waiting(std::move(response));
        },
        Qt::QueuedConnection);
}

} // namespace pano
