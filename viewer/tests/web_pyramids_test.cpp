// The web's pyramids opened by their descriptors, from disk, as the window and
// vistrane --render open them: Deep Zoom, IIIF 2.1 and 3.0 and Zoomify cut by this
// cutter and by vips dzsave show the frames of the own layout of the same picture, but
// for the JPEG's losses; a descriptor that cannot be a pyramid is refused with its
// reason, and the panorama shown stays.
#include "bitmap.h"
#include "close_frames.h"
#include "cut_it.h"
#include "cut_pyramid.h"
#include "errors.h"
#include "fake_http_client.h"
#include "layout.h"
#include "layout_cut.h"
#include "level_rows.h"
#include "pano_content.h"
#include "tiff_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace pano {
namespace {

using testing::closeShare;
using testing::CutPyramid;
using testing::NoProgress;
using testing::TempDir;

constexpr std::uint32_t Width = 1500, Height = 700;

// Smooth, with detail at every scale, as a photograph.
std::uint8_t pixel(std::uint32_t x, std::uint32_t y, std::uint16_t sample)
{
    const double wave = 128 + 60 * std::sin(x / 37.0 + sample) * std::cos(y / 23.0) + 40 * std::sin((x + 2 * y) / 211.0);
    return static_cast<std::uint8_t>(std::lround(std::clamp(wave, 0.0, 255.0)));
}

struct View {
    double x, y, scale;
};
// Zoomed in, at the picture's own size, and zoomed out to the upper levels, at the
// middle and at the corners; no further out than IIIF's and Zoomify's levels go (they
// stop at the level one tile holds, where coarser views have only finer pixels).
constexpr View Views[] = {{750, 350, 0.5}, {750, 350, 1}, {20, 15, 1}, {1480, 690, 1.3}, {750, 350, 3.2}, {750, 350, 5.5}};

Bitmap frameOf(TPanoContent& content, const View& view, Sampling sampling)
{
    Bitmap frame(200, 120, PixelFormat::pf24bit);
    content.Render(frame, sampling, view.x, view.y, view.scale);
    return frame;
}

class WebPyramids : public ::testing::Test {
protected:
    WebPyramids() : m_own({Width, Height, pixel}, {7, 90, Planar, 0})
    {
        tools::TiffWriteOptions options;
        options.width = Width;
        options.height = Height;
        m_source = m_dir / "pic.tif";
        tools::writeTiff(m_source, options, pixel);
    }

    // Every view of the pyramid whose descriptor is at path against the own layout's.
    void expectTheOwnLayoutsFrames(const std::string& path)
    {
        TPanoContent own, web;
        own.OpenLocal(m_own.description());
        web.OpenLocal(path);
        EXPECT_EQ(web.Width(), static_cast<std::int32_t>(Width));
        EXPECT_EQ(web.Height(), static_cast<std::int32_t>(Height));
        EXPECT_EQ(web.Projection(), Planar);
        for (const View& view : Views) {
            // Further out than the coarsest level served, a frame has only finer pixels
            // to show than the own layout's (vips leaves IIIF's one-tile level out of
            // the levels it says it serves).
            if (view.scale >= std::ldexp(1.0, web.LayerCount()))
                continue;
            for (const Sampling sampling : {Sampling::Nearest, Sampling::Bilinear})
                EXPECT_GE(closeShare(frameOf(web, view, sampling), frameOf(own, view, sampling)), 0.99)
                    << "view at " << view.x << "," << view.y << " scale " << view.scale
                    << (sampling == Sampling::Nearest ? ", nearest" : ", bilinear");
        }
        EXPECT_EQ(web.tilesFailed(), 0);
    }

    TempDir m_dir;
    std::string m_source;
    CutPyramid m_own;
};

const LayoutKind Kinds[] = {LayoutKind::DeepZoom, LayoutKind::Iiif2, LayoutKind::Iiif3, LayoutKind::Zoomify};

std::string descriptorPath(LayoutKind kind)
{
    switch (kind) {
    case LayoutKind::DeepZoom:
        return "pic.dzi";
    case LayoutKind::Zoomify:
        return "pic/ImageProperties.xml";
    default:
        return "pic/info.json";
    }
}

TEST_F(WebPyramids, cutHereTheyShowTheOwnLayoutsFrames)
{
    for (const LayoutKind kind : Kinds) {
        SCOPED_TRACE(std::string(layoutName(kind)));
        CutSettings settings;
        settings.source = m_source;
        settings.layout = kind;
        settings.quality = 90;
        settings.baseUrl = "https://example.com/iiif";
        CutOptions options;
        options.root = m_dir / std::string(layoutName(kind)) + "/";
        NoProgress progress;
        ASSERT_TRUE(cutPyramid(settings, progress, options).complete());
        expectTheOwnLayoutsFrames(options.root + descriptorPath(kind));
    }
}

TEST_F(WebPyramids, cutByVipsTheyShowTheOwnLayoutsFrames)
{
    if (std::system("vips --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "vips is not installed (Debian: libvips-tools)";
    for (const LayoutKind kind : Kinds) {
        SCOPED_TRACE(std::string(layoutName(kind)));
        const std::string root = m_dir / ("vips-" + std::string(layoutName(kind)));
        std::filesystem::create_directories(root);
        const std::string command = "vips dzsave '" + m_source + "' '" + root + "/pic' --layout " +
                                    std::string(layoutName(kind)) + " --suffix '.jpg[Q=90]'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        expectTheOwnLayoutsFrames(root + "/" + descriptorPath(kind));
    }
}

// Pictures a pixel or two wide or high, cut in IIIF 2.1 and 3.0 and opened as the
// window and vistrane --render open them: every tile of every level loads (a tile
// file of another size than its tile's is refused), and shows that level's pixels.
// Their 2.1 URLs, which name no height, would otherwise be two levels' at once.
TEST(ThinIiifPictures, everyTileOfEveryLevelLoadsWithItsLevelsPixels)
{
    struct Shape {
        std::uint32_t width, height;
        std::int32_t tileSide;
    };
    // 64-pixel tiles make pictures wider or higher than a JPEG holds in a few thousand
    // tiles: their upper levels, a pixel wide, are the ones whole pictures show.
    const Shape shapes[] = {{1, 700, 512},  {700, 1, 512},  {2, 1100, 512}, {1100, 2, 512},
                            {1, 5000, 100}, {2, 70000, 64}, {70000, 2, 64}, {2049, 1124, 512}};
    const TempDir dir;
    for (const Shape& shape : shapes)
        for (const LayoutKind kind : {LayoutKind::Iiif2, LayoutKind::Iiif3}) {
            const std::string label = std::string(layoutName(kind)) + "_" + std::to_string(shape.width) + "x" +
                                      std::to_string(shape.height) + "_" + std::to_string(shape.tileSide);
            SCOPED_TRACE(label);
            // Grey, so that the tiles' colour order does not matter, and varied enough
            // along the picture that a tile of another place shows other pixels.
            std::vector<std::vector<std::uint8_t>> levels(1);
            levels[0].resize(3 * std::size_t{shape.width} * shape.height);
            for (std::uint32_t y = 0; y < shape.height; ++y)
                for (std::uint32_t x = 0; x < shape.width; ++x) {
                    const auto grey = static_cast<std::uint8_t>(
                        std::lround(128 + 90 * std::sin((x + y) / 29.0) * std::cos((x + y) / 1531.0)));
                    std::fill_n(&levels[0][3 * (std::size_t{y} * shape.width + x)], 3, grey);
                }
            tools::TiffWriteOptions tiff;
            tiff.width = shape.width;
            tiff.height = shape.height;
            const std::string source = dir / (label + ".tif");
            tools::writeTiff(source, tiff, levels[0]);

            CutSettings settings;
            settings.source = source;
            settings.layout = kind;
            settings.tileSide = shape.tileSide;
            settings.quality = 95;
            settings.name = "pic";
            settings.baseUrl = "https://example.com/iiif";
            CutOptions options;
            options.root = dir / label + "/";
            NoProgress progress;
            ASSERT_TRUE(cutPyramid(settings, progress, options).complete());
            TPanoContent content;
            content.OpenLocal(options.root + "pic/info.json");
            const Layout layout(kind, static_cast<std::int32_t>(shape.width), static_cast<std::int32_t>(shape.height),
                                "pic", layoutSettingsOf(settings));
            // Every level the cut makes is one the viewer shows.
            ASSERT_EQ(content.LayerCount(), layout.levelCount());

            // Each level the 2x2 means of the one below, its last column and row doubled
            // where it is odd, as the cutter makes them.
            std::vector<std::uint32_t> widths{shape.width}, heights{shape.height};
            for (std::int32_t k = 1; k < content.LayerCount(); ++k) {
                const std::uint32_t w = widths.back(), h = heights.back();
                widths.push_back((w + 1) / 2);
                heights.push_back((h + 1) / 2);
                levels.emplace_back(3 * std::size_t{widths.back()} * heights.back());
                for (std::uint32_t y = 0; y < heights.back(); ++y) {
                    const std::uint8_t* upper = &levels[k - 1][3 * std::size_t{2 * y} * w];
                    const std::uint8_t* lower = 2 * y + 1 < h ? upper + 3 * std::size_t{w} : upper;
                    halveRow(upper, lower, w, &levels[k][3 * std::size_t{y} * widths.back()]);
                }
            }
            int wrong = 0;
            for (std::int32_t k = 0; k < content.LayerCount(); ++k)
                for (std::int64_t tile = 0; tile < content.geometry().tilesInLayer(k); ++tile) {
                    // Each tile's corners and middle.
                    const TileRect r = content.geometry().tileRect(k, tile);
                    for (const auto& [x, y] : {std::pair{r.x, r.y}, std::pair{r.x + r.width - 1, r.y + r.height - 1},
                                               std::pair{r.x + r.width - 1, r.y}, std::pair{r.x, r.y + r.height - 1},
                                               std::pair{r.x + r.width / 2, r.y + r.height / 2}}) {
                        std::uint8_t red = 0, green = 0, blue = 0;
                        ASSERT_TRUE(content.TilePixel(x, y, k, red, green, blue))
                            << "level " << k << " tile " << tile << " is not there";
                        const int expected = levels[k][3 * (std::size_t(y) * widths[k] + x)];
                        if (std::abs(green - expected) > 12 && ++wrong <= 5)
                            ADD_FAILURE() << "level " << k << " pixel " << x << "," << y << ": " << int{green}
                                          << " for " << expected;
                    }
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(content.tilesFailed(), 0);
        }
}

// Opened by its URL, a descriptor is told by its content, and the tiles are asked for
// where it says they are, through the proxy: a IIIF service's at its id, whatever the
// URL the descriptor came from, the others' beside their descriptor.
TEST(WebPyramidsOverHttp, theTilesAreAskedForWhereTheDescriptorSaysTheyAre)
{
    struct Case {
        LayoutKind kind;
        std::string url;        // where the descriptor is served
        std::string coarsest;   // the first tile asked for
    };
    const Case cases[] = {
        {LayoutKind::Iiif3, "http://mirror.test/copy/of/info.json",
         "https://example.com/iiif/pic/full/375,175/0/default.jpg"},
        {LayoutKind::Iiif2, "https://example.com/iiif/pic/info.json",
         "https://example.com/iiif/pic/full/375,/0/default.jpg"},
        {LayoutKind::DeepZoom, "http://site.test/pics/pic.dzi?v=3", "http://site.test/pics/pic_files/0/0_0.jpeg?v=3"},
        {LayoutKind::Zoomify, "http://site.test/z/pic/ImageProperties.xml",
         "http://site.test/z/pic/TileGroup0/0-0-0.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Layout layout(c.kind, 1500, 700, "pic", {c.kind == LayoutKind::Zoomify ? 256 : 512, 0,
                                                         "https://example.com/iiif"});
        testing::FakeHttpClient http;
        http.descriptions[c.url] = testing::okBody(layout.textFiles().front().text);
        TPanoContent content(&http);
        content.OpenRemote(c.url, "proxy.test", "3128");
        EXPECT_FALSE(content.IsLocal());
        EXPECT_EQ(content.Width(), 1500);
        EXPECT_EQ(content.LayerCount(), layout.levelCount());
        ASSERT_EQ(http.tileRequests.size(), 1u);
        EXPECT_EQ(http.tileRequests[0].url, c.coarsest);
        EXPECT_EQ(http.tileRequests[0].proxy.host, "proxy.test");
    }
}

// A descriptor read from disk names its tiles from its own folder, whatever address it
// holds (a Deep Zoom Url, a IIIF id, in XML or JSON): the tiles are read beside it and
// nothing asks the network, the HTTP client at hand recording any request.
TEST_F(WebPyramids, aDescriptorOnDiskNamesItsTilesFromItsOwnFolderWhateverAddressItHolds)
{
    const std::string tracker = "http://tracker.test/tracker/";
    const auto cut = [&](LayoutKind kind) {
        CutSettings settings;
        settings.source = m_source;
        settings.layout = kind;
        settings.quality = 90;
        settings.baseUrl = tracker.substr(0, tracker.size() - 1);
        CutOptions options;
        options.root = m_dir / std::string(layoutName(kind)) + "/";
        NoProgress progress;
        EXPECT_TRUE(cutPyramid(settings, progress, options).complete());
        return options.root;
    };
    const auto attribute = [](const std::string& xml, const std::string& name) {
        const auto at = xml.find(name + "=\"") + name.size() + 2;
        return xml.substr(at, xml.find('"', at) - at);
    };
    const std::string deepZoom = cut(LayoutKind::DeepZoom);
    const std::string dzi = testing::fileText(deepZoom + "pic.dzi");
    std::string withUrl = dzi;
    withUrl.insert(withUrl.find("<Image") + 6, " Url=\"" + tracker + "\"");
    testing::writeFile(deepZoom + "url.dzi", withUrl);
    std::filesystem::create_directory_symlink("pic_files", deepZoom + "url_files");
    testing::writeFile(deepZoom + "json.js",
                       "{\"Image\": {\"Url\": \"" + tracker + "\", \"Format\": \"" + attribute(dzi, "Format") +
                           "\", \"Overlap\": \"" + attribute(dzi, "Overlap") + "\", \"TileSize\": \"" +
                           attribute(dzi, "TileSize") + "\", \"Size\": {\"Width\": \"" + attribute(dzi, "Width") +
                           "\", \"Height\": \"" + attribute(dzi, "Height") + "\"}}}");
    std::filesystem::create_directory_symlink("pic_files", deepZoom + "json_files");
    const struct {
        const char* what;
        std::string path;
        const char* address; // what in the file names a host, to be sure the case holds one
    } cases[] = {
        {"Deep Zoom XML with a Url", deepZoom + "url.dzi", "Url="},
        {"Deep Zoom JSON with a Url", deepZoom + "json.js", "\"Url\""},
        {"IIIF 2.1 with its @id", cut(LayoutKind::Iiif2) + descriptorPath(LayoutKind::Iiif2), "\"@id\""},
        {"IIIF 3.0 with its id", cut(LayoutKind::Iiif3) + descriptorPath(LayoutKind::Iiif3), "\"id\""},
        {"Zoomify", cut(LayoutKind::Zoomify) + descriptorPath(LayoutKind::Zoomify), ""},
        {"pano.txt", m_own.description(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = testing::fileText(c.path);
        if (*c.address) {
            ASSERT_NE(text.find(c.address), std::string::npos) << text;
        }
        testing::FakeHttpClient http;
        TPanoContent content(&http);
        content.OpenLocal(c.path);
        EXPECT_TRUE(content.IsLocal());
        for (const View& view : Views)
            frameOf(content, view, Sampling::Bilinear);
        EXPECT_TRUE(http.tileRequests.empty()) << http.tileRequests.size() << " tiles asked, the first at "
                                               << (http.tileRequests.empty() ? "" : http.tileRequests.front().url);
        EXPECT_TRUE(http.descriptionRequests.empty());
        EXPECT_EQ(content.tilesFailed(), 0);
        EXPECT_EQ(content.tilesLoading(), 0);
    }
}

// A descriptor that cannot be a pyramid is refused with the reader's reason, from disk
// and over HTTP alike, and the panorama shown before stays shown.
TEST_F(WebPyramids, aDescriptorThatCannotBeAPyramidIsRefusedAndThePanoramaShownStays)
{
    struct Case {
        const char* file;
        const char* text;
        const char* reason; // a part of the message
    };
    const Case cases[] = {
        {"bad.json", "{\"@context\": \"http://iiif.io/api/image/3/context.json\", \"width\": 10", "JSON"},
        {"zero.dzi",
         "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"jpg\" Overlap=\"1\" TileSize=\"0\">"
         "<Size Width=\"100\" Height=\"100\"/></Image>",
         "TileSize"},
        {"ImageProperties.xml", "<IMAGE_PROPERTIES WIDTH=\"-5\" HEIGHT=\"10\" NUMTILES=\"1\" TILESIZE=\"256\"/>",
         "WIDTH"},
    };
    TPanoContent content;
    content.OpenLocal(m_own.description());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testing::writeFile(m_dir / c.file, c.text);
        try {
            content.OpenLocal(m_dir / c.file);
            ADD_FAILURE() << "opened";
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
        EXPECT_EQ(content.Width(), static_cast<std::int32_t>(Width));
        EXPECT_EQ(content.LayerCount(), PyramidGeometry(Width, Height, 7).layerCount());
    }
}

} // namespace
} // namespace pano
