// Opening panoramas from disk and from a server, the layer tables, and tile loading:
// states, where each tile lands, earlier opens, and every kind of bad tile a server
// can send.
#include "description.h"
#include "descriptors/pyramid_descriptor.h"
#include "errors.h"
#include "fake_http_client.h"
#include "jpeg/tile_codec.h"
#include "pano_common.h"
#include "pano_content.h"
#include "pattern_pyramid.h"
#include "pipe_guard.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace pano {
namespace {

using testing::FakeHttpClient;
using testing::okBody;
using testing::PatternDecoder;
using testing::TempDir;
using testing::tileAddress;
using testing::writeFile;
using testing::writePatternPyramid;

// Describes a panorama with projection 0 and horizon 0, which an open reads back as Planar with
// Horizon 0. The size is the tile side's exponent: 6 gives tiles of 64 pixels, 8 gives 256, 12
// gives 4096.
std::string remoteDescription(std::int32_t width, std::int32_t height, std::int32_t size)
{
    return descriptionText(width, height, size, 0, 0);
}

// Adds up the tiles in the given state over all the layers, so a test can tell that nothing beyond
// the tiles it names has been touched.
std::size_t countStates(const TPanoContent& content, tThumbnailState state)
{
    std::size_t count = 0;
    for (const auto& layer : content.TileStates())
        count += static_cast<std::size_t>(std::count(layer.begin(), layer.end(), state));
    return count;
}

// Works the tables out for 64-pixel tiles. A layer halves the one below, rounding down, until the
// picture fits in one tile; the last partial column and row still take a tile.
TEST(PanoContent, layerTablesOfA900By300Panorama)
{
    TempDir dir;
    writePatternPyramid(dir.root(), 900, 300, 6);
    TPanoContent content(nullptr, std::make_unique<PatternDecoder>());
    content.OpenLocal(dir.root() + "pano.txt");

    ASSERT_EQ(content.LayerCount(), 5);
    std::vector<std::int32_t> widths, heights, columns;
    for (std::int32_t k = 0; k < content.LayerCount(); ++k) {
        widths.push_back(content.geometry().layerWidth(k));
        heights.push_back(content.geometry().layerHeight(k));
        columns.push_back(content.geometry().columns(k));
    }
    // Rounding down shows from 225 on: 225 / 2 gives 112, and the height 75 / 2 gives 37. The
    // fifth layer, 56 x 18, is the first to fit in a 64-pixel tile, and so the last.
    EXPECT_EQ(widths, (std::vector<std::int32_t>{900, 450, 225, 112, 56}));
    EXPECT_EQ(heights, (std::vector<std::int32_t>{300, 150, 75, 37, 18}));
    // Columns round up: 900 / 64 is a little over 14, so 15 columns; 450 / 64 is just over 7, so
    // 8.
    EXPECT_EQ(columns, (std::vector<std::int32_t>{15, 8, 4, 2, 1}));
    std::vector<std::size_t> counts;
    for (const auto& layer : content.TileStates())
        counts.push_back(layer.size());
    // Columns times rows, with rows rounded up as well: 15 x 5, 8 x 3, 4 x 2, 2 x 1 and 1 x 1.
    EXPECT_EQ(counts, (std::vector<std::size_t>{75, 24, 8, 2, 1}));
    EXPECT_EQ(content.BasePath(), dir.root());
    EXPECT_TRUE(content.IsLocal());
    // The open has read the top tile, and nothing else.
    EXPECT_EQ(content.TileStates()[4][0], tsLoaded);
    // Every tile but the top one: the four layers under it hold 75, 24, 8 and 2 tiles.
    EXPECT_EQ(countStates(content, tsNotLoaded), 75u + 24 + 8 + 2);
    // Byte 2 of a pattern tile holds 50 times its layer plus its index, here 200. A tile stored in
    // the wrong place therefore shows by its pixels.
    EXPECT_EQ(content.Tiles()[4].at(0)[2], 50 * 4 + 0);
}

// Only the description is written, with no tile at all. The open must take a top tile it cannot
// read as one failed tile, not as a failure of its own.
TEST(PanoContent, missingTopTileStillOpens)
{
    TempDir dir;
    writeFile(dir.root() + "pano.txt", remoteDescription(800, 600, 8));
    TPanoContent content;
    content.OpenLocal(dir.root() + "pano.txt");
    // With 256-pixel tiles, 800 x 600 takes 4 x 3 tiles, 400 x 300 takes 2 x 2, and 200 x 150 fits
    // in one.
    EXPECT_EQ(content.LayerCount(), 3);
    EXPECT_EQ(content.TileStates()[0].size(), 12u);
    EXPECT_EQ(content.TileStates()[1].size(), 4u);
    EXPECT_EQ(content.TileStates()[2].size(), 1u);
    EXPECT_EQ(content.TileStates()[2][0], tsError);
}

TEST(PanoContent, reopeningASmallerPanoramaLeavesOnlyItsTables)
{
    TempDir big, small;
    writePatternPyramid(big.root(), 900, 300, 6);
    writePatternPyramid(small.root(), 100, 50, 6);
    TPanoContent content(nullptr, std::make_unique<PatternDecoder>());
    content.OpenLocal(big.root() + "pano.txt");
    std::uint8_t r, g, b;
    // Puts a tile of layer 0 in memory, so that the second open has pixels to drop; without it the
    // check on the emptied layer would pass for nothing.
    ASSERT_TRUE(content.TilePixel(10, 10, 0, r, g, b));
    content.OpenLocal(small.root() + "pano.txt");
    // 100 x 50 halves once to 50 x 25, which fits in a 64-pixel tile: two layers, of 2 tiles and 1
    // tile.
    ASSERT_EQ(content.LayerCount(), 2);
    EXPECT_EQ(content.TileStates()[0].size(), 2u);
    EXPECT_EQ(content.TileStates()[1].size(), 1u);
    EXPECT_EQ(content.TileStates()[0], (std::vector<tThumbnailState>{tsNotLoaded, tsNotLoaded}));
    EXPECT_EQ(content.TileStates()[1][0], tsLoaded);
    EXPECT_TRUE(content.Tiles()[0].empty()) << "no pixels of the previous panorama are kept";
}

// An open that is refused must throw before it replaces anything, whether the number cannot be
// read, is out of range or makes too large a pyramid.
TEST(PanoContent, refusedDescriptionsKeepThePanoramaThatWasOpen)
{
    struct Case {
        const char* what;
        std::string description;
        std::string message; // the start of the error text
    };
    // The limits are tried one step beyond: 13 after the largest exponent 12, 16777217 after
    // 16777216, 8388609 after 8388608. The last two use 4096-pixel tiles to keep the tile count
    // low (16777217 pixels make 4097 columns), so that the width or the height is what is refused.
    // The largest width and height with 2-pixel tiles do the opposite and make some 2^60 tiles in
    // layer 0 alone.
    const Case cases[] = {
        {"size 0", remoteDescription(100, 100, 0), "Size = 0 is not a tile size exponent from 1 to 12"},
        {"size 13", remoteDescription(100, 100, 13), "Size = 13 is not a tile size exponent"},
        {"negative size", remoteDescription(100, 100, -3), "Size = -3 is not"},
        {"too many tiles", remoteDescription(2147483647, 2147483647, 1), "The panorama has "},
        {"width 0", remoteDescription(0, 100, 8),
         "Picture size null or negative in Number_of_layer (pano_common.cpp, ligne"},
        {"wider than a viewer places exactly", remoteDescription(16777217, 1, 12),
         "Width = 16777217 is more than the 16777216 pixels a viewer places exactly"},
        {"a sphere higher than a viewer places exactly", descriptionText(1000, 8388609, 12, Spherical, 0),
         "Height = 8388609 is more than the 8388608 pixels a viewer places exactly in a panorama that wraps around"},
        {"bad number", "Width = 12x\r\n", "'12x' n'est pas une valeur enti\xC3\xA8re correcte"},
        {"empty", "", "'' n'est pas une valeur"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir good, bad;
        writePatternPyramid(good.root(), 200, 100, 6);
        writeFile(bad.root() + "pano.txt", c.description);
        TPanoContent content(nullptr, std::make_unique<PatternDecoder>());
        content.OpenLocal(good.root() + "pano.txt");
        try {
            // The same content opens both, so what is checked after the refusal is what the first
            // open left in it.
            content.OpenLocal(bad.root() + "pano.txt");
            ADD_FAILURE() << "the open did not fail";
        } catch (const Error& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.message)) << error.what();
        }
        EXPECT_EQ(content.Width(), 200);
        EXPECT_EQ(content.BasePath(), good.root());
        // 200 x 100, 100 x 50 and 50 x 25: the three layers of the good panorama.
        EXPECT_EQ(content.LayerCount(), 3);
    }
}

// Two copies of the same tiles, one described as a plane and one as a sphere, show that a
// projection given after the open paints what a described one does, and that it does not outlive
// the open.
TEST(PanoContent, anOpenPanoramaIsSeenThroughTheProjectionItIsGivenUntilTheNextOpen)
{
    TempDir planar, spherical;
    writePatternPyramid(planar.root(), 400, 200, 6);
    writePatternPyramid(spherical.root(), 400, 200, 6, Spherical, 0);
    TPanoContent given(nullptr, std::make_unique<PatternDecoder>());
    TPanoContent described(nullptr, std::make_unique<PatternDecoder>());
    given.OpenLocal(planar.root() + "pano.txt");
    described.OpenLocal(spherical.root() + "pano.txt");
    // Painted until every tile the view needs is there.
    auto frame = [](TPanoContent& content) {
        Bitmap bitmap(64, 48, PixelFormat::pf24bit);
        for (int pass = 0; pass < 4; ++pass)
            content.Render(bitmap, Sampling::Nearest, 200, 100, 2);
        std::vector<std::uint8_t> pixels;
        // Takes the 192 bytes of pixels in each row and leaves out whatever the bitmap may keep
        // between the end of one row and the start of the next.
        for (int y = 0; y < bitmap.height(); ++y)
            pixels.insert(pixels.end(), bitmap.row(y), bitmap.row(y) + bitmap.width() * 3);
        return pixels;
    };
    const auto planarFrame = frame(given);

    // Row 100 is the middle of the 200 rows. The other panorama was described with horizon 0, and
    // the two are still expected to paint the same frame.
    given.setProjection(Spherical, 100);
    EXPECT_EQ(given.Projection(), Spherical);
    EXPECT_EQ(given.Horizon(), 100);
    const auto sphereFrame = frame(given);
    // Guards the comparison that follows: if the projection had no effect on this view, two equal
    // frames would prove nothing.
    EXPECT_NE(sphereFrame, planarFrame);
    EXPECT_EQ(sphereFrame, frame(described)) << "the same frame as the tiles described as a sphere";

    // 199 is the last row of a panorama 200 pixels high, the largest horizon that is taken.
    given.setProjection(Cylindrical, 199);
    EXPECT_EQ(given.Horizon(), 199);
    given.OpenLocal(planar.root() + "pano.txt");
    EXPECT_EQ(given.Projection(), Planar) << "a new open takes its own projection";
    EXPECT_EQ(given.Horizon(), 0);
}

// The horizon must be a row of the picture, from 0 to its height less one, for a plane as well. A
// projection that wraps around also has a lower limit on the width than a plane, so a panorama
// that opened well can still be refused here.
TEST(PanoContent, aHorizonOutsideThePanoramaOrATurnTooWideIsRefusedAndChangesNothing)
{
    const struct {
        const char* what;
        std::int32_t width, height;
        Projection projection;
        std::int32_t horizon;
        std::string message;
    } cases[] = {
        {"a row above the top", 400, 200, Cylindrical, -1, "Horizon = -1 is not a row from 0 to 199"},
        {"the row below the last", 400, 200, Spherical, 200, "Horizon = 200 is not a row from 0 to 199"},
        {"for a plane too", 400, 200, Planar, 1000, "Horizon = 1000 is not a row from 0 to 199"},
        {"wider than a turn is placed exactly", 8388609, 2, Cylindrical, 1,
         "Width = 8388609 is more than the 8388608 pixels a viewer places exactly in a panorama that wraps around"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Written as a plane, where even a width of 8388609 is accepted, so the refusal can come
        // only from setProjection. No tile is written: the open does without its top tile.
        writeFile(dir.root() + "pano.txt", remoteDescription(c.width, c.height, 12));
        TPanoContent content;
        content.OpenLocal(dir.root() + "pano.txt");
        try {
            content.setProjection(c.projection, c.horizon);
            ADD_FAILURE() << "the projection was taken";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // The projection and the horizon must both be checked before either is set; otherwise a
        // refusal would leave the panorama half changed.
        EXPECT_EQ(content.Projection(), Planar);
        EXPECT_EQ(content.Horizon(), 0);
    }
}

// Follows a remote open up to the point where it waits: the description is fetched within the
// call, the base is cut from its address, and the top tile is asked for but has not come.
TEST(PanoContent, remoteOpenFindsItsBaseAndAsksForTheTopTile)
{
    struct Case {
        std::string url, base;
    };
    // The base ends at the last slash of the path: a file name is dropped, an address that ends in
    // a slash is its own base, and a query goes with the file name. The scheme is recognised in
    // capitals and kept as written.
    const Case cases[] = {
        {"http://example.test/dir/pano.txt", "http://example.test/dir/"},
        {"https://example.test/a/b/", "https://example.test/a/b/"},
        {"HTTP://example.test/pano.txt?v=2", "HTTP://example.test/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        FakeHttpClient http;
        // The fake answers by the exact address, so an address altered on the way to the client
        // would find no description and fail the open.
        http.descriptions[c.url] = okBody(remoteDescription(800, 600, 8));
        TPanoContent content(&http, std::make_unique<PatternDecoder>());
        content.OpenRemote(c.url, "proxy.test", "3128");
        ASSERT_EQ(http.descriptionRequests.size(), 1u);
        EXPECT_EQ(http.descriptionRequests[0].url, c.url) << "the address is fetched as given";
        // As large as the web's descriptors may be: only the answer tells which it is.
        EXPECT_EQ(http.descriptionRequests[0].maxBody, Largest_pyramid_descriptor);
        EXPECT_EQ(content.BasePath(), c.base);
        EXPECT_FALSE(content.IsLocal());
        ASSERT_EQ(http.tileRequests.size(), 1u);
        // 800 x 600 with 256-pixel tiles has layers 0 to 2, and layer 2 is the single top tile.
        // The layer takes two digits in the path, the tile as many as it needs.
        EXPECT_EQ(http.tileRequests[0].url, c.base + "layer02/square0.jpg");
        EXPECT_EQ(http.tileRequests[0].maxBody, Largest_tile_file);
        // The proxy given to the open must be used for the tiles too, not for the description
        // alone.
        for (const auto& request : {http.descriptionRequests[0], http.tileRequests[0]}) {
            EXPECT_EQ(request.proxy.host, "proxy.test");
            EXPECT_EQ(request.proxy.port, "3128");
        }
        // The fake holds a tile's answer until the test completes it, so the open returns with its
        // top tile still loading.
        EXPECT_EQ(content.TileStates()[2][0], tsLoading);
        EXPECT_EQ(content.tilesLoading(), 1);
    }
}

// A pano.txt keeps its own bound, though its answer may be as large as a web descriptor.
TEST(PanoContent, aRemoteDescriptionLargerThanAPanoTxtIsRefused)
{
    FakeHttpClient http;
    std::string body = remoteDescription(800, 600, 8);
    body.resize(Largest_description + 1, '\n');
    http.descriptions["http://example.test/pano.txt"] = okBody(body);
    TPanoContent content(&http);
    try {
        content.OpenRemote("http://example.test/pano.txt", "", "");
        FAIL() << "the open did not fail";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot read http://example.test/pano.txt: response larger than " +
                                                 std::to_string(Largest_description) + " bytes");
    }
    // Nothing was open before, and the refused open must leave it so: no layers.
    EXPECT_EQ(content.LayerCount(), 0);
}

TEST(PanoContent, onlyHttpAddressesAreFetched)
{
    // Other schemes, a relative name and a path on disk. The address is refused before the client
    // is used, which is why no request may have been recorded.
    for (const char* url : {"ftp://example.test/pano.txt", "file:///etc/pano.txt", "pano.txt", "/srv/pano.txt"}) {
        FakeHttpClient http;
        TPanoContent content(&http);
        EXPECT_THROW(content.OpenRemote(url, "", ""), Error) << url;
        EXPECT_TRUE(http.descriptionRequests.empty()) << url;
    }
}

TEST(PanoContent, failedDescriptionFetchFailsTheOpen)
{
    // With no description given to the fake, its answer is a 404. The message must carry both the
    // address and the server's reason.
    FakeHttpClient http;
    TPanoContent content(&http);
    try {
        content.OpenRemote("http://example.test/pano.txt", "", "");
        FAIL() << "the open did not fail";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Cannot read http://example.test/pano.txt: HTTP 404 Not Found");
    }
    EXPECT_EQ(content.LayerCount(), 0);
}

TEST(PanoContent, descriptionWithLfLinesOnlyFailsFromAServer)
{
    FakeHttpClient http;
    // The values themselves are good and the answer succeeds. The bare line feeds are what make
    // this text fail when it comes from a server.
    http.descriptions["http://example.test/pano.txt"] =
        okBody("Width = 800\nHeight = 600\nSize = 8\nProjection = Planar\n");
    TPanoContent content(&http);
    EXPECT_THROW(content.OpenRemote("http://example.test/pano.txt", "", ""), ConvertError);
}

// A remote panorama of 640 x 320 with 64-pixel tiles, served by the fake client.
struct RemotePanorama {
    // Opens 640 x 320, which has five layers: 640, 320, 160, 80 and 40 wide. When the constructor
    // ends, one request is pending, for tile 0 of layer 4, so a test's first completeNext answers
    // that one.
    RemotePanorama()
    {
        http.descriptions[url] = okBody(remoteDescription(640, 320, 6));
        content.OpenRemote(url, "", "");
        // The callback keeps a pointer to this object, which must therefore stay where it was
        // built.
        content.setTileArrived([this] { ++arrivals; });
    }
    static constexpr const char* url = "http://example.test/p/pano.txt";
    // Declared before the content, and so destroyed after it: the content cancels its transfers
    // through this client when it goes.
    FakeHttpClient http;
    TPanoContent content{&http, std::make_unique<PatternDecoder>()};
    int arrivals = 0;
};

TEST(TileLoading, remoteTileIsStoredWhereItBelongs)
{
    // 9000 x 600 with 64-pixel tiles: layer 3 is 1125 x 75, 18 x 2 tiles.
    FakeHttpClient http;
    http.descriptions["http://example.test/p/pano.txt"] = okBody(remoteDescription(9000, 600, 6));
    TPanoContent content(&http, std::make_unique<PatternDecoder>());
    int arrivals = 0;
    content.setTileArrived([&] { ++arrivals; });
    content.OpenRemote("http://example.test/p/pano.txt", "", "");
    // Answers the top tile first, so that the request under test is the only one left and the
    // counts below are its own. The body is the tile's layer and index as text, which the pattern
    // decoder turns into pixels.
    http.completeAll([](const std::string& url) { return okBody(tileAddress(url)); });

    // The index comes first and the layer second, the reverse of the state tables and of the body
    // "3 17". Tile 17 is the last of the first row of 18 columns.
    content.LoadTile(17, 3);
    EXPECT_EQ(http.tileRequests.back().url, "http://example.test/p/layer03/square17.jpg");
    EXPECT_EQ(content.TileStates()[3][17], tsLoading);
    EXPECT_EQ(content.tilesLoading(), 1);
    http.completeNext(okBody("3 17"));
    EXPECT_EQ(content.TileStates()[3][17], tsLoaded);
    // 50 * 3 + 17 is 167, the mark of this layer and this index.
    EXPECT_EQ(content.Tiles()[3].at(17)[2], 50 * 3 + 17);
    EXPECT_EQ(content.Tiles()[3].size(), 1u);
    EXPECT_EQ(content.tilesLoading(), 0);
    EXPECT_EQ(arrivals, 2) << "the top tile, then this one";
}

// Both ways for a transfer to lose its owner are tried with requests still pending: another open,
// then the end of the content. A late answer must not reach tables that belong to another panorama
// or no longer exist.
TEST(TileLoading, anOpenOrTheContentGoingCancelsTheTransfersUnderWay)
{
    FakeHttpClient http;
    http.descriptions["http://a.test/pano.txt"] = okBody(remoteDescription(640, 320, 6));
    http.descriptions["http://b.test/pano.txt"] = okBody(remoteDescription(100, 100, 6));
    {
        TPanoContent content(&http, std::make_unique<PatternDecoder>());
        content.OpenRemote("http://a.test/pano.txt", "", "");
        // Leaves two transfers under way for the next open to cancel: the top tile asked for by
        // the open, and this one.
        content.LoadTile(3, 0);
        content.OpenRemote("http://b.test/pano.txt", "", "");
        EXPECT_EQ(http.cancelledUrls(),
                  (std::vector<std::string>{"http://a.test/layer04/square0.jpg", "http://a.test/layer00/square3.jpg"}));
        ASSERT_EQ(http.pending.size(), 1u); // the top tile of b
        // Panorama b has 2 x 2 tiles in layer 0, so index 3 exists there too. The state shows that
        // the request made for a has left no trace on b's tile of the same number.
        EXPECT_EQ(content.TileStates()[0][3], tsNotLoaded);
        EXPECT_TRUE(content.Tiles()[0].empty());
        // The cancelled transfers no longer count; the one loading is b's top tile.
        EXPECT_EQ(content.tilesLoading(), 1);
        http.completeNext(okBody("1 0"));
        EXPECT_EQ(content.TileStates()[1][0], tsLoaded);
        // Never answered, so that the content is destroyed with a transfer pending.
        content.LoadTile(0, 0);
    }
    EXPECT_EQ(http.cancelledUrls().back(), "http://b.test/layer00/square0.jpg") << "cancelled with its content";
    EXPECT_TRUE(http.pending.empty());
}

TEST(TileLoading, onlyTilesThatComeAfterTheirRequestAreAnnounced)
{
    // A local tile is read while the frame asks for it and is in that frame already:
    // announcing it would only make the window paint again.
    TempDir dir;
    writePatternPyramid(dir.root(), 640, 320, 6);
    TPanoContent content(nullptr, std::make_unique<PatternDecoder>());
    int arrivals = 0;
    // Set before the open, so the top tile, which the open itself reads, would be counted too if
    // it were announced.
    content.setTileArrived([&] { ++arrivals; });
    content.OpenLocal(dir.root() + "pano.txt");
    Bitmap frame(64, 48, PixelFormat::pf24bit);
    content.Render(frame, Sampling::Bilinear, 300, 150, 1);
    // Index 14 is 1 * 10 + 4, with ten columns in the layer. The frame, 48 rows high and centred
    // on row 150, starts at row 126, so its first two rows or so fall in tile row 1, which ends at
    // row 127.
    EXPECT_EQ(content.TileStates()[0][14], tsLoaded) << "column 4, row 1 of layer 0";
    EXPECT_EQ(arrivals, 0);

    // A remote one is announced when it comes.
    RemotePanorama panorama;
    panorama.http.completeNext(okBody("4 0"));
    EXPECT_EQ(panorama.arrivals, 1);
}

TEST(TileLoading, aTileFileLargerThanTheLimitIsNotRead)
{
    TempDir dir;
    writePatternPyramid(dir.root(), 100, 50, 6);
    // A sparse file: as large as a hostile one, without the disk space.
    std::filesystem::resize_file(dir.root() + "layer00/square0.jpg", Largest_tile_file + 1);
    TPanoContent content(nullptr, std::make_unique<PatternDecoder>());
    content.OpenLocal(dir.root() + "pano.txt");
    std::uint8_t r, g, b;
    // The size must be checked before the file is read: this one would otherwise be taken whole
    // into memory. The tile fails like any other that cannot be had.
    EXPECT_FALSE(content.TilePixel(0, 0, 0, r, g, b));
    EXPECT_EQ(content.TileStates()[0][0], tsError);
    EXPECT_TRUE(content.TilePixel(64, 0, 0, r, g, b)) << "the next tile is read as usual";
}

// A decoder that answers with fewer pixels than a tile holds fails the tile: the
// sampler reads every tile as side x side pixels.
TEST(TileLoading, aDecodedTileSmallerThanATileEndsInError)
{
    struct ShortDecoder : TileDecoder {
        bool decode(std::span<const std::uint8_t>, int side, std::vector<std::uint8_t>& tile) override
        {
            // One byte short: 12287 instead of the 12288 of a 64 x 64 tile. The decoder still
            // reports success, so the caller must compare the size itself before it stores the
            // tile.
            tile.assign(3 * static_cast<std::size_t>(side) * static_cast<std::size_t>(side) - 1, 0);
            return true;
        }
        bool decodePlaced(std::span<const std::uint8_t>, const TilePlacement&, std::vector<std::uint8_t>&) override
        {
            return false;
        }
    };
    TempDir dir;
    writePatternPyramid(dir.root(), 100, 50, 6);
    TPanoContent content(nullptr, std::make_unique<ShortDecoder>());
    content.OpenLocal(dir.root() + "pano.txt");
    std::uint8_t r, g, b;
    EXPECT_FALSE(content.TilePixel(0, 0, 0, r, g, b));
    EXPECT_EQ(content.TileStates()[0][0], tsError);
}

// Answers that arrive together are decoded at once, ahead of their deliveries, and the
// tiles stored are those one answer at a time gives: a bad file among them fails alone,
// and a tile dropped before its delivery is not stored.
TEST(TileLoading, answersThatArriveTogetherAreDecodedAtOnce)
{
    // Notes how many files each decodeAll is given, then decodes as usual. It writes to a vector
    // of the test, which must outlive the content that owns the decoder.
    struct CountingDecoder : JpegTileDecoder {
        explicit CountingDecoder(std::vector<std::size_t>& together) : m_together(together) {}
        void decodeAll(std::span<TileFile> files) override
        {
            m_together.push_back(files.size());
            JpegTileDecoder::decodeAll(files);
        }
        std::vector<std::size_t>& m_together;
    };
    // Tile t of layer 0 is a 64 x 64 picture of one colour of its own.
    const auto answer = [](const std::string& url) {
        // Reads the index after the six letters of "square"; stoi stops at the dot of ".jpg".
        const std::int32_t t = std::stoi(url.substr(url.rfind("square") + 6));
        if (t == 3)
            return okBody("not a picture");
        Bitmap picture(64, 64, PixelFormat::pf24bit);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                std::uint8_t* p = picture.row(y) + 3 * x;
                // 20 * t is 0 to 100 over the answered tiles 0 to 5, so their pictures differ and
                // a result delivered to the wrong tile would show.
                p[0] = static_cast<std::uint8_t>(20 * t), p[1] = static_cast<std::uint8_t>(x), p[2] = 200;
            }
        std::vector<std::uint8_t> jpeg;
        JpegEncoder encoder;
        EXPECT_TRUE(encoder.encode(picture, 90, jpeg));
        return okBody(std::string(jpeg.begin(), jpeg.end()));
    };
    // Opens a panorama and asks for tiles 0 to 7 of layer 0, then has the first six answered,
    // either in one go or one after another. Tiles 6 and 7 get no answer in either case.
    const auto load = [&](FakeHttpClient& http, bool together, std::vector<std::size_t>& decodedTogether) {
        http.descriptions["http://example.test/p/pano.txt"] = okBody(remoteDescription(640, 320, 6));
        auto content = std::make_unique<TPanoContent>(&http, std::make_unique<CountingDecoder>(decodedTogether));
        content->OpenRemote("http://example.test/p/pano.txt", "", "");
        http.pending.clear(); // the top tile's answer never comes
        for (std::int32_t t = 0; t < 8; ++t)
            content->LoadTile(t, 0);
        if (together) {
            content->setTileArrived([&] {
                // True just after tile 4 is stored: 5 is already decoded but not delivered yet.
                // Tile 3 does not set this off, since a failure is not announced. Dropping the
                // transfers here puts a decoded result without a request in front of the delivery
                // code.
                if (content->TileStates()[0][4] == tsLoaded && content->TileStates()[0][5] == tsLoading)
                    content->cancelTransfers(); // forgets what has not been delivered yet
            });
            http.completeTogether(6, answer);
        } else {
            // The queue holds positions in the list of requests, which give the address of the
            // tile to answer next.
            for (int k = 0; k < 6; ++k)
                http.completeNext(answer(http.tileRequests[http.pending.front()].url));
        }
        return content;
    };
    // Declared before the contents, whose decoders write to these vectors, so that they are
    // destroyed last.
    std::vector<std::size_t> oneByOne, together;
    FakeHttpClient http, otherHttp;
    const auto alone = load(http, false, oneByOne);
    const auto atOnce = load(otherHttp, true, together);
    // Answers that come singly are decoded singly: six calls of one file.
    EXPECT_EQ(oneByOne, std::vector<std::size_t>(6, 1));
    EXPECT_EQ(together.front(), 6u) << "the six answers, before any delivery";
    // Leaves out 3, which fails in both runs, and 5, which was dropped in one of them; both are
    // checked below.
    for (std::int32_t t : {0, 1, 2, 4}) {
        EXPECT_EQ(atOnce->TileStates()[0][t], tsLoaded) << t;
        EXPECT_EQ(atOnce->Tiles()[0].at(t), alone->Tiles()[0].at(t)) << t;
    }
    EXPECT_EQ(atOnce->TileStates()[0][3], tsError);
    EXPECT_EQ(alone->TileStates()[0][3], tsError);
    EXPECT_EQ(atOnce->TileStates()[0][5], tsNotLoaded) << "dropped before its delivery";
    EXPECT_EQ(alone->TileStates()[0][5], tsLoaded);
}

// A local panorama's tiles that a view needs are read together when the view is asked
// for, and decoded at once: the frame painted then is the one painted from tiles read
// one by one as it meets them, whatever the workers, and nothing was read that it does
// not need. One tile is missing, and fails among the others.
TEST(TileLoading, aLocalViewsTilesAreReadTogetherForTheFrameOfOneByOne)
{
    // Records the size of each group of files decoded in one call, to tell a joint read from reads
    // one by one.
    struct CountingDecoder : PatternDecoder {
        explicit CountingDecoder(std::vector<std::size_t>& together) : m_together(together) {}
        void decodeAll(std::span<TileFile> files) override
        {
            m_together.push_back(files.size());
            PatternDecoder::decodeAll(files);
        }
        std::vector<std::size_t>& m_together;
    };
    struct Case {
        pano::Projection projection;
        double centreX, centreY, scale;
        Sampling sampling;
        ViewKind kind;
    };
    const Case cases[] = {
        {Planar, 300, 100, 1, Sampling::Nearest, ViewKind::Flat},
        {Planar, 320, 160, 0.6, Sampling::Bilinear, ViewKind::Flat},
        {Cylindrical, 5, 160, 0.8, Sampling::Bilinear, ViewKind::Flat},
        {Spherical, 630, 60, 0.7, Sampling::Nearest, ViewKind::Flat},
        {Spherical, 320, 160, 1.5, Sampling::Bilinear, ViewKind::Fisheye},
        {Spherical, 100, 200, 0.9, Sampling::Nearest, ViewKind::Stereographic},
    };
    // Lists the tiles that were asked for, whatever came of it: a tile that failed counts as much
    // as a loaded one. The pairs come out sorted by layer and then index, as std::includes below
    // requires.
    const auto loaded = [](const TPanoContent& content) {
        std::vector<std::pair<std::size_t, std::size_t>> tiles;
        for (std::size_t k = 0; k < content.TileStates().size(); ++k)
            for (std::size_t t = 0; t < content.TileStates()[k].size(); ++t)
                if (content.TileStates()[k][t] != tsNotLoaded)
                    tiles.emplace_back(k, t);
        return tiles;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << Projection_names[c.projection] << " at " << c.centreX << "," << c.centreY
                                          << " x" << c.scale << " " << viewKindName(c.kind));
        TempDir dir;
        writePatternPyramid(dir.root(), 640, 320, 6, c.projection, 160);
        // Tile 12 is column 2 of row 1 in layer 0, with ten columns to a row. A view that needs it
        // must fail that tile alone and paint the same frame either way.
        std::filesystem::remove(dir.root() + "layer00/square12.jpg");
        Bitmap expected(200, 150, PixelFormat::pf24bit);
        std::vector<std::size_t> unused;
        TPanoContent oneByOne(nullptr, std::make_unique<CountingDecoder>(unused));
        oneByOne.OpenLocal(dir.root() + "pano.txt");
        // The reference: one worker, and no AskForView before the frame, so the tiles are read as
        // the painting meets them.
        oneByOne.renderer().setWorkers(1);
        oneByOne.Render(expected, c.sampling, c.centreX, c.centreY, c.scale, c.kind);
        for (unsigned workers : {1u, 4u}) {
            SCOPED_TRACE(::testing::Message() << workers << " workers");
            std::vector<std::size_t> together;
            TPanoContent content(nullptr, std::make_unique<CountingDecoder>(together));
            content.OpenLocal(dir.root() + "pano.txt");
            content.renderer().setWorkers(workers);
            content.AskForView(200, 150, c.sampling, c.centreX, c.centreY, c.scale, c.kind);
            // Must stop the test here: the next line reads through max_element, which on an empty
            // list gives nothing to read.
            ASSERT_FALSE(together.empty());
            // The largest group is looked at, not the first, so that a tile read by itself, such
            // as the top one, does not decide the result.
            EXPECT_GT(*std::max_element(together.begin(), together.end()), 1u) << "read together, decoded at once";
            const auto asked = loaded(content);
            const auto needed = loaded(oneByOne);
            // AskForView may leave out some of what the frame needs, since the painting reads the
            // rest, but it must ask for nothing else. After the frame the two lists are equal.
            EXPECT_TRUE(std::includes(needed.begin(), needed.end(), asked.begin(), asked.end()))
                << "only tiles the frame needs";
            Bitmap frame(200, 150, PixelFormat::pf24bit);
            content.Render(frame, c.sampling, c.centreX, c.centreY, c.scale, c.kind);
            EXPECT_TRUE(std::equal(frame.data(), frame.data() + frame.stride() * frame.height(), expected.data()));
            EXPECT_EQ(loaded(content), needed);
            // The missing tile must be counted alike on both paths, neither twice nor left out
            // when it fails within a group.
            EXPECT_EQ(content.tilesFailed(), oneByOne.tilesFailed());
        }
    }
}

TEST(TileLoading, badAnswersEndInError)
{
    // A real JPEG, for the cases that must not pass although their body is a picture.
    Bitmap picture(64, 64, PixelFormat::pf24bit);
    std::vector<std::uint8_t> jpeg;
    JpegEncoder encoder;
    ASSERT_TRUE(encoder.encode(picture, 80, jpeg));
    const std::string jpegBody(jpeg.begin(), jpeg.end());

    struct Case {
        const char* what;
        HttpResponse response;
    };
    // The first three are failed answers, one of them with a picture as its body; the last two
    // succeed as answers and fail by what they hold.
    const Case cases[] = {
        {"404 with a picture", {false, 404, jpegBody, "HTTP 404 Not Found"}},
        {"500 with an HTML page", {false, 500, "<html>oops</html>", "HTTP 500"}},
        {"connection reset", {false, 0, "", "Connection reset"}},
        {"not a tile", okBody("<html>a placeholder page</html>")},
        {"empty body", okBody("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemotePanorama panorama;
        panorama.http.completeNext(c.response);
        EXPECT_EQ(panorama.content.TileStates()[4][0], tsError);
        // A failed tile brings nothing to paint, so it is not announced, but it must leave the
        // count of tiles loading or that count would never return to zero.
        EXPECT_EQ(panorama.arrivals, 0);
        EXPECT_EQ(panorama.content.tilesLoading(), 0);
        // A failed tile is not asked for again while the panorama stays open.
        std::uint8_t r, g, b;
        EXPECT_FALSE(panorama.content.TilePixel(0, 0, 4, r, g, b));
        // The one request is the open's own for the top tile; TilePixel has added none.
        EXPECT_EQ(panorama.http.tileRequests.size(), 1u);
    }
}

// A tile or a description that is a named pipe (unpacked from an archive, say) is
// never waited on: the tile fails and the others are read, the description's open
// fails with the reason.
TEST(TileLoading, aTileOrADescriptionThatIsANamedPipeFailsAtOnce)
{
    TempDir dir;
    writePatternPyramid(dir.root(), 100, 50, 6);
    const std::string tile = dir.root() + "layer00/square0.jpg";
    std::filesystem::remove(tile);
    testing::makePipe(tile);
    TPanoContent content(nullptr, std::make_unique<PatternDecoder>());
    content.OpenLocal(dir.root() + "pano.txt");
    std::uint8_t r, g, b;
    // Starts as true, so that false below can only have come from the call.
    bool read = true;
    // Opening a pipe for reading normally waits until someone opens it for writing, and no one
    // does here. A plain open of the file would hang the viewer, so what kind of file it is must
    // be settled first.
    EXPECT_TRUE(testing::returnsWithoutAWriter(tile, [&] { read = content.TilePixel(0, 0, 0, r, g, b); }));
    EXPECT_FALSE(read);
    EXPECT_EQ(content.TileStates()[0][0], tsError);
    EXPECT_TRUE(content.TilePixel(64, 0, 0, r, g, b)) << "the next tile is read as usual";

    const std::string pipe = dir / "piped.txt";
    testing::makePipe(pipe);
    std::string message;
    // The open's exception is caught inside the call, so that the helper sees a normal return and
    // the message can be checked afterwards.
    EXPECT_TRUE(testing::returnsWithoutAWriter(pipe, [&] {
        try {
            content.OpenLocal(pipe);
        } catch (const Error& error) {
            message = error.what();
        }
    }));
    EXPECT_EQ(message, "Cannot read " + pipe + ": not a regular file (a pipe or a device)");
    EXPECT_EQ(content.Width(), 100) << "the panorama open stays";
}

// A descriptor on disk larger than the reader takes is refused with its own size, not
// with the size of what was read.
TEST(PanoContent, aDescriptorLargerThanTheReadIsRefusedWithItsSize)
{
    TempDir dir;
    // One brace and 3000066 spaces make 3000067 bytes, nearly three times what is read. The
    // message must take its number from the file, since the count of bytes read would stop near
    // the limit.
    writeFile(dir / "info.json", "{" + std::string(3000066, ' '));
    TPanoContent content;
    try {
        content.OpenLocal(dir / "info.json");
        FAIL() << "opened";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "The pyramid descriptor has 3000067 bytes, more than the 1048576 read");
    }
}

// Whatever a server or a file holds, a message quotes it with its control and
// non-text bytes escaped: no byte below 0x20 reaches a terminal, and the escape shows
// what was there. An XML character reference to a control is refused as XML forbids.
TEST(PanoContent, messagesQuoteWhatWasReadWithItsControlsEscaped)
{
    Bitmap picture(16, 16, PixelFormat::pf24bit);
    std::vector<std::uint8_t> jpeg;
    JpegEncoder encoder;
    ASSERT_TRUE(encoder.encode(picture, 80, jpeg));
    // pano.txt as a server sends it gzip'd though asked for identity.
    const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x0b\xcf\x4c\x29\xc9\x50\xb0\x55\xb0\x30\x30"
                              "\xe0\xe5\xf2\x48\xcd\x4c\xcf\x28\x01\xf2\xcc\x40\xbc\xe0\xcc\xaa\x54\x90\x0c\x2f\x57"
                              "\x40\x51\x7e\x56\x6a\x72\x49\x66\x7e\x1e\x90\x1f\x90\x93\x98\x97\x58\xc4\xcb\x05\x00"
                              "\xc5\xb3\x6f\x2c\x3a\x00\x00\x00",
                              71);
    const std::string iiif = "{\"@context\": \"http://iiif.io/api/image/3/context.json\", \"id\": "
                             "\"\\u001b]0;T\\u0007x\", \"type\": \"ImageService3\", \"protocol\": "
                             "\"http://iiif.io/api/image\", \"profile\": \"level0\", \"width\": 100, \"height\": 50}";
    const auto dzi = [](const std::string& format) {
        return "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"" + format +
               "\" Overlap=\"1\" TileSize=\"254\"><Size Width=\"100\" Height=\"50\"/></Image>";
    };
    struct Case {
        const char* what;
        std::string body;
        bool fromDisk;
        // The backslashes are doubled in the source, so this is the visible text: a backslash, an
        // x and two digits, not the byte itself.
        const char* shown; // how the escaped bytes show in the message
    };
    // The same controls arrive by different ways: as raw bytes, as JSON escapes that become
    // controls once parsed, and as XML references, of which the decimal and the hexadecimal are
    // both reported as &#27;. The gzip'd body and the JPEG show what is quoted when the first line
    // has no "Width = ": the text from byte 8 on, the length of that key. In a JPEG this is the
    // end of "JFIF".
    const Case cases[] = {
        {"a pano.txt whose Width sets the title and clears the screen",
         "Width = 8\x1b]0;owned\x07\x1b[2J\r\nHeight = 600\r\nSize = 8\r\n", false, "8\\x1b]0;owned\\x07\\x1b[2J"},
        {"the same from disk", "Width = 8\x1b]0;owned\x07\x1b[2J\nHeight = 600\nSize = 8\n", true, "\\x1b[2J"},
        {"a IIIF id", iiif, false, "'\\x1b]0;T\\x07x'"},
        {"a IIIF id from disk", iiif, true, "'\\x1b]0;T\\x07x'"},
        {"a Deep Zoom Format by a character reference", dzi("&#27;[2J"), false, "XML does not allow, &#27;"},
        {"a Deep Zoom Format by a hexadecimal reference", dzi("&#x1b;[2J"), true, "XML does not allow, &#27;"},
        {"a Deep Zoom Format holding the byte itself", dzi("\x1b[2J"), false, "a control character"},
        {"a Deep Zoom Format in JSON",
         "{\"Image\": {\"Format\": \"\\u001b[2J\", \"Overlap\": 1, \"TileSize\": 254, \"Size\": {\"Width\": 100, "
         "\"Height\": 50}}}",
         false, "Format '\\x1b[2J'"},
        {"an unknown entity", dzi("&\x1b[2J;"), true, "'&\\x1b[2J;'"},
        {"a gzip'd body", gzipped, false, "\\x02\\x03\\x0b\\xcf"},
        {"a JPEG given as PANO", std::string(jpeg.begin(), jpeg.end()), true, "'IF\\x00\\x01"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHttpClient http;
        // The name is pano.txt for every body, so what tells a IIIF or Deep Zoom descriptor from a
        // plain description is its content.
        const std::string url = "http://example.test/pano.txt";
        http.descriptions[url] = okBody(c.body);
        writeFile(dir / "pano.txt", c.body);
        TPanoContent content(&http);
        std::string message;
        try {
            if (c.fromDisk)
                content.OpenLocal(dir / "pano.txt");
            else
                content.OpenRemote(url, "", "");
            ADD_FAILURE() << "opened";
        } catch (const std::exception& error) {
            // Caught as std::exception: the rule holds for the text of a message whatever type of
            // error carries it.
            message = error.what();
        }
        EXPECT_TRUE(std::none_of(message.begin(), message.end(), [](char ch) {
            // Compared as unsigned, because char may be signed: the bytes C3 A8 of the accented
            // letter in "entière" would then be negative and be taken for controls.
            return static_cast<unsigned char>(ch) < 0x20;
        })) << message;
        // Dropping the controls would satisfy the check above; the escape must also be there to
        // show what was read.
        EXPECT_NE(message.find(c.shown), std::string::npos) << message;
    }
}

} // namespace
} // namespace pano
