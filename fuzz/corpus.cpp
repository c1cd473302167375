// Generation of the starting corpora.
#include "corpus.h"

#include "bitmap.h"
#include "description.h"
#include "jpeg/tile_codec.h"
#include "jpeg_writer.h"
#include "layout.h"
#include "png_writer.h"
#include "tiff_writer.h"

#include <tiffio.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace pano::fuzzing {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The characters are copied one for one and no terminating zero is added. A literal passes through
// std::string on the way in, so it would end at its first NUL, while other control bytes arrive
// unchanged.
Bytes bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Puts one byte ahead of the data, for the targets whose inputs begin with a byte before the
// picture or page. The vector is taken by value, so growing it leaves the caller's copy alone; an
// empty one gives a single byte.
Bytes prefixed(std::uint8_t first, Bytes rest)
{
    rest.insert(rest.begin(), first);
    return rest;
}

// Encodes a synthetic picture in memory. The pixel format and the subsampling have to agree, as
// TJPF_GRAY with TJSAMP_GRAY does in the calls below, and flags pass on extras such as
// TJFLAG_PROGRESSIVE.
Bytes jpeg(int width, int height, int pixelFormat, int subsampling, int flags = 0)
{
    // Bytes per pixel: 3 for BGR and RGB, 1 for grey, 4 for CMYK. A 64 x 64 BGR picture thus fills
    // 64 * 64 * 3 = 12288 bytes, its rows packed without padding.
    const int size = tjPixelSize[pixelFormat];
    // The product is formed in int before the cast, so the sizes must keep it within int's range.
    // The largest here is 300 * 64 * 3 = 57600.
    Bytes pixels(static_cast<std::size_t>(width * height * size));
    // The wave runs over bytes, not pixels, with a period of about 609 bytes, so neighbouring
    // samples differ little. Its values lie between 28 and 228 and never wrap in the cast. The
    // result is the same on each run.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(128 + 100 * std::sin(static_cast<double>(i) / 97.0));
    return tools::jpegBytes(pixels, width, height, pixelFormat, subsampling, 80, flags);
}

// An RGB JPEG with restart markers, its colours sampled h x v: decoded in bands where
// they fall at the start of rows of blocks.
Bytes restartJpeg(int width, int height, int h, int v, unsigned interval, bool inRows)
{
    Bytes pixels(static_cast<std::size_t>(width * height * 3));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(128 + 100 * std::sin(static_cast<double>(i) / 97.0));
    // With 1 x 1 sampling a picture 64 wide has 8 blocks to a row, so a marker every 3 blocks
    // falls at 3, 6, 9 and so on and meets the start of a row only at 24, 48 and later multiples.
    // An interval counted in rows meets each row's start.
    return tools::jpegBytesWithRestarts(pixels, width, height, 3, h, v, interval, inRows, 80);
}

// The writer works on a path, so the picture goes through a temporary file and is read back. The
// optional spoil step then edits the finished bytes in memory; being a plain function pointer, it
// accepts only lambdas that capture nothing.
Bytes tiff(tools::TiffWriteOptions options, void (*spoil)(Bytes&) = nullptr)
{
    // mkstemp overwrites the six X's in place, so this must be a writable array and not a pointer
    // to a literal.
    char pattern[] = "/tmp/fuzz-corpus-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0)
        throw std::runtime_error("cannot make a temporary file");
    // Only the name is needed from here on. The file stays in place, which keeps the name taken
    // until writeTiff opens it by path.
    close(fd);
    tools::writeTiff(pattern, options, [](std::uint32_t x, std::uint32_t y, std::uint16_t s) {
        // The sum wraps modulo 256: at x = 10, y = 20, s = 2 it is 30 + 100 + 140 = 270, stored as
        // 14. The step of 70 keeps the samples of one pixel apart, so swapped channels would show.
        return static_cast<std::uint8_t>(x * 3 + y * 5 + s * 70);
    });
    std::ifstream in(pattern, std::ios::binary);
    // Stream buffer iterators hand over raw bytes without skipping whitespace, which formatted
    // reading would drop. The empty braces are the end-of-stream iterator.
    Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    // All the bytes are in memory by now, so the file can go although the stream is still open; on
    // POSIX systems that removes just the name.
    std::filesystem::remove(pattern);
    if (spoil)
        spoil(bytes);
    return bytes;
}

// The size stays at 37 x 21 for all colour types. Neither side is a multiple of 8, so interlaced
// passes end in partial 8 x 8 cells, and a 4-bit palette row takes 148 bits, which leaves half of
// its 19th byte as padding.
Bytes png(tools::PngColour colour, int bitDepth, bool interlaced)
{
    tools::PngWriteOptions options;
    options.width = 37;
    options.height = 21;
    options.colour = colour;
    options.bitDepth = bitDepth;
    options.interlaced = interlaced;
    // Adds 256 entries of three bytes, whatever the colour type. Values wrap modulo 256: entry 0
    // is 0, 5, 10 and entry 1 is 15, 20, 25.
    for (int i = 0; i < 3 * 256; ++i)
        options.palette.push_back(static_cast<std::uint8_t>(i * 5));
    return tools::pngBytes(options, [bitDepth](std::uint32_t x, std::uint32_t y, int s) {
        // The modulo keeps a sample within its bit depth. At x = 10, y = 5, s = 1 the sum is 70 +
        // 15 + 50 = 135, which stays 135 at 8 bits and becomes 7 at 4 bits.
        return static_cast<std::uint16_t>((x * 7 + y * 3 + static_cast<std::uint32_t>(s) * 50) % (1u << bitDepth));
    });
}

// Sets only the size; everything else keeps the writer's defaults, which the "rgb strips" entry
// uses as they are.
tools::TiffWriteOptions picture(std::uint32_t width, std::uint32_t height)
{
    tools::TiffWriteOptions options;
    options.width = width;
    options.height = height;
    return options;
}

// Lets a corpus entry state its differences from the defaults inside one expression. The change
// runs after the size is set, so it may override that too.
template <class Change>
tools::TiffWriteOptions picture(std::uint32_t width, std::uint32_t height, Change change)
{
    tools::TiffWriteOptions options = picture(width, height);
    change(options);
    return options;
}

} // namespace

// Returns named inputs for one fuzz target, each with a flag that is true for input meant to be
// accepted and false for input meant to be refused. Only the matching branch runs, so temporary
// TIFF files are written for "tiff_source" alone. Names must match exactly.
std::vector<CorpusInput> startingCorpus(const std::string& target)
{
    // Several entries differ in one respect, so that one rule decides: "lf only" has the fields of
    // a plain description but lacks the carriage returns. In the last entry a hex escape takes in
    // every hex digit after it, so a letter from a to f placed straight behind \x1b or \x07 would
    // change the byte.
    if (target == "description")
        return {
            {"planar", bytesOf(descriptionText(800, 600, 8, 0, 0)), true},
            {"cylindrical", bytesOf(descriptionText(20000, 2400, 8, 1, 1200)), true},
            {"spherical", bytesOf(descriptionText(4096, 2048, 6, 2, 0)), true},
            {"hexadecimal", bytesOf("Width = $400\r\nHeight = 0x100\r\nSize = x8\r\nProjection = Planar\r\n"), true},
            {"three lines", bytesOf("Width = 1\r\nHeight = 1\r\nSize = 1\r\n"), true},
            {"lf only", bytesOf("Width = 800\nHeight = 600\nSize = 8\nProjection = Planar\n"), false},
            {"bad number", bytesOf("Width = 80 0\r\nHeight = 600\r\n"), false},
            {"size 13", bytesOf(descriptionText(800, 600, 13, 0, 0)), false},
            {"too many tiles", bytesOf(descriptionText(2147483647, 2147483647, 1, 0, 0)), false},
            {"empty", {}, false},
            {"a control sequence in the width", bytesOf("Width = 8\x1b]0;T\x07\x1b[2J\r\n"), false},
        };
    if (target == "tile_decoder")
        return {
            {"colour", prefixed(0, jpeg(64, 64, TJPF_BGR, TJSAMP_420)), true},
            {"edge tile", prefixed(2, jpeg(100, 37, TJPF_BGR, TJSAMP_422)), true},
            {"grey", prefixed(1, jpeg(128, 128, TJPF_GRAY, TJSAMP_GRAY)), true},
            {"larger, cropped", prefixed(0, jpeg(100, 90, TJPF_BGR, TJSAMP_444)), true},
            {"far larger", prefixed(0, jpeg(300, 64, TJPF_BGR, TJSAMP_444)), false},
            {"cmyk", prefixed(0, jpeg(64, 64, TJPF_CMYK, TJSAMP_444)), false},
            {"truncated",
             [] {
                 // The leading byte goes on before the cut, so the shortened input still starts
                 // with it and the JPEG signature, and the loss falls on the picture's end, its
                 // end marker included.
                 Bytes bytes = prefixed(0, jpeg(64, 64, TJPF_BGR, TJSAMP_420));
                 bytes.resize(bytes.size() / 2);
                 return bytes;
             }(),
             false},
            {"html", prefixed(0, bytesOf("<html><body>Not found</body></html>")), false},
        };
    // Tile sides in a TIFF must be multiples of 16. At 16 the 50 x 40 picture needs 4 x 3 tiles,
    // and those in the last column hold only 2 columns of picture, those in the last row only 8
    // rows.
    if (target == "tiff_source")
        return {
            {"rgb strips", tiff(picture(40, 30)), true},
            {"rgba", tiff(picture(20, 20, [](auto& o) { o.samplesPerPixel = 4; })), true},
            {"tiled", tiff(picture(50, 40, [](auto& o) { o.tileWidth = o.tileHeight = 16; })), true},
            {"lzw", tiff(picture(33, 17, [](auto& o) { o.compression = tools::TiffCompression::Lzw; })), true},
            {"deflate predictor",
             tiff(picture(33, 17,
                          [](auto& o) {
                              o.compression = tools::TiffCompression::Deflate;
                              // The predictor stores each sample as its difference from the one to
                              // the left, so a reader has to sum along the row after inflating.
                              o.horizontalPredictor = true;
                          })),
             true},
            {"jpeg ycbcr",
             tiff(picture(32, 32,
                          [](auto& o) {
                              o.photometric = tools::TiffPhotometric::YCbCr;
                              o.compression = tools::TiffCompression::Jpeg;
                          })),
             true},
            {"bigtiff", tiff(picture(10, 10, [](auto& o) { o.bigTiff = true; })), true},
            {"16 bits", tiff(picture(10, 10, [](auto& o) { o.bitsPerSample = 16; })), true},
            {"grey and alpha, 16 bits",
             tiff(picture(12, 9,
                          [](auto& o) {
                              o.samplesPerPixel = 2;
                              o.bitsPerSample = 16;
                              // TIFF has no photometric value for grey with alpha: the picture is
                              // declared grey and the second sample counts as an extra one. At 16
                              // bits a pixel takes 4 bytes.
                              o.photometric = tools::TiffPhotometric::MinIsBlack;
                          })),
             true},
            {"separate planes, tiled",
             tiff(picture(40, 20,
                          [](auto& o) {
                              // Each sample has its own set of tiles: 40 x 20 in tiles of 16 makes
                              // 3 x 2 = 6 for each plane, and a pixel has to be gathered from all
                              // the planes.
                              o.planar = tools::TiffPlanar::Separate;
                              o.tileWidth = o.tileHeight = 16;
                          })),
             true},
            {"1 bit",
             tiff(picture(10, 10,
                          [](auto& o) {
                              o.samplesPerPixel = 1;
                              // Ten pixels of one bit fill 2 bytes a row, the last 6 bits being
                              // padding.
                              o.bitsPerSample = 1;
                              o.photometric = tools::TiffPhotometric::MinIsBlack;
                          })),
             false},
            {"cmyk",
             tiff(picture(10, 10,
                          [](auto& o) {
                              o.samplesPerPixel = 4;
                              // The "rgba" entry has four samples as well, so the photometric tag
                              // is what marks these as inks and not as colour with alpha.
                              o.photometric = tools::TiffPhotometric::Separated;
                          })),
             false},
            {"separate planes", tiff(picture(10, 10, [](auto& o) { o.planar = tools::TiffPlanar::Separate; })), true},
            {"grey without the tags that have a default",
             tiff(picture(10, 10,
                          [](auto& o) {
                              o.samplesPerPixel = 1;
                              o.photometric = tools::TiffPhotometric::MinIsBlack;
                              // TIFF gives these tags defaults: one sample, contiguous planes and
                              // a single strip for the whole picture. The entry has to be grey,
                              // since the default of one sample would be wrong for RGB.
                              o.omittedTags = {TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PLANARCONFIG, TIFFTAG_ROWSPERSTRIP};
                          })),
             true},
            {"cut short",
             tiff(picture(64, 64, [](auto& o) { o.compression = tools::TiffCompression::PackBits; }),
                  [](Bytes& bytes) { bytes.resize(bytes.size() / 3); }),
             false},
            {"not a tiff", bytesOf("GIF89a"), false},
        };
    // These inputs are bare JPEG files with no leading byte, unlike those for the tile targets.
    if (target == "jpeg_source")
        return {
            {"colour", jpeg(64, 48, TJPF_RGB, TJSAMP_420), true},
            {"grey", jpeg(40, 30, TJPF_GRAY, TJSAMP_GRAY), true},
            {"progressive", jpeg(70, 50, TJPF_RGB, TJSAMP_422, TJFLAG_PROGRESSIVE), true},
            {"restart markers, a row of blocks each", restartJpeg(64, 200, 2, 2, 1, true), true},
            {"restart markers, three blocks each", restartJpeg(64, 200, 1, 1, 3, false), true},
            {"cmyk", jpeg(16, 16, TJPF_CMYK, TJSAMP_444), false},
            {"truncated",
             [] {
                 Bytes bytes = jpeg(64, 64, TJPF_RGB, TJSAMP_420);
                 bytes.resize(bytes.size() / 2);
                 return bytes;
             }(),
             false},
            {"signature only", Bytes{0xFF, 0xD8, 0xFF}, false},
        };
    if (target == "png_source")
        return {
            {"rgb", png(tools::PngColour::Rgb, 8, false), true},
            {"grey and alpha, 16 bits", png(tools::PngColour::GreyAlpha, 16, false), true},
            {"palette", png(tools::PngColour::Palette, 8, false), true},
            {"interlaced rgba", png(tools::PngColour::Rgba, 8, true), true},
            {"interlaced grey and alpha, 16 bits", png(tools::PngColour::GreyAlpha, 16, true), true},
            {"4-bit palette", png(tools::PngColour::Palette, 4, false), false},
            {"truncated",
             [] {
                 Bytes bytes = png(tools::PngColour::Rgb, 8, false);
                 // Multiplying before dividing loses less to rounding: 101 bytes keep 67, not 66.
                 // The PNG signature survives and the closing IEND chunk does not.
                 bytes.resize(bytes.size() * 2 / 3);
                 return bytes;
             }(),
             false},
        };
    // "planar tile" and "404 with a picture" carry the same JPEG and differ only in the leading
    // byte, so that byte alone turns an accepted tile into a refused one.
    if (target == "tile_completion")
        return {
            {"planar tile", prefixed(0x00, jpeg(64, 64, TJPF_BGR, TJSAMP_420)), true},
            {"spherical tile, refined", prefixed(0x03, jpeg(64, 64, TJPF_BGR, TJSAMP_420)), true},
            {"grey tile", prefixed(0x01, jpeg(64, 64, TJPF_GRAY, TJSAMP_GRAY)), true},
            {"404 with a picture", prefixed(0x80, jpeg(64, 64, TJPF_BGR, TJSAMP_420)), false},
            {"html page", prefixed(0x00, bytesOf("<html>placeholder</html>")), false},
        };
    if (target == "retry_after")
        return {
            {"seconds", bytesOf("120"), true},
            {"date", bytesOf("Sun, 06 Nov 1994 08:50:07 GMT"), true},
            {"obsolete date", bytesOf("Sunday, 06-Nov-94 08:49:37 GMT"), false},
            {"negative", bytesOf("-1"), false},
        };
    if (target == "pyramid_descriptor") {
        // Builds a descriptor with the program's own Layout, so these inputs follow whatever it
        // writes.
        const auto written = [](LayoutKind kind, std::int32_t width, std::int32_t height, std::int32_t side) {
            LayoutSettings settings = defaultLayoutSettings(kind);
            // Only the tile side departs from the kind's defaults, so it must be set after they
            // are loaded.
            settings.tileSide = side;
            // Relies on the descriptor being the first text file of the layout and on there being
            // at least one. The temporaries last until the end of the expression, by which time
            // bytesOf has copied the text.
            return bytesOf(Layout(kind, width, height, "pic", settings).textFiles().front().text);
        };
        return {
            {"deep zoom", written(LayoutKind::DeepZoom, 600, 300, 254), true},
            {"deep zoom json",
             bytesOf("{\"Image\": {\"xmlns\": \"http://schemas.microsoft.com/deepzoom/2008\", \"Format\": \"jpg\", "
                     "\"Overlap\": \"1\", \"TileSize\": \"256\", \"Size\": {\"Width\": \"1000\", \"Height\": "
                     "\"500\"}}}"),
             true},
            {"zoomify", written(LayoutKind::Zoomify, 300, 301, 16), true},
            {"iiif 2", written(LayoutKind::Iiif2, 601, 257, 100), true},
            {"iiif 3", written(LayoutKind::Iiif3, 70000, 300, 8192), true},
            {"iiif level 1 server",
             bytesOf("{\"@context\": \"http://iiif.io/api/image/2/context.json\", \"@id\": "
                     "\"https://h/iipsrv.fcgi?IIIF=p.tif\", \"profile\": [\"http://iiif.io/api/image/2/level1.json\", "
                     "{\"maxWidth\": 2000}], \"tiles\": [{\"width\": 256, \"scaleFactors\": [1, 2, 4, 8]}], "
                     "\"width\": 1000, \"height\": 800, \"sizes\": [{\"width\": 125, \"height\": 100}]}"),
             true},
            {"iiif sizes only",
             bytesOf("{\"@context\": \"http://iiif.io/api/image/3/context.json\", \"id\": \"https://h/s\", "
                     "\"profile\": \"level0\", \"width\": 1000, \"height\": 800, \"sizes\": [{\"width\": 500, "
                     "\"height\": 400}]}"),
             true},
            {"deep zoom of png tiles",
             bytesOf("<Image TileSize=\"254\" Overlap=\"1\" Format=\"png\"><Size Width=\"6\" Height=\"3\"/></Image>"),
             false},
            {"zoomify miscounted",
             bytesOf("<IMAGE_PROPERTIES WIDTH=\"600\" HEIGHT=\"300\" NUMTILES=\"8\" TILESIZE=\"256\" />"), false},
            {"nested", bytesOf("{\"a\": " + std::string(80, '[') + std::string(80, ']') + "}"), false},
            {"pano.txt", bytesOf(descriptionText(800, 600, 8, 0, 0)), false},
            // Read from disk, its tiles are still those beside it.
            {"deep zoom with a url",
             bytesOf("<Image Url=\"http://tracker.test/t/\" TileSize=\"254\" Overlap=\"1\" Format=\"jpg\"><Size "
                     "Width=\"600\" Height=\"300\"/></Image>"),
             true},
            {"a control by reference", bytesOf("<Image Format=\"&#27;[2J\"/>"), false},
            {"a control in an id",
             bytesOf("{\"@context\": \"http://iiif.io/api/image/3/context.json\", \"id\": \"\\u001b]0;T\\u0007\", "
                     "\"profile\": \"level0\", \"width\": 10, \"height\": 10}"),
             false},
        };
    }
    if (target == "annotations") {
        // The items are pasted in as JSON text: an empty string gives an empty array, and several
        // would need commas between them.
        const auto page = [](const std::string& items) {
            return bytesOf(R"({"@context": "http://www.w3.org/ns/anno.jsonld", "type": "AnnotationPage", "items": [)" +
                           items + "]}");
        };
        // Nothing is escaped here. The body must be a complete JSON value, motivation and xywh
        // must be fit to stand inside quotes, and more must begin with a comma, since it lands
        // after the target as further members of the annotation.
        const auto item = [](const std::string& motivation, const std::string& body, const std::string& xywh,
                             const std::string& more = "") {
            return R"({"id": "#1", "type": "Annotation", "motivation": ")" + motivation + R"(", "body": )" + body +
                   R"(, "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "conformsTo": )"
                   R"("http://www.w3.org/TR/media-frags/", "value": ")" +
                   xywh + R"("}, "pano:direction": {"yaw": 0, "pitch": 0}})" + more + "}";
        };
        const std::string note = R"({"type": "TextualBody", "value": "A <b>note</b>\n\u00e9", "format": "text/plain"})";
        // The coordinates imply a panorama at least 4000 wide but under 4010: a point at 3999 is
        // accepted, while an area from 3990 with width 20 ends at 4010 and is refused.
        return {
            {"point note", page(item("commenting", note, "xywh=10,20,0,0")), true},
            {"area note", page(item("commenting", note, "xywh=pixel:100,200,300,400", R"(, "creator": {"name": "x"})")),
             true},
            {"web link", page(item("linking", R"({"id": "https://example.org/a.html"})", "xywh=0,0,0,0")), true},
            {"tour link",
             page(item("linking", R"({"id": "../next/pano.txt", "label": "next"})", "xywh=3999,1999,0,0",
                       R"(, "pano:view": {"centre": [512, 256.5], "scale": 0.5})")),
             true},
            {"relative web link", page(item("linking", R"({"id": "notes.html"})", "xywh=5,5,1,1")), true},
            {"empty page", page(""), true},
            {"outside the panorama", page(item("commenting", note, "xywh=3990,0,20,10")), false},
            {"javascript link", page(item("linking", R"({"id": "javascript:void 0"})", "xywh=0,0,0,0")), false},
            {"percent selector", page(item("commenting", note, "xywh=percent:1,2,3,4")), false},
            {"nested", bytesOf("{\"a\": " + std::string(80, '[') + std::string(80, ']') + "}"), false},
            {"manifest", bytesOf(R"({"type": "Manifest", "items": []})"), false},
            {"a control sequence in a selector", page(item("commenting", note, "xywh=\\u001b[2J")), false},
        };
    }
    // Reached when no branch matched, so a new target needs its own branch above; a misspelt name
    // fails here and does not yield an empty corpus.
    throw std::invalid_argument("no such fuzz target: " + target);
}

} // namespace pano::fuzzing
