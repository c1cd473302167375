// Tests of the pyramid descriptors' readers: descriptors of each kind give the levels
// and tile addresses worked out here by hand (the IIIF ones as OpenSeadragon 6.1.1's
// IIIFTileSource.getTileUrl builds them); the descriptors common/layout.cpp writes read
// back to its levels and files; a real `vips dzsave` output's descriptor names exactly
// the tiles vips wrote; and hostile descriptors are refused with their reason.
#include "errors.h"
#include "jpeg/tile_codec.h"
#include "json.h"
#include "outside_text.h"
#include "layout.h"
#include "layouts/iiif.h"
#include "png_writer.h"
#include "descriptors/pyramid_descriptor.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pano {
namespace {

// Takes a 64-bit number so that the 32-bit extents, the ints and even the bool that this file
// passes all go through one function without a cast. A bool comes out as "0" or "1", which the
// vips test uses in its folder names.
std::string str(std::int64_t n)
{
    return std::to_string(n);
}

// The span is a view of the string's own bytes, so the string must outlive it. Passing a temporary
// works here because the span is used up within the same full expression, as in
// looksLikePyramidDescriptor(bytesOf("...")); keeping the span in a variable of its own would
// leave it dangling.
std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The location matters as much as the text: tile addresses are resolved against it, and a IIIF id
// is checked against it. local is false by default, so a case that expects addresses relative to
// the descriptor's folder has to say true.
PyramidDescriptor parse(const std::string& text, const std::string& location, bool local = false)
{
    return parsePyramidDescriptor(bytesOf(text), location, local);
}

// Packs the geometry's four answers in the order width, height, columns, rows, the order the
// tables below write them in. One comparison then covers a whole level, against a level worked by
// hand or against Layout's own level.
LayoutLevel levelOf(const PyramidGeometry& g, std::int32_t k)
{
    return {g.layerWidth(k), g.layerHeight(k), g.columns(k), g.rows(k)};
}

// Per level: may its tiles be asked for.
std::vector<bool> availableOf(const PyramidGeometry& g)
{
    // Indexed by level, finest first, with the geometry's "absent" turned round to "available".
    // The size-only IIIF case thus reads false, true, false, true: 1000 x 800 is not listed, 500 x
    // 400 is, 250 x 200 is not, 125 x 100 is.
    std::vector<bool> available;
    for (std::int32_t k = 0; k < g.layerCount(); ++k)
        available.push_back(!g.layerAbsent(k));
    return available;
}

// --- Good descriptors, worked by hand ----------------------------------------------

struct Address {
    // level counts from the finest, as tileAddress does, and not as the layouts number their
    // folders. For the 600 x 300 Deep Zoom picture with its 11 levels, level 0 is in folder 10 and
    // level 10 in folder 0. The column comes before the row.
    std::int32_t level, column, row;
    std::string expected;
};

// The cases are filled by position, so a field added or moved here shifts every entry of
// goodCases(); several neighbours have the same type, and the compiler would not notice two of
// them swapped.
struct GoodCase {
    std::string label;
    std::string text;
    std::string location;
    bool local;
    LayoutKind kind;
    // The picture's extents and the grid expected. Tile width and height are separate because a
    // service that lists sizes and no tiles gets tiles as large as its largest listed picture, 500
    // x 400 in the case below.
    std::int32_t width, height, tileWidth, tileHeight, overlap;
    std::vector<LayoutLevel> levels; // only the first few when the list is long
    // Checks the levels that the list above leaves out. For Deep Zoom at 600 x 300 the widths are
    // 600, 300, 150, 75, 38, 19, 10, 5, 3, 2 and 1, hence 11.
    std::int32_t levelCount;
    std::vector<bool> available; // empty: every level
    std::vector<Address> addresses;
};

// The line breaks between attributes, the blanks before "/>" and the final line feed are part of
// what is tested: the XML reader must take them as they stand. The Format is "jpeg", so the tile
// addresses must end in .jpeg and not in .jpg.
const std::string Vips_dzi = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\"\n"
                             "  Format=\"jpeg\"\n  Overlap=\"1\"\n  TileSize=\"254\"\n  >\n"
                             "  <Size \n    Height=\"300\"\n    Width=\"600\"\n  />\n</Image>\n";

// profile goes in as raw JSON, so the caller writes its quotes or brackets. rest holds the
// remaining members without a leading or trailing comma and must not be empty, since a comma is
// already written before it and the result would not be JSON.
std::string iiif2Info(const std::string& id, const std::string& profile, const std::string& rest)
{
    return "{\"@context\": \"http://iiif.io/api/image/2/context.json\", \"@id\": \"" + id +
           "\", \"protocol\": \"http://iiif.io/api/image\", \"profile\": " + profile + ", " + rest + "}";
}

// Unlike in iiif2Info, the profile is a bare word that is quoted here. The context is a list with
// a foreign one in front, so each case built from it also checks that the reader looks past the
// first entry to find the Image API's.
std::string iiif3Info(const std::string& id, const std::string& profile, const std::string& rest)
{
    return "{\"@context\": [\"http://iiif.io/ns/extra.json\", \"http://iiif.io/api/image/3/context.json\"], "
           "\"id\": \"" +
           id + "\", \"type\": \"ImageService3\", \"profile\": \"" + profile + "\", " + rest + "}";
}

// A profile in the 2.x list form: the compliance level's address first, then an object with
// further properties. It is spliced into iiif2Info as raw JSON.
const std::string Level0_v2 = "[\"http://iiif.io/api/image/2/level0.json\", {\"formats\": [\"jpg\"]}]";
// This id holds a query, and the tile's region and size still go after it, behind a slash, giving
// "...?IIIF=pic.tif/768,768,232,32/232,32/0/default.jpg". That differs from Deep Zoom, where a
// query in the descriptor's address is moved behind each tile's name.
const std::string Iip_id = "https://host/fcgi-bin/iipsrv.fcgi?IIIF=pic.tif";

// iipsrv 1.1's info.json, as it serves a pyramidal TIFF of 1001 x 703 that vips made:
// its sizes are the TIFF's levels, each the one before halved rounding down.
const std::string Iipsrv_info = R"({
  "@context" : "http://iiif.io/api/image/2/context.json",
  "@id" : "http://127.0.0.1:8080/fcgi-bin/iipsrv.fcgi?IIIF=pic.tif",
  "protocol" : "http://iiif.io/api/image",
  "width" : 1001,
  "height" : 703,
  "sizes" : [
     { "width" : 250, "height" : 175 },
     { "width" : 500, "height" : 351 }
  ],
  "tiles" : [
     { "width" : 256, "height" : 256, "scaleFactors" : [ 1, 2, 4 ] }
  ],
  "profile" : [
     "http://iiif.io/api/image/2/level1.json",
     { "formats" : [ "jpg" ],
       "qualities" : [ "native","color","gray","bitonal" ],
       "supports" : ["regionByPct","regionSquare","sizeByForcedWh","sizeByWh","sizeAboveFull","rotationBy90s","mirroring"],
       "maxWidth" : 5000,
       "maxHeight" : 5000
     }
  ]
})";

// The expected columns and rows are the level's extents divided by the tile side, rounded up: 600
// x 300 in tiles of 254 gives 3 x 2, and its next level of 300 x 150 gives 2 x 1. The Deep Zoom
// overlap does not enter into this count. A new case needs numbers worked by hand, not copied from
// the reader's output, or it checks nothing.
std::vector<GoodCase> goodCases()
{
    // In the IIIF addresses the region is in full-size pixels and the size in the level's. For
    // 1001 x 703 rounded down, level 1 is 500 x 351; its tile (1, 1) starts at 1 * 256 * 2 = 512,
    // so the region is 1001 - 512 = 489 by 703 - 512 = 191, and the size 500 - 256 = 244 by 351 -
    // 256 = 95. Rounding up would ask for 245 x 96.
    return {
        {"Deep Zoom as vips writes it, from a server",
         Vips_dzi,
         "https://h/d/pic.dzi",
         false,
         LayoutKind::DeepZoom,
         600,
         300,
         254,
         254,
         1,
         {{600, 300, 3, 2}, {300, 150, 2, 1}, {150, 75, 1, 1}},
         11,
         {},
         {{0, 0, 0, "https://h/d/pic_files/10/0_0.jpeg"},
          {0, 2, 1, "https://h/d/pic_files/10/2_1.jpeg"},
          {10, 0, 0, "https://h/d/pic_files/0/0_0.jpeg"}}},
        {"Deep Zoom from disk, with a byte order mark",
         "\xEF\xBB\xBF" + Vips_dzi,
         "/data/pyramids/pic.dzi",
         true,
         LayoutKind::DeepZoom,
         600,
         300,
         254,
         254,
         1,
         {{600, 300, 3, 2}},
         11,
         {},
         {{0, 2, 1, "pic_files/10/2_1.jpeg"}, {9, 0, 0, "pic_files/1/0_0.jpeg"}}},
        {"Deep Zoom whose address has a query, repeated after each tile's",
         "<Image TileSize='256' Overlap='0' Format='jpg'><!-- made elsewhere --><Size Width='256' Height='1'/></Image>",
         "http://h/pic.xml?token=a&amp=b",
         false,
         LayoutKind::DeepZoom,
         256,
         1,
         256,
         256,
         0,
         {{256, 1, 1, 1}, {128, 1, 1, 1}},
         9,
         {},
         {{0, 0, 0, "http://h/pic_files/8/0_0.jpg?token=a&amp=b"},
          {8, 0, 0, "http://h/pic_files/0/0_0.jpg?token=a&amp=b"}}},
        {"Deep Zoom with character references XML allows: tab, line feed, letters, beyond the BMP",
         "<Image xmlns='&#9;&#xA;&#xD;&#x1F5FA;' TileSize='256' Overlap='0' Format='&#x6A;&#112;g'><Size Width='256' "
         "Height='1'/></Image>",
         "http://h/pic.dzi",
         false,
         LayoutKind::DeepZoom,
         256,
         1,
         256,
         256,
         0,
         {{256, 1, 1, 1}, {128, 1, 1, 1}},
         9,
         {},
         {{0, 0, 0, "http://h/pic_files/8/0_0.jpg"}}},
        {"Deep Zoom in JSON with a Url of its own and numbers as strings",
         "{\"Image\": {\"xmlns\": \"http://schemas.microsoft.com/deepzoom/2008\", \"Url\": "
         "\"https://cdn.example/t/pic_files/\", \"Format\": \"jpg\", \"Overlap\": \"2\", \"TileSize\": \"256\", "
         "\"Size\": {\"Width\": \"1000\", \"Height\": 500}}}",
         "https://h/d/pic.js",
         false,
         LayoutKind::DeepZoom,
         1000,
         500,
         256,
         256,
         2,
         {{1000, 500, 4, 2}, {500, 250, 2, 1}, {250, 125, 1, 1}},
         11,
         {},
         {{0, 3, 1, "https://cdn.example/t/pic_files/10/3_1.jpg"},
          {1, 1, 0, "https://cdn.example/t/pic_files/9/1_0.jpg"}}},
        {"Zoomify as vips writes it",
         "<IMAGE_PROPERTIES WIDTH=\"600\" HEIGHT=\"300\" NUMTILES=\"9\" NUMIMAGES=\"1\" VERSION=\"1.8\" "
         "TILESIZE=\"256\" />\n",
         "http://h/z/pic/ImageProperties.xml",
         false,
         LayoutKind::Zoomify,
         600,
         300,
         256,
         256,
         0,
         {{600, 300, 3, 2}, {300, 150, 2, 1}, {150, 75, 1, 1}},
         3,
         {},
         // Counted from the smallest tier: 1 + 2 tiles before tier 2, whose (2, 1) is its 6th.
         {{0, 2, 1, "http://h/z/pic/TileGroup0/2-2-1.jpg"},
          {1, 1, 0, "http://h/z/pic/TileGroup0/1-1-0.jpg"},
          {2, 0, 0, "http://h/z/pic/TileGroup0/0-0-0.jpg"}}},
        {"Zoomify of more than 256 tiles, from disk",
         "<IMAGE_PROPERTIES WIDTH=\"300\" HEIGHT=\"301\" NUMTILES=\"500\" TILESIZE=\"16\" />",
         "/p/pic/ImageProperties.xml",
         true,
         LayoutKind::Zoomify,
         300,
         301,
         16,
         16,
         0,
         {{300, 301, 19, 19}, {150, 151, 10, 10}, {75, 76, 5, 5}, {38, 38, 3, 3}, {19, 19, 2, 2}, {10, 10, 1, 1}},
         6,
         {},
         // 1 + 4 + 9 + 25 + 100 = 139 tiles before tier 5; (18, 18) is its 361st: 139 + 360 = 499.
         {{0, 0, 0, "TileGroup0/5-0-0.jpg"}, {0, 18, 18, "TileGroup1/5-18-18.jpg"}, {1, 9, 9, "TileGroup0/4-9-9.jpg"}}},
        {"IIIF 2.1 level 0 as vips writes it: edge tiles, the one-tile level under full/",
         iiif2Info("https://example.com/iiif/pic", Level0_v2,
                   "\"tiles\": [{\"scaleFactors\": [1, 2], \"width\": 512}], \"width\": 600, \"height\": 300"),
         "https://example.com/iiif/pic/info.json",
         false,
         LayoutKind::Iiif2,
         600,
         300,
         512,
         512,
         0,
         {{600, 300, 2, 1}, {300, 150, 1, 1}},
         2,
         {},
         {{0, 0, 0, "https://example.com/iiif/pic/0,0,512,300/512,/0/default.jpg"},
          {0, 1, 0, "https://example.com/iiif/pic/512,0,88,300/88,/0/default.jpg"},
          {1, 0, 0, "https://example.com/iiif/pic/full/300,/0/default.jpg"}}},
        {"IIIF 3.0 level 0: w,h sizes; a level exactly one tile wide has the region full",
         iiif3Info("https://example.com/iiif3/pic", "level0",
                   "\"tiles\": [{\"scaleFactors\": [1, 2], \"width\": 512}], \"width\": 1024, \"height\": 600"),
         "https://example.com/iiif3/pic/info.json",
         false,
         LayoutKind::Iiif3,
         1024,
         600,
         512,
         512,
         0,
         {{1024, 600, 2, 2}, {512, 300, 1, 1}},
         2,
         {},
         {{0, 1, 1, "https://example.com/iiif3/pic/512,512,512,88/512,88/0/default.jpg"},
          {1, 0, 0, "https://example.com/iiif3/pic/full/512,300/0/default.jpg"}}},
        {"IIIF 3.0 smaller than a tile: the whole picture at max",
         iiif3Info("https://example.com/iiif3/small", "level0",
                   "\"tiles\": [{\"scaleFactors\": [1], \"width\": 100}], \"width\": 50, \"height\": 30"),
         "https://example.com/iiif3/small/info.json",
         false,
         LayoutKind::Iiif3,
         50,
         30,
         100,
         100,
         0,
         {{50, 30, 1, 1}},
         1,
         {},
         {{0, 0, 0, "https://example.com/iiif3/small/full/max/0/default.jpg"}}},
        {"IIIF 2.1 smaller than a tile, from disk: the whole picture at full, below its own folder",
         iiif2Info("https://example.com/iiif/small", Level0_v2,
                   "\"tiles\": [{\"scaleFactors\": [1], \"width\": 100}], \"width\": 50, \"height\": 30"),
         "/srv/small/info.json",
         true,
         LayoutKind::Iiif2,
         50,
         30,
         100,
         100,
         0,
         {{50, 30, 1, 1}},
         1,
         {},
         {{0, 0, 0, "full/full/0/default.jpg"}}},
        {"IIIF 2.1 level 0 one tile wide and several high: size full where the tile is the picture's width",
         iiif2Info("https://e/narrow", Level0_v2,
                   "\"tiles\": [{\"scaleFactors\": [1, 2, 4], \"width\": 512}], \"width\": 300, \"height\": 1100"),
         "https://e/narrow/info.json",
         false,
         LayoutKind::Iiif2,
         300,
         1100,
         512,
         512,
         0,
         {{300, 1100, 1, 3}, {150, 550, 1, 2}, {75, 275, 1, 1}},
         3,
         {},
         {{0, 0, 1, "https://e/narrow/0,512,300,512/full/0/default.jpg"},
          {1, 0, 1, "https://e/narrow/0,1024,300,76/150,/0/default.jpg"},
          {2, 0, 0, "https://e/narrow/full/75,/0/default.jpg"}}},
        {"IIIF 2.1 level 1 server with a query in its id: w,h sizes, every level down to its coarsest factor",
         iiif2Info(Iip_id, "[\"http://iiif.io/api/image/2/level1.json\", {\"qualities\": [\"default\"]}]",
                   "\"tiles\": [{\"width\": 256, \"height\": 256, \"scaleFactors\": [1, 2, 4, 8]}], "
                   "\"width\": 1000, \"height\": 800, \"sizes\": [{\"width\": 125, \"height\": 100}]"),
         "https://host/fcgi-bin/iipsrv.fcgi?IIIF=pic.tif/info.json",
         false,
         LayoutKind::Iiif2,
         1000,
         800,
         256,
         256,
         0,
         {{1000, 800, 4, 4}, {500, 400, 2, 2}, {250, 200, 1, 1}, {125, 100, 1, 1}},
         4,
         {},
         {{0, 3, 3, Iip_id + "/768,768,232,32/232,32/0/default.jpg"},
          {1, 1, 1, Iip_id + "/512,512,488,288/244,144/0/default.jpg"},
          {2, 0, 0, Iip_id + "/full/250,/0/default.jpg"},
          {3, 0, 0, Iip_id + "/full/125,/0/default.jpg"}}},
        {"IIIF 2.1 level 1 as iipsrv serves it: sizes rounded down, so the levels are, as OpenSeadragon takes them",
         Iipsrv_info,
         "http://127.0.0.1:8080/fcgi-bin/iipsrv.fcgi?IIIF=pic.tif/info.json",
         false,
         LayoutKind::Iiif2,
         1001,
         703,
         256,
         256,
         0,
         {{1001, 703, 4, 3}, {500, 351, 2, 2}, {250, 175, 1, 1}},
         3,
         {},
         {{0, 3, 2, "http://127.0.0.1:8080/fcgi-bin/iipsrv.fcgi?IIIF=pic.tif/768,512,233,191/233,191/0/default.jpg"},
          {1, 1, 1, "http://127.0.0.1:8080/fcgi-bin/iipsrv.fcgi?IIIF=pic.tif/512,512,489,191/244,95/0/default.jpg"},
          {2, 0, 0, "http://127.0.0.1:8080/fcgi-bin/iipsrv.fcgi?IIIF=pic.tif/full/250,/0/default.jpg"}}},
        {"IIIF 2.1 level 2 with maxWidth: only the levels whose tiles are within it",
         iiif2Info("http://h/i", "[\"http://iiif.io/api/image/2/level2.json\", {\"maxWidth\": 200}]",
                   "\"tiles\": [{\"width\": 256, \"scaleFactors\": [1, 2, 4, 8]}], \"width\": 1000, \"height\": 800"),
         "http://h/i/info.json",
         false,
         LayoutKind::Iiif2,
         1000,
         800,
         256,
         256,
         0,
         {},
         4,
         {false, false, false, true},
         {{3, 0, 0, "http://h/i/full/125,/0/default.jpg"}}},
        {"IIIF 3.0 level 0 with no tiles: each listed size one picture",
         iiif3Info("https://h/s", "level0",
                   "\"width\": 1000, \"height\": 800, \"sizes\": [{\"width\": 125, \"height\": 100}, {\"width\": 500, "
                   "\"height\": 400}]"),
         "https://h/s/info.json",
         false,
         LayoutKind::Iiif3,
         1000,
         800,
         500,
         400,
         0,
         {{1000, 800, 2, 2}, {500, 400, 1, 1}, {250, 200, 1, 1}, {125, 100, 1, 1}},
         4,
         {false, true, false, true},
         {{1, 0, 0, "https://h/s/full/500,400/0/default.jpg"}, {3, 0, 0, "https://h/s/full/125,100/0/default.jpg"}}},
        {"IIIF 3.0 level 1 with no tiles: 512 tiles, as OpenSeadragon chooses them",
         iiif3Info("https://h/t", "level1", "\"width\": 1500, \"height\": 700, \"maxArea\": 262144"),
         "https://h/t/info.json",
         false,
         LayoutKind::Iiif3,
         1500,
         700,
         512,
         512,
         0,
         {{1500, 700, 3, 2}, {750, 350, 2, 1}},
         3,
         {},
         {{0, 2, 1, "https://h/t/1024,512,476,188/476,188/0/default.jpg"},
          {2, 0, 0, "https://h/t/full/375,175/0/default.jpg"}}},
    };
}

// Goes through each case from the coarse facts to the fine: the kind and grid, then the levels,
// then which of them may be asked for, then single addresses. An address that is wrong because the
// grid is wrong is thus reported after its cause.
TEST(PyramidDescriptor, GoodDescriptorsGiveTheirLevelsAndTileAddresses)
{
    for (const GoodCase& c : goodCases()) {
        SCOPED_TRACE(c.label);
        // Declared outside the macro because ASSERT_NO_THROW runs its statement in a block of its
        // own; a descriptor declared inside it would be gone before the checks below.
        PyramidDescriptor d;
        // A fatal check, as nothing below makes sense for a descriptor that was refused. It
        // returns from the whole test, so the cases after a refused one are not run.
        ASSERT_NO_THROW(d = parse(c.text, c.location, c.local));
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.geometry.width(), c.width);
        EXPECT_EQ(d.geometry.height(), c.height);
        EXPECT_EQ(d.geometry.tileWidth(), c.tileWidth);
        EXPECT_EQ(d.geometry.tileHeight(), c.tileHeight);
        EXPECT_EQ(d.geometry.overlap(), c.overlap);
        // Fatal because the lines below index the geometry by level, and tileAddress raises for a
        // level beyond the count.
        ASSERT_EQ(d.geometry.layerCount(), c.levelCount);
        // Runs over the levels listed in the case, which may be fewer than levelCount, or none at
        // all as in the maxWidth case.
        for (std::size_t k = 0; k < c.levels.size(); ++k)
            EXPECT_EQ(levelOf(d.geometry, static_cast<std::int32_t>(k)), c.levels[k]) << "level " << k;
        // An empty list in the case stands for levelCount times true. In the maxWidth 200 case
        // only the last of four is true: levels 0 and 1 have tiles 256 wide, level 2 is one
        // picture of 250, and level 3 one of 125.
        EXPECT_EQ(availableOf(d.geometry),
                  c.available.empty() ? std::vector<bool>(static_cast<std::size_t>(c.levelCount), true) : c.available);
        for (const Address& a : c.addresses)
            EXPECT_EQ(d.tileAddress(a.level, a.column, a.row), a.expected)
                << "level " << a.level << " tile " << a.column << ", " << a.row;
        // The quick test on the opening bytes must agree with the parser, or a caller that asks it
        // first would not reach the parser with a good descriptor. The case with a byte order mark
        // is covered here too.
        EXPECT_TRUE(looksLikePyramidDescriptor(bytesOf(c.text)));
    }
}

// The limits have to reach the caller in the descriptor, beside their effect on which levels are
// available. An area of 262144 is exactly 512 x 512, so a full tile of the default side is still
// within it.
TEST(PyramidDescriptor, RecordsTheLimitsOfALevel1Service)
{
    const PyramidDescriptor d = parse(
        iiif3Info("https://h/t", "level1", "\"width\": 1500, \"height\": 700, \"maxWidth\": 800, \"maxArea\": 262144"),
        "https://h/t/info.json");
    // The level is read from the profile word "level1" and kept in the tile base, from which the
    // addresses are built.
    EXPECT_EQ(d.base.complianceLevel, 1);
    EXPECT_EQ(d.maxWidth, 800);
    EXPECT_EQ(d.maxHeight, 800); // a missing maxHeight is maxWidth
    EXPECT_EQ(d.maxArea, 262144);
    // The limits stay empty for a Deep Zoom descriptor, so a caller can tell "no limit given" from
    // a number.
    EXPECT_FALSE(parse(Vips_dzi, "p.dzi", true).maxWidth.has_value());
}

// The bounds are checked by tileAddress itself before the layout's unit builds anything.
// EXPECT_THROW also accepts a type derived from the one named, so the AssertionFailure raised here
// counts as an Error.
TEST(PyramidDescriptor, TilesOutsideTheirLevelAreRefused)
{
    const PyramidDescriptor d = parse(Vips_dzi, "p.dzi", true);
    // The picture has levels 0 to 10, which makes 11 the first one past the end.
    EXPECT_THROW(d.tileAddress(11, 0, 0), Error);
    // Level 0 has 3 columns, 0 to 2, so column 3 is the first one out. This guards against a
    // comparison with <= in place of <.
    EXPECT_THROW(d.tileAddress(0, 3, 0), Error);
    // The indices are signed, so a check against the upper bound alone would let -1 through.
    EXPECT_THROW(d.tileAddress(0, 0, -1), Error);
}

// The caller chooses between two readers by the first character that is not blank, so these texts
// must fall on the right side of it.
TEST(PyramidDescriptor, PanoDescriptionsDoNotLookLikeDescriptors)
{
    EXPECT_FALSE(looksLikePyramidDescriptor(bytesOf("Width = 800\r\nHeight = 600\r\nSize = 8\r\n")));
    // With no bytes the search for a first character ends at the end of the text, which must be
    // tested before the character is read.
    EXPECT_FALSE(looksLikePyramidDescriptor(bytesOf("")));
    // The mark is removed before blanks are skipped, so a space and a line feed between it and the
    // '<' do not hide the element.
    EXPECT_TRUE(looksLikePyramidDescriptor(bytesOf("\xEF\xBB\xBF \n<Image/>")));
}

// --- Descriptors the layouts write --------------------------------------------------

struct Written {
    // One pyramid to be laid out and read back. The overlap is other than 0 in Deep Zoom entries
    // only, the one layout of these that has any.
    LayoutKind kind;
    std::int32_t width, height, tileSide, overlap;
};

// IIIF 2.1 pictures at most a tile wide but higher than a tile among them: their
// finest tiles are as wide as the picture, asked for at size "full". Pictures a pixel
// or two wide or high, and edge tiles a pixel wide, whose 2.1 URLs (which name no
// height) two levels could share, as could the whole pictures of two levels of one
// width; and pictures wider or higher than a JPEG holds.
const Written Written_pyramids[] = {
    {LayoutKind::Iiif2, 1, 700, 512, 0},      {LayoutKind::Iiif3, 1, 700, 512, 0},
    {LayoutKind::Iiif2, 700, 1, 512, 0},      {LayoutKind::Iiif2, 2, 1100, 512, 0},
    {LayoutKind::Iiif2, 1100, 2, 512, 0},     {LayoutKind::Iiif2, 1, 5000, 100, 0},
    {LayoutKind::Iiif2, 2, 131000, 512, 0},   {LayoutKind::Iiif3, 2, 131000, 512, 0},
    {LayoutKind::Iiif2, 131000, 2, 512, 0},   {LayoutKind::Iiif3, 131000, 2, 512, 0},
    {LayoutKind::Iiif2, 1, 131000, 512, 0},   {LayoutKind::Iiif2, 601, 293, 100, 0},
    {LayoutKind::Iiif2, 2049, 1124, 512, 0},  {LayoutKind::Iiif2, 3, 7, 1, 0},
    {LayoutKind::Iiif2, 300, 1100, 512, 0},   {LayoutKind::Iiif2, 1, 700, 64, 0},
    {LayoutKind::DeepZoom, 600, 300, 254, 1}, {LayoutKind::DeepZoom, 601, 257, 100, 3},
    {LayoutKind::DeepZoom, 1, 1, 64, 0},      {LayoutKind::DeepZoom, 5, 300, 64, 2},
    {LayoutKind::Zoomify, 600, 300, 256, 0},  {LayoutKind::Zoomify, 300, 301, 16, 0},
    {LayoutKind::Zoomify, 100, 100, 100, 0},  {LayoutKind::Iiif2, 601, 257, 100, 0},
    {LayoutKind::Iiif2, 1024, 600, 512, 0},   {LayoutKind::Iiif2, 50, 30, 100, 0},
    {LayoutKind::Iiif2, 3000, 2000, 256, 0},  {LayoutKind::Iiif2, 129, 2, 64, 0},
    {LayoutKind::Iiif3, 600, 300, 512, 0},    {LayoutKind::Iiif3, 50, 30, 100, 0},
    {LayoutKind::Iiif3, 300, 1, 64, 0},       {LayoutKind::Iiif3, 1024, 600, 512, 0},
    {LayoutKind::Iiif3, 100, 101, 100, 0},    {LayoutKind::Iiif3, 70000, 300, 8192, 0},
};

// Builds a Layout, parses the descriptor text it gives, and asks the result for the address of
// every tile; each must be among the files the layout lists, at the right size. It returns void
// because the ASSERT macros leave the function with a plain return. A failed one therefore ends
// this pyramid only, and the caller's loop goes on with the next.
void expectReadBackToItsLevelsAndFiles(const Written& w)
{
    {
        SCOPED_TRACE(std::string(layoutName(w.kind)) + " " + str(w.width) + "x" + str(w.height) + " tile " +
                     str(w.tileSide));
        // Starts from the defaults of the kind and changes just the side and the overlap, so that
        // whatever else the settings hold stays valid for that kind.
        LayoutSettings settings = defaultLayoutSettings(w.kind);
        settings.tileSide = w.tileSide;
        settings.overlap = w.overlap;
        const Layout layout(w.kind, w.width, w.height, "pic", settings);
        // Relies on the descriptor being the first of the layout's text files. A IIIF layout has a
        // manifest.json among them as well, which is no pyramid descriptor and would be refused
        // below.
        const TextFile descriptor = layout.textFiles().front();
        std::map<std::string, std::pair<std::int32_t, std::int32_t>> files;
        for (const LayoutFile& f : layout.files()) {
            // Looked up before the entry is made: two files at one path would overwrite each other
            // on disk, and the map alone would hide it by keeping the last.
            EXPECT_FALSE(files.contains(f.path)) << "written twice: " << f.path;
            files[f.path] = {f.width, f.height};
        }
        // Read from disk, and from a server at the layout's own address.
        const std::string folder = descriptor.path.substr(0, descriptor.path.rfind('/') + 1);
        // The prefix expected before each tile's address when read from a server. A IIIF
        // descriptor names its own service, so the tiles go below that id wherever the text came
        // from; Deep Zoom and Zoomify tiles are found from the folder the descriptor was fetched
        // from.
        const std::string server = w.kind == LayoutKind::Iiif2 || w.kind == LayoutKind::Iiif3
                                       ? iiifServiceId(layout) + "/"
                                       : "https://example.com/site/" + folder;
        // The same text is parsed twice, since local changes what an address is: a path from the
        // descriptor's folder here, an absolute URL for remote. For a IIIF text read from disk the
        // id in it must not show up in the addresses.
        const PyramidDescriptor local = parse(descriptor.text, "/srv/site/" + descriptor.path, true);
        const PyramidDescriptor remote = parse(descriptor.text, "https://example.com/site/" + descriptor.path, false);

        EXPECT_EQ(local.kind, w.kind);
        EXPECT_EQ(local.geometry.overlap(), w.overlap);
        // Fatal because the loop below takes its levels from the layout and asks the parsed
        // geometry about each of them.
        ASSERT_EQ(local.geometry.layerCount(), layout.levelCount());
        for (std::int32_t k = 0; k < layout.levelCount(); ++k) {
            // Compares extents and tile counts at once. It must stop on a difference, because the
            // layout's rows and columns drive the loops below and tileAddress raises for a tile
            // the parsed level does not have.
            ASSERT_EQ(levelOf(local.geometry, k), layout.level(k)) << "level " << k;
            // The descriptor must offer every level the layout cut. A scale factor or size missing
            // from it would show up here, though the geometry itself still had the level.
            EXPECT_FALSE(local.geometry.layerAbsent(k)) << "level " << k;
            for (std::int32_t row = 0; row < layout.level(k).rows; ++row)
                for (std::int32_t column = 0; column < layout.level(k).columns; ++column) {
                    const std::string address = local.tileAddress(k, column, row);
                    // Holds for each tile, so the local and the remote form may differ in their
                    // prefix and in nothing else.
                    EXPECT_EQ(remote.tileAddress(k, column, row), server + address);
                    // A tile may have more than one path, or in the IIIF layouts none listed as
                    // its own, so the branches below treat the two families of layout differently.
                    const std::vector<std::string> paths = layout.tilePaths(k, column, row);
                    const std::string path = folder + address;
                    // Each tile is asked for at a file of its own size (the viewer takes
                    // no other), which is its level's.
                    const TileRect r = layout.tileRect(k, column, row);
                    // Fatal so that the lookup in the next check finds an entry: operator[] would
                    // add a missing path with a size of 0 x 0, and later tiles would then find it
                    // in the map.
                    ASSERT_TRUE(files.contains(path)) << "level " << k << ": " << path;
                    // The size is checked along with the name, because two IIIF levels can lead to
                    // the same name with pictures of different sizes.
                    EXPECT_EQ(files[path], (std::pair{r.width, r.height})) << "level " << k << ": " << path;
                    // Where the viewer asks 2.1 for "w,h", OpenSeadragon asks for "w," (or
                    // "full" at the picture's width), which is there too, if another level's.
                    const std::string sized = "/" + str(r.width) + "," + str(r.height) + "/0/default.jpg";
                    // Only the 2.1 addresses that name a height are of interest here, the ones
                    // given to tiles whose usual "w," address may hold another level's picture.
                    if (w.kind == LayoutKind::Iiif2 && path.ends_with(sized)) {
                        // Replaces the size in the address and keeps the region. For a picture 601
                        // wide, "600,200,1,57/1,57/0/default.jpg" becomes
                        // "600,200,1,57/1,/0/default.jpg"; for a tile as wide as the picture the
                        // size becomes "full".
                        const std::string asked = path.substr(0, path.size() - sized.size()) + "/" +
                                                  (r.width == w.width ? "full" : str(r.width) + ",") + "/0/default.jpg";
                        EXPECT_TRUE(files.contains(asked)) << "level " << k << ": " << asked;
                    }
                    if (w.kind == LayoutKind::DeepZoom || w.kind == LayoutKind::Zoomify) {
                        // Compares whole lists, so a second path for a Deep Zoom or Zoomify tile
                        // fails as well as a wrong one.
                        EXPECT_EQ(std::vector<std::string>{path}, paths);
                    } else if (!paths.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) {
                        // Only the picture's whole tile may be asked at full/full or full/max.
                        EXPECT_EQ(k, 0) << path;
                        EXPECT_TRUE(path.ends_with("/full/full/0/default.jpg") ||
                                    path.ends_with("/full/max/0/default.jpg"))
                            << path;
                    }
                }
        }
        // Each size listed is the picture a client asks for at full/SIZE.
        if (w.kind == LayoutKind::Iiif2 || w.kind == LayoutKind::Iiif3) {
            const Json info = parseJson(descriptor.text, "info.json");
            // Fatal because the loop below follows the pointer, which is null when the member is
            // missing.
            ASSERT_NE(info.member("sizes"), nullptr);
            for (const Json& size : info.member("sizes")->items) {
                const auto width = static_cast<std::int32_t>(size.member("width")->value);
                const auto height = static_cast<std::int32_t>(size.member("height")->value);
                // The two versions spell the same picture differently: a listed size of 300 x 150
                // is "full/300,/0/default.jpg" in 2.1 and "full/300,150/0/default.jpg" in 3.0.
                const std::string path = folder + "full/" + str(width) + "," +
                                         (w.kind == LayoutKind::Iiif3 ? str(height) : "") + "/0/default.jpg";
                ASSERT_TRUE(files.contains(path)) << path;
                // As 2.1 names no height, two listed sizes of one width would share a file. The
                // height compared here catches the one whose picture is not there.
                EXPECT_EQ(files[path], (std::pair{width, height})) << path;
            }
        }
    }
}

// Runs the chosen pyramids above, among them extents far beyond those that the sweep in the next
// test can afford to cover.
TEST(PyramidDescriptor, DescriptorsTheLayoutsWriteReadBackToTheirLevelsAndFiles)
{
    for (const Written& w : Written_pyramids)
        expectReadBackToItsLevelsAndFiles(w);
}

// Every small IIIF picture, and those a pixel or two past a multiple of the tile side,
// in tiles of a few sides: each tile is asked for at a file of its own.
TEST(PyramidDescriptor, EveryTileOfTheIiifLayoutsIsAskedForAtAFileOfItsOwn)
{
    // Each pair of extents is laid out and read back in full, so the cost grows with the square of
    // the number of extents and again with the tiles in each pyramid. That is why the extents are
    // thinned out below.
    for (const LayoutKind kind : {LayoutKind::Iiif2, LayoutKind::Iiif3})
        for (const std::int32_t side : {1, 2, 3, 7, 64, 100, 512}) {
            // Sides 1, 2 and 3 keep every extent up to the bound, as any remainder is below 3.
            // Side 7 goes up to 3 * 7 + 3 = 24 and leaves out 4, 5, 10, 11, 17 and 19: they are
            // neither 0 to 2 past a multiple of 7, nor one below it, nor a multiple of 7 / 3 + 1 =
            // 3.
            std::vector<std::int32_t> extents;
            // Three tiles and a little more give an extent with one, two, three and four columns.
            // The second bound cuts this short for side 512, where 3 * 512 + 3 would be 1539. In
            // the step below, side / 3 + 1 is at least 1, so the remainder is defined for side 1
            // too.
            for (std::int32_t e = 1; e <= 3 * side + 3 && e < 1200; ++e)
                if (e % side < 3 || e % side == side - 1 || e % (side / 3 + 1) == 0)
                    extents.push_back(e);
            // Takes all pairs and not only squares, because shared 2.1 addresses arise when one
            // extent is tiny or the edge tile narrow while the other extent differs between
            // levels. Side 7 gives 18 extents, hence 324 pictures per version.
            for (const std::int32_t width : extents)
                for (const std::int32_t height : extents)
                    expectReadBackToItsLevelsAndFiles({kind, width, height, side, 0});
        }
}

// The descriptors of a IIIF cut are JSON a strict reader takes, whatever the picture's
// name: well-formed UTF-8, quotes escaped, the name the manifest's label and,
// percent-encoded, the last segment of the service's id; a name that is no text
// (bytes that are not UTF-8, controls) is refused rather than written.
TEST(PyramidDescriptor, TheIiifDescriptorsAreJsonWhateverThePicturesName)
{
    // Names that must be accepted: quotes, braces, characters with a meaning in URLs, text beyond
    // ASCII, and one of 200 letters. Where an escape is followed by "b" the literal is split in
    // two, since b is a hexadecimal digit and would otherwise be read as part of the escape.
    const std::string names[] = {
        "pic",
        "a b",
        "say \"hi\"",
        "it's {`braced`} [1] <b>",
        "50% #1?&x=y",
        "caf\xc3\xa9 \xe5\x9c\xb0\xe5\x9b\xbe",
        "\xf0\x9f\x8c\x8d",
        "a\xe2\x80\xae"
        "b", // a right-to-left override
        "a\xc2\x85\xe2\x80\xa8"
        "b", // NEL and the line separator
        "<script><!--",
        std::string(200, 'x'),
    };
    // In turn a lone Latin-1 byte, two bytes that UTF-8 does not have, an overlong form, an
    // encoded surrogate, and the two ASCII controls escape and delete. NEL is a control as well,
    // but it is well-formed UTF-8 outside ASCII and belongs to the accepted names above.
    const std::string refused[] = {"caf\xe9", "\xff\xfe", "\xc0\xaf", "a\xed\xa0\x80", "a\x1b[2J", "a\x7f"};
    for (const std::string& name : refused)
        for (const LayoutKind kind : {LayoutKind::Iiif2, LayoutKind::Iiif3}) {
            SCOPED_TRACE(std::string(layoutName(kind)) + " " + name);
            // The refusal must come from the constructor, before a layout exists that could give
            // out a descriptor with such a name in it.
            EXPECT_THROW(Layout(kind, 300, 200, name, {256, 0, "https://example.com/iiif/"}), Error);
        }
    // The reverse of the id's encoding, written out here so that the check does not lean on the
    // encoder it tests. A '+' stays a '+'. A '%' without a hexadecimal digit after it makes
    // std::stoi throw, which fails the test.
    const auto percentDecoded = [](std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                out += text[i];
                continue;
            }
            // Yields one raw byte, not a character: "%C3%A9" gives the two bytes that together are
            // one letter in UTF-8, so the result can be compared with the name byte by byte.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            // Steps over the two digits; the loop's own increment steps over the '%'.
            i += 2;
        }
        return out;
    };
    for (const std::string& name : names)
        for (const LayoutKind kind : {LayoutKind::Iiif2, LayoutKind::Iiif3}) {
            SCOPED_TRACE(std::string(layoutName(kind)) + " " + name);
            const Layout layout(kind, 300, 200, name, {256, 0, "https://example.com/iiif/"});
            // Covers the manifest as well as info.json, because the picture's name goes into both,
            // in different forms.
            for (const TextFile& file : layout.textFiles()) {
                SCOPED_TRACE(file.path);
                EXPECT_TRUE(isWellFormedUtf8(file.text));
                // Outside the macro for the same reason as the descriptor in the first test: the
                // checks below still need it.
                Json json;
                ASSERT_NO_THROW(json = parseJson(file.text, file.path));
                if (file.path.ends_with("manifest.json")) {
                    const Json* label = json.member("label");
                    // The order of the conditions matters, as each pointer is tested before it is
                    // followed. A single entry is required so that index 0 below exists and is the
                    // whole label.
                    ASSERT_TRUE(label && label->member("none") && label->member("none")->items.size() == 1);
                    EXPECT_EQ(label->member("none")->items[0].text, name);
                    // The manifest has no service id to take apart, and the viewer does not open
                    // it as a pyramid.
                    continue;
                }
                // The member's name changed between the versions: "@id" in 2.1, "id" in 3.0.
                const Json* id = json.member(kind == LayoutKind::Iiif3 ? "id" : "@id");
                ASSERT_NE(id, nullptr);
                const std::string base = "https://example.com/iiif/";
                // Fatal because substr below throws std::out_of_range when the id is shorter than
                // the base.
                ASSERT_TRUE(id->text.starts_with(base)) << id->text;
                const std::string segment = id->text.substr(base.size());
                // Letters, digits, "-._~" and the '%' of an escape are all that may be left. A '/'
                // is not among them, so the name stays one segment of the path, and neither is '?'
                // or '#', which would end the path early.
                EXPECT_TRUE(std::all_of(segment.begin(), segment.end(), [](char c) {
                    // std::isalnum is defined only for values an unsigned char can hold (and EOF),
                    // while a plain char beyond ASCII may be negative.
                    return std::isalnum(static_cast<unsigned char>(c)) ||
                           std::string_view("-._~%").find(c) != std::string_view::npos;
                })) << segment;
                // Together with the check above this shows that the encoding loses nothing: a name
                // stripped of its awkward characters would pass the first check and fail this one.
                EXPECT_EQ(percentDecoded(segment), name);
                // And the viewer opens it from the service's own address.
                EXPECT_NO_THROW(parse(file.text, id->text + "/info.json"));
            }
        }
}

// --- vips dzsave's own output --------------------------------------------------------

bool vipsInstalled()
{
    // "command -v" is the shell's own lookup and exits with 0 when the program is found. Its
    // output is dropped so that it does not mix with the test's.
    return std::system("command -v vips >/dev/null 2>&1") == 0;
}

// Each address is a tile vips wrote, of the tile's size, but the finer of two tiles
// sharing a IIIF 2.1 URL (vips writes the coarser over it): that one is asked for at
// its "w,h", which vips does not write.
TEST(PyramidDescriptor, VipsDzsaveOutputsDescriptorsNameExactlyTheTilesVipsWrote)
{
    // Skipped and not failed, since the program is a tool of the machine and not part of the
    // build. GTEST_SKIP returns from the test, so nothing below runs without vips.
    if (!vipsInstalled())
        GTEST_SKIP() << "vips is not installed (libvips-tools)";
    const testing::TempDir dir;
    // With tiles of 100 these extents leave a last column one pixel wide: 601 - 600 = 1 at level
    // 0, and 301 - 300 = 1 at level 1. That brings out the shared 2.1 addresses handled below.
    const std::int32_t width = 601;
    const std::int32_t height = 257;
    tools::PngWriteOptions png;
    png.width = width;
    png.height = height;
    // Gives each sample a value from its position, cut to the low 8 bits: x = 100, y = 10, s = 1
    // makes 300 + 70 + 40 = 410, hence 154. The test compares names and sizes only, so the
    // picture's content may be changed freely.
    tools::writePng(dir / "in.png", png, [](std::uint32_t x, std::uint32_t y, int s) {
        return static_cast<std::uint16_t>((x * 3 + y * 7 + static_cast<std::uint32_t>(s) * 40) & 255);
    });
    struct Run {
        const char* layout;
        const char* options;
        const char* descriptor; // below the output folder
    };
    const Run runs[] = {
        {"dz", "", "pic.dzi"},
        {"dz", "--tile-size 100 --overlap 3", "pic.dzi"},
        {"zoomify", "--tile-size 64", "pic/ImageProperties.xml"},
        {"iiif", "--tile-size 100", "pic/info.json"},
        {"iiif3", "--tile-size 100", "pic/info.json"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(std::string(run.layout) + " " + run.options);
        // The digit is 1 when the run has options and 0 when it has none, so the two "dz" runs get
        // folders of their own. Another run of a layout already listed with options would need a
        // further distinction, or its tiles would be counted with the other's.
        const std::filesystem::path out = dir.path() / (std::string(run.layout) + str(run.options[0] != 0));
        std::filesystem::create_directories(out);
        const std::string command = "vips dzsave " + (dir / "in.png") + " " + (out / "pic").string() + " --layout " +
                                    run.layout + " " + run.options;
        // Fatal, because without the output there is no descriptor to read and the message would
        // point away from the command that failed.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        const std::filesystem::path descriptorPath = out / run.descriptor;
        // A descriptor read from disk gives addresses relative to its own folder, so the paths of
        // the files found must be made relative to the same one: the output folder for pic.dzi,
        // its "pic" folder for the others.
        const std::filesystem::path folder = descriptorPath.parent_path();
        const auto bytes = testing::fileBytes(descriptorPath.string());
        const PyramidDescriptor d = parsePyramidDescriptor(bytes, descriptorPath.string(), true);
        EXPECT_EQ(d.geometry.width(), width);
        EXPECT_EQ(d.geometry.height(), height);

        // Each JPEG vips wrote, with its size.
        std::map<std::string, std::pair<int, int>> tiles;
        JpegDecoder decoder;
        // Searches the whole output folder, not just the descriptor's, so a picture written
        // outside of it would turn up in the comparison too. Both extensions are needed as the
        // layouts differ in the one they use.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
            if (entry.is_regular_file() &&
                (entry.path().extension() == ".jpg" || entry.path().extension() == ".jpeg")) {
                JpegDecoder::Header header;
                // Reads the header only, which is enough for the size, so the tiles need not be
                // decoded.
                EXPECT_TRUE(decoder.readHeader(testing::fileBytes(entry.path().string()), header)) << entry.path();
                tiles[std::filesystem::relative(entry.path(), folder).string()] = {header.width, header.height};
            }
        std::set<std::string> addressed;
        const std::int32_t tileWidth = d.geometry.tileWidth(), tileHeight = d.geometry.tileHeight();
        for (std::int32_t k = 0; k < d.geometry.layerCount(); ++k) {
            // An absent level has an address for each tile, but the descriptor does not offer it,
            // so its tiles may not count as named.
            if (d.geometry.layerAbsent(k))
                continue;
            const LayoutLevel level = levelOf(d.geometry, k);
            for (std::int32_t row = 0; row < level.rows; ++row)
                for (std::int32_t column = 0; column < level.columns; ++column) {
                    const std::string address = d.tileAddress(k, column, row);
                    // The tile's extents without any overlap: a full side, or what is left of the
                    // level at its edge. Column 6 of 601 pixels in tiles of 100 is 601 - 600 = 1
                    // wide.
                    const std::pair<int, int> size{std::min(tileWidth, level.width - column * tileWidth),
                                                   std::min(tileHeight, level.height - row * tileHeight)};
                    const std::string sized = std::string("/")
                                                  .append(str(size.first))
                                                  .append(",")
                                                  .append(str(size.second) + "/0/default.jpg");
                    // At level 0, tile (6, 2) has the region 600,200,1,57 and is 1 x 57; at level
                    // 1, tile (3, 1) covers the same region in 1 x 29. In 2.1 both would be asked
                    // for at "600,200,1,57/1,". The comparison with std::string compares the text;
                    // two char pointers would compare addresses.
                    if (run.layout == std::string("iiif") && address.ends_with(sized)) {
                        // A tile sharing its 2.1 URL with a coarser one, whose picture vips
                        // wrote there, is asked for with its height, which vips does not write.
                        const std::string shared = address.substr(0, address.size() - sized.size())
                                                       .append("/")
                                                       .append(str(size.first) + ",/0/default.jpg");
                        ASSERT_TRUE(tiles.contains(shared)) << shared;
                        // The file at the shared address must be of another size than this tile.
                        // If it had this tile's size, the address with the height would have been
                        // given without need.
                        EXPECT_NE(tiles[shared], size) << shared;
                        EXPECT_FALSE(tiles.contains(address)) << address;
                        // Leaves the shared file out of addressed here; the coarser tile, whose
                        // own address it is, puts it there on its turn.
                        continue;
                    }
                    // Fatal so that the lookup below does not add a missing path to tiles, which
                    // would then be counted among the files that vips wrote.
                    ASSERT_TRUE(tiles.contains(address)) << address;
                    if (d.geometry.overlap() == 0) { // Deep Zoom's tiles hold their overlap beside
                        EXPECT_EQ(tiles[address], size) << address;
                    }
                    // The set ignores repeats; what counts below is which files were named by at
                    // least one tile.
                    addressed.insert(address);
                }
        }
        std::set<std::string> written;
        for (const auto& [path, size] : tiles)
            written.insert(path);
        std::vector<std::string> unnamed;
        // Needs both ranges sorted alike, which the two sets provide. What is left are pictures
        // that vips wrote and no address led to, the other half of "exactly": the loop above only
        // showed that every address has its file.
        std::set_difference(written.begin(), written.end(), addressed.begin(), addressed.end(),
                            std::back_inserter(unnamed));
        if (std::string(run.layout).starts_with("iiif")) {
            // vips leaves the one-tile level out of scaleFactors but writes its tile.
            ASSERT_EQ(unnamed.size(), 1u);
            EXPECT_TRUE(unnamed[0].starts_with("0,0," + str(width) + "," + str(height) + "/")) << unnamed[0];
            // The picture left over belongs to the coarsest level, 76 x 33 at a tile side of 100.
            // The geometry still counts that level, but its factor is missing from the descriptor,
            // so it must be marked absent and not be asked for.
            EXPECT_TRUE(d.geometry.layerAbsent(d.geometry.layerCount() - 1));
        } else {
            // Compared with an empty list and not through empty(), so that a failure prints the
            // names of the files.
            EXPECT_EQ(unnamed, std::vector<std::string>{});
        }
    }
}

// --- Hostile descriptors --------------------------------------------------------------

struct Refusal {
    // One text to refuse. The message is only a part of what must be found, so the wording around
    // it may change; it should still be particular enough that a refusal for another reason does
    // not match. The default location is https, on which the case of an id leading down to http
    // depends.
    std::string label;
    std::string text;
    std::string message; // a part of the refusal's text
    std::string location = "https://h/d/info.json";
};

// The extents are pasted in as raw JSON, so a case can give NaN, 1e400 or a quoted "600" as easily
// as a number. extra starts with its own comma, as in ", \"sizes\": [...]", and is left out when
// not given.
std::string iiifSized(const std::string& width, const std::string& height, const std::string& extra = "")
{
    return iiif2Info("https://h/d", Level0_v2,
                     "\"tiles\": [{\"scaleFactors\": [1, 2], \"width\": 256}], \"width\": " + width +
                         ", \"height\": " + height + extra);
}

// The values go between the quotes of the attributes as they are, so a case can place a character
// reference such as "&#27;" there for the XML reader to resolve. The height is fixed at 300.
std::string dzi(const std::string& tile, const std::string& overlap, const std::string& format,
                const std::string& width = "600")
{
    return "<Image TileSize=\"" + tile + "\" Overlap=\"" + overlap + "\" Format=\"" + format + "\"><Size Width=\"" +
           width + "\" Height=\"300\"/></Image>";
}

// Each text should be wrong in one way only, or in a way that is found first, because the first
// check to fail decides the message. The text of 1048577 blanks shows the order: its size is
// refused before anyone looks for a first character, which would give "starts with neither".
std::vector<Refusal> refusals()
{
    // Some of the expected numbers are worked out. NUMTILES for 600 x 300 in tiles of 256 is 3 * 2
    // + 2 * 1 + 1 = 9, so 8 disagrees. The level 0 size 500 x 351 of a 1001 x 703 picture would be
    // 501 x 352 rounded up. Character references are reported in decimal whatever their form in
    // the text, so "&#xFFFE;" is named as "&#65534;".
    return {
        {"more than 1 MiB", std::string(Largest_pyramid_descriptor + 1, ' '), "has more than 1048576 bytes"},
        {"empty", "", "starts with neither"},
        {"a pano.txt", "Width = 800\r\nHeight = 600\r\n", "starts with neither"},
        {"not UTF-8", "{\"@context\": \"\xC0\xAF\"}", "not UTF-8"},
        {"JSON after a byte order mark", "\xEF\xBB\xBF" + iiifSized("600", "300"), "byte order mark"},
        {"truncated JSON", iiifSized("600", "300").substr(0, 80), "not valid JSON"},
        {"trailing comma", "{\"Image\": {},}", "not valid JSON"},
        {"NaN", iiifSized("NaN", "300"), "not valid JSON"},
        {"huge number", iiifSized("1e400", "300"), "a number out of range"},
        {"width beyond 2^31", iiifSized("3000000000", "300"), "width is too large"},
        {"negative width", iiifSized("-5", "300"), "width must be 1 or more, not -5"},
        {"zero height", iiifSized("600", "0"), "height must be 1 or more, not 0"},
        {"fractional width", iiifSized("600.5", "300"), "width is not a whole number"},
        {"width as a string", iiifSized("\"600\"", "300"), "width is not a number"},
        {"missing height", iiif2Info("https://h/d", Level0_v2, "\"width\": 5"), "height is missing"},
        {"nested 100 deep", "{\"a\": " + std::string(100, '[') + std::string(100, ']') + "}", "nested deeper than 64"},
        {"a member twice", "{\"Image\": 1, \"Image\": 2}", "appears twice"},
        {"a lone surrogate", "{\"a\": \"\\ud800\"}", "surrogate"},
        {"a control character in a string", "{\"a\": \"\x01\"}", "control character"},
        {"JSON of another kind", "{\"type\": \"Manifest\"}", "neither @context"},
        {"IIIF Image API 1", "{\"@context\": \"http://iiif.io/api/image/1/context.json\"}", "Image API 1"},
        {"an unknown context", "{\"@context\": \"http://example.com/context.json\"}", "names no IIIF Image API"},
        {"no profile",
         "{\"@context\": \"http://iiif.io/api/image/3/context.json\", \"id\": \"https://h/d\", "
         "\"width\": 5, \"height\": 5}",
         "no compliance level"},
        {"an id that is not http", iiif2Info("ftp://h/d", Level0_v2, "\"width\": 5, \"height\": 5"),
         "is not an http:// or https:// URL"},
        {"an id without a host", iiif2Info("https:///d", Level0_v2, "\"width\": 5, \"height\": 5"), "names no host"},
        {"an id from https down to http", iiif2Info("http://h/d", Level0_v2, "\"width\": 5, \"height\": 5"),
         "leads from https down to http"},
        {"a tile too large",
         iiif2Info("https://h/d", Level0_v2,
                   "\"tiles\": [{\"scaleFactors\": [1], \"width\": 9000}], \"width\": 5, \"height\": 5"),
         "A tile width must be 1 to 8192, not 9000"},
        {"tiles of two sizes",
         iiif2Info("https://h/d", Level0_v2,
                   "\"tiles\": [{\"scaleFactors\": [1], \"width\": 256}, {\"scaleFactors\": [2], \"width\": 512}], "
                   "\"width\": 5, \"height\": 5"),
         "several sizes"},
        {"a scale factor not a power of two",
         iiif2Info("https://h/d", Level0_v2,
                   "\"tiles\": [{\"scaleFactors\": [1, 3], \"width\": 256}], \"width\": 600, \"height\": 300"),
         "The scale factor 3 is not a power of two"},
        {"a scale factor twice",
         iiif2Info("https://h/d", Level0_v2,
                   "\"tiles\": [{\"scaleFactors\": [1, 2, 2], \"width\": 256}], \"width\": 600, \"height\": 300"),
         "The scale factor 2 is listed twice"},
        {"a scale factor below one pixel",
         iiif2Info("https://h/d", Level0_v2,
                   "\"tiles\": [{\"scaleFactors\": [1, 2048], \"width\": 256}], \"width\": 600, \"height\": 300"),
         "below one pixel"},
        {"a size that is no level", iiifSized("600", "300", ", \"sizes\": [{\"width\": 299, \"height\": 150}]"),
         "The size 299 x 150 is no level"},
        {"level 0 without tiles, a size rounded down, which is not the file asked for",
         iiif2Info("https://h/d", Level0_v2,
                   "\"width\": 1001, \"height\": 703, \"sizes\": [{\"width\": 500, \"height\": 351}]"),
         "The size 500 x 351 is its level rounded down"},
        {"a size twice",
         iiifSized("600", "300", ", \"sizes\": [{\"width\": 300, \"height\": 150}, {\"width\": 300, \"height\": 150}]"),
         "The size 300 x 150 is listed twice"},
        {"level 0 with neither tiles nor sizes", iiif2Info("https://h/d", Level0_v2, "\"width\": 5, \"height\": 5"),
         "neither tiles nor sizes"},
        {"every level beyond maxWidth",
         iiif2Info("https://h/d", "[\"http://iiif.io/api/image/2/level1.json\", {\"maxWidth\": 10}]",
                   "\"tiles\": [{\"scaleFactors\": [1], \"width\": 256}], \"width\": 600, \"height\": 300"),
         "gives no level of tiles"},
        {"IIIF with too many tiles",
         iiif2Info("https://h/d", Level0_v2,
                   "\"tiles\": [{\"scaleFactors\": [1], \"width\": 1}], \"width\": 2147483647, \"height\": 2147483647"),
         "tiles a pyramid may hold"},
        {"Deep Zoom truncated", dzi("254", "1", "jpeg").substr(0, 30), "not well-formed XML"},
        {"Deep Zoom with a DOCTYPE", "<!DOCTYPE Image [<!ENTITY x \"y\">]>" + dzi("254", "1", "jpeg"),
         "document type declaration"},
        {"Deep Zoom with an unknown entity",
         "<Image TileSize=\"2&x;\" Overlap=\"1\" Format=\"jpeg\"><Size Width=\"6\" Height=\"3\"/></Image>",
         "unknown entity"},
        {"Deep Zoom with mismatched tags", "<Image TileSize=\"254\"><Size></Image></Size>", "end tag of another"},
        // XML 1.0 has no such characters, by reference or as they are.
        {"a reference to a control", dzi("254", "1", "&#27;[2J"), "XML does not allow, &#27;"},
        {"a reference to a control in hexadecimal", dzi("254", "1", "&#x8;"), "XML does not allow, &#8;"},
        {"a reference to U+FFFE", dzi("254", "1", "&#xFFFE;"), "XML does not allow, &#65534;"},
        {"a control as it is", dzi("254", "1", "\x1b[2J"), "a control character in an attribute value"},
        {"XML nested 100 deep",
         [] {
             // Every one of the 100 elements is closed again, so the text is well formed and the
             // depth is the only reason left to refuse it. A text that just opened elements could
             // be refused for its missing end tags instead.
             std::string s;
             for (int i = 0; i < 100; ++i)
                 s += "<a>";
             for (int i = 0; i < 100; ++i)
                 s += "</a>";
             return s;
         }(),
         "nested deeper than 64"},
        {"XML of another kind", "<html><body/></html>", "root element is <html>"},
        {"Deep Zoom without Size", "<Image TileSize=\"254\" Overlap=\"1\" Format=\"jpeg\"/>",
         "<Size> element is missing"},
        {"Deep Zoom TileSize 0", dzi("0", "0", "jpeg"), "TileSize must be 1 or more, not 0"},
        {"Deep Zoom TileSize 8193", dzi("8193", "0", "jpeg"), "TileSize must be 1 to 8192, not 8193"},
        {"Deep Zoom negative width", dzi("254", "1", "jpeg", "-600"), "Width is not a whole number"},
        {"Deep Zoom width of 20 digits", dzi("254", "1", "jpeg", "99999999999999999999"),
         "Width is not a whole number"},
        {"Deep Zoom Overlap 9", dzi("254", "9", "jpeg"), "Overlap must be 0 to 8, not 9"},
        {"Deep Zoom Overlap not below TileSize", dzi("4", "4", "jpeg"), "Overlap (4) must be less than TileSize (4)"},
        {"Deep Zoom of PNG tiles", dzi("254", "1", "png"), "PNG pictures, which the viewer cannot show"},
        {"Deep Zoom of another format", dzi("254", "1", "gif"), "Format 'gif' is not jpg or jpeg"},
        {"Deep Zoom with too many tiles",
         "<Image TileSize=\"1\" Overlap=\"0\" Format=\"jpg\"><Size Width=\"2147483647\" Height=\"2147483647\"/></Image>",
         "more than the 67108864"},
        {"Deep Zoom Url that is no URL",
         "<Image Url=\"file:///etc/\" TileSize=\"254\" Overlap=\"1\" Format=\"jpg\"><Size Width=\"6\" "
         "Height=\"3\"/></Image>",
         "Url is not an http:// or https:// URL"},
        {"Deep Zoom JSON with a negative size",
         "{\"Image\": {\"Format\": \"jpg\", \"Overlap\": 0, \"TileSize\": 256, \"Size\": {\"Width\": -1, "
         "\"Height\": 5}}}",
         "Width must be 1 or more, not -1"},
        {"Zoomify whose NUMTILES disagrees",
         "<IMAGE_PROPERTIES WIDTH=\"600\" HEIGHT=\"300\" NUMTILES=\"8\" TILESIZE=\"256\" />",
         "NUMTILES says 8 tiles where a picture of 600 x 300 in tiles of 256 has 9"},
        {"Zoomify without NUMTILES", "<IMAGE_PROPERTIES WIDTH=\"600\" HEIGHT=\"300\" TILESIZE=\"256\" />",
         "NUMTILES is missing"},
        {"Zoomify with an attribute twice",
         "<IMAGE_PROPERTIES WIDTH=\"600\" WIDTH=\"60\" HEIGHT=\"300\" NUMTILES=\"9\" TILESIZE=\"256\" />",
         "appears twice"},
    };
}

// Checks the reason as well as the refusal: a text turned away by the wrong check would otherwise
// pass while the check it was written for had stopped working.
TEST(PyramidDescriptor, HostileDescriptorsAreRefusedWithTheirReason)
{
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.label);
        try {
            parse(r.text, r.location);
            // Reached only when parse returned. It records a failure without leaving the loop or
            // throwing, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            // Only Error is caught. An exception of another type, such as one from the standard
            // library, leaves the loop and fails the test, so every refusal has to come out as an
            // Error.
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

// The prefix is added by reading() in the parser, around the call of the reader chosen from the
// table. Refusals made before a reader is chosen, such as for text that is not UTF-8, have no such
// prefix.
TEST(PyramidDescriptor, RefusalsNameTheKindRead)
{
    const auto message = [](const std::string& text) {
        try {
            parse(text, "https://h/d/x");
        } catch (const Error& e) {
            return std::string(e.what());
        }
        // Stands in for a message when nothing was thrown. It begins with none of the prefixes
        // below, so a text that is accepted by mistake fails its check.
        return std::string("accepted");
    };
    EXPECT_TRUE(message(dzi("0", "0", "jpeg")).starts_with("Deep Zoom descriptor: ")) << message(dzi("0", "0", "jpeg"));
    // The root's name alone chooses the reader, so an element without a single attribute is still
    // refused as Zoomify's and not as an unknown document.
    EXPECT_TRUE(message("<IMAGE_PROPERTIES/>").starts_with("Zoomify ImageProperties.xml: "));
    EXPECT_TRUE(message(iiifSized("0", "1")).starts_with("IIIF info.json: "));
}

} // namespace
} // namespace pano
