// The Qt Network HTTP client against real servers on loopback ports: nginx for files
// and redirects, tinyproxy in between, and the fault server for broken responses.
// Every request goes over a real socket; nothing is mocked.
#include "fault_server.h"
#include "qt_http_client.h"
#include "test_servers.h"
#include "tile_source.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <vector>

namespace pano {
namespace {

using testing::FaultServer;
using testing::freePort;
using testing::Nginx;
using testing::TempDir;
using testing::Tinyproxy;
using testing::writeFile;

// Generous: only a request that is meant to fail ever waits this long.
constexpr int normalTimeoutMs = 5000;
// For the requests that must end by the transfer timeout.
constexpr int shortTimeoutMs = 1000;
// Far above any body the servers send on purpose, and still a limit.
constexpr std::size_t ampleLimit = 1 << 20;
constexpr int tileCount = 30;

const std::string panoText = "900\r\n300\r\n6\r\n1\r\n150\r\n";

std::string blobBytes()
{
    // Every byte value, NUL and CR LF included, so nothing may treat the body as text.
    std::string bytes(1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7) % 256);
    return bytes;
}

// A different length and content for every tile, so no response can pass for another.
std::string tileBytes(int index)
{
    std::string bytes = "tile " + std::to_string(index) + "\n";
    bytes.append(static_cast<std::size_t>(100 + 37 * index), static_cast<char>(index * 11));
    return bytes;
}

std::string tilePath(int index)
{
    return "/layer00/square" + std::to_string(index) + ".jpg";
}

// Runs the event loop until condition holds; false once boundMs have passed.
bool runEventsUntil(const std::function<bool()>& condition, int boundMs = 10000)
{
    const QDeadlineTimer deadline(boundMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// What one getAsync delivered, and whether done ran while getAsync was still running.
struct Probe {
    int calls = 0;
    bool calledInsideGetAsync = false;
    bool insideGetAsync = false;
    HttpResponse response;
};

std::shared_ptr<Probe> startProbed(HttpClient& client, const std::string& url, const ProxySettings& proxy,
                                   std::size_t maxBody = ampleLimit, std::function<void()> then = {})
{
    auto probe = std::make_shared<Probe>();
    probe->insideGetAsync = true;
    client.getAsync(url, proxy, maxBody, [probe, then](HttpResponse response) {
        ++probe->calls;
        probe->calledInsideGetAsync = probe->calledInsideGetAsync || probe->insideGetAsync;
        probe->response = std::move(response);
        if (then)
            then();
    });
    probe->insideGetAsync = false;
    return probe;
}

// Sets an environment variable for one test and restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Makes Qt use the system's proxy configuration application-wide for one test.
class ScopedSystemProxy {
public:
    ScopedSystemProxy() : m_old(QNetworkProxyFactory::usesSystemConfiguration())
    {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    }
    ~ScopedSystemProxy() { QNetworkProxyFactory::setUseSystemConfiguration(m_old); }

private:
    bool m_old;
};

// A small site served by nginx, the fault server, and a client for them.
class QtHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(m_site.path() / "pano.txt", panoText);
        writeFile(m_site.path() / "blob.bin", blobBytes());
        for (int i = 0; i < tileCount; ++i)
            writeFile(m_site.path() / ("layer00/square" + std::to_string(i) + ".jpg"), tileBytes(i));
        m_nginx = std::make_unique<Nginx>(m_site.path());
    }

    // A URL on which nothing listens.
    static std::string unreachableUrl() { return "http://127.0.0.1:" + std::to_string(freePort()) + "/pano.txt"; }

    TempDir m_site;
    std::unique_ptr<Nginx> m_nginx;
    FaultServer m_faults;
    QtHttpClient m_client{normalTimeoutMs};
    const ProxySettings m_direct{};
};

TEST_F(QtHttpClientTest, BlockingGetDeliversWhatTheServerSent)
{
    struct Case {
        std::string url;
        std::string body;
    };
    const Case cases[] = {
        {m_nginx->url("/pano.txt"), panoText},
        {m_nginx->url("/blob.bin"), blobBytes()},
        {m_nginx->url(tilePath(7)), tileBytes(7)},
        // The redirect is followed and only the final body is kept.
        {m_nginx->url("/moved"), panoText},
        // The announced length wins over the extra bytes that follow it.
        {m_faults.url("/understated"), std::string(100, 'u')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const HttpResponse response = m_client.get(c.url, m_direct, ampleLimit);
        EXPECT_TRUE(response.ok) << response.error;
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.error, "");
    }
}

TEST_F(QtHttpClientTest, BlockingGetFailsWithAReasonForTheUser)
{
    QtHttpClient client(shortTimeoutMs);
    struct Case {
        std::string url;
        int status;
        std::string error;             // a regular expression the whole message matches
        std::string body;              // what the response keeps of what arrived
        bool connectionFailed = false; // a failure that may pass
    };
    const std::string timedOut = "request timed out: no data for 1 s";
    const std::string notHttp = "not an http:// or https:// URL: ";
    const Case cases[] = {
        {m_nginx->url("/missing.txt"), 404, "HTTP 404 Not Found", "[\\s\\S]*404 Not Found[\\s\\S]*"},
        {m_faults.url("/not-found"), 404, "HTTP 404 Not Found", "[\\s\\S]*<h1>Not here</h1>[\\s\\S]*"},
        {m_faults.url("/server-error"), 500, "HTTP 500 Internal Server Error",
         "[\\s\\S]*<h1>Something broke</h1>[\\s\\S]*"},
        // A body compressed though only identity was asked for would reach the readers
        // as garbage: refused on its headers.
        {m_faults.url("/gzip"), 200,
         "the server sent the body with Content-Encoding \"gzip\", which was not asked for \\(Accept-Encoding: "
         "identity\\)",
         "[\\s\\S]*"},
        // Ends before the announced length: never a success, whatever arrived. A reset
        // may discard some of the bytes sent before it.
        {m_faults.url("/reset"), 200, "Connection (closed|reset by peer)", "r{0,1000}", true},
        {m_faults.url("/truncated"), 200, "Connection closed", "t{400}", true},
        {m_faults.url("/truncated-http10"), 200, "Connection closed", "t{400}", true},
        // Headers and then silence, or not even headers: the transfer timeout ends it.
        {m_faults.url("/stall"), 200, timedOut, "", true},
        {m_faults.url("/silent"), 0, timedOut, "", true},
        {unreachableUrl(), 0, "Connection refused", "", true},
        {"ftp://127.0.0.1/pano.txt", 0, notHttp + "ftp://127\\.0\\.0\\.1/pano\\.txt", ""},
        {"file:///etc/hostname", 0, notHttp + "file:///etc/hostname", ""},
        {"pano.txt", 0, notHttp + "pano\\.txt", ""},
        {"", 0, notHttp, ""},
        {"http:///pano.txt", 0, "URL without a host name: http:///pano\\.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const HttpResponse response = client.get(c.url, m_direct, ampleLimit);
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(response.status, c.status);
        EXPECT_TRUE(std::regex_match(response.error, std::regex(c.error))) << response.error;
        EXPECT_TRUE(std::regex_match(response.body, std::regex(c.body))) << response.body;
        EXPECT_EQ(response.connectionFailed, c.connectionFailed);
        EXPECT_EQ(response.retryAfterSeconds, std::nullopt);
    }
}

// A description trickled a byte a second is never silent for long: only the time limit
// of the blocking get ends it, a failure that may pass, its connection closed. Within
// the limit a get succeeds as ever, and no time at all fails without a request.
TEST_F(QtHttpClientTest, BlockingGetEndsAtItsTimeLimitHoweverSteadilyItsDataComes)
{
    QtHttpClient client(normalTimeoutMs, 2000);
    const HttpResponse trickled = client.get(m_faults.url("/trickle"), m_direct, ampleLimit);
    EXPECT_FALSE(trickled.ok);
    EXPECT_EQ(trickled.status, 200);
    EXPECT_EQ(trickled.error, "request timed out: not complete after 2 s");
    EXPECT_TRUE(trickled.connectionFailed);
    EXPECT_EQ(trickled.body, std::string(trickled.body.size(), 'x'));
    EXPECT_TRUE(runEventsUntil([&] { return m_faults.hangUps("/trickle") == 1; }));

    const HttpResponse quick = client.get(m_nginx->url("/pano.txt"), m_direct, ampleLimit);
    EXPECT_TRUE(quick.ok) << quick.error;
    EXPECT_EQ(quick.body, panoText);

    QtHttpClient noTime(normalTimeoutMs, 0);
    const HttpResponse none = noTime.get(m_faults.url("/ok"), m_direct, ampleLimit);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, "request timed out: not complete after 0 s");
    EXPECT_EQ(m_faults.requests("/ok"), 0);
}

TEST_F(QtHttpClientTest, RetryAfterOfAFailedAnswerIsPassedOn)
{
    const HttpResponse response = m_client.get(m_faults.url("/unavailable"), m_direct, ampleLimit);
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.retryAfterSeconds, std::optional<int>(2));
    EXPECT_FALSE(response.connectionFailed) << "the status tells";
}

TEST_F(QtHttpClientTest, RedirectLoopFails)
{
    const HttpResponse response = m_client.get(m_nginx->url("/loop"), m_direct, ampleLimit);
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.error, "Too many redirects");
}

TEST_F(QtHttpClientTest, BodyLimitCountsEveryByte)
{
    struct Case {
        std::string path;
        std::size_t maxBody;
        bool ok;
    };
    // blob.bin has 1000 bytes, announced by nginx in Content-Length.
    const Case cases[] = {
        {"/blob.bin", 1000, true},
        {"/blob.bin", 999, false},
        {"/blob.bin", 0, false},
        {"/blob.bin", 1001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("maxBody " + std::to_string(c.maxBody));
        const HttpResponse response = m_client.get(m_nginx->url(c.path), m_direct, c.maxBody);
        EXPECT_EQ(response.ok, c.ok) << response.error;
        if (c.ok) {
            EXPECT_EQ(response.body, blobBytes());
        } else {
            EXPECT_EQ(response.error, "response of 1000 bytes, larger than " + std::to_string(c.maxBody) + " bytes");
            EXPECT_LE(response.body.size(), c.maxBody);
        }
    }
}

TEST_F(QtHttpClientTest, EndlessBodyIsCutAtTheLimit)
{
    // No length announced: the limit can only be enforced while the data arrives.
    const std::size_t maxBody = 100000;
    const HttpResponse response = m_client.get(m_faults.url("/endless"), m_direct, maxBody);
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.error, "response larger than 100000 bytes");
    EXPECT_LE(response.body.size(), maxBody);
    EXPECT_TRUE(runEventsUntil([&] { return m_faults.hangUps("/endless") == 1; }))
        << "the client must drop the connection rather than keep draining it";
}

TEST_F(QtHttpClientTest, AnnouncedLengthOverTheLimitFailsBeforeTheBody)
{
    // The server sends the headers and then waits for the client to hang up: a client
    // that waited for the body would run into its timeout instead.
    const HttpResponse response = m_client.get(m_faults.url("/huge-length"), m_direct, ampleLimit);
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.error, "response of 10000000000 bytes, larger than " + std::to_string(ampleLimit) + " bytes");
    EXPECT_EQ(response.body, "");
    EXPECT_TRUE(runEventsUntil([&] { return m_faults.hangUps("/huge-length") == 1; }));
}

TEST_F(QtHttpClientTest, BlockingGetRunsEarlierCompletionsWhileItWaits)
{
    // The fault server answers the blocking request only once the asynchronous one has
    // completed, so the blocking get can only return if it dispatched that completion.
    const auto probe =
        startProbed(m_client, m_nginx->url("/pano.txt"), m_direct, ampleLimit, [this] { m_faults.release(); });
    const HttpResponse response = m_client.get(m_faults.url("/wait-for-release"), m_direct, ampleLimit);
    EXPECT_EQ(probe->calls, 1) << "the completion must have run inside the blocking get";
    EXPECT_TRUE(response.ok) << response.error;
    EXPECT_EQ(response.body, "released");
}

TEST_F(QtHttpClientTest, AsyncDoneRunsExactlyOnceFromTheEventLoop)
{
    QtHttpClient client(shortTimeoutMs);
    struct Case {
        std::string url;
        ProxySettings proxy;
        bool ok;
        int status;
    };
    const Case cases[] = {
        {m_nginx->url("/pano.txt"), {}, true, 200},
        {m_nginx->url("/missing.txt"), {}, false, 404},
        {m_faults.url("/server-error"), {}, false, 500},
        {m_faults.url("/reset"), {}, false, 200},
        {m_faults.url("/stall"), {}, false, 200},
        {unreachableUrl(), {}, false, 0},
        // Failures known before any request goes out are reported the same way.
        {"ftp://127.0.0.1/pano.txt", {}, false, 0},
        {"http:///pano.txt", {}, false, 0},
        {m_nginx->url("/pano.txt"), {"127.0.0.1", "not a port"}, false, 0},
    };
    std::vector<std::shared_ptr<Probe>> probes;
    for (const Case& c : cases) {
        probes.push_back(startProbed(client, c.url, c.proxy));
        EXPECT_EQ(probes.back()->calls, 0) << c.url << ": done ran before getAsync returned";
    }
    ASSERT_TRUE(runEventsUntil(
        [&] { return std::all_of(probes.begin(), probes.end(), [](const auto& probe) { return probe->calls > 0; }); }));
    // One more round trip through the event loop, for any second call to show up.
    EXPECT_TRUE(client.get(m_nginx->url("/pano.txt"), m_direct, ampleLimit).ok);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].url);
        const Probe& probe = *probes[i];
        EXPECT_EQ(probe.calls, 1);
        EXPECT_FALSE(probe.calledInsideGetAsync);
        EXPECT_EQ(probe.response.ok, cases[i].ok) << probe.response.error;
        EXPECT_EQ(probe.response.status, cases[i].status);
        EXPECT_EQ(probe.response.error.empty(), cases[i].ok) << probe.response.error;
    }
}

TEST_F(QtHttpClientTest, ManyConcurrentRequestsEachGetTheirOwnBody)
{
    // More requests than connections per host: the rest queue and still complete.
    std::vector<std::shared_ptr<Probe>> probes;
    for (int i = 0; i < tileCount; ++i)
        probes.push_back(startProbed(m_client, m_nginx->url(tilePath(i)), m_direct));
    ASSERT_TRUE(runEventsUntil(
        [&] { return std::all_of(probes.begin(), probes.end(), [](const auto& probe) { return probe->calls > 0; }); }));
    for (int i = 0; i < tileCount; ++i) {
        SCOPED_TRACE(tilePath(i));
        EXPECT_EQ(probes[i]->calls, 1);
        EXPECT_TRUE(probes[i]->response.ok) << probes[i]->response.error;
        EXPECT_EQ(probes[i]->response.body, tileBytes(i));
    }
}

TEST_F(QtHttpClientTest, DestroyingTheClientAbortsPendingRequestsSilently)
{
    auto client = std::make_unique<QtHttpClient>(normalTimeoutMs);
    int calls = 0;
    const auto count = [&calls](HttpResponse) { ++calls; };

    const int stalled = 3;
    for (int i = 0; i < stalled; ++i)
        client->getAsync(m_faults.url("/stall"), m_direct, ampleLimit, count);
    ASSERT_TRUE(runEventsUntil([&] { return m_faults.requests("/stall") == stalled; }));
    // Not yet answered, or answered with the completion still queued: dropped alike.
    client->getAsync(m_nginx->url("/pano.txt"), m_direct, ampleLimit, count);
    client->getAsync("ftp://127.0.0.1/pano.txt", m_direct, ampleLimit, count);
    client.reset();

    EXPECT_TRUE(runEventsUntil([&] { return m_faults.hangUps("/stall") == stalled; }))
        << "destroying the client must close the connections of its pending requests";
    // Let anything still queued run before looking.
    EXPECT_TRUE(m_client.get(m_nginx->url("/pano.txt"), m_direct, ampleLimit).ok);
    EXPECT_EQ(calls, 0);
}

TEST_F(QtHttpClientTest, CancelledRequestsCloseTheirConnectionsAndNeverComplete)
{
    // Far longer than the test waits: only a cancel ends a stall in time.
    QtHttpClient client(60000);
    int cancelledCalls = 0;
    const auto count = [&cancelledCalls](HttpResponse) { ++cancelledCalls; };

    // As many as Qt keeps connections to one server: any further request to it would
    // wait for one of them to end.
    std::vector<RequestId> stalls;
    for (int i = 0; i < 6; ++i)
        stalls.push_back(client.getAsync(m_faults.url("/stall"), m_direct, ampleLimit, count));
    ASSERT_TRUE(runEventsUntil([&] { return m_faults.requests("/stall") == 6; }));
    // Ended before anything was sent: its done is already waiting in the event queue.
    client.cancel(client.getAsync("ftp://127.0.0.1/pano.txt", m_direct, ampleLimit, count));

    // A completion cancels the stalls, another request that may have ended by then or
    // not, and itself, which has run already.
    RequestId other = 0;
    bool otherCancelled = false;
    RequestId self = 0;
    int selfCalls = 0;
    self = client.getAsync(m_nginx->url("/pano.txt"), m_direct, ampleLimit, [&](HttpResponse response) {
        ++selfCalls;
        EXPECT_TRUE(response.ok) << response.error;
        for (const RequestId id : stalls)
            client.cancel(id);
        otherCancelled = true;
        client.cancel(other);
        client.cancel(self);
    });
    // Its done may run only if it came before the cancel (then the cancel finds it done).
    other = client.getAsync(m_nginx->url("/blob.bin"), m_direct, ampleLimit, [&](HttpResponse) {
        if (otherCancelled)
            ++cancelledCalls;
    });
    ASSERT_TRUE(runEventsUntil([&] { return selfCalls > 0; }));
    EXPECT_TRUE(runEventsUntil([&] { return m_faults.hangUps("/stall") == 6; }))
        << "a cancel must close the connection";

    // The places are free: the next request to the same server goes at once.
    const auto next = startProbed(client, m_faults.url("/ok"), m_direct);
    ASSERT_TRUE(runEventsUntil([&] { return next->calls > 0; }));
    EXPECT_TRUE(next->response.ok) << next->response.error;
    EXPECT_EQ(next->response.body, "fine");

    // Ids that are done with, or never were, are ignored.
    client.cancel(self);
    client.cancel(0);
    client.cancel(self + 1000);
    // One more round trip through the event loop, for any late call to show up.
    EXPECT_TRUE(client.get(m_nginx->url("/pano.txt"), m_direct, ampleLimit).ok);
    EXPECT_EQ(cancelledCalls, 0);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(next->calls, 1);
}

// Work left for after the answers that have arrived runs after their completions,
// from the event loop, and never once the client is gone.
TEST_F(QtHttpClientTest, WorkLeftForLaterRunsAfterTheCompletionsDue)
{
    std::vector<std::string> ran;
    auto client = std::make_unique<QtHttpClient>(normalTimeoutMs);
    // Requests that fail before anything is sent: their completions are due at once.
    client->getAsync("ftp://127.0.0.1/a", m_direct, ampleLimit, [&](HttpResponse) { ran.push_back("a"); });
    client->getAsync("ftp://127.0.0.1/b", m_direct, ampleLimit, [&](HttpResponse) {
        ran.push_back("b");
        client->afterArrivedAnswers([&] { ran.push_back("left by b"); });
    });
    client->afterArrivedAnswers([&] { ran.push_back("later"); });
    client->getAsync("ftp://127.0.0.1/c", m_direct, ampleLimit, [&](HttpResponse) { ran.push_back("c"); });
    EXPECT_TRUE(ran.empty()) << "nothing runs inside the calls";
    ASSERT_TRUE(runEventsUntil([&] { return ran.size() == 5; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "later", "c", "left by b"}));

    client->afterArrivedAnswers([&] { ran.push_back("after the client"); });
    client.reset();
    // One more round trip through the event loop, for a late call to show up.
    EXPECT_TRUE(m_client.get(m_nginx->url("/pano.txt"), m_direct, ampleLimit).ok);
    EXPECT_EQ(ran.size(), 5u);
}

TEST_F(QtHttpClientTest, ClientMayBeDestroyedInsideItsOwnCallback)
{
    auto client = std::make_unique<QtHttpClient>(normalTimeoutMs);
    int otherCalls = 0;
    bool destroyed = false;
    client->getAsync(m_faults.url("/stall"), m_direct, ampleLimit, [&](HttpResponse) { ++otherCalls; });
    client->getAsync(m_faults.url("/ok"), m_direct, ampleLimit, [&](HttpResponse response) {
        EXPECT_TRUE(response.ok) << response.error;
        client.reset();
        destroyed = true;
    });
    ASSERT_TRUE(runEventsUntil([&] { return destroyed; }));
    EXPECT_TRUE(runEventsUntil([&] { return m_faults.hangUps("/stall") == 1; }));
    EXPECT_EQ(otherCalls, 0);
}

TEST_F(QtHttpClientTest, BlockingGetReturnsWhenItsClientIsDestroyed)
{
    // A completion run inside the blocking get destroys the client under it: the get
    // must come back with a failure rather than wait for a reply that was aborted.
    auto client = std::make_unique<QtHttpClient>(normalTimeoutMs);
    client->getAsync(m_nginx->url("/pano.txt"), m_direct, ampleLimit, [&](HttpResponse) { client.reset(); });
    QtHttpClient* raw = client.get();
    const HttpResponse response = raw->get(m_faults.url("/stall"), m_direct, ampleLimit);
    EXPECT_EQ(client, nullptr);
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.error, "request abandoned: the HTTP client was destroyed");
}

TEST_F(QtHttpClientTest, BlockingGetLeftByAQuittingProgramLeavesNothingBehind)
{
    // The program quits (its window closed) while a description is still on its way:
    // every event loop ends, the blocking get with them. Its transfer must end there
    // too, or it would complete later, when the client goes, into the locals of a call
    // that has returned.
    auto client = std::make_unique<QtHttpClient>(normalTimeoutMs);
    std::optional<HttpResponse> response;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(200, [] { QCoreApplication::exit(0); });
        response = client->get(m_faults.url("/silent"), m_direct, ampleLimit);
    });
    QCoreApplication::exec(); // ends once the get has returned; leaves no quit pending
    ASSERT_TRUE(response.has_value());
    EXPECT_FALSE(response->ok);
    EXPECT_EQ(response->error, "request abandoned: the program is quitting");
    client.reset(); // under the address sanitizer: no write into the finished get's frame

    // The next blocking get of a new client works as ever.
    QtHttpClient next(normalTimeoutMs);
    EXPECT_TRUE(next.get(m_nginx->url("/pano.txt"), m_direct, ampleLimit).ok);
}

// The same site seen through tinyproxy.
class QtHttpClientProxyTest : public QtHttpClientTest {
protected:
    // nginx logs the Via header tinyproxy adds to what it forwards.
    bool cameThroughProxy(const std::string& uri)
    {
        const std::string line = m_nginx->waitForRequest(uri);
        EXPECT_NE(line, "") << uri << " never reached nginx";
        return line.find("tinyproxy") != std::string::npos;
    }

    Tinyproxy m_proxy;
};

TEST_F(QtHttpClientProxyTest, DescriptionAndTilesGoThroughTheProxy)
{
    const ProxySettings proxy = m_proxy.settings();
    const HttpResponse description = m_client.get(m_nginx->url("/pano.txt"), proxy, ampleLimit);
    EXPECT_TRUE(description.ok) << description.error;
    EXPECT_EQ(description.body, panoText);

    const int tiles = 5;
    std::vector<std::shared_ptr<Probe>> probes;
    for (int i = 0; i < tiles; ++i)
        probes.push_back(startProbed(m_client, m_nginx->url(tilePath(i)), proxy));
    ASSERT_TRUE(runEventsUntil(
        [&] { return std::all_of(probes.begin(), probes.end(), [](const auto& probe) { return probe->calls > 0; }); }));

    EXPECT_TRUE(m_proxy.waitForLog("GET " + m_nginx->url("/pano.txt") + " HTTP/1.1")) << m_proxy.log();
    for (int i = 0; i < tiles; ++i) {
        SCOPED_TRACE(tilePath(i));
        EXPECT_EQ(probes[i]->calls, 1);
        EXPECT_TRUE(probes[i]->response.ok) << probes[i]->response.error;
        EXPECT_EQ(probes[i]->response.body, tileBytes(i));
        EXPECT_TRUE(m_proxy.waitForLog("GET " + m_nginx->url(tilePath(i)) + " HTTP/1.1")) << m_proxy.log();
    }
}

TEST_F(QtHttpClientProxyTest, ProxyIsChosenPerRequest)
{
    // Interleaved, so a proxy setting that leaked from one request to the next would
    // show on the neighbouring ones.
    const ProxySettings proxy = m_proxy.settings();
    std::vector<std::pair<int, bool>> plan; // tile, through the proxy
    std::vector<std::shared_ptr<Probe>> probes;
    for (int i = 0; i < 8; ++i) {
        plan.emplace_back(i, i % 2 == 0);
        probes.push_back(startProbed(m_client, m_nginx->url(tilePath(i)), plan.back().second ? proxy : m_direct));
    }
    const HttpResponse direct = m_client.get(m_nginx->url("/blob.bin"), m_direct, ampleLimit);
    EXPECT_TRUE(direct.ok) << direct.error;
    ASSERT_TRUE(runEventsUntil(
        [&] { return std::all_of(probes.begin(), probes.end(), [](const auto& probe) { return probe->calls > 0; }); }));

    for (const auto& [tile, throughProxy] : plan) {
        SCOPED_TRACE(tilePath(tile));
        EXPECT_TRUE(probes[tile]->response.ok) << probes[tile]->response.error;
        EXPECT_EQ(cameThroughProxy(tilePath(tile)), throughProxy);
    }
    EXPECT_FALSE(cameThroughProxy("/blob.bin"));
}

TEST_F(QtHttpClientProxyTest, SystemProxyIsNotUsed)
{
    // As an application may ask Qt for: the system's proxy, here the environment's.
    const std::string proxyUrl = "http://127.0.0.1:" + m_proxy.settings().port;
    const ScopedEnv lower("http_proxy", proxyUrl);
    const ScopedEnv upper("HTTP_PROXY", proxyUrl);
    const ScopedSystemProxy systemProxy;

    // Qt never sends loopback addresses to a system proxy, so a name that does not
    // resolve stands for a remote server: direct, the request dies in name lookup;
    // through the proxy, tinyproxy would log it and answer with an HTTP error.
    const std::string url = "http://panorama.invalid/pano.txt";
    const HttpResponse response = m_client.get(url, m_direct, ampleLimit);
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.status, 0) << response.error;
    EXPECT_EQ(m_proxy.log().find("panorama.invalid"), std::string::npos) << m_proxy.log();
}

TEST_F(QtHttpClientProxyTest, UnusableProxySettingsFail)
{
    struct Case {
        ProxySettings proxy;
        std::string error;
    };
    const auto badPort = [](const std::string& port) {
        return "invalid proxy port \"" + port + "\": expected a number from 1 to 65535";
    };
    const Case cases[] = {
        {{"127.0.0.1", ""}, badPort("")},
        {{"127.0.0.1", "abc"}, badPort("abc")},
        {{"127.0.0.1", "0"}, badPort("0")},
        {{"127.0.0.1", "65536"}, badPort("65536")},
        {{"127.0.0.1", "-1"}, badPort("-1")},
        {{"127.0.0.1", "+80"}, badPort("+80")},
        {{"127.0.0.1", " 80"}, badPort(" 80")},
        {{"127.0.0.1", "8080x"}, badPort("8080x")},
        {{"127.0.0.1", "99999999999999999999"}, badPort("99999999999999999999")},
        // A proxy that is not there.
        {{"127.0.0.1", std::to_string(freePort())}, "Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("proxy port \"" + c.proxy.port + "\"");
        const HttpResponse response = m_client.get(m_nginx->url("/pano.txt"), c.proxy, ampleLimit);
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(response.status, 0);
        EXPECT_EQ(response.error, c.error);
    }
}

// Makes every new request of the process trust an authority of the test's own.
class ScopedTrust {
public:
    explicit ScopedTrust(const testing::LocalCa& authority) : m_old(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = m_old;
        EXPECT_TRUE(trusting.addCaCertificates(QString::fromStdString(authority.certificate().string())));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~ScopedTrust() { QSslConfiguration::setDefaultConfiguration(m_old); }
    ScopedTrust(const ScopedTrust&) = delete;
    ScopedTrust& operator=(const ScopedTrust&) = delete;

private:
    QSslConfiguration m_old;
};

// The same site over HTTPS, with and without HTTP/2, its certificate signed by the
// test's own authority.
class QtHttpClientHttpsTest : public QtHttpClientTest {
protected:
    testing::LocalCa m_authority;
    ScopedTrust m_trust{m_authority};
};

TEST_F(QtHttpClientHttpsTest, ResponsesTellWhetherTheyCameOverHttp2)
{
    const Nginx http11(m_site.path(), {.tls = &m_authority, .http2 = false});
    const Nginx http2(m_site.path(), {.tls = &m_authority, .http2 = true});
    struct Case {
        const char* what;
        std::string url;
        bool http2;
    };
    const Case cases[] = {
        {"plain HTTP", m_nginx->url("/pano.txt"), false},
        {"HTTPS without HTTP/2", http11.url("/pano.txt"), false},
        {"HTTPS with HTTP/2", http2.url("/pano.txt"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpResponse description = m_client.get(c.url, m_direct, ampleLimit);
        EXPECT_TRUE(description.ok) << description.error;
        EXPECT_EQ(description.body, panoText);
        EXPECT_EQ(description.http2, c.http2);
        const auto tile = startProbed(m_client, c.url.substr(0, c.url.rfind('/')) + tilePath(3), m_direct);
        ASSERT_TRUE(runEventsUntil([&] { return tile->calls > 0; }));
        EXPECT_EQ(tile->response.body, tileBytes(3));
        EXPECT_EQ(tile->response.http2, c.http2);
    }
}

// A tile source behind nginx, whose upstream holds every tile of layer 0 until the
// test lets them go: the requests that reach the upstream at once are those in flight.
// Over HTTP/2 the source keeps up to 32 under way, over HTTP/1.1 at most 6.
TEST_F(QtHttpClientHttpsTest, TileSourceKeepsMoreRequestsInFlightOverHttp2)
{
    writeFile(m_site.path() / "layer01/square0.jpg", "coarse");
    // More than may be under way at once.
    const int tiles = HttpTileSource::Most_requests_under_way_over_http2 + 8;
    for (int i = tileCount; i < tiles; ++i)
        writeFile(m_site.path() / ("layer00/square" + std::to_string(i) + ".jpg"), tileBytes(i));
    struct Case {
        const char* what;
        bool http2;
        int inFlight;
    };
    const Case cases[] = {
        {"HTTP/1.1", false, HttpTileSource::Most_requests_under_way},
        {"HTTP/2", true, HttpTileSource::Most_requests_under_way_over_http2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh client and server each, so that no connection is shared.
        FaultServer upstream;
        upstream.serveDirectory(m_site.path().string());
        upstream.holdAnswers("/layer00/");
        const Nginx nginx(
            m_site.path(),
            {.tls = &m_authority, .http2 = c.http2, .tilesPrefix = "/layer00/", .tilesUpstream = upstream.url("")});
        // Far longer than the test waits: no held request ends by the transfer timeout,
        // to be followed by another.
        QtHttpClient client(60000);
        std::map<std::int32_t, HttpResponse> delivered;
        HttpTileSource source(client, nginx.url("/"), m_direct, ampleLimit, nullptr,
                              [&](TileKey key, bool ok, std::span<const std::uint8_t> bytes) {
                                  HttpResponse& response = delivered[key.layer == 0 ? key.index : -1];
                                  response.ok = ok;
                                  response.body.assign(bytes.begin(), bytes.end());
                              });
        // The coarse tile comes straight from nginx, and shows how it answers.
        source.request({1, 0});
        ASSERT_TRUE(runEventsUntil([&] { return delivered.size() == 1; }));
        EXPECT_EQ(delivered[-1].body, "coarse");

        source.holdRequests(true);
        for (int i = 0; i < tiles; ++i)
            source.request({0, i});
        source.holdRequests(false);
        EXPECT_TRUE(runEventsUntil([&] { return upstream.answering() == c.inFlight; }))
            << upstream.answering() << " requests held by the upstream";
        upstream.release();
        ASSERT_TRUE(runEventsUntil([&] { return delivered.size() == tiles + 1; }));
        EXPECT_EQ(upstream.mostAnswering(), c.inFlight);
        for (int i = 0; i < tiles; ++i) {
            EXPECT_TRUE(delivered[i].ok) << i;
            EXPECT_EQ(delivered[i].body, tileBytes(i));
        }
    }
}

} // namespace
} // namespace pano
