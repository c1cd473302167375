// Tests of the layouts: for awkward picture sizes, every file each layout writes and
// each tile's size agree with the rules worked out here afresh (levels by division,
// tiles by walking across each level); the descriptors are vips dzsave's bytes; the
// settings are refused out of their ranges; and, where vips is installed, a real
// `vips dzsave` run writes the same files, tile sizes and descriptors.
#include "errors.h"
#include "jpeg/tile_codec.h"
#include "layout.h"
#include "layouts/deep_zoom.h"
#include "layouts/iiif.h"
#include "layouts/layout_unit.h"
#include "layouts/zoomify.h"
#include "outside_text.h"
#include "pano_common.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace pano {

// Files show as path and size where a comparison fails.
void PrintTo(const LayoutFile& f, std::ostream* os)
{
    *os << f.path << " " << f.width << "x" << f.height;
}

namespace {

// Numbers narrower than 64 bits widen at the call, so one helper serves all the paths and messages
// below.
std::string str(std::int64_t n)
{
    return std::to_string(n);
}

// Picture size rounded up at scale 1/2^k.
std::int64_t shrunk(std::int64_t extent, int k)
{
    // Adding 2^k - 1 before the shift rounds up: 601 at k = 3 is (601 + 7) >> 3 = 76. An extent of
    // 1 stays 1 at every k, so a thin picture does not vanish at coarse levels.
    return (extent + (std::int64_t{1} << k) - 1) >> k;
}

// Spans of tiles along an extent: {start, length} for each, overlap included.
std::vector<std::pair<std::int64_t, std::int64_t>> spans(std::int64_t extent, std::int64_t side, std::int64_t overlap)
{
    // For an extent of 601, a side of 100 and an overlap of 3 the spans begin {0, 103}, {97, 106}
    // and end with {597, 4}.
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    // The start moves by the side alone, so the overlap widens the tiles but does not change how
    // many there are: 601 at a side of 100 makes 7 with any overlap.
    for (std::int64_t start = 0; start < extent; start += side) {
        // The first tile has no neighbour before it and the last none after it, so the overlap is
        // cut off at both ends of the extent.
        const std::int64_t from = std::max<std::int64_t>(0, start - overlap);
        const std::int64_t to = std::min(extent, start + side + overlap);
        out.emplace_back(from, to - from);
    }
    return out;
}

// Every file a layout of width x height writes, worked out from the layouts' rules
// without the code under test.
// A IIIF 2.1 URL names no height, and an edge tile a pixel or two wide can have the
// same region and size at two levels: both write the coarser level's there (vips over
// the finer's), and the layout a finer one of another height at "w,h" too.
enum class Writer { Layout, Vips };

// Walks the levels from the coarsest to the finest. Deep Zoom and Zoomify tiles are added as they
// are met, while IIIF tiles are first gathered by URL, because a URL shared by two levels can be
// settled only when both are known. Descriptors and whole levels follow. The own layout has its
// own rounding and numbering and returns early.
std::vector<LayoutFile> expectedFiles(LayoutKind kind, std::int64_t width, std::int64_t height, const std::string& name,
                                      const LayoutSettings& settings, Writer writer = Writer::Layout)
{
    const std::int64_t side = settings.tileSide;
    std::vector<LayoutFile> files;
    const auto add = [&](std::string path, std::int64_t w, std::int64_t h) {
        // The narrowing loses nothing, as no tile or level is larger than the picture, whose sides
        // the tests give as 32-bit numbers.
        files.push_back({std::move(path), static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)});
    };
    if (kind == LayoutKind::Own) {
        // Text files are listed as 0 x 0, the same size that filesWritten() gives to files that
        // are not JPEG.
        add("pano.txt", 0, 0);
        // Layers halve rounding down, as long as the picture is wider or higher than
        // side * 2^k.
        for (int k = 0; k == 0 || (side << (k - 1)) < std::max(width, height); ++k) {
            // At a side of 256 a width of 601 makes three layers, 601, 300 and 150, since 256 and
            // 512 are below 601 and 1024 is not. The lower bound of 1 matters for thin pictures:
            // 5000 x 1 would otherwise have a height of 0 from k = 1 on.
            const std::int64_t w = std::max<std::int64_t>(1, width >> k);
            const std::int64_t h = std::max<std::int64_t>(1, height >> k);
            const auto columns = spans(w, side, 0);
            const auto rows = spans(h, side, 0);
            // Declared inside the layer loop, so that the square numbers start at 0 again in each
            // layer and run row by row.
            std::int64_t index = 0;
            for (const auto& r : rows)
                for (const auto& c : columns)
                    add(std::string("layer") + (k < 10 ? "0" : "") + str(k) + "/square" + str(index++) + ".jpg",
                        c.second, r.second);
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    // Levels, finest first: Deep Zoom's down to one pixel, the others' down to one tile.
    const std::int64_t limit = kind == LayoutKind::DeepZoom ? 1 : side;
    // Counts up until the coarsest level fits the limit in both directions. A picture of 601 x 293
    // has 11 Deep Zoom levels, as 2^10 is the first power of two not below 601, but 4 levels at a
    // one-tile limit of 100: widths 601, 301, 151 and 76.
    int levels = 1;
    while (shrunk(width, levels - 1) > limit || shrunk(height, levels - 1) > limit)
        ++levels;
    // Zoomify counts tiles from the smallest tier up, row by row.
    std::int64_t zoomifyIndex = 0;
    // The tile's size in pixels at its own level, as opposed to the region in its URL, which is
    // measured in pixels of the full picture.
    struct IiifTile {
        std::int64_t width, height;
    };
    // All the tiles that share one region and size text. In 3.0 the text names both sides, so
    // tiles meeting here are equally large; in 2.1 it names the width alone, and their heights can
    // differ.
    struct IiifUrl {
        std::vector<IiifTile> tiles; // coarsest first
        bool asWide = false;         // 2.1: a region's tile as wide as the picture
    };
    std::map<std::string, IiifUrl> iiifTiles; // by region and size
    // Filled before the walk below, because that walk starts at the coarsest level and has to ask
    // there about the widths of finer ones.
    std::vector<std::int64_t> levelWidths;
    for (int k = 0; k < levels; ++k)
        levelWidths.push_back(shrunk(width, k));
    // Two things rest on this direction: the running Zoomify count, and the first tile gathered at
    // an IIIF URL being the coarsest.
    for (int k = levels - 1; k >= 0; --k) {
        const std::int64_t w = shrunk(width, k);
        const std::int64_t h = shrunk(height, k);
        const auto columns = spans(w, side, settings.overlap);
        const auto rows = spans(h, side, settings.overlap);
        for (std::size_t row = 0; row < rows.size(); ++row)
            for (std::size_t column = 0; column < columns.size(); ++column) {
                // Both lengths include the overlap and are already cut at the level's edge.
                const std::int64_t tw = columns[column].second;
                const std::int64_t th = rows[row].second;
                const std::string cr = str(static_cast<std::int64_t>(column));
                const std::string rr = str(static_cast<std::int64_t>(row));
                if (kind == LayoutKind::DeepZoom) {
                    // Here k counts from the finest level and the folder from the coarsest, so
                    // with 11 levels the full-size tiles are in folder 10.
                    add(name + "_files/" + str(levels - 1 - k) + "/" + cr + "_" + rr + ".jpeg", tw, th);
                } else if (kind == LayoutKind::Zoomify) {
                    // Groups hold 256 tiles, so tile 255 is in TileGroup0 and tile 256 in
                    // TileGroup1. The count runs on across levels, so one group can hold the end
                    // of one level and the start of the next.
                    add(name + "/TileGroup" + str(zoomifyIndex / 256) + "/" + str(levels - 1 - k) + "-" + cr + "-" +
                            rr + ".jpg",
                        tw, th);
                    ++zoomifyIndex;
                } else {
                    // One pixel of level k stands for 2^k pixels of the picture. For 601 x 301 at
                    // a side of 100 and k = 2, column 1 of row 0 starts at 100 * 4 = 400, its
                    // region is 400,0,201,301 and the tile is 51 x 76.
                    const std::int64_t s = std::int64_t{1} << k;
                    const std::int64_t x = columns[column].first * s;
                    const std::int64_t y = rows[row].first * s;
                    // The region is clipped to the picture after scaling. Unclipped, the tile of
                    // that example would claim 400 columns where the picture has 201 left.
                    const std::int64_t rw = std::min(width, x + side * s) - x;
                    const std::int64_t rh = std::min(height, y + side * s) - y;
                    // In 2.1 the comma stays with nothing after it, "51,", while 3.0 writes
                    // "51,76".
                    const std::string size = str(tw) + "," + (kind == LayoutKind::Iiif3 ? str(th) : "");
                    const std::string region = name + "/" + str(x) + "," + str(y) + "," + str(rw) + "," + str(rh);
                    // Levels come coarse to fine here: the last tile met at a URL is the finest.
                    IiifUrl& url = iiifTiles[region + "/" + size];
                    url.tiles.push_back({tw, th});
                    // Set anew for each tile at the URL but with the same outcome, since the
                    // tile's width and the region are both part of the key. The region that is the
                    // whole picture is left out, as its file under full/ is added just below.
                    url.asWide = kind == LayoutKind::Iiif2 && tw == width && !(rw == width && rh == height);
                    // True for the single tile of the coarsest level alone, since the levels stop
                    // at the first one that fits in a tile.
                    if (rw == width && rh == height) {
                        // 2.1's full/W, is the finest level of that width: a coarser one
                        // is under full/ with its height.
                        const bool finerOfItsWidth = std::any_of(levelWidths.begin(), levelWidths.begin() + k,
                                                                 [&](std::int64_t finer) { return finer == tw; });
                        // For 1 x 700 at a side of 512 the levels are 1 x 700 and 1 x 350. Both
                        // are 1 wide, so in 2.1 the coarse one goes to full/1,350 and leaves
                        // full/1, to the fine one. For 3.0 both branches give the same text.
                        add(name + "/full/" + (finerOfItsWidth ? str(tw) + "," + str(th) : size) + "/0/default.jpg", tw,
                            th);
                    }
                }
            }
    }
    // The map is empty for Deep Zoom and Zoomify, so this loop adds files for the two IIIF kinds
    // alone.
    for (const auto& [url, named] : iiifTiles) {
        // Cuts the size off the key. The last slash is the one before the size, as sizes hold
        // none.
        const std::string region = url.substr(0, url.rfind('/'));
        const auto addTile = [&](const IiifTile& t) {
            add(url + "/0/default.jpg", t.width, t.height);
            // 2.1 names the size of a region shown at the picture's width "full".
            if (named.asWide)
                add(region + "/full/0/default.jpg", t.width, t.height);
        };
        // The coarsest tile takes the plain URL. For a 7 x 2 picture at a side of 3, region
        // 6,0,1,2 at width 1 is 1 x 2 at level 0 and 1 x 1 at level 1: the file at "1," is the 1 x
        // 1 tile, and the loop below adds the other at "1,2".
        addTile(named.tiles.front());
        // For vips the plain URL is all there is, because its coarser tile has replaced the finer
        // one there.
        if (writer == Writer::Vips)
            continue;
        // A finer tile of the coarser one's size is that file; of another height, it is
        // asked for with its height.
        for (auto t = named.tiles.begin() + 1; t < named.tiles.end(); ++t)
            if (std::none_of(named.tiles.begin(), t,
                             [&](const IiifTile& c) { return c.width == t->width && c.height == t->height; }))
                add(region + "/" + str(t->width) + "," + str(t->height) + "/0/default.jpg", t->width, t->height);
    }
    if (kind == LayoutKind::DeepZoom)
        add(name + ".dzi", 0, 0);
    if (kind == LayoutKind::Zoomify)
        add(name + "/ImageProperties.xml", 0, 0);
    if (kind == LayoutKind::Iiif2 || kind == LayoutKind::Iiif3) {
        add(name + "/info.json", 0, 0);
        add(name + "/manifest.json", 0, 0);
        // Whole levels as JPEG holds them; the one-tile level is already under full/,
        // and 2.1's full/W, is the finest of that width.
        int largest = -1;
        for (int k = 0; k < levels; ++k) {
            const std::int64_t w = shrunk(width, k);
            const std::int64_t h = shrunk(height, k);
            // Levels too large for JPEG get no whole picture, though their tiles are still
            // expected above. At 140000 wide the first two levels are passed over and 35000 is the
            // first that fits.
            if (w > 65500 || h > 65500)
                continue;
            // The first level that fits is the largest one written. It is the one full/max names
            // in 3.0 and full/full in 2.1, besides its file named by size.
            if (largest < 0) {
                largest = k;
                add(name + (kind == LayoutKind::Iiif3 ? "/full/max" : "/full/full") + "/0/default.jpg", w, h);
            }
            // The search starts at the largest written level, because the levels skipped before it
            // write no file and so cannot have taken the name.
            const bool finerOfItsWidth = std::any_of(levelWidths.begin() + largest, levelWidths.begin() + k,
                                                     [&](std::int64_t finer) { return finer == w; });
            // The coarsest level is left out because the tile loop has already added it. For 1 x
            // 5000 at a side of 256 in 2.1, where every level is 1 wide, this adds full/1, once,
            // for level 0, and the coarsest is at full/1,157.
            if (k < levels - 1 && (kind == LayoutKind::Iiif3 || !finerOfItsWidth))
                add(name + "/full/" + str(w) + "," + (kind == LayoutKind::Iiif3 ? str(h) : "") + "/0/default.jpg", w,
                    h);
        }
    }
    // The tests compare whole vectors, so the order counts. Sorting frees this function from
    // having to make the files in the layout's order.
    std::sort(files.begin(), files.end());
    return files;
}

// Kept in 32 bits, as Layout takes its picture sizes; the arithmetic here widens them first.
struct Shape {
    std::int32_t width, height;
};

// Sizes around each tile side tried, and the ones that break naive arithmetic.
std::vector<Shape> awkwardShapes(std::int32_t side)
{
    // The fixed sizes include single rows and columns, where one side stays at 1 while the other
    // goes on halving, and pairs on either side of a power of two, such as 257 x 255 and 1023 x
    // 1025, where rounding up and rounding down part ways.
    std::vector<Shape> shapes = {{1, 1},    {1, 5000},    {5000, 1}, {601, 293}, {257, 255}, {1023, 1025},
                                 {997, 13}, {4099, 4093}, {1, 700},  {2, 1100},  {1100, 2},  {2049, 1124}};
    // Around one and two tile sides the number of tiles steps from 1 to 2 and from 2 to 3. The
    // test below drops the 0 that side - 1 gives for a side of 1.
    for (const std::int32_t d : {side - 1, side, side + 1, 2 * side - 1, 2 * side, 2 * side + 1})
        if (d >= 1) {
            shapes.push_back({d, d});
            // The oblong shapes let one direction need more levels than the other, so that both
            // are seen to follow the longer one.
            shapes.push_back({d, 7});
            shapes.push_back({3, d});
        }
    // Tiny tiles are tried on the pictures that make a few thousand of them.
    std::erase_if(shapes, [side](const Shape& s) {
        // Estimates the tiles of the full-size level, a little high when a side divides evenly. At
        // a side of 3, 601 x 293 counts 201 * 98 = 19698 and stays, while 1023 x 1025 counts 342 *
        // 342 = 116964 and goes.
        return (std::int64_t{s.width} / side + 1) * (std::int64_t{s.height} / side + 1) > 20000;
    });
    return shapes;
}

// One layout with one set of settings, to be tried on all the shapes for its tile side.
struct Trial {
    LayoutKind kind;
    LayoutSettings settings;
};

// Default settings stand beside tiny and odd tile sides. The tiny ones make many levels and edge
// tiles a pixel or two wide, which is where 2.1 URLs of two levels can meet. Deep Zoom's {2, 1}
// has the largest overlap that is still less than its side.
const Trial Trials[] = {
    {LayoutKind::Own, {256, 0, {}}},
    {LayoutKind::Own, {64, 0, {}}},
    {LayoutKind::DeepZoom, {254, 1, {}}},
    {LayoutKind::DeepZoom, {100, 3, {}}},
    {LayoutKind::DeepZoom, {256, 0, {}}},
    {LayoutKind::DeepZoom, {2, 1, {}}},
    {LayoutKind::Iiif2, {512, 0, "https://example.com/iiif"}},
    {LayoutKind::Iiif2, {100, 0, "http://h/x"}},
    {LayoutKind::Iiif2, {3, 0, "http://h/x"}},
    {LayoutKind::Iiif3, {512, 0, "https://example.com/iiif"}},
    {LayoutKind::Iiif3, {1, 0, "https://example.com/iiif"}},
    {LayoutKind::Zoomify, {256, 0, {}}},
    {LayoutKind::Zoomify, {3, 0, {}}},
};

TEST(Layout, FilesAndTileSizesFollowEachLayoutsRules)
{
    // Shapes are made anew for each trial, since they depend on its tile side.
    for (const Trial& trial : Trials)
        for (const Shape& shape : awkwardShapes(trial.settings.tileSide)) {
            // The lists compared below do not say which settings made them, so the trace puts
            // layout, side, overlap and picture size into a failure's message.
            SCOPED_TRACE(std::string(layoutName(trial.kind)) + " tile " + str(trial.settings.tileSide) + " overlap " +
                         str(trial.settings.overlap) + ": " + str(shape.width) + " x " + str(shape.height));
            const Layout layout(trial.kind, shape.width, shape.height, "pic", trial.settings);
            const auto expected = expectedFiles(trial.kind, shape.width, shape.height, "pic", trial.settings);
            // Comparing the full lists shows a missing file, an extra one and a wrong size alike.
            // ASSERT leaves the test at the first shape that differs, which keeps later lists of
            // thousands of files out of the output.
            ASSERT_EQ(layout.files(), expected);
        }
}

// A picture wider than JPEG holds: IIIF's whole pictures start at the first level that
// fits, and info.json says how large that is.
TEST(Layout, IiifWholePicturesStopAtTheLargestJpeg)
{
    for (const LayoutKind kind : {LayoutKind::Iiif2, LayoutKind::Iiif3}) {
        SCOPED_TRACE(std::string(layoutName(kind)));
        // A side of 8192 keeps the tile count small for so wide a picture: the levels are 140000,
        // 70000, 35000, 17500, 8750 and 4375 wide.
        const LayoutSettings settings{8192, 0, "https://example.com/iiif"};
        const Layout layout(kind, 140000, 3, "wide", settings);
        EXPECT_EQ(layout.files(), expectedFiles(kind, 140000, 3, "wide", settings));
        const std::string info = iiifInfoJson(layout);
        // Level 2 is the first within the limit: 140000 / 4 = 35000 wide and (3 + 3) >> 2 = 1
        // high.
        EXPECT_NE(info.find("\"maxWidth\": 35000,"), std::string::npos) << info;
        EXPECT_NE(info.find("\"maxHeight\": 1"), std::string::npos) << info;
        // No entry under sizes may offer the level 70000 wide, since it has no whole picture. The
        // line break and spaces in the pattern match how a sizes entry is written.
        EXPECT_EQ(info.find("\"width\": 70000,\n      \"height\""), std::string::npos) << info;
        // The manifest has to give the size of the picture it points to, which here is not the
        // size of the full picture.
        EXPECT_NE(iiifManifestJson(layout).find("\"width\": 35000,"), std::string::npos);
    }
}

TEST(Layout, TilesOfALevelCoverItOnceApartFromTheOverlap)
{
    // With an overlap of 3 the first, inner and last tiles of a row all differ in width, so each
    // kind of clipping shows.
    const Layout layout(LayoutKind::DeepZoom, 601, 293, "pic", {100, 3, {}});
    ASSERT_EQ(layout.levelCount(), 11); // 2^9 < 601 <= 2^10, and the 1 x 1 level
    EXPECT_EQ(layout.levelNumber(0), 10);
    // The numbers are width, height, columns and rows. 601 needs 7 columns of 100 and 293 needs 3
    // rows; the overlap does not add to either.
    EXPECT_EQ(layout.level(0), (LayoutLevel{601, 293, 7, 3}));
    EXPECT_EQ(layout.level(1), (LayoutLevel{301, 147, 4, 2}));
    EXPECT_EQ(layout.level(10), (LayoutLevel{1, 1, 1, 1}));
    // A corner tile has neighbours on two sides alone, so it grows by 3 once in each direction:
    // 100 + 3.
    EXPECT_EQ(layout.tileRect(0, 0, 0), (TileRect{0, 0, 103, 103}));
    // An inner tile grows on both sides, from 100 - 3 = 97 up to 203, which is 106.
    EXPECT_EQ(layout.tileRect(0, 1, 1), (TileRect{97, 97, 106, 106}));
    // The last column holds one pixel of its own, 600, plus 3 of overlap before it. The last row
    // runs from 200 - 3 = 197 to 293, which is 96.
    EXPECT_EQ(layout.tileRect(0, 6, 2), (TileRect{597, 197, 4, 96}));
    EXPECT_EQ(layout.tilePaths(0, 6, 2), std::vector<std::string>{"pic_files/10/6_2.jpeg"});
}

TEST(Layout, DescriptorsAreVipsBytes)
{
    // The text is compared byte for byte, so the space after "<Size", the order of the attributes
    // and the last line break all count.
    EXPECT_EQ(deepZoomXml(Layout(LayoutKind::DeepZoom, 600, 300, "pic", defaultLayoutSettings(LayoutKind::DeepZoom))),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\"\n"
              "  Format=\"jpeg\"\n"
              "  Overlap=\"1\"\n"
              "  TileSize=\"254\"\n"
              "  >\n"
              "  <Size \n"
              "    Height=\"300\"\n"
              "    Width=\"600\"\n"
              "  />\n"
              "</Image>\n");
    // The 39 tiles are those of all levels together: 7 * 4 for 601 x 301, 4 * 2 for 301 x 151, 2
    // for 151 x 76 and 1 for 76 x 38.
    EXPECT_EQ(zoomifyXml(Layout(LayoutKind::Zoomify, 601, 301, "pic", {100, 0, {}})),
              "<IMAGE_PROPERTIES WIDTH=\"601\" HEIGHT=\"301\" NUMTILES=\"39\" NUMIMAGES=\"1\" VERSION=\"1.8\" "
              "TILESIZE=\"100\" />\n");
    // The base URL ends in a slash here, and the id must still have a single one before the name.
    // Four levels give the factors 1 to 8, finest first, while sizes run the other way, from 76 x
    // 38 up.
    EXPECT_EQ(iiifInfoJson(Layout(LayoutKind::Iiif3, 601, 301, "pic", {100, 0, "https://example.com/iiif/"})),
              R"({
  "@context": "http://iiif.io/api/image/3/context.json",
  "id": "https://example.com/iiif/pic",
  "type": "ImageService3",
  "profile": "level0",
  "protocol": "http://iiif.io/api/image",
  "tiles": [
    {
      "scaleFactors": [
        1,
        2,
        4,
        8
      ],
      "width": 100
    }
  ],
  "width": 601,
  "height": 301,
  "sizes": [
    {
      "width": 76,
      "height": 38
    },
    {
      "width": 151,
      "height": 76
    },
    {
      "width": 301,
      "height": 151
    },
    {
      "width": 601,
      "height": 301
    }
  ]
}
)");
    // Here the base URL has neither a path nor a closing slash, and the space in the name must be
    // percent-encoded in the id. The picture fits in one tile, so there is one scale factor and
    // one size.
    EXPECT_EQ(iiifInfoJson(Layout(LayoutKind::Iiif2, 50, 30, "a b", {100, 0, "http://h"})),
              R"({
  "@context": "http://iiif.io/api/image/2/context.json",
  "@id": "http://h/a%20b",
  "profile": [
    "http://iiif.io/api/image/2/level0.json",
    {
      "formats": [
        "jpg"
      ],
      "qualities": [
        "default"
      ]
    }
  ],
  "protocol": "http://iiif.io/api/image",
  "tiles": [
    {
      "scaleFactors": [
        1
      ],
      "width": 100
    }
  ],
  "width": 50,
  "height": 30,
  "sizes": [
    {
      "width": 50,
      "height": 30
    }
  ]
}
)");
}

TEST(Layout, ManifestPaintsOneCanvasWithTheImageService)
{
    // The quote in the name has to be written in two ways: escaped for JSON in the label, and as
    // %22 wherever the name is part of a URL.
    const Layout layout(LayoutKind::Iiif3, 601, 301, "p\"q", {100, 0, "https://example.com/iiif"});
    EXPECT_EQ(iiifManifestJson(layout), R"({
  "@context": "http://iiif.io/api/presentation/3/context.json",
  "id": "https://example.com/iiif/p%22q/manifest.json",
  "type": "Manifest",
  "label": {
    "none": [
      "p\"q"
    ]
  },
  "items": [
    {
      "id": "https://example.com/iiif/p%22q/canvas/1",
      "type": "Canvas",
      "width": 601,
      "height": 301,
      "items": [
        {
          "id": "https://example.com/iiif/p%22q/canvas/1/page",
          "type": "AnnotationPage",
          "items": [
            {
              "id": "https://example.com/iiif/p%22q/canvas/1/page/image",
              "type": "Annotation",
              "motivation": "painting",
              "body": {
                "id": "https://example.com/iiif/p%22q/full/max/0/default.jpg",
                "type": "Image",
                "format": "image/jpeg",
                "width": 601,
                "height": 301,
                "service": [
                  {
                  "id": "https://example.com/iiif/p%22q",
                  "type": "ImageService3",
                  "profile": "level0"
                  }
                ]
              },
              "target": "https://example.com/iiif/p%22q/canvas/1"
            }
          ]
        }
      ]
    }
  ]
}
)");
    // A 2.1 service sits inside the same Presentation 3 manifest, but names itself with "@id" and
    // "@type" and gives its profile as a full URL.
    const std::string v2 = iiifManifestJson(Layout(LayoutKind::Iiif2, 9, 9, "p", {100, 0, "http://h"}));
    EXPECT_NE(v2.find("\"@id\": \"http://h/p\",\n                  \"@type\": \"ImageService2\",\n"
                      "                  \"profile\": \"http://iiif.io/api/image/2/level0.json\"\n"),
              std::string::npos)
        << v2;
    // The painted picture must be a file the layout writes, and for 2.1 that is full/full, not
    // full/max.
    EXPECT_NE(v2.find("\"id\": \"http://h/p/full/full/0/default.jpg\""), std::string::npos) << v2;
}

TEST(Layout, NamesAndDefaults)
{
    // Going from kind to name and back also shows that the names differ: with two alike, the
    // search would stop at the earlier row and return another kind.
    for (const LayoutKind kind :
         {LayoutKind::Own, LayoutKind::DeepZoom, LayoutKind::Iiif2, LayoutKind::Iiif3, LayoutKind::Zoomify})
        EXPECT_EQ(layoutUnitNamed(layoutName(kind))->kind, kind);
    EXPECT_EQ(layoutName(LayoutKind::Iiif2), "iiif");
    EXPECT_EQ(layoutName(LayoutKind::DeepZoom), "dz");
    // An unknown name and a known one in the wrong case both give null, so the lookup neither
    // guesses nor folds case.
    EXPECT_EQ(layoutUnitNamed("google"), nullptr);
    EXPECT_EQ(layoutUnitNamed("DZ"), nullptr);
    EXPECT_EQ(defaultLayoutSettings(LayoutKind::DeepZoom), (LayoutSettings{254, 1, {}}));
    // The expected settings are written out instead of taken from the constant, so that a change
    // of the default shows up here.
    EXPECT_EQ(defaultLayoutSettings(LayoutKind::Iiif2), (LayoutSettings{512, 0, "https://example.com/iiif"}));
    EXPECT_EQ(defaultLayoutSettings(LayoutKind::Iiif3), (LayoutSettings{512, 0, "https://example.com/iiif"}));
    EXPECT_EQ(defaultLayoutSettings(LayoutKind::Zoomify), (LayoutSettings{256, 0, {}}));
    EXPECT_EQ(defaultLayoutSettings(LayoutKind::Own), (LayoutSettings{256, 0, {}}));
}

TEST(Layout, RefusesWhatCannotBeLaidOut)
{
    // One set of constructor arguments and a piece of the message it must bring.
    struct Refusal {
        LayoutKind kind;
        std::int32_t width, height;
        const char* name;
        LayoutSettings settings;
        const char* message; // a part of the error's text
    };
    // A valid base URL for the IIIF rows, so that they are refused for the value under test and
    // not for a missing URL.
    const std::string dz = "https://example.com/iiif";
    // Values just past a bound stand beside plainly wrong ones. An overlap of 4 at a side of 4 is
    // within 0 to 8 but not below the side. In the last row the full-size level alone has 8192 *
    // 8192 = 67108864 tiles, which is the bound itself, and the coarser levels carry the count
    // over it.
    const Refusal refusals[] = {
        {LayoutKind::DeepZoom, 0, 5, "p", {254, 1, {}}, "0 x 5 pixels"},
        {LayoutKind::Zoomify, 5, -1, "p", {256, 0, {}}, "5 x -1 pixels"},
        {LayoutKind::DeepZoom, 5, 5, "p", {0, 0, {}}, "tile side must be 1 to 8192, not 0"},
        {LayoutKind::Iiif3, 5, 5, "p", {8193, 0, dz}, "tile side must be 1 to 8192, not 8193"},
        {LayoutKind::Own, 5, 5, "", {100, 0, {}}, "power of two from 2 to 4096, not 100"},
        {LayoutKind::Own, 5, 5, "", {8192, 0, {}}, "power of two from 2 to 4096, not 8192"},
        {LayoutKind::Own, 5, 5, "", {1, 0, {}}, "power of two from 2 to 4096, not 1"},
        {LayoutKind::DeepZoom, 5, 5, "p", {254, 9, {}}, "overlap must be 0 to 8, not 9"},
        {LayoutKind::DeepZoom, 5, 5, "p", {254, -1, {}}, "overlap must be 0 to 8, not -1"},
        {LayoutKind::DeepZoom, 5, 5, "p", {4, 4, {}}, "less than the tile side"},
        {LayoutKind::Zoomify, 5, 5, "p", {256, 1, {}}, "zoomify layout takes an overlap of 0"},
        {LayoutKind::Iiif2, 5, 5, "p", {256, 2, dz}, "iiif layout takes an overlap of 0"},
        {LayoutKind::Iiif2, 5, 5, "p", {256, 0, "ftp://h/x"}, "must start with http:// or https://"},
        {LayoutKind::Iiif3, 5, 5, "p", {256, 0, ""}, "must start with http:// or https://"},
        {LayoutKind::Iiif3, 5, 5, "p", {256, 0, "https:///x"}, "names no host"},
        {LayoutKind::Iiif3, 5, 5, "p", {256, 0, "https://h/a b"}, "holds a space"},
        {LayoutKind::DeepZoom, 5, 5, "", {254, 1, {}}, "must be a file name"},
        {LayoutKind::Zoomify, 5, 5, "..", {256, 0, {}}, "must be a file name"},
        {LayoutKind::Zoomify, 5, 5, "a/b", {256, 0, {}}, "holds '/'"},
        {LayoutKind::DeepZoom, 5, 5, "a\x7f", {254, 1, {}}, "a control character: 'a\\x7f'"},
        // The name is a manifest's label and a part of URLs: text, never stray bytes.
        {LayoutKind::Iiif3, 5, 5, "caf\xe9", {256, 0, dz}, "not UTF-8 text: 'caf\\xe9'"},
        {LayoutKind::Iiif2, 5, 5, "\xc0\xaf", {256, 0, dz}, "not UTF-8 text: '\\xc0\\xaf'"},
        {LayoutKind::DeepZoom, 5, 5, "\xed\xa0\x80", {254, 1, {}}, "not UTF-8 text"},
        {LayoutKind::Zoomify, 5, 5, "a\xe5\x9c", {256, 0, {}}, "not UTF-8 text"},
        {LayoutKind::DeepZoom, 9000, 9000, "p", {1, 0, {}}, "more than the 67108864"},
        {LayoutKind::Iiif3, 16384, 16384, "p", {2, 0, dz}, "more than the 67108864"},
    };
    // Refusals are caught one by one, so a row that fails does not hide the rows after it.
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(std::string(layoutName(r.kind)) + " " + r.message);
        try {
            const Layout layout(r.kind, r.width, r.height, r.name, r.settings);
            // Reached only when the constructor returns, which means that nothing was refused.
            ADD_FAILURE() << "not refused";
        } catch (const Error& e) {
            // Part of the message is enough, but it must be the right part: a refusal for some
            // other reason fails here.
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
    // Just inside the bounds.
    EXPECT_NO_THROW(Layout(LayoutKind::DeepZoom, 1, 1, "p", {8192, 8, {}}));
    // 4096 is the largest side the own layout takes, one power of two below the 8192 refused
    // above; the name may be empty, as its files carry none.
    EXPECT_NO_THROW(Layout(LayoutKind::Own, 1, 1, "", {4096, 0, {}}));
    // Also shows that the scheme may be in capitals.
    EXPECT_NO_THROW(Layout(LayoutKind::Iiif2, 1, 1, "p", {1, 0, "HTTP://h"}));
    // The own layout is cut whatever its tile count, as it always was: the readers of
    // pano.txt weigh what they open.
    const Layout own(LayoutKind::Own, 16384, 16384, "", {2, 0, {}});
    // The same picture and tile side that the last refusal above turns down for IIIF.
    EXPECT_GT(own.tileCount(), Most_tiles_in_pyramid);
}

// The base URL is joined to NAME/info.json and to every tile's address: an absolute
// http(s) URL whose host and port a client can reach, without what a joined address
// would lose (a fragment), bury (a query) or publish (credentials).
TEST(Layout, BaseUrlIsAnAbsoluteHttpUrlWithAHostAndNothingAJoinedAddressLosesOrLeaks)
{
    // The accepted forms reach the edges of the rules: ports 1 and 65535, a host with an
    // underscore or a closing dot, IPv6 with all eight groups, shortened or ending in an IPv4
    // part, and a path holding the punctuation that URLs allow.
    const char* accepted[] = {
        "https://example.com/iiif",
        "HTTP://Example.COM",
        "http://h/",
        "https://example.com:8443/iiif/",
        "http://localhost:1/a",
        "http://h:65535",
        "https://a-b.c_d.example./x",
        "http://192.168.0.1/iiif",
        "http://[::1]:8080/iiif",
        "http://[2001:db8::7]/x",
        "http://[::ffff:192.0.2.1]/x",
        "http://[1:2:3:4:5:6:7:8]",
        "https://h/a%20b/~user/it's(1)+;=,!$*&@:",
    };
    for (const char* url : accepted) {
        SCOPED_TRACE(url);
        // Both IIIF versions are tried, so that neither row of the table can lose its check
        // unnoticed.
        for (const LayoutKind kind : {LayoutKind::Iiif2, LayoutKind::Iiif3}) {
            try {
                // The check is made by the constructor, so the object itself can be dropped at
                // once.
                Layout(kind, 1, 1, "p", {256, 0, url});
            } catch (const Error& e) {
                // Reports the refusal's own text and goes on to the next URL instead of ending the
                // test.
                ADD_FAILURE() << e.what();
            }
        }
    }
    // A URL and a piece of the reason that its refusal must state.
    struct Refusal {
        const char* url;
        const char* reason;
    };
    // Close variants are told apart by their reasons. A port of 000080 is refused although its
    // value is within range, and an IPv6 address of seven groups without "::" is too short. A host
    // that ends in a number, such as a.123, is refused unless it is a whole IPv4 address.
    const Refusal refusals[] = {
        {"ftp://h/x", "must start with http:// or https://"},
        {"https:/h/x", "must start with http:// or https://"},
        {"//h/x", "must start with http:// or https://"},
        {"https://h/iiif#top", "holds a fragment ('#')"},
        {"https://h/iiif#", "holds a fragment ('#')"},
        {"https://h/iiif?key=1", "holds a query ('?')"},
        {"https://h?x", "holds a query ('?')"},
        {"https://me:secret@h/iiif", "holds a user name or password ('@')"},
        {"https://me@h/iiif", "holds a user name or password ('@')"},
        {"https://h:70000/iiif", "names no port from 1 to 65535 after ':'"},
        {"https://h:65536", "names no port from 1 to 65535 after ':'"},
        {"https://h:0/x", "names no port from 1 to 65535 after ':'"},
        {"https://h:/x", "names no port from 1 to 65535 after ':'"},
        {"https://h:8o/x", "names no port from 1 to 65535 after ':'"},
        {"https://h:000080/x", "names no port from 1 to 65535 after ':'"},
        {"http://[::1/x", "opens an IPv6 address with '[' and does not close it"},
        {"http://[::1]x/", "holds more than a port after its IPv6 address"},
        {"http://[]/x", "holds no IPv6 address between '[' and ']'"},
        {"http://[1::2::3]/x", "holds no IPv6 address between '[' and ']'"},
        {"http://[12345::1]/x", "holds no IPv6 address between '[' and ']'"},
        {"http://[1:2:3:4:5:6:7:8:9]/x", "holds no IPv6 address between '[' and ']'"},
        {"http://[1:2:3:4:5:6:7]/x", "holds no IPv6 address between '[' and ']'"},
        {"http://[fe80::1%25eth0]/x", "holds no IPv6 address between '[' and ']'"},
        {"http://[::1.2.3]/x", "holds no IPv6 address between '[' and ']'"},
        {"https:///x", "names no host"},
        {"https://", "names no host"},
        {"https://:80/x", "names no host"},
        {"https://h..x/", "names no valid host"},
        {"https://.h/", "names no valid host"},
        {"https://-h.example/", "names no valid host"},
        {"https://h~x.example/", "names no valid host"},
        {"https://h!x/", "names no valid host"},
        {"https://h]/", "names no valid host"},
        {"https://999.1.1.1/", "names no valid host"},
        {"https://1.2.3/", "names no valid host"},
        {"https://01.2.3.4/", "names no valid host"},
        {"https://a.123/", "names no valid host"},
        {"https://h/a b", "holds a space"},
        {"https://h/a\tb", "a control character"},
        {"https://h/caf\xc3\xa9", "not ASCII (percent-encode it)"},
        {"https://h/a\"b", "cannot hold as it is"},
        {"https://h/a\\b", "cannot hold as it is"},
        {"https://h/<x>", "cannot hold as it is"},
        {"https://h/a%2", "cannot hold as it is"},
        {"https://h/a%zz", "cannot hold as it is"},
        {"https://h/a{b}", "cannot hold as it is"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.url);
        for (const LayoutKind kind : {LayoutKind::Iiif2, LayoutKind::Iiif3}) {
            try {
                Layout(kind, 1, 1, "p", {256, 0, r.url});
                ADD_FAILURE() << "not refused";
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find(r.reason), std::string::npos) << e.what();
                // The message must quote the URL too, in its escaped form, since some of these
                // hold a tab or bytes that are not ASCII.
                EXPECT_NE(std::string(e.what()).find(escapeOutsideText(r.url)), std::string::npos) << e.what();
            }
        }
    }
}

// --- Against vips dzsave itself -------------------------------------------------

bool vipsInstalled()
{
    // The shell's "command -v" returns 0 when it finds the program; its output is thrown away to
    // keep the test's own clean.
    return std::system("command -v vips >/dev/null 2>&1") == 0;
}

// Every file under root, relative to it, with each JPEG's size from its header.
std::vector<LayoutFile> filesWritten(const std::filesystem::path& root)
{
    std::vector<LayoutFile> files;
    // One decoder reads the headers of all the files.
    JpegDecoder decoder;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // The walk also returns the folders themselves, which are no files of a layout.
        if (!entry.is_regular_file())
            continue;
        // Starts at 0 x 0, which is what a descriptor keeps and what expectedFiles() gives it.
        LayoutFile f{std::filesystem::relative(entry.path(), root).string(), 0, 0};
        if (f.path.ends_with(".jpg") || f.path.ends_with(".jpeg")) {
            const auto bytes = testing::fileBytes(entry.path().string());
            JpegDecoder::Header header;
            // EXPECT and not ASSERT, because ASSERT can be used only in functions that return
            // void.
            EXPECT_TRUE(decoder.readHeader(bytes, header)) << f.path;
            f.width = header.width;
            f.height = header.height;
        }
        files.push_back(std::move(f));
    }
    // A directory walk has no set order, so the list is sorted to be comparable with
    // expectedFiles().
    std::sort(files.begin(), files.end());
    return files;
}

// info.json as vips 8.14 writes it: without the last scale factor and without sizes.
std::string asVipsWritesIt(const Layout& layout)
{
    // Takes the layout's own text and edits it, so that everything apart from the two differences
    // must still match byte for byte.
    std::string info = iiifInfoJson(layout);
    const std::string open = "\"scaleFactors\": [\n";
    // From just after the opening line up to the closing bracket's line, so the lines between them
    // are replaced and the brackets stay.
    const auto from = info.find(open) + open.size();
    const auto to = info.find("      ],", from);
    std::string factors;
    // Stops one level short: four levels give 1, 2 and 4. The comma follows every factor but the
    // last one kept. A single level gives no factor at all and leaves an empty list.
    for (std::int32_t k = 0; k + 1 < layout.levelCount(); ++k)
        factors += "        " + str(std::int64_t{1} << k) + (k + 2 < layout.levelCount() ? ",\n" : "\n");
    info.replace(from, to - from, factors);
    // Cuts at the comma before sizes, so that the member before it becomes the last, then closes
    // the object again.
    const auto sizes = info.find(",\n  \"sizes\": [");
    return info.substr(0, sizes) + "\n}\n";
}

TEST(Layout, VipsDzsaveWritesTheSameFiles)
{
    if (!vipsInstalled())
        GTEST_SKIP() << "vips is not installed (libvips-tools)";
    // The options for vips and the settings for Layout have to say the same thing in two forms.
    // Runs without options compare the default settings as well.
    struct Run {
        LayoutKind kind;
        std::int32_t width, height;
        std::vector<std::string> options;
        LayoutSettings settings;
    };
    const std::string base(Default_iiif_base_url);
    // The sizes cover a single pixel, a narrow picture, one that just fits a tile and one a pixel
    // too high for it. Zoomify's 300 x 301 at a side of 16 has 19 * 19 = 361 tiles at full size,
    // enough for a second TileGroup.
    const Run runs[] = {
        {LayoutKind::DeepZoom, 600, 300, {}, defaultLayoutSettings(LayoutKind::DeepZoom)},
        {LayoutKind::DeepZoom, 601, 257, {"--tile-size", "100", "--overlap", "3"}, {100, 3, {}}},
        {LayoutKind::DeepZoom, 1, 1, {"--tile-size", "64", "--overlap", "0"}, {64, 0, {}}},
        {LayoutKind::DeepZoom, 5, 300, {"--tile-size", "64", "--overlap", "2"}, {64, 2, {}}},
        {LayoutKind::Zoomify, 600, 300, {}, defaultLayoutSettings(LayoutKind::Zoomify)},
        {LayoutKind::Zoomify, 300, 301, {"--tile-size", "16"}, {16, 0, {}}}, // more than 256 tiles
        {LayoutKind::Zoomify, 100, 100, {"--tile-size", "100"}, {100, 0, {}}},
        {LayoutKind::Iiif2, 601, 257, {"--tile-size", "100"}, {100, 0, base}},
        {LayoutKind::Iiif2, 100, 101, {"--tile-size", "100"}, {100, 0, base}},
        {LayoutKind::Iiif3, 600, 300, {}, defaultLayoutSettings(LayoutKind::Iiif3)},
        {LayoutKind::Iiif3, 50, 30, {"--tile-size", "100"}, {100, 0, base}},
        {LayoutKind::Iiif3, 300, 1, {"--tile-size", "64"}, {64, 0, base}},
    };
    const testing::TempDir dir;
    for (const Run& run : runs) {
        // Kind, size and tile side together differ from run to run, so each run has a folder to
        // itself within the one temporary directory.
        const std::string label = std::string(layoutName(run.kind)) + "_" + str(run.width) + "x" + str(run.height) +
                                  "_" + str(run.settings.tileSide);
        SCOPED_TRACE(label);
        // The source picture is placed beside the output folder and not in it, or filesWritten()
        // would list it.
        const std::string picture = dir / (label + ".v");
        const std::filesystem::path out = dir.path() / label;
        std::filesystem::create_directories(out);
        // A black picture will do, since names and sizes are compared and not pixels. The layout's
        // name is passed to vips as it is, which also checks that the two use the same names.
        std::string command = "vips black " + picture + " " + str(run.width) + " " + str(run.height) +
                              " --bands 3 && vips dzsave " + picture + " " + (out / "pic").string() + " --layout " +
                              std::string(layoutName(run.kind));
        for (const std::string& option : run.options)
            command += " " + option;
        // Without output from vips the comparisons below would mean nothing, so a failed command
        // ends the test.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        const Layout layout(run.kind, run.width, run.height, "pic", run.settings);
        // vips' own metadata file is no part of the layout; IIIF's whole pictures and
        // the manifest are ours alone.
        std::vector<LayoutFile> vips = filesWritten(out);
        std::erase_if(vips, [](const LayoutFile& f) { return f.path.ends_with("vips-properties.xml"); });
        // Matches the whole pictures and also 2.1's tiles whose size is named "full", as both have
        // /full/ in their path.
        const auto notByVips = [](const LayoutFile& f) {
            return f.path.find("/full/") != std::string::npos || f.path.ends_with("manifest.json");
        };
        std::vector<LayoutFile> rules =
            expectedFiles(run.kind, run.width, run.height, "pic", run.settings, Writer::Vips);
        std::erase_if(rules, notByVips);
        // The rules of this test are held against vips first and the layout after that, so a
        // failure shows which of the two has strayed.
        EXPECT_EQ(vips, rules);
        // The same names and pictures as ours, but the finer of two tiles sharing a 2.1
        // URL, ours alone at its "w,h".
        std::vector<LayoutFile> ours = layout.files();
        std::erase_if(ours, notByVips);
        if (run.kind == LayoutKind::Iiif2)
            std::erase_if(ours, [](const LayoutFile& f) {
                // What is left after the cut ends with the size. "1," stays and "1,2" goes, while
                // info.json is kept because it is no .jpg.
                const std::string size = f.path.substr(0, f.path.rfind("/0/default.jpg"));
                return f.path.ends_with(".jpg") && !size.ends_with(",") && !size.ends_with("/full");
            });
        EXPECT_EQ(ours, vips);

        for (const TextFile& text : layout.textFiles()) {
            if (text.path.ends_with("manifest.json"))
                continue;
            const std::string written = testing::fileText(out / text.path);
            // Deep Zoom's and Zoomify's descriptors must equal what vips wrote as they stand;
            // info.json is first brought to vips' form.
            EXPECT_EQ(text.path.ends_with("info.json") ? asVipsWritesIt(layout) : text.text, written) << text.path;
        }
    }
}

} // namespace
} // namespace pano
