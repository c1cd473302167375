// What the engine does with the frames it paints: the order in which a frame's
// requests leave, the requests dropped and the transfers cancelled once the view has
// moved on, on Reload and on the next open, tiles evicted for the budget and loaded
// again when seen again, and failed tiles given another chance.
#include "errors.h"
#include "fake_clock.h"
#include "fake_http_client.h"
#include "pattern_pyramid.h"
#include "view_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace pano {
namespace {

using testing::FakeClock;
using testing::FakeHttpClient;
using testing::okBody;
using testing::PatternDecoder;
using testing::tileAddress;

// Takes a tile's layer and index back out of its address: tileAddress turns
// ".../layer00/square3.jpg" into "0 3", which is split at the space.
TileKey keyOf(const std::string& url)
{
    const std::string address = tileAddress(url);
    const auto space = address.find(' ');
    return {std::stoi(address.substr(0, space)), std::stoi(address.substr(space + 1))};
}

// A remote 640 x 320 pattern panorama of 64-pixel tiles (10 x 5, 5 x 3, 3 x 2, 2 x 1
// and 1 tile), its top tile arrived.
struct Remote {
    // The description has to be in place before OpenRemote asks for it. Opening requests the
    // single tile of layer 4, and answering that here leaves nothing pending, so the requests a
    // test sees afterwards come from its own calls.
    explicit Remote(std::size_t budget = TileStore::Default_budget)
    {
        content.setTileBudget(budget);
        http.descriptions[url] = okBody(descriptionText(640, 320, 6, 0, 0));
        content.OpenRemote(url, "", "");
        http.completeNext(okBody("4 0"));
    }
    // One frame of 192 x 128 at scale 1 centred on (x, y) in layer 0 pixels; (96, 64) puts its
    // top-left corner on the panorama's.
    void render(double x, double y)
    {
        Bitmap frame(192, 128, PixelFormat::pf24bit);
        content.Render(frame, Sampling::Nearest, x, y, 1);
    }
    // Every tile a request was ever sent for, cancelled ones included; a tile still waiting in the
    // engine's queue is not among them.
    std::set<std::pair<int, int>> requested() const
    {
        std::set<std::pair<int, int>> keys;
        for (const auto& request : http.tileRequests)
            keys.insert({keyOf(request.url).layer, keyOf(request.url).index});
        return keys;
    }
    static constexpr const char* url = "http://example.test/p/pano.txt";
    // The client and the clock are declared before content, which holds pointers to both: members
    // are destroyed in reverse order, so content goes first.
    FakeHttpClient http;
    FakeClock clock;
    TPanoContent content{&http, std::make_unique<PatternDecoder>(), &clock};
};

TEST(TileScheduling, aFramesRequestsLeaveCoarserLayersFirstThenNearestTheViewsCentre)
{
    Remote remote;
    const double x = 400, y = 150;
    remote.render(x, y);
    EXPECT_EQ(remote.http.pending.size(), 6u) << "at most six under way";
    // Tiles queued in the engine count as loading as well as the six whose requests have left.
    EXPECT_GT(remote.content.tilesLoading(), 6);
    // The frame's first request: the six pending ones are the last six sent.
    const std::size_t first = remote.http.tileRequests.size() - 6;
    // No further frame is painted here, so everything sent belongs to the one frame. Only the
    // order of sending matters, not what the answers hold.
    while (!remote.http.pending.empty())
        remote.http.completeNext(okBody("not a tile")); // each completion lets the next one go

    const PyramidGeometry& geometry = remote.content.geometry();
    // From the centre of a tile to the centre of the view, in layer 0 pixels so that layers
    // compare. Tile 0 of layer 1 has its centre at (32, 32), which is (64, 64) in layer 0, about
    // 347 from (400, 150).
    auto distance = [&](TileKey key) {
        const TileRect r = geometry.tileRect(key.layer, key.index);
        const double scale = std::ldexp(1.0, key.layer);
        return std::hypot((r.x + r.width / 2.0) * scale - x, (r.y + r.height / 2.0) * scale - y);
    };
    std::vector<TileKey> sent;
    for (std::size_t i = first; i < remote.http.tileRequests.size(); ++i)
        sent.push_back(keyOf(remote.http.tileRequests[i].url));
    ASSERT_GT(sent.size(), 10u);
    // Layer 4 arrived with the open, so 3 is the coarsest layer with anything left to ask for.
    EXPECT_EQ(sent.front().layer, 3);
    EXPECT_EQ(sent.back().layer, 0);
    for (std::size_t i = 1; i < sent.size(); ++i) {
        const TileKey a = sent[i - 1], b = sent[i];
        // Equal distances may come in either order.
        EXPECT_TRUE(a.layer > b.layer || (a.layer == b.layer && distance(a) <= distance(b)))
            << a.layer << " " << a.index << " before " << b.layer << " " << b.index;
    }
}

TEST(TileScheduling, requestsTheViewLeftAreDroppedAndThoseUnderWayCancelledForTheNewView)
{
    Remote remote;
    remote.render(96, 64); // the top-left corner
    std::vector<TileKey> underWay, queued;
    // Of layers 0 to 2 the two corners share no tile.
    for (const std::size_t index : remote.http.pending)
        if (keyOf(remote.http.tileRequests[index].url).layer <= 2)
            underWay.push_back(keyOf(remote.http.tileRequests[index].url));
    // Layer 0 has 10 x 5 = 50 tiles. One that is loading without a pending request is still queued
    // in the engine.
    for (std::int32_t t = 0; t < 50; ++t)
        if (remote.content.store().state({0, t}) == tsLoading &&
            std::find(underWay.begin(), underWay.end(), TileKey{0, t}) == underWay.end())
            queued.push_back({0, t});
    ASSERT_FALSE(queued.empty());
    ASSERT_FALSE(underWay.empty());

    // The first frame in the new place drops nothing yet: tiles needed by the frame before it are
    // kept, so a request goes only once two frames in a row have done without its tile.
    remote.render(544, 256); // the bottom-right corner
    for (const TileKey key : queued)
        EXPECT_EQ(remote.content.store().state(key), tsLoading) << "the frame before still needed it";
    for (const TileKey key : underWay)
        EXPECT_EQ(remote.content.store().state(key), tsLoading) << "the frame before still needed it";
    EXPECT_TRUE(remote.http.cancelledUrls().empty());
    // Now neither this frame nor the one before it needs the first corner's tiles.
    remote.render(544, 256);
    for (const TileKey key : queued) {
        EXPECT_EQ(remote.content.store().state(key), tsNotLoaded) << key.index;
        // A queued tile goes back to not loaded without a request ever having been made, so there
        // is no transfer to cancel for it.
        EXPECT_FALSE(remote.requested().contains({0, key.index})) << "never sent";
    }
    std::vector<std::string> cancelled;
    for (const TileKey key : underWay) {
        EXPECT_EQ(remote.content.store().state(key), tsNotLoaded) << key.layer << " " << key.index;
        cancelled.push_back("http://example.test/p/layer0" + std::to_string(key.layer) + "/square" +
                            std::to_string(key.index) + ".jpg");
    }
    // The lists are compared whole and in order: the transfers are cancelled in the order they
    // were sent, and one of layer 3, left out of underWay above, is not cancelled.
    EXPECT_EQ(remote.http.cancelledUrls(), cancelled);
    // Their places went to the tiles of the new view.
    ASSERT_EQ(remote.http.pending.size(), 6u);
    for (const std::size_t index : remote.http.pending) {
        const TileKey key = keyOf(remote.http.tileRequests[index].url);
        EXPECT_TRUE(remote.content.store().neededLately(key)) << key.layer << " " << key.index;
    }
    // Answers with each tile's own address as its body, the form the pattern decoder reads.
    // Requests that leave as places come free are answered too, since nothing is loading
    // afterwards.
    remote.http.completeAll([](const std::string& url) { return okBody(tileAddress(url)); });
    EXPECT_EQ(remote.content.tilesLoading(), 0);
    EXPECT_EQ(remote.content.tilesFailed(), 0) << "a cancel is no failure";

    // Back at the first corner, the tiles cancelled are asked for again.
    const std::size_t before = remote.http.tileRequests.size();
    remote.render(96, 64);
    remote.http.completeAll([](const std::string& url) { return okBody(tileAddress(url)); });
    for (const TileKey key : underWay)
        EXPECT_EQ(remote.content.store().state(key), tsLoaded) << key.layer << " " << key.index;
    EXPECT_GT(remote.http.tileRequests.size(), before);
}

TEST(TileScheduling, transientFailuresWaitAsLoadingAndFailForGoodAfterTheLastTry)
{
    Remote remote;
    // LoadTile takes the index before the layer, the reverse of TileKey: this is tile 3 of layer
    // 0, looked up below as {0, 3}.
    remote.content.LoadTile(3, 0);
    remote.http.completeNext(HttpResponse{false, 503, "", "HTTP 503 Service Unavailable"});
    // A tile waiting for its next try counts as loading, so a frame painted meanwhile has no
    // reason to ask for it.
    EXPECT_EQ(remote.content.store().state({0, 3}), tsLoading);
    EXPECT_EQ(remote.content.tilesLoading(), 1);
    // The pause doubles after each failure. With the first request that makes four tries, and the
    // failure after the 4 s pause is the last.
    for (int wait : {1, 2, 4}) {
        const std::size_t sent = remote.http.tileRequests.size();
        // Stopping 1 ms short and then stepping over pins the pause exactly: no request before it
        // ends, one request when it does.
        remote.clock.advance(std::chrono::seconds(wait) - std::chrono::milliseconds(1));
        EXPECT_EQ(remote.http.tileRequests.size(), sent) << "not before the pause of " << wait << " s ends";
        remote.clock.advance(std::chrono::milliseconds(1));
        ASSERT_EQ(remote.http.tileRequests.size(), sent + 1);
        EXPECT_EQ(remote.http.tileRequests.back().url, "http://example.test/p/layer00/square3.jpg");
        // A connection that fails without any HTTP status is tried again just as the 503 was.
        remote.http.completeNext(HttpResponse{false, 0, "", "Connection refused", true});
    }
    EXPECT_EQ(remote.content.store().state({0, 3}), tsError);
    EXPECT_EQ(remote.content.tilesFailed(), 1);
    EXPECT_EQ(remote.content.tilesLoading(), 0);
}

TEST(TileScheduling, reloadGivesFailedTilesAnotherChance)
{
    Remote remote;
    int changes = 0;
    remote.content.setTilesChanged([&] { ++changes; });
    remote.render(96, 64);
    // One tile of layer 0 gets a 404, which fails at once: the clock never moves in this test, so
    // no retry is involved.
    remote.http.completeAll([](const std::string& url) {
        return url.ends_with("layer00/square1.jpg") ? HttpResponse{false, 404, "", "HTTP 404 Not Found"}
                                                    : okBody(tileAddress(url));
    });
    EXPECT_GT(changes, 0);
    ASSERT_EQ(remote.content.store().state({0, 1}), tsError);
    EXPECT_EQ(remote.content.tilesFailed(), 1);
    const std::size_t before = remote.http.tileRequests.size();
    remote.render(96, 64);
    // The other tiles are loaded and the failed one is not asked for, so the second frame sends
    // nothing.
    EXPECT_EQ(remote.http.tileRequests.size(), before) << "a failed tile stays failed";

    changes = 0;
    remote.content.Reload();
    // One notice for the whole reload, not one for each tile it resets.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(remote.content.store().state({0, 1}), tsNotLoaded);
    EXPECT_EQ(remote.content.tilesFailed(), 0);
    remote.render(96, 64);
    // One request and no more: Reload keeps the tiles that had loaded and resets the failed one.
    ASSERT_EQ(remote.http.tileRequests.size(), before + 1);
    EXPECT_EQ(remote.http.tileRequests.back().url, "http://example.test/p/layer00/square1.jpg");
    remote.http.completeNext(okBody("0 1"));
    EXPECT_EQ(remote.content.store().state({0, 1}), tsLoaded);
}

TEST(TileScheduling, reloadCancelsTheTransfersUnderWayAndAsksAgainAfresh)
{
    Remote remote;
    remote.render(96, 64);
    // The tile now waits out its pause without holding a place, so the next in the queue is sent
    // and six are pending again.
    remote.http.completeNext(HttpResponse{false, 503, "", "HTTP 503 Service Unavailable"}); // waits for its next try
    std::vector<std::string> underWay;
    for (const std::size_t index : remote.http.pending)
        underWay.push_back(remote.http.tileRequests[index].url);
    ASSERT_EQ(underWay.size(), 6u);
    // Counts the six under way, those still queued and the one waiting for its retry.
    const std::int64_t loading = remote.content.tilesLoading();

    remote.content.Reload();
    // The waiting tile has no transfer, so it is not in this list, though it stops loading with
    // the rest.
    EXPECT_EQ(remote.http.cancelledUrls(), underWay);
    EXPECT_TRUE(remote.http.pending.empty());
    EXPECT_EQ(remote.content.tilesLoading(), 0);
    EXPECT_EQ(remote.content.tilesFailed(), 0);
    for (const std::string& url : underWay)
        EXPECT_EQ(remote.content.store().state(keyOf(url)), tsNotLoaded) << url;

    const std::size_t before = remote.http.tileRequests.size();
    remote.render(96, 64);
    EXPECT_EQ(remote.content.tilesLoading(), loading) << "the same tiles, asked for afresh";
    // The clock has not moved since the 503, so a retry pause that outlived Reload would hold the
    // waiting tile back here.
    EXPECT_EQ(remote.http.tileRequests.size(), before + 6) << "at once, the tile that was waiting too";
    remote.http.completeAll([](const std::string& url) { return okBody(tileAddress(url)); });
    for (const std::string& url : underWay)
        EXPECT_EQ(remote.content.store().state(keyOf(url)), tsLoaded) << url;
}

TEST(TileScheduling, anOpenCancelsTheTransfersUnderWayBeforeItAsksForItsDescription)
{
    struct Case {
        const char* what;
        const char* url;
    };
    const Case cases[] = {
        {"opened", "http://example.test/q/pano.txt"},
        // The panorama that stays open asks again for what was cancelled.
        {"the description is not there", "http://example.test/missing/pano.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh panorama and client for each case, so that the requests and cancels recorded are
        // those of one open.
        Remote remote;
        remote.http.descriptions["http://example.test/q/pano.txt"] = okBody(descriptionText(640, 320, 6, 0, 0));
        remote.render(96, 64);
        std::vector<std::string> underWay;
        for (const std::size_t index : remote.http.pending)
            underWay.push_back(remote.http.tileRequests[index].url);
        ASSERT_EQ(underWay.size(), 6u);

        // The second address has no description and its open may throw; the checks below hold
        // whether or not it does.
        try {
            remote.content.OpenRemote(c.url, "", "");
        } catch (const Error&) {
        }
        // The first was made when Remote opened its own panorama.
        ASSERT_EQ(remote.http.descriptionRequests.size(), 2u);
        // The transfers must be cancelled before the description is asked for, or it would have to
        // wait behind tiles no longer wanted.
        EXPECT_EQ(remote.http.descriptionRequests.back().pendingAtStart, 0u) << "nothing left ahead of it";
        EXPECT_EQ(remote.http.cancelledUrls(), underWay);
        // keyOf drops the directory, and both panoramas are 640 x 320 with the same tiles, so the
        // old addresses name valid tiles in whichever one is open now.
        for (const std::string& url : underWay)
            EXPECT_EQ(remote.content.store().state(keyOf(url)), tsNotLoaded) << url;
        remote.render(96, 64);
        remote.http.completeAll([](const std::string& url) { return okBody(tileAddress(url)); });
        for (const std::string& url : underWay)
            EXPECT_EQ(remote.content.store().state(keyOf(url)), tsLoaded) << url;
    }
}

TEST(TileScheduling, anEarlierOpensRetriesNeverLand)
{
    Remote remote;
    remote.content.LoadTile(3, 0);
    remote.http.completeNext(HttpResponse{false, 503, "", "HTTP 503 Service Unavailable"});
    remote.http.descriptions["http://example.test/q/pano.txt"] = okBody(descriptionText(640, 320, 6, 0, 0));
    remote.content.OpenRemote("http://example.test/q/pano.txt", "", "");
    const std::size_t before = remote.http.tileRequests.size();
    // Well past the 1 s pause before the first retry, so a surviving one would have been sent by
    // now.
    remote.clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(remote.http.tileRequests.size(), before) << "the retry died with its open";
    EXPECT_EQ(remote.content.store().state({0, 3}), tsNotLoaded);
    EXPECT_EQ(remote.content.tilesLoading(), 1) << "the new top tile only";
}

// Local frames of a pattern panorama at the given budget, along a path that leaves
// places and comes back to them.
std::vector<std::vector<std::uint8_t>> framesAlongAPath(std::size_t budget)
{
    testing::LocalPanorama panorama(640, 320);
    panorama.content.setTileBudget(budget);
    std::vector<std::vector<std::uint8_t>> frames;
    // Centre and scale of each frame. The fourth repeats the first view, and the fifth returns to
    // the second's centre at another scale, so tiles evicted in between have to be read again.
    const double path[][3] = {{96, 64, 1}, {544, 256, 1}, {300, 160, 3}, {96, 64, 1}, {544, 256, 1.5}};
    for (const auto& step : path) {
        Bitmap frame(192, 128, PixelFormat::pf24bit);
        panorama.content.Render(frame, Sampling::Bilinear, step[0], step[1], step[2]);
        // Copies the rows with their padding, so two frames are equal only if the padding is too.
        frames.emplace_back(frame.data(), frame.data() + frame.stride() * frame.height());
    }
    return frames;
}

// The path's frames meet at most 21 tiles each, those standing in for them included,
// while the path as a whole meets more: tiles go and come back.
TEST(TileScheduling, framesAreTheSameWhateverTheBudgetTheirTilesFitIn)
{
    const auto ample = framesAlongAPath(TileStore::Default_budget);
    for (const std::size_t tiles : {24, 32}) {
        SCOPED_TRACE(tiles);
        // A tile takes 3 * 64 * 64 = 12288 bytes, so 24 tiles make a budget of 294912.
        EXPECT_TRUE(framesAlongAPath(tiles * 3 * 64 * 64) == ample);
    }
}

// Below what a frame's tiles take, the frame is painted whole from the first coarser
// layer whose tiles fit, and the tiles held never pass the budget, not even while the
// frame is painted (its tiles replace the previous frame's as they come).
TEST(TileScheduling, aFrameWhoseTilesWouldPassTheBudgetIsPaintedFromACoarserLayerWithinIt)
{
    const double path[][3] = {{96, 64, 1}, {544, 256, 1}, {300, 160, 3}, {96, 64, 1}, {544, 256, 1.5}};
    for (const std::size_t tiles : {4, 8, 12, 16}) {
        SCOPED_TRACE(tiles);
        testing::LocalPanorama panorama(640, 320);
        const std::size_t budget = tiles * 3 * 64 * 64;
        panorama.content.setTileBudget(budget);
        bool coarser = false;
        for (const auto& step : path) {
            Bitmap frame(192, 128, PixelFormat::pf24bit);
            panorama.content.Render(frame, Sampling::Nearest, step[0], step[1], step[2]);
            // The peak since the store was set up, not what it holds now, so a passing excess in
            // the middle of a frame is caught too.
            EXPECT_LE(panorama.content.store().mostBytesHeld(), budget);
            // One layer throughout; mid-gray only beyond the panorama.
            std::set<int> layers;
            for (int y = 0; y < frame.height(); ++y)
                for (int x = 0; x < frame.width(); ++x) {
                    const std::uint8_t* p = frame.row(y) + 3 * x;
                    // Bitmap pixels are blue, green, red, while originOf takes red first. It gives
                    // nothing for mid-gray.
                    const auto origin = testing::originOf(panorama.content, p[2], p[1], p[0]);
                    if (origin)
                        layers.insert(origin->layer);
                }
            ASSERT_EQ(layers.size(), 1u);
            // startLayer gives the layer the scale alone would choose; a higher one means the
            // budget forced the frame to a coarser layer. Not every step needs that, but each
            // budget tried has to cause it at least once along the path.
            coarser = coarser || *layers.begin() > startLayer(step[2], panorama.content.LayerCount());
        }
        EXPECT_TRUE(coarser);
    }
}

TEST(TileScheduling, aTileEvictedIsLoadedAgainWhenSeenAgain)
{
    // Enough for the at most 17 tiles one of these frames may meet beside the 3 never
    // evicted, not for the 6 that each of four frames loads.
    testing::LocalPanorama panorama(640, 320);
    panorama.content.setTileBudget(20 * 3 * 64 * 64);
    Bitmap frame(128, 128, PixelFormat::pf24bit);
    // Covers columns 32 to 159 and rows 0 to 127, which is 3 x 2 tiles of layer 0 with the corner
    // tile among them.
    panorama.content.Render(frame, Sampling::Nearest, 96, 64, 1);
    const TileKey corner{0, 0};
    ASSERT_EQ(panorama.content.store().state(corner), tsLoaded);
    // Three views that share no layer 0 tile with the first. With it they load 4 * 6 = 24 tiles of
    // that layer, more than the 20 the budget holds, so the corner, unused the longest, has to go.
    for (const auto& [x, y] : {std::pair{544, 256}, std::pair{352, 256}, std::pair{352, 64}})
        panorama.content.Render(frame, Sampling::Nearest, x, y, 1);
    EXPECT_EQ(panorama.content.store().state(corner), tsNotLoaded);
    EXPECT_LE(panorama.content.store().mostBytesHeld(), 20u * 3 * 64 * 64);
    panorama.content.Render(frame, Sampling::Nearest, 96, 64, 1);
    EXPECT_EQ(panorama.content.store().state(corner), tsLoaded);
    ASSERT_NE(panorama.content.store().pixels(corner), nullptr);
    EXPECT_EQ(panorama.content.store().pixels(corner)[2], 0) << "layer 0, tile 0";
}

} // namespace
} // namespace pano
