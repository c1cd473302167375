// Tile sources: where each key is fetched from, when and what they deliver, the size
// limit, and the deliveries a source that is gone must not make.
#include "fake_clock.h"
#include "fake_http_client.h"
#include "pattern_pyramid.h"
#include "tile_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pano {
namespace {

using testing::FakeClock;
using testing::FakeHttpClient;
using testing::okBody;
using testing::TempDir;
using testing::writeFile;

// Comparing by value lets a test check a whole log at once: keys, outcomes, bytes and order.
struct Delivered {
    TileKey key;
    bool ok;
    std::string bytes;
    bool operator==(const Delivered&) const = default;
};

// Records every delivery of a source.
struct Deliveries {
    // The callback captures this, so the recorder must outlive the source and stay where it is.
    // The tests declare it before the source for that reason.
    TileSource::Delivery sink()
    {
        return [this](TileKey key, bool ok, std::span<const std::uint8_t> bytes) {
            log.push_back({key, ok, std::string(bytes.begin(), bytes.end())});
        };
    }
    std::vector<Delivered> log;
};

TEST(LocalTileSource, deliversEachFileBeforeTheRequestReturns)
{
    TempDir dir;
    writeFile(dir.root() + "layer00/square0.jpg", "zero");
    writeFile(dir.root() + "layer11/square123.jpg", "five!");
    writeFile(dir.root() + "layer01/square2.jpg", "");
    Deliveries deliveries;
    // The limit is 5 bytes, which "five!" just meets.
    LocalTileSource source(dir.root(), 5, deliveries.sink());

    struct Case {
        TileKey key;
        Delivered expected;
    };
    const Case cases[] = {
        {{0, 0}, {{0, 0}, true, "zero"}},
        {{11, 123}, {{11, 123}, true, "five!"}}, // exactly at the limit
        {{1, 2}, {{1, 2}, true, ""}},            // an empty file is read; the decoder refuses it
        {{0, 1}, {{0, 1}, false, ""}},           // missing
    };
    for (const Case& c : cases) {
        deliveries.log.clear();
        // The log is read straight after the call with nothing to wait for, and inFlight is back
        // at 0: a local request is finished when it returns. A missing file is delivered too, as
        // not ok and with no bytes, so the receiver learns of it.
        source.request(c.key);
        EXPECT_EQ(deliveries.log, std::vector<Delivered>{c.expected}) << c.key.layer << " " << c.key.index;
        EXPECT_EQ(source.inFlight(), 0);
    }
}

TEST(LocalTileSource, aFileOverTheLimitIsNotRead)
{
    TempDir dir;
    writeFile(dir.root() + "layer00/square0.jpg", "sixsix");
    std::filesystem::create_directories(dir.root() + "layer00/square1.jpg"); // a directory, not a file
    Deliveries deliveries;
    LocalTileSource source(dir.root(), 5, deliveries.sink());
    // Six bytes against a limit of 5, and a path that exists but is a directory, end the same way
    // as a missing file: one delivery, not ok and empty.
    source.request({0, 0});
    source.request({0, 1});
    EXPECT_EQ(deliveries.log, (std::vector<Delivered>{{{0, 0}, false, ""}, {{0, 1}, false, ""}}));
}

TEST(HttpTileSource, fetchesBelowItsBaseAndDeliversLater)
{
    FakeHttpClient http;
    Deliveries deliveries;
    HttpTileSource source(http, "http://example.test/p/", {"proxy.test", "3128"}, 1234, nullptr, deliveries.sink());
    source.request({3, 17});
    source.request({12, 0});
    ASSERT_EQ(http.tileRequests.size(), 2u);
    // The layer is padded to two digits and the tile number is not: {3, 17} gives
    // layer03/square17.jpg.
    EXPECT_EQ(http.tileRequests[0].url, "http://example.test/p/layer03/square17.jpg");
    EXPECT_EQ(http.tileRequests[1].url, "http://example.test/p/layer12/square0.jpg");
    for (const auto& request : http.tileRequests) {
        EXPECT_EQ(request.maxBody, 1234u);
        EXPECT_EQ(request.proxy.host, "proxy.test");
        EXPECT_EQ(request.proxy.port, "3128");
    }
    EXPECT_TRUE(deliveries.log.empty()) << "nothing is delivered inside a request";
    // A request counts as in flight from the call until its delivery, so the count falls by one
    // with each completion below.
    EXPECT_EQ(source.inFlight(), 2);

    // A failed answer is not ok even with a picture for a body: the key stays with its request.
    http.completeNext(HttpResponse{false, 404, "placeholder", "HTTP 404 Not Found"});
    EXPECT_EQ(source.inFlight(), 1);
    http.completeNext(okBody("tile"));
    EXPECT_EQ(source.inFlight(), 0);
    EXPECT_EQ(deliveries.log, (std::vector<Delivered>{{{3, 17}, false, "placeholder"}, {{12, 0}, true, "tile"}}));
}

TEST(HttpTileSource, aSourceThatIsGoneHasCancelledItsTransfers)
{
    FakeHttpClient http;
    Deliveries earlier, later;
    auto first =
        std::make_unique<HttpTileSource>(http, "http://a.test/", ProxySettings{}, 100, nullptr, earlier.sink());
    first->request({0, 0});
    first->request({0, 1});
    http.completeNext(okBody("a0"));
    // A new open replaces the source while the second tile is still under way.
    first = std::make_unique<HttpTileSource>(http, "http://b.test/", ProxySettings{}, 100, nullptr, later.sink());
    // The new source is built before the assignment destroys the old one, so for a moment both
    // exist. The cancel comes from the old one's destructor and touches its own transfer alone.
    EXPECT_EQ(http.cancelledUrls(), std::vector<std::string>{"http://a.test/layer00/square1.jpg"});
    // Both sources ask for the same key {0, 0}. The answer must reach the later log and leave the
    // earlier one as it was.
    first->request({0, 0});
    http.completeNext(okBody("b0"));
    EXPECT_EQ(earlier.log, (std::vector<Delivered>{{{0, 0}, true, "a0"}}));
    EXPECT_EQ(later.log, (std::vector<Delivered>{{{0, 0}, true, "b0"}}));
    EXPECT_EQ(first->inFlight(), 0) << "the earlier source's requests never counted here";

    first->request({0, 2});
    first.reset();
    // The fake's list of cancels keeps growing, so the first source's URL is still at its head.
    EXPECT_EQ(http.cancelledUrls(),
              (std::vector<std::string>{"http://a.test/layer00/square1.jpg", "http://b.test/layer00/square2.jpg"}));
    EXPECT_TRUE(http.pending.empty());
    EXPECT_EQ(later.log.size(), 1u);
}

// Builds an answer that is not ok by leaving that field at its default. A status of 200 can
// therefore also stand for a failure, such as an answer cut short.
HttpResponse failure(int status, bool connectionFailed, std::optional<int> retryAfter = std::nullopt,
                     std::string error = "failed")
{
    HttpResponse response;
    response.status = status;
    response.error = std::move(error);
    response.connectionFailed = connectionFailed;
    response.retryAfterSeconds = retryAfter;
    return response;
}

// The keys of the requests sent since from, in the order they were sent.
std::vector<std::string> sentSince(const FakeHttpClient& http, std::size_t from = 0)
{
    // Passing the number of requests already seen as from leaves the new ones alone: with 6, the
    // first six are skipped.
    std::vector<std::string> sent;
    for (std::size_t i = from; i < http.tileRequests.size(); ++i)
        sent.push_back(testing::tileAddress(http.tileRequests[i].url));
    return sent;
}

TEST(HttpTileSource, atMostSixUnderWayCoarserLayersFirstThenNearestTheView)
{
    FakeHttpClient http;
    Deliveries deliveries;
    HttpTileSource source(http, "http://example.test/", ProxySettings{}, 100, nullptr, deliveries.sink());
    // Distance: the tile number's distance from 10.
    source.setDistance([](TileKey key) { return std::abs(key.index - 10.0); });
    source.holdRequests(true);
    // The order a frame paints its rows in.
    for (const TileKey key : std::vector<TileKey>{
             {0, 1}, {0, 2}, {0, 3}, {1, 1}, {0, 9}, {0, 10}, {0, 11}, {2, 30}, {0, 12}, {1, 9}, {0, 30}})
        source.request(key);
    EXPECT_TRUE(http.tileRequests.empty()) << "held while the frame paints";
    EXPECT_EQ(source.inFlight(), 11);
    source.holdRequests(false);
    // The layer decides first: "2 30" leads although it is 20 away from tile 10. In layer 1 tile 9
    // (1 away) beats tile 1 (9 away). In layer 0 tile 10 comes first, then 9 and 11, both 1 away,
    // in the order they were requested.
    EXPECT_EQ(sentSince(http), (std::vector<std::string>{"2 30", "1 9", "1 1", "0 10", "0 9", "0 11"}));
    EXPECT_EQ(source.inFlight(), 11);

    // Each completion lets the next best one go, by the distance of now.
    source.setDistance([](TileKey key) { return std::abs(key.index - 3.0); });
    http.completeNext(okBody("x"));
    EXPECT_EQ(sentSince(http, 6), (std::vector<std::string>{"0 3"}));
    http.completeAll([](const std::string&) { return okBody("x"); });
    EXPECT_EQ(sentSince(http, 7), (std::vector<std::string>{"0 2", "0 1", "0 12", "0 30"}));
    EXPECT_EQ(deliveries.log.size(), 11u);
    EXPECT_EQ(source.inFlight(), 0);
}

// Over HTTP/1.1 six requests are under way at most; once an answer came over HTTP/2,
// thirty-two, in the same order: coarser layers first, then nearest the view.
TEST(HttpTileSource, overHttp2UpToThirtyTwoUnderWayOnceAnAnswerCameOverIt)
{
    struct Case {
        const char* what;
        bool firstOverHttp2;  // the answer to the first request
        bool othersOverHttp2; // the answers to all the others
        std::size_t mostUnderWay;
    };
    const Case cases[] = {
        {"every answer over HTTP/1.1", false, false, 6},
        {"every answer over HTTP/2", true, true, 32},
        {"one answer over HTTP/2 is enough", true, false, 32},
        {"HTTP/2 learned from a later answer", false, true, 32},
    };
    // The queue of a frame: a coarse tile, four of layer 1 and eighty of layer 0,
    // nearest the view's centre at tile 40.3 of each layer.
    std::vector<TileKey> keys{{3, 0}};
    // Tiles are asked for from the highest number down, so sending them in the order of the
    // requests would not pass for the best order.
    for (std::int32_t t = 3; t >= 0; --t)
        keys.push_back({1, t});
    for (std::int32_t t = 79; t >= 0; --t)
        keys.push_back({0, t});
    std::vector<TileKey> best = keys;
    // The fraction in 40.3 rules out ties: tiles 40, 41, 39 and 42 are 0.3, 0.7, 1.3 and 1.7 away,
    // so one order alone is right.
    const auto distance = [](TileKey key) { return std::abs(key.index - 40.3); };
    // This is the rule the source must follow, worked out apart from it: higher layer first, then
    // smaller distance. The list starts 3 0, then 1 3 to 1 0, then 0 40, 0 41, 0 39.
    std::stable_sort(best.begin(), best.end(), [&](TileKey a, TileKey b) {
        return a.layer != b.layer ? a.layer > b.layer : distance(a) < distance(b);
    });
    std::vector<std::string> bestOrder;
    for (const TileKey key : best)
        bestOrder.push_back(std::to_string(key.layer) + " " + std::to_string(key.index));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHttpClient http;
        Deliveries deliveries;
        HttpTileSource source(http, "https://example.test/", ProxySettings{}, 100, nullptr, deliveries.sink());
        source.setDistance(distance);
        source.holdRequests(true);
        for (const TileKey key : keys)
            source.request(key);
        source.holdRequests(false);
        EXPECT_EQ(http.pending.size(), 6u) << "before any answer, HTTP/1.1 is assumed";

        std::size_t mostPending = 0;
        // The pending count is taken before each answer, so its maximum is the limit the source
        // worked with. With 85 requests the queue is long enough to fill 32 places even when
        // HTTP/2 is learned from the second answer.
        for (bool first = true; !http.pending.empty(); first = false) {
            mostPending = std::max(mostPending, http.pending.size());
            HttpResponse answer = okBody("x");
            answer.http2 = first ? c.firstOverHttp2 : c.othersOverHttp2;
            http.completeNext(answer);
        }
        EXPECT_EQ(mostPending, c.mostUnderWay);
        // Raising the limit in the middle of the queue must not change the order of sending.
        EXPECT_EQ(sentSince(http), bestOrder);
        EXPECT_EQ(deliveries.log.size(), keys.size());
        EXPECT_EQ(source.inFlight(), 0);
    }
}

// Answers that arrive together free their places first: every request they let go is
// sent before the first of them is delivered, and the receiver is told of them all
// (the content decodes them at once). Until its
// delivery an answer still counts as in flight, and a drop still forgets it.
TEST(HttpTileSource, answersThatArriveTogetherLetTheNextRequestsGoBeforeAnyIsDelivered)
{
    FakeHttpClient http;
    // The delivery callback calls back into the source, which does not exist yet when the callback
    // is written. The pointer is set right after construction, before any request is made.
    HttpTileSource* source = nullptr;
    // A snapshot taken inside each delivery: which tile it was, how many requests had left by then
    // and how many were still in flight.
    struct Seen {
        std::int32_t tile;
        std::size_t sent;
        std::int64_t inFlight;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    std::vector<TileKey> dropped;
    HttpTileSource tiles(http, "http://example.test/", ProxySettings{}, 100, nullptr,
                         [&](TileKey key, bool ok, std::span<const std::uint8_t>) {
                             EXPECT_TRUE(ok);
                             seen.push_back({key.index, http.tileRequests.size(), source->inFlight()});
                             if (key.index == 0) // the view moves on while 2 waits for its delivery
                                 dropped = source->drop([](TileKey other) { return other.index != 2; });
                         });
    source = &tiles;
    // Told of all four, with their bytes, before the first is delivered; answers that come
    // alone are not told of.
    std::vector<std::pair<std::int32_t, std::string>> told;
    tiles.setArrivals([&](std::span<const TileSource::Arrival> arrivals) {
        // An empty seen proves that the receiver is told before the first delivery. The second
        // completion below brings answers one at a time, and told staying at four shows that they
        // do not come this way.
        EXPECT_TRUE(seen.empty());
        for (const TileSource::Arrival& arrival : arrivals)
            told.emplace_back(arrival.key.index, std::string(arrival.bytes.begin(), arrival.bytes.end()));
    });
    tiles.holdRequests(true);
    for (std::int32_t t = 0; t < 20; ++t)
        tiles.request({0, t});
    tiles.holdRequests(false);
    ASSERT_EQ(http.tileRequests.size(), 6u);

    // The body is the last five characters of the URL, such as "0.jpg", which tells the four
    // answers apart because their tile numbers have one digit.
    http.completeTogether(4, [](const std::string& url) { return okBody(url.substr(url.size() - 5)); });
    EXPECT_EQ(told, (std::vector<std::pair<std::int32_t, std::string>>{
                        {0, "0.jpg"}, {1, "1.jpg"}, {2, "2.jpg"}, {3, "3.jpg"}}));
    // Six requests were sent and four answers free four places, so 10 have left at the first
    // delivery already. In flight are 20 - 1 = 19 at tile 0. Its callback then drops tile 2,
    // leaving 18, so tile 1 sees 17 and tile 3 sees 16.
    EXPECT_EQ(seen, (std::vector<Seen>{{0, 10, 19}, {1, 10, 17}, {3, 10, 16}}));
    // Tile 2 had its answer and the receiver was told of it, yet the drop still takes it: it is
    // returned as dropped and not delivered.
    EXPECT_EQ(dropped, (std::vector<TileKey>{{0, 2}}));
    EXPECT_EQ(tiles.inFlight(), 16);
    http.completeAll([](const std::string&) { return okBody("x"); });
    EXPECT_EQ(told.size(), 4u);
    // Three deliveries came from the first batch and 16 from the tiles left, 4 to 19. Tile 2 is
    // the one missing from 20.
    EXPECT_EQ(seen.size(), 19u);
    EXPECT_EQ(tiles.inFlight(), 0);
}

TEST(HttpTileSource, droppedRequestsUnderWayAreCancelledAndTheirPlacesGoToTheQueue)
{
    FakeHttpClient http;
    Deliveries deliveries;
    HttpTileSource source(http, "http://example.test/", ProxySettings{}, 100, nullptr, deliveries.sink());
    source.holdRequests(true);
    for (std::int32_t t = 0; t < 9; ++t)
        source.request({0, t});
    source.holdRequests(false); // 0 to 5 go, 6 to 8 wait
    // The predicate names what to keep. Of the odd tiles dropped, 1, 3 and 5 have transfers to
    // cancel, while 7 is still queued and just leaves the queue.
    std::vector<TileKey> dropped = source.drop([](TileKey key) { return key.index % 2 == 0; });
    // Sorted because the test does not depend on the order in which drop returns the keys.
    std::sort(dropped.begin(), dropped.end(), [](TileKey a, TileKey b) { return a.index < b.index; });
    EXPECT_EQ(dropped, (std::vector<TileKey>{{0, 1}, {0, 3}, {0, 5}, {0, 7}}));
    EXPECT_EQ(http.cancelledUrls(), (std::vector<std::string>{"http://example.test/layer00/square1.jpg",
                                                              "http://example.test/layer00/square3.jpg",
                                                              "http://example.test/layer00/square5.jpg"}));
    EXPECT_EQ(source.inFlight(), 5);
    EXPECT_EQ(http.tileRequests.size(), 6u) << "dropping sends nothing";
    // Letting requests go is the step that fills free places, even with no hold in force. A caller
    // that drops must do this, or have an answer come in, before the queue moves. Three places are
    // free here and two requests are waiting.
    source.holdRequests(false);
    EXPECT_EQ(sentSince(http, 6), (std::vector<std::string>{"0 6", "0 8"})) << "the places freed";
    http.completeAll([](const std::string& url) { return okBody(testing::tileAddress(url)); });
    std::vector<std::int32_t> delivered;
    for (const Delivered& d : deliveries.log)
        delivered.push_back(d.key.index);
    EXPECT_EQ(delivered, (std::vector<std::int32_t>{0, 2, 4, 6, 8}));
    EXPECT_EQ(source.inFlight(), 0);

    // A dropped tile asked for again is fetched afresh.
    source.request({0, 3});
    http.completeNext(okBody("again"));
    EXPECT_EQ(deliveries.log.back(), (Delivered{{0, 3}, true, "again"}));
}

TEST(HttpTileSource, cancelledRequestsAreNeitherFailedNorTriedAgain)
{
    FakeHttpClient http;
    FakeClock clock;
    Deliveries deliveries;
    std::vector<TileKey> dropped;
    // The variable is declared ahead of the object so that the callback can reach the source
    // through it once it has been built.
    std::unique_ptr<HttpTileSource> source;
    // The first delivery drops every other request, from inside the completion.
    source = std::make_unique<HttpTileSource>(
        http, "http://example.test/", ProxySettings{}, 100, &clock,
        [&, sink = deliveries.sink()](TileKey key, bool ok, std::span<const std::uint8_t> bytes) {
            // The delivery is logged before the size is checked, so the drop runs on the first
            // delivery and not on later ones.
            sink(key, ok, bytes);
            if (deliveries.log.size() == 1)
                dropped = source->drop([](TileKey) { return false; });
        });
    source->request({0, 0});
    source->request({0, 1});
    source->request({0, 2});
    http.completeNext(failure(503, false)); // 0 waits for its next try
    http.completeNext(okBody("one"));

    std::sort(dropped.begin(), dropped.end(), [](TileKey a, TileKey b) { return a.index < b.index; });
    // Tile 0, waiting for its next try, and tile 2, under way, are both given up. Tile 1 is being
    // delivered at that moment and is no longer there to drop.
    EXPECT_EQ(dropped, (std::vector<TileKey>{{0, 0}, {0, 2}}));
    // Only tile 2 had a transfer to cancel.
    EXPECT_EQ(http.cancelledUrls(), std::vector<std::string>{"http://example.test/layer00/square2.jpg"});
    EXPECT_TRUE(http.pending.empty());
    EXPECT_EQ(source->inFlight(), 0);
    const std::size_t sent = http.tileRequests.size();
    // The pause of tile 0 was 1 s, so 10 s would have brought out a retry that was still
    // scheduled.
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(http.tileRequests.size(), sent) << "the waiting try went with its request";
    EXPECT_EQ(deliveries.log, (std::vector<Delivered>{{{0, 1}, true, "one"}})) << "a cancel delivers no failure";
}

TEST(HttpTileSource, transientFailuresAreTriedAgainAfterOneTwoAndFourSeconds)
{
    using std::chrono::seconds;
    struct Case {
        const char* what;
        HttpResponse response;
        // The number of pauses is also the number of further tries, so an empty list means that
        // the first failure is delivered.
        std::vector<int> pauses; // seconds before each further try; none: final at once
    };
    const std::vector<int> schedule = {1, 2, 4};
    // Two things make a failure transient: the connectionFailed flag, whatever the status, or one
    // of the statuses 408, 429, 500, 502, 503 and 504. That is why status 200 appears twice,
    // retried when cut short and final when the body is too long. A retry time the server names
    // replaces each pause of the schedule up to 30 s, and at 31 s the tile is given up at once.
    const Case cases[] = {
        // As the HTTP client reports each.
        {"connection refused", failure(0, true, std::nullopt, "Connection refused"), schedule},
        {"reset or cut short", failure(200, true, std::nullopt, "Connection closed"), schedule},
        {"timed out", failure(0, true, std::nullopt, "request timed out: no data for 30 s"), schedule},
        {"408", failure(408, false), schedule},
        {"429", failure(429, false), schedule},
        {"500", failure(500, false), schedule},
        {"502", failure(502, false), schedule},
        {"503", failure(503, false), schedule},
        {"504", failure(504, false), schedule},
        {"503, retry after 7 s", failure(503, false, 7), {7, 7, 7}},
        {"429, retry after 30 s", failure(429, false, 30), {30, 30, 30}},
        {"503, retry after 0 s", failure(503, false, 0), {0, 0, 0}},
        {"503, retry after 31 s", failure(503, false, 31), {}},
        {"404", failure(404, false), {}},
        {"403", failure(403, false), {}},
        {"501", failure(501, false), {}},
        {"body over the limit", failure(200, false), {}},
        {"no answer, not a connection failure", failure(0, false), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHttpClient http;
        FakeClock clock;
        Deliveries deliveries;
        HttpTileSource source(http, "http://example.test/", ProxySettings{}, 100, &clock, deliveries.sink());
        source.request({2, 5});
        for (const int pause : c.pauses) {
            const std::size_t sent = http.tileRequests.size();
            http.completeNext(c.response);
            EXPECT_TRUE(deliveries.log.empty());
            EXPECT_EQ(source.inFlight(), 1) << "waiting counts as loading";
            // Exactly one wake must be scheduled, or nextWake below would say nothing about this
            // request.
            ASSERT_EQ(clock.waiting(), 1u);
            EXPECT_EQ(clock.nextWake() - clock.now(), seconds(pause));
            // A pause of 0 s has no moment before its end to check. The request still goes through
            // the clock, as the one wake above shows.
            if (pause > 0) {
                clock.advance(seconds(pause) - std::chrono::milliseconds(1));
                EXPECT_EQ(http.tileRequests.size(), sent) << "not before its time";
            }
            // A full second from 1 ms before the end passes the due time: for a pause of 7 s the
            // clock goes from 6.999 to 7.999 s. No second retry can slip in, because the next
            // pause starts with the next failure.
            clock.advance(seconds(1));
            ASSERT_EQ(http.tileRequests.size(), sent + 1);
            EXPECT_EQ(http.tileRequests.back().url, "http://example.test/layer02/square5.jpg");
        }
        // This answers the last try, or the very first one where the list of pauses is empty.
        // Either way the failure is now final and is delivered once.
        http.completeNext(c.response);
        EXPECT_EQ(deliveries.log, (std::vector<Delivered>{{{2, 5}, false, ""}})) << "final after the last try";
        EXPECT_EQ(source.inFlight(), 0);
        EXPECT_EQ(clock.waiting(), 0u);
    }
}

TEST(HttpTileSource, aTileThatSucceedsOnATryLaterIsDeliveredOnce)
{
    FakeHttpClient http;
    FakeClock clock;
    Deliveries deliveries;
    HttpTileSource source(http, "http://example.test/", ProxySettings{}, 100, &clock, deliveries.sink());
    source.request({0, 0});
    // Two different kinds of failure move along one schedule: 1 s after the lost connection, then
    // 2 s after the 503. Neither is delivered, so the log holds the success alone, after three
    // requests.
    http.completeNext(failure(0, true));
    clock.advance(std::chrono::seconds(1));
    http.completeNext(failure(503, false));
    clock.advance(std::chrono::seconds(2));
    http.completeNext(okBody("at last"));
    EXPECT_EQ(deliveries.log, (std::vector<Delivered>{{{0, 0}, true, "at last"}}));
    EXPECT_EQ(http.tileRequests.size(), 3u);
}

TEST(HttpTileSource, aWakeForASourceThatIsGoneSendsNothing)
{
    FakeHttpClient http;
    FakeClock clock;
    Deliveries deliveries;
    auto source =
        std::make_unique<HttpTileSource>(http, "http://a.test/", ProxySettings{}, 100, &clock, deliveries.sink());
    source->request({0, 0});
    http.completeNext(failure(503, false));
    // The clock still holds the wake when the source is destroyed. Running past its time must
    // neither send a request nor deliver to a receiver that has moved on.
    source.reset(); // the next open
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(http.tileRequests.size(), 1u);
    EXPECT_TRUE(deliveries.log.empty());
}

} // namespace
} // namespace pano
