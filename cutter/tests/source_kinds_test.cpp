// The source kinds beyond 8-bit RGB TIFF: each one cut and compared, tile for tile,
// with the pyramid of the same picture written by the test as an 8-bit RGB TIFF; the
// refusals with their messages; truncated JPEG and PNG; and large JPEG and PNG
// sources read within a band of memory.
#include "cut_it.h"
#include "errors.h"
#include "jpeg_writer.h"
#include "picture_source.h"
#include "png_writer.h"
#include "test_support.h"
#include "tiff_writer.h"

#include <malloc.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>

namespace pano {
namespace {

using testing::assertionPattern;
using testing::fileBytes;
using testing::RecordingProgress;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// The kinds listed by kinds() share this size, so a single file count in the first test holds for
// them all; changing either number means working that count out again. Neither side is a multiple
// of 8, 16, 32 or 64, so strips, JPEG blocks and tiles are all left with a partial last one.
constexpr std::uint32_t Width = 150; // three columns of 64-pixel tiles, the last 22 wide
constexpr std::uint32_t Height = 90; // two rows, the last 26 high

// A smooth 16-bit value per pixel and sample, spanning the whole range, with low bits
// that matter to the rounding.
std::uint16_t smooth16(std::uint32_t x, std::uint32_t y, int sample)
{
    // The sine and cosine product lies within -1 and 1, so v stays between 0.01 and 0.99 and the
    // result between 655 and 64879: the cast below can never overflow. The sample number shifts
    // both waves, so swapped channels would show.
    const double v = 0.5 + 0.49 * std::sin(x / 19.0 + sample) * std::cos(y / 27.0 - sample * 0.7);
    return static_cast<std::uint16_t>(v * 65535.0);
}

std::uint8_t smooth8(std::uint32_t x, std::uint32_t y, int sample)
{
    // This keeps the high byte and does not round: 1000 gives 3 here but 4 through To_8bit. An
    // expected picture for 16-bit samples must therefore start from smooth16, unless the 16-bit
    // samples were themselves made from these 8-bit values.
    return static_cast<std::uint8_t>(smooth16(x, y, sample) >> 8);
}

// Writes a contiguous TIFF with libtiff itself, for what the shared writer does not
// make: arbitrary 16-bit values, palettes, other sample formats and interpretations.
struct RawTiff {
    // The tests fill this struct by position, and the first four members have the same type, so
    // reordering them would still compile and silently describe another layout.
    std::uint16_t bits = 8;
    std::uint16_t samples = 3;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    // Empty for pictures without a palette; otherwise three runs of equal length, one entry per
    // possible index in each, so 3 * 256 for 8-bit indices.
    std::vector<std::uint16_t> colorMap; // red, then green, then blue entries
    // Asked once for each sample, alpha included. Only the low bits that fit the depth are
    // written, and at 32 bits the value goes out as a bare bit pattern, even when the file calls
    // it floating point. It must be set, since calling an empty function throws.
    std::function<std::uint32_t(std::uint32_t x, std::uint32_t y, int sample)> value;
};

// The ASSERT macros need a void function and leave only this one when they fail: the calling test
// records the failure and carries on.
void writeRawTiff(const std::string& path, const RawTiff& layout)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, Width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, Height);
    // The depth has to be set before the colour map, because libtiff takes 1 << bits entries from
    // each of the three map pointers.
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Strips of 8 rows leave a last one of 2 rows, as 90 = 11 * 8 + 2.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    // An even sample count means one sample beyond grey or RGB, which is declared as alpha not
    // multiplied into the colours. The sample count set above must come first, since libtiff
    // checks the number of extra samples against it.
    if (layout.samples == 2 || layout.samples == 4) {
        const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    if (!layout.colorMap.empty()) {
        const std::size_t n = layout.colorMap.size() / 3;
        TIFFSetField(tiff, TIFFTAG_COLORMAP, layout.colorMap.data(), layout.colorMap.data() + n,
                     layout.colorMap.data() + 2 * n);
    }
    // A row is counted in bits and rounded up to whole bytes: 150 one-bit samples take 19 bytes,
    // with the last 2 bits as padding.
    const std::size_t rowBits = std::size_t{Width} * layout.samples * layout.bits;
    Bytes row((rowBits + 7) / 8);
    for (std::uint32_t y = 0; y < Height; ++y) {
        // Depths below 8 bits are ORed into the row, so bits left from the row before would
        // corrupt this one.
        std::fill(row.begin(), row.end(), 0);
        for (std::uint32_t x = 0; x < Width; ++x)
            for (int s = 0; s < layout.samples; ++s) {
                const std::uint32_t v = layout.value(x, y, s);
                const std::size_t i = std::size_t{x} * layout.samples + static_cast<std::size_t>(s);
                // Depths below 8 bits are packed from the high bit down. With 4 bits, sample 3
                // starts at bit 12: it goes into byte 1, shifted left by 8 - 4 - 4 = 0, which is
                // the low half.
                if (layout.bits == 8)
                    row[i] = static_cast<std::uint8_t>(v);
                else if (layout.bits == 16) {
                    const auto v16 = static_cast<std::uint16_t>(v); // the machine's order, as libtiff takes it
                    std::memcpy(&row[2 * i], &v16, 2);
                } else if (layout.bits == 32)
                    std::memcpy(&row[4 * i], &v, 4);
                else
                    row[i * layout.bits / 8] |= static_cast<std::uint8_t>((v & ((1u << layout.bits) - 1))
                                                                          << (8 - layout.bits - i * layout.bits % 8));
            }
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    }
    TIFFClose(tiff);
}

// The RGB picture the test expects a source to show.
using Rgb = std::function<std::array<std::uint8_t, 3>(std::uint32_t x, std::uint32_t y)>;

// The colour function gives all three samples at once and is called again for each sample, so it
// must return the same triple every time for a given pixel.
void writeRgbTiff(const std::string& path, const Rgb& rgb, std::uint32_t width = Width, std::uint32_t height = Height)
{
    tools::TiffWriteOptions options;
    options.width = width;
    options.height = height;
    tools::writeTiff(path, options, [&](std::uint32_t x, std::uint32_t y, std::uint16_t s) { return rgb(x, y)[s]; });
}

Bytes jpegBytes(const Bytes& pixels, int width, int height, int pixelFormat, int subsampling, int flags)
{
    return tools::jpegBytes(pixels, width, height, pixelFormat, subsampling, 90, flags);
}

// The pitch of 0 tells the codec that rows follow each other without padding, which is how
// jpegKind indexes the result. Asking for TJPF_RGB turns a grey JPEG into three equal samples, so
// grey and colour sources share one path.
Bytes decodedRgb(const Bytes& jpeg, int width, int height)
{
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    tjhandle handle = tjInitDecompress();
    EXPECT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0), 0);
    tjDestroy(handle);
    return rgb;
}

// An existing file is replaced, which the truncation test relies on. The stream is a temporary,
// closed at the end of the statement, so the bytes are written out before a caller opens the file.
void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every file of the pyramid under root, by its path below root.
std::map<std::string, Bytes> pyramidFiles(const std::filesystem::path& root)
{
    // Keys are relative to root, so the maps of two pyramids in different folders can be compared
    // directly: equal maps mean the same file names with the same bytes. A root that does not
    // exist throws instead of giving an empty map.
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] = fileBytes(entry.path().string());
    return files;
}

// Cuts with the same settings whatever the source, which is what makes two pyramids comparable
// byte for byte. The options are a copy whose root is overwritten here, and errors from the cut
// pass through to the test.
CutResult cutInto(const std::string& source, const std::string& root, CutOptions options = {})
{
    RecordingProgress progress;
    options.root = root + "/";
    return cutPyramid(CutSettings{source, 6, 85, Planar, 0}, progress, options);
}

// A source paired with an independent prediction of its look: make writes the file to a path,
// shows gives the colour expected at each pixel. The two must describe the same picture, as the
// tests compare the pyramids cut from each.
struct Kind {
    const char* what;
    const char* file;
    std::function<void(const std::string& path)> make;
    Rgb shows; // what a viewer of the source shows
};

std::array<std::uint8_t, 3> grey(std::uint8_t v)
{
    return {v, v, v};
}

// Three bytes per index, red, green, blue. Index 100 gives 300 % 256 = 44, 440 % 256 = 184 and 580
// % 256 = 68. As 3 is odd, the red byte alone differs for all 256 indices, so a wrong index cannot
// pass as the right colour.
std::vector<std::uint8_t> paletteColours()
{
    std::vector<std::uint8_t> colours;
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            colours.push_back(static_cast<std::uint8_t>((i * (c + 3) + 40 * c) % 256));
    return colours;
}

std::uint8_t paletteIndex(std::uint32_t x, std::uint32_t y)
{
    return smooth8(x, y, 0);
}

// The JPEG sources are shown as the codec decodes the whole picture at once.
Kind jpegKind(const char* what, int pixelFormat, int subsampling, int flags)
{
    // Both buffers are filled once, here, and shared by every copy of the returned functions, so
    // copying a Kind does not copy the pictures. JPEG is lossy, so the expected colours come from
    // decoding the encoded bytes and not from smooth8.
    auto jpeg = std::make_shared<Bytes>();
    auto rgb = std::make_shared<Bytes>();
    // One sample per pixel for TJPF_GRAY and three for TJPF_RGB, so the pixels lie packed without
    // padding.
    const int channels = tjPixelSize[pixelFormat];
    Bytes pixels(std::size_t{Width} * Height * static_cast<std::size_t>(channels));
    for (std::uint32_t y = 0; y < Height; ++y)
        for (std::uint32_t x = 0; x < Width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[(std::size_t{y} * Width + x) * static_cast<std::size_t>(channels) +
                       static_cast<std::size_t>(c)] = smooth8(x, y, c);
    *jpeg = jpegBytes(pixels, Width, Height, pixelFormat, subsampling, flags);
    *rgb = decodedRgb(*jpeg, Width, Height);
    // The file is the buffer written out unchanged, so it holds exactly the bytes the expected
    // colours were decoded from. A band-by-band reader must reproduce the whole-picture decode
    // exactly, including where chroma is interpolated across the edge of a band.
    return {what, "source.jpg", [jpeg](const std::string& path) { writeBytes(path, *jpeg); },
            [rgb](std::uint32_t x, std::uint32_t y) {
                const std::uint8_t* p = rgb->data() + (std::size_t{y} * Width + x) * 3;
                return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
            }};
}

Kind pngKind(const char* what, tools::PngColour colour, int bitDepth, bool interlaced)
{
    const int colourSamples = colour == tools::PngColour::Grey || colour == tools::PngColour::GreyAlpha ? 1 : 3;
    // Samples numbered past the colours are alpha and vary over the picture like the others. The
    // expected colours below ignore them, so a reader that blended with alpha instead of dropping
    // it would fail.
    auto value = [bitDepth, colour](std::uint32_t x, std::uint32_t y, int s) -> std::uint16_t {
        if (colour == tools::PngColour::Palette)
            return paletteIndex(x, y);
        return bitDepth == 16 ? smooth16(x, y, s) : smooth8(x, y, s);
    };
    tools::PngWriteOptions options;
    options.width = Width;
    options.height = Height;
    options.colour = colour;
    options.bitDepth = bitDepth;
    options.interlaced = interlaced;
    // Set whatever the colour type, though the expected colours look it up only for a palette
    // picture.
    options.palette = paletteColours();
    return {what, "source.png", [options, value](const std::string& path) { tools::writePng(path, options, value); },
            [=](std::uint32_t x, std::uint32_t y) {
                if (colour == tools::PngColour::Palette) {
                    const auto colours = paletteColours();
                    const std::size_t i = 3 * std::size_t{paletteIndex(x, y)};
                    return std::array<std::uint8_t, 3>{colours[i], colours[i + 1], colours[i + 2]};
                }
                std::array<std::uint8_t, 3> rgb{};
                for (int c = 0; c < 3; ++c) {
                    // Grey pictures repeat sample 0 in all three channels; asking for sample 1 of
                    // a grey and alpha picture would bring in its alpha.
                    const std::uint16_t v = value(x, y, colourSamples == 1 ? 0 : c);
                    rgb[static_cast<std::size_t>(c)] = bitDepth == 16 ? To_8bit(v) : static_cast<std::uint8_t>(v);
                }
                return rgb;
            }};
}

// The size in the given options is replaced by the common one, so a caller sets only what makes
// its kind special. Samples come from smooth8 at either depth: 200 stored as 51400 rounds back to
// 200, which is why 16-bit kinds can also expect plain 8-bit colours.
Kind tiffKind(const char* what, tools::TiffWriteOptions options, Rgb shows)
{
    options.width = Width;
    options.height = Height;
    // The shared writer stores an 8-bit value v as v * 257 in 16 bits.
    return {what, "source.tif",
            [options](const std::string& path) {
                tools::writeTiff(path, options,
                                 [](std::uint32_t x, std::uint32_t y, std::uint16_t s) { return smooth8(x, y, s); });
            },
            std::move(shows)};
}

// For layouts whose expected colours have to be worked out by the caller: samples with real 16-bit
// values, inverted grey and palettes.
Kind rawTiffKind(const char* what, RawTiff layout, Rgb shows)
{
    return {what, "source.tif", [layout](const std::string& path) { writeRawTiff(path, layout); }, std::move(shows)};
}

std::vector<Kind> kinds()
{
    using tools::PngColour;
    using tools::TiffPhotometric;
    const Rgb rgb8 = [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 3>{smooth8(x, y, 0), smooth8(x, y, 1), smooth8(x, y, 2)};
    };
    const Rgb grey8 = [](std::uint32_t x, std::uint32_t y) { return grey(smooth8(x, y, 0)); };
    std::vector<Kind> list{
        rawTiffKind("TIFF, RGB, 16 bits, rounded to the nearest 8-bit value",
                    RawTiff{16,
                            3,
                            PHOTOMETRIC_RGB,
                            SAMPLEFORMAT_UINT,
                            {},
                            [](std::uint32_t x, std::uint32_t y, int s) { return smooth16(x, y, s); }},
                    [](std::uint32_t x, std::uint32_t y) {
                        // Values made by smooth16 are seldom multiples of 257, so this kind tells
                        // rounding from dropping the low byte: 1000 must become 4, not 3.
                        return std::array<std::uint8_t, 3>{To_8bit(smooth16(x, y, 0)), To_8bit(smooth16(x, y, 1)),
                                                           To_8bit(smooth16(x, y, 2))};
                    }),
        tiffKind(
            "TIFF, RGBA, 16 bits",
            [] {
                tools::TiffWriteOptions o;
                o.samplesPerPixel = 4;
                o.bitsPerSample = 16;
                return o;
            }(),
            rgb8),
        tiffKind(
            "TIFF, grey, min-is-black",
            [] {
                tools::TiffWriteOptions o;
                o.samplesPerPixel = 1;
                o.photometric = TiffPhotometric::MinIsBlack;
                return o;
            }(),
            grey8),
        tiffKind(
            "TIFF, grey and alpha, 16 bits",
            [] {
                tools::TiffWriteOptions o;
                o.samplesPerPixel = 2;
                o.bitsPerSample = 16;
                o.photometric = TiffPhotometric::MinIsBlack;
                return o;
            }(),
            grey8),
        rawTiffKind(
            "TIFF, grey, min-is-white",
            RawTiff{8,
                    1,
                    PHOTOMETRIC_MINISWHITE,
                    SAMPLEFORMAT_UINT,
                    {},
                    [](std::uint32_t x, std::uint32_t y, int) { return smooth8(x, y, 0); }},
            [](std::uint32_t x, std::uint32_t y) { return grey(static_cast<std::uint8_t>(255 - smooth8(x, y, 0))); }),
        rawTiffKind("TIFF, grey and alpha, min-is-white, 16 bits",
                    RawTiff{16,
                            2,
                            PHOTOMETRIC_MINISWHITE,
                            SAMPLEFORMAT_UINT,
                            {},
                            [](std::uint32_t x, std::uint32_t y, int s) { return smooth16(x, y, s); }},
                    [](std::uint32_t x, std::uint32_t y) {
                        // Inverting before or after rounding gives the same result, as 257 is odd
                        // and no value lies halfway: 1000 inverts to 64535 and rounds to 251,
                        // which is also 255 - 4.
                        return grey(To_8bit(static_cast<std::uint16_t>(65535 - smooth16(x, y, 0))));
                    }),
        rawTiffKind(
            "TIFF, palette",
            [] {
                RawTiff layout{
                    8, 1, PHOTOMETRIC_PALETTE, SAMPLEFORMAT_UINT, {}, [](std::uint32_t x, std::uint32_t y, int) {
                        return paletteIndex(x, y);
                    }};
                const auto colours = paletteColours();
                layout.colorMap.resize(3 * 256);
                // The colours are interleaved but TIFF wants each channel as its own run, hence
                // the two index orders. Adding 100 stays below half of 257, so rounding returns
                // the colour while the high byte may not: 200 becomes 51500, which rounds to 200
                // but has a high byte of 201. 255 gets no addition, as 65535 is already the
                // largest entry.
                for (std::size_t i = 0; i < 256; ++i)
                    for (std::size_t c = 0; c < 3; ++c) // 16-bit entries that round to the colour
                        layout.colorMap[c * 256 + i] =
                            static_cast<std::uint16_t>(colours[3 * i + c] * 257 + (colours[3 * i + c] < 255 ? 100 : 0));
                return layout;
            }(),
            [](std::uint32_t x, std::uint32_t y) {
                const auto colours = paletteColours();
                const std::size_t i = 3 * std::size_t{paletteIndex(x, y)};
                return std::array<std::uint8_t, 3>{colours[i], colours[i + 1], colours[i + 2]};
            }),
        tiffKind(
            "TIFF, separate planes, LZW strips of 7 rows",
            [] {
                tools::TiffWriteOptions o;
                o.planar = tools::TiffPlanar::Separate;
                o.compression = tools::TiffCompression::Lzw;
                // Strips of 7 rows never line up with the first tile edge: 64 = 9 * 7 + 1, so the
                // tenth strip in each plane serves both rows of tiles.
                o.rowsPerStrip = 7;
                return o;
            }(),
            rgb8),
        tiffKind(
            "TIFF, separate planes, RGBA, 16 bits, tiled",
            [] {
                tools::TiffWriteOptions o;
                o.planar = tools::TiffPlanar::Separate;
                o.samplesPerPixel = 4;
                o.bitsPerSample = 16;
                // The 150 by 90 picture takes 5 by 3 of these tiles in each plane, the last column
                // holding 22 useful pixels and the last row 26, so padding must not leak into the
                // picture.
                o.tileWidth = o.tileHeight = 32;
                return o;
            }(),
            rgb8),
        jpegKind("JPEG, baseline, 4:2:0", TJPF_RGB, TJSAMP_420, 0),
        jpegKind("JPEG, progressive, 4:2:2", TJPF_RGB, TJSAMP_422, TJFLAG_PROGRESSIVE),
        jpegKind("JPEG, grey", TJPF_GRAY, TJSAMP_GRAY, 0),
        pngKind("PNG, RGB", PngColour::Rgb, 8, false),
        pngKind("PNG, RGBA, 16 bits", PngColour::Rgba, 16, false),
        pngKind("PNG, grey, 16 bits", PngColour::Grey, 16, false),
        pngKind("PNG, grey and alpha", PngColour::GreyAlpha, 8, false),
        pngKind("PNG, palette", PngColour::Palette, 8, false),
        pngKind("PNG, RGB, interlaced", PngColour::Rgb, 8, true),
        pngKind("PNG, grey and alpha, 16 bits, interlaced", PngColour::GreyAlpha, 16, true),
    };
    return list;
}

// The expected picture goes through the same cutter as an 8-bit RGB TIFF, so the test checks only
// how a source is turned into RGB; a fault in scaling or tile encoding would affect both sides
// alike.
TEST(SourceKinds, eachKindGivesThePyramidOfTheSamePictureAsRgb)
{
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.what);
        TempDir dir;
        kind.make(dir / kind.file);
        writeRgbTiff(dir / "expected.tif", kind.shows);
        cutInto(dir / "expected.tif", dir / "expected");
        const CutResult result = cutInto(dir / kind.file, dir / "cut");
        EXPECT_TRUE(result.complete());
        const auto expected = pyramidFiles(dir.path() / "expected");
        const auto got = pyramidFiles(dir.path() / "cut");
        // 150 by 90 needs 3 by 2 tiles, 75 by 45 needs 2 by 1, and the next halving fits in one;
        // with pano.txt that makes 10 files. The equal sizes checked next, with every expected
        // name found, also rule out extra files.
        ASSERT_EQ(expected.size(), 3u * 2 + 2 * 1 + 1 + 1) << "tiles of three layers and pano.txt";
        ASSERT_EQ(got.size(), expected.size());
        for (const auto& [name, bytes] : expected)
            EXPECT_TRUE(got.count(name) && got.at(name) == bytes) << name << " differs";
    }
}

// Full scale is 65535 = 255 * 257, so the nearest value is v / 257 rounded. The pairs sit on both
// sides of a step: 128 / 257 is just under a half and gives 0, 129 just over and gives 1; 65406
// and 65407 do the same between 254 and 255.
TEST(SourceKinds, sixteenBitSamplesRoundToTheNearestEightBitValue)
{
    const std::pair<std::uint16_t, std::uint8_t> cases[] = {
        {0, 0}, {128, 0}, {129, 1}, {257, 1}, {32767, 127}, {32896, 128}, {65406, 254}, {65407, 255}, {65535, 255},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(To_8bit(in), out) << in;
}

// The signature decides, not the name.
TEST(SourceKinds, theSignatureDecidesTheFormatNotTheName)
{
    // A PNG under a .tif name must give the pyramid of its picture; a choice made by extension
    // would hand it to the TIFF reader.
    TempDir dir;
    const Kind png = pngKind("PNG", tools::PngColour::Rgb, 8, false);
    png.make(dir / "picture.tif");
    writeRgbTiff(dir / "expected.tif", png.shows);
    cutInto(dir / "expected.tif", dir / "expected");
    cutInto(dir / "picture.tif", dir / "cut");
    EXPECT_EQ(pyramidFiles(dir.path() / "cut"), pyramidFiles(dir.path() / "expected"));
}

TEST(SourceKinds, refusedKindsGiveTheirMessageAndWriteNothing)
{
    struct Case {
        const char* what;
        const char* file;
        std::function<void(const std::string&)> make;
        std::string message;
    };
    // Returns a function that writes such a file later, so the table can be built before any
    // folder exists. Format here is the TIFF sample format, and the sample values hardly matter
    // because the cut is refused on the layout.
    auto raw = [](std::uint16_t bits, std::uint16_t samples, std::uint16_t photometric, std::uint16_t format) {
        return [=](const std::string& path) {
            RawTiff layout{bits,   samples, photometric,
                           format, {},      [](std::uint32_t x, std::uint32_t y, int s) { return smooth8(x, y, s); }};
            // 3 << bits is three runs of 1 << bits entries: 48 for 4-bit indices, 196608 for
            // 16-bit ones.
            if (photometric == PHOTOMETRIC_PALETTE) // libtiff reads a palette picture only with its map
                layout.colorMap.assign(3u << bits, 1000);
            writeRawTiff(path, layout);
        };
    };
    auto png = [](tools::PngColour colour, int bits) {
        return [=](const std::string& path) {
            tools::PngWriteOptions o;
            o.width = 20;
            o.height = 10;
            o.colour = colour;
            o.bitDepth = bits;
            o.palette = paletteColours();
            // The samples are only 0 or 1, so they fit every depth used here, down to one bit.
            tools::writePng(path, o,
                            [](std::uint32_t x, std::uint32_t, int) { return static_cast<std::uint16_t>(x % 2); });
        };
    };
    const std::string notRgb = "Source File is not an RGB picture (photometric interpretation ";
    // The messages also fix the order of the checks: 32-bit floating point is refused for its
    // depth, and only the 16-bit kind, whose depth is accepted, gets as far as the message about
    // floating point. Palettes of 4 and 16 bits differ in the same way.
    const Case cases[] = {
        {"TIFF, 32-bit floating point", "source.tif", raw(32, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP),
         "Source File is not a 8bit color depth"},
        {"TIFF, 16-bit floating point", "source.tif", raw(16, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP),
         "Source File has floating-point samples, which are not supported"},
        {"TIFF, 32-bit integers", "source.tif", raw(32, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT),
         "Source File is not a 8bit color depth"},
        {"TIFF, 1 bit", "source.tif", raw(1, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT),
         "Source File is not a 8bit color depth"},
        {"TIFF, 4-bit palette", "source.tif", raw(4, 1, PHOTOMETRIC_PALETTE, SAMPLEFORMAT_UINT),
         "Source File is not a 8bit color depth"},
        {"TIFF, 16-bit palette", "source.tif", raw(16, 1, PHOTOMETRIC_PALETTE, SAMPLEFORMAT_UINT),
         "Source File has a palette of 16-bit indices, which is not supported"},
        {"TIFF, CMYK", "source.tif", raw(8, 4, PHOTOMETRIC_SEPARATED, SAMPLEFORMAT_UINT), notRgb + "5)"},
        {"TIFF, Lab", "source.tif", raw(8, 3, PHOTOMETRIC_CIELAB, SAMPLEFORMAT_UINT), notRgb + "8)"},
        {"TIFF, RGB of two samples", "source.tif", raw(8, 2, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT),
         "Source File as not 3 or 4 samples per value (RGB or RGBA)"},
        {"JPEG, CMYK", "source.jpg",
         [](const std::string& path) {
             writeBytes(path, jpegBytes(Bytes(16 * 16 * 4, 100), 16, 16, TJPF_CMYK, TJSAMP_444, 0));
         },
         "Source File is a CMYK JPEG, which is not supported (save it as RGB)"},
        {"JPEG, signature and then garbage", "source.jpg",
         [](const std::string& path) {
             // The first three bytes are enough to be taken for a JPEG, so the failure comes from
             // its decoder and not from an unknown signature.
             writeBytes(path, Bytes{0xFF, 0xD8, 0xFF, 0x00, 0x12, 0x34});
         },
         "Source File Missing"},
        {"PNG, 4-bit palette", "source.png", png(tools::PngColour::Palette, 4),
         "Source File is not a 8bit color depth"},
        {"PNG, 1-bit grey", "source.png", png(tools::PngColour::Grey, 1), "Source File is not a 8bit color depth"},
        {"PNG, signature and then garbage", "source.png",
         [](const std::string& path) {
             writeBytes(path, Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2});
         },
         "Source File Missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.make(dir / c.file);
        RecordingProgress progress;
        CutOptions options;
        options.root = dir / "out/";
        try {
            cutPyramid(CutSettings{dir / c.file, 6, 85, Planar, 0}, progress, options);
            ADD_FAILURE() << "no error raised";
        } catch (const AssertionFailure& error) {
            EXPECT_TRUE(std::regex_match(error.what(), std::regex(assertionPattern(c.message)))) << error.what();
        }
        EXPECT_EQ(progress.maximum, -1) << "the check comes before anything else";
        // A refusal must come before the output folder is created, so not even an empty one may
        // remain.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
    }
}

// Unlike the refused kinds, these files open normally, so the error arrives as a ReadError while
// rows are being read. Tiles may already exist by then, so only the absence of pano.txt is
// checked.
TEST(SourceKinds, truncatedJpegAndPngFailNamingTheRowAndWriteNoDescription)
{
    struct Case {
        const char* what;
        Kind kind;
    };
    const Case cases[] = {
        {"JPEG", jpegKind("JPEG", TJPF_RGB, TJSAMP_420, 0)},
        {"progressive JPEG", jpegKind("JPEG", TJPF_RGB, TJSAMP_420, TJFLAG_PROGRESSIVE)},
        {"PNG", pngKind("PNG", tools::PngColour::Rgb, 8, false)},
        {"interlaced PNG", pngKind("PNG", tools::PngColour::Rgb, 8, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.kind.make(dir / c.kind.file);
        Bytes bytes = fileBytes(dir / c.kind.file);
        // Three quarters keeps the headers and a good part of the picture data. For a JPEG that
        // ends early libjpeg by itself only warns and fills in the rest, so the reader has to turn
        // that into an error.
        bytes.resize(bytes.size() * 3 / 4);
        writeBytes(dir / c.kind.file, bytes);
        try {
            cutInto(dir / c.kind.file, dir / "out");
            ADD_FAILURE() << "no error raised";
        } catch (const ReadError& error) {
            // The row number is left open because it depends on how far the codec got, but the
            // bracketed reason must not be empty.
            EXPECT_TRUE(std::regex_match(error.what(), std::regex(R"(Error reading Source File at row [0-9]+ \(.+\))")))
                << error.what();
        }
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "pano.txt"));
    }
}

// Bytes the heap holds now, small blocks and mapped ones.
std::size_t heapInUse()
{
    // glibc serves large blocks, such as bands of rows, by mapping them separately and counts them
    // only in hblkhd; uordblks alone would miss the very buffers the test is about. Memory
    // obtained without malloc is not counted at all.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A wide picture, 60 MB decoded, cut in tiles of 64 with little memory for child
// tiles: the heap grows by a few bands of 20000 x 64 pixels at most, never by the
// picture.
TEST(SourceKinds, wideJpegAndPngAreReadWithinABandOfMemory)
{
    constexpr std::uint32_t wide = 20000, high = 1000;
    // 20000 * 1000 * 3 is 60,000,000 bytes for the whole picture, against 3,840,000 for a band of
    // 64 rows.
    constexpr std::size_t whole = std::size_t{wide} * high * 3;
    constexpr std::size_t band = std::size_t{wide} * 64 * 3;
    auto pixel = [](std::uint32_t x, std::uint32_t y, int s) {
        return static_cast<std::uint8_t>((x / 3 + y * 2 + static_cast<std::uint32_t>(s) * 60) % 256);
    };
    struct Case {
        const char* what;
        const char* file;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"JPEG", "wide.jpg",
         [&](const std::string& path) {
             // The maker does hold the whole picture, but this buffer is freed when it returns,
             // before the starting heap size is taken.
             Bytes rgb(whole);
             for (std::uint32_t y = 0; y < high; ++y)
                 for (std::uint32_t x = 0; x < wide; ++x)
                     for (int s = 0; s < 3; ++s)
                         rgb[(std::size_t{y} * wide + x) * 3 + static_cast<std::size_t>(s)] = pixel(x, y, s);
             writeBytes(path, jpegBytes(rgb, wide, high, TJPF_RGB, TJSAMP_420, 0));
         }},
        {"PNG", "wide.png",
         [&](const std::string& path) {
             tools::PngWriteOptions o;
             o.width = wide;
             o.height = high;
             tools::writePng(path, o, pixel);
         }},
        {"interlaced PNG", "wide.png",
         [&](const std::string& path) {
             tools::PngWriteOptions o;
             o.width = wide;
             o.height = high;
             // Interlaced rows are complete only after the last pass over the file, so this is the
             // hardest case for the limit: the decoded picture may not be gathered on the heap.
             o.interlaced = true;
             tools::writePng(path, o, pixel);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.make(dir / c.file);
        malloc_trim(0);
        const std::size_t before = heapInUse();
        // Starting from the first measurement keeps peak - before from wrapping below zero if the
        // heap only shrinks.
        std::size_t peak = before;
        RecordingProgress progress;
        // The heap is sampled when a tile is reported, so growth that comes and goes between two
        // reports is not seen.
        progress.onTile = [&](std::int64_t) { peak = std::max(peak, heapInUse()); };
        CutOptions options;
        options.root = dir / "out/";
        options.threads = 2;
        options.memoryLimit = 4 * band;
        // A cache of 1 MiB keeps the child tiles from taking up the allowance meant for bands and
        // codecs.
        options.childCacheBytes = std::size_t{1} << 20;
        const CutResult result = cutPyramid(CutSettings{dir / c.file, 6, 85, Planar, 0}, progress, options);
        EXPECT_TRUE(result.complete());
        EXPECT_LT(peak - before, 4 * band + (std::size_t{8} << 20)) << "a few bands and the codecs' own buffers";
        // Guards the limit itself: 15,360,000 + 8,388,608 = 23,748,608 must stay under half the
        // picture, 30,000,000. If the sizes above were changed so that it did not, the check
        // before could pass even with much of the picture in memory.
        EXPECT_LT(4 * band + (std::size_t{8} << 20), whole / 2);
    }
}

} // namespace
} // namespace pano
