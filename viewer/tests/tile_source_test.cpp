// Tile sources: where each key is fetched from, when and what they deliver, the size
// limit, and the deliveries a source that is gone must not make.
#include "fake_http_client.h"
#include "pattern_pyramid.h"
#include "tile_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pano {
namespace {

using testing::FakeHttpClient;
using testing::okBody;
using testing::TempDir;
using testing::writeFile;

struct Delivered {
    TileKey key;
    bool ok;
    std::string bytes;
    bool operator==(const Delivered&) const = default;
};

// Records every delivery of a source.
struct Deliveries {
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
    source.request({0, 0});
    source.request({0, 1});
    EXPECT_EQ(deliveries.log, (std::vector<Delivered>{{{0, 0}, false, ""}, {{0, 1}, false, ""}}));
}

TEST(HttpTileSource, fetchesBelowItsBaseAndDeliversLater)
{
    FakeHttpClient http;
    Deliveries deliveries;
    HttpTileSource source(http, "http://example.test/p/", {"proxy.test", "3128"}, 1234, deliveries.sink());
    source.request({3, 17});
    source.request({12, 0});
    ASSERT_EQ(http.tileRequests.size(), 2u);
    EXPECT_EQ(http.tileRequests[0].url, "http://example.test/p/layer03/square17.jpg");
    EXPECT_EQ(http.tileRequests[1].url, "http://example.test/p/layer12/square0.jpg");
    for (const auto& request : http.tileRequests) {
        EXPECT_EQ(request.maxBody, 1234u);
        EXPECT_EQ(request.proxy.host, "proxy.test");
        EXPECT_EQ(request.proxy.port, "3128");
    }
    EXPECT_TRUE(deliveries.log.empty()) << "nothing is delivered inside a request";
    EXPECT_EQ(source.inFlight(), 2);

    // A failed answer is not ok even with a picture for a body: the key stays with its request.
    http.completeNext(HttpResponse{false, 404, "placeholder", "HTTP 404 Not Found"});
    EXPECT_EQ(source.inFlight(), 1);
    http.completeNext(okBody("tile"));
    EXPECT_EQ(source.inFlight(), 0);
    EXPECT_EQ(deliveries.log, (std::vector<Delivered>{{{3, 17}, false, "placeholder"}, {{12, 0}, true, "tile"}}));
}

TEST(HttpTileSource, completionsOfASourceThatIsGoneDeliverNothing)
{
    FakeHttpClient http;
    Deliveries earlier, later;
    auto first = std::make_unique<HttpTileSource>(http, "http://a.test/", ProxySettings{}, 100, earlier.sink());
    first->request({0, 0});
    first->request({0, 1});
    http.completeNext(okBody("a0"));
    // A new open replaces the source while the second tile is still under way.
    first = std::make_unique<HttpTileSource>(http, "http://b.test/", ProxySettings{}, 100, later.sink());
    first->request({0, 0});
    http.completeNext(okBody("a1"));
    http.completeNext(okBody("b0"));
    EXPECT_EQ(earlier.log, (std::vector<Delivered>{{{0, 0}, true, "a0"}}));
    EXPECT_EQ(later.log, (std::vector<Delivered>{{{0, 0}, true, "b0"}}));
    EXPECT_EQ(first->inFlight(), 0) << "the earlier source's requests never counted here";

    first->request({0, 2});
    first.reset();
    http.completeNext(okBody("b2")); // must neither deliver nor touch the destroyed source
    EXPECT_EQ(later.log.size(), 1u);
}

} // namespace
} // namespace pano
