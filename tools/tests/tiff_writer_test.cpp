// Checks that the TIFF writer produces what libtiff reads back: the tags each
// layout calls for, every sample where it belongs, the omitted tags really
// absent, and clear failures that leave no file behind.
#include "temp_dir.h"
#include "tiff_writer.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace pano::tools;
namespace fs = std::filesystem;

using pano::testing::TempDir;

// Busy enough that a sample read from a wrong row, column or plane differs.
std::uint8_t busyValue(std::uint32_t x, std::uint32_t y, std::uint16_t s)
{
    // The cast keeps the low byte, so large sums wrap. The x * y term makes the step between
    // columns differ from row to row; x = 2, y = 1, s = 1 gives 6 + 5 + 50 + 2 = 63.
    return static_cast<std::uint8_t>(x * 3 + y * 5 + s * 50 + x * y);
}

// Smooth, so that JPEG keeps it within a few levels.
std::uint8_t smoothValue(std::uint32_t x, std::uint32_t y, std::uint16_t s)
{
    // Must not wrap, since a jump from 255 to 0 would be a sharp edge. The largest JPEG case, 70 x
    // 40 with three samples, reaches 40 + 69 + 39 + 40 = 188.
    return static_cast<std::uint8_t>(40 + x + y + s * 20);
}

// The tag numbers of a file's first directory, parsed by hand: libtiff's reader
// fills in some missing tags itself and so cannot tell what the file holds.
std::set<std::uint16_t> tagsInFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A TIFF starts with II for little-endian or MM for big-endian, and all its numbers follow
    // that order.
    const bool little = bytes.at(0) == 'I';
    // Puts a number together byte by byte in the file's order: a big-endian 00 2B gives 0 << 8
    // plus 43. The use of at() turns an offset beyond the file into an exception.
    auto read = [&](std::uint64_t at, int size) {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
            const std::uint64_t byte = bytes.at(at + i);
            value |= little ? byte << (8 * i) : byte << (8 * (size - 1 - i));
        }
        return value;
    };
    // BigTIFF has the version number 43 where classic TIFF has 42, and it widens the offsets and
    // counts read below.
    const bool big = read(2, 2) == 43;
    const std::uint64_t directory = big ? read(8, 8) : read(4, 4);
    const std::uint64_t count = big ? read(directory, 8) : read(directory, 2);
    const std::uint64_t first = directory + (big ? 8 : 2);
    // An entry is tag, type, count and value: 2 + 2 + 8 + 8 bytes in BigTIFF, 2 + 2 + 4 + 4 in
    // classic TIFF. Only the tag at its start is read here.
    const int entrySize = big ? 20 : 12;
    std::set<std::uint16_t> tags;
    for (std::uint64_t i = 0; i < count; ++i)
        tags.insert(static_cast<std::uint16_t>(read(first + i * entrySize, 2)));
    return tags;
}

// What libtiff says about a file, with its samples brought into one interleaved order, so that a
// test can compare strips, tiles and separate planes in the same way.
struct ReadBack {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samplesPerPixel = 0, bitsPerSample = 0, photometric = 0, planar = 0, compression = 0;
    bool tiled = false, bigTiff = false;
    // The tile size, or for strips the picture's width and the strip height.
    std::uint32_t blockWidth = 0, blockHeight = 0;
    std::vector<std::uint16_t> extraSamples;
    std::vector<std::uint32_t> samples; // [(y * width + x) * samplesPerPixel + s]
};

// Decodes every strip or tile with libtiff and unpacks it, independently of
// how the writer packs them.
ReadBack readBack(const fs::path& path)
{
    // Closes the file on every way out, including the exceptions below.
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(TIFFOpen(path.c_str(), "r"), &TIFFClose);
    if (!tiff)
        throw std::runtime_error("libtiff cannot open " + path.string());
    TIFF* t = tiff.get();
    ReadBack result;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &result.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &result.height);
    // The defaulted getter supplies the standard's value for an absent tag, which is how the cases
    // with omitted tags come to expect one sample per pixel or one bit per sample.
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &result.samplesPerPixel);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &result.bitsPerSample);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &result.planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &result.compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &result.photometric);
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    // The array belongs to libtiff, so its values are copied before the file is closed.
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra))
        result.extraSamples.assign(extra, extra + extraCount);
    result.tiled = TIFFIsTiled(t);
    result.bigTiff = TIFFIsBigTIFF(t);
    if (result.tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &result.blockWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &result.blockHeight);
    } else {
        result.blockWidth = result.width;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &result.blockHeight);
        // A strip height may exceed the picture, as the TIFF default of 2^32 - 1 does. Cutting it
        // to the height gives one strip and keeps the loop over top from overflowing.
        result.blockHeight = std::min(result.blockHeight, result.height);
    }
    // Asks libtiff to turn the YCbCr data back into full RGB samples. This has to come before the
    // block size is asked for below, because the decoded size depends on it.
    if (result.compression == COMPRESSION_JPEG && result.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

    const std::uint16_t spp = result.samplesPerPixel;
    const bool separate = result.planar == PLANARCONFIG_SEPARATE;
    // With separate planes each sample has blocks of its own, so there are spp passes over the
    // picture with one sample per pixel; otherwise a single pass finds all samples side by side.
    const std::uint16_t planes = separate ? spp : 1;
    const std::uint16_t perBlockPixel = separate ? 1 : spp;
    // Rows start on whole bytes: 45 one-bit samples take 6 bytes, the last 3 bits being padding.
    const std::size_t rowBytes = (std::size_t(result.blockWidth) * perBlockPixel * result.bitsPerSample + 7) / 8;
    std::vector<std::uint8_t> block(result.tiled ? TIFFTileSize(t) : TIFFStripSize(t));
    result.samples.assign(std::size_t(result.width) * result.height * spp, 0);

    for (std::uint16_t plane = 0; plane < planes; ++plane)
        for (std::uint32_t top = 0; top < result.height; top += result.blockHeight)
            for (std::uint32_t left = 0; left < result.width; left += result.blockWidth) {
                const auto size = static_cast<tmsize_t>(block.size());
                const tmsize_t got =
                    result.tiled ? TIFFReadEncodedTile(t, TIFFComputeTile(t, left, top, 0, plane), block.data(), size)
                                 : TIFFReadEncodedStrip(t, TIFFComputeStrip(t, top, plane), block.data(), size);
                if (got < 0)
                    throw std::runtime_error("libtiff cannot decode a block of " + path.string());
                // Stops at the picture's edge as well as the block's. With 16-pixel tiles and a
                // width of 37, the third tile starts at 32 and only 5 of its columns belong to the
                // picture.
                for (std::uint32_t r = 0; r < result.blockHeight && top + r < result.height; ++r)
                    for (std::uint32_t c = 0; c < result.blockWidth && left + c < result.width; ++c)
                        for (std::uint16_t s = 0; s < perBlockPixel; ++s) {
                            // Index of the sample within its block row. For one-bit data it counts
                            // bits from the high end of each byte, so k = 10 is found in byte 1
                            // after a shift by 5.
                            const std::size_t k = std::size_t(c) * perBlockPixel + s;
                            const std::uint8_t* row = block.data() + r * rowBytes;
                            std::uint32_t value = 0;
                            if (result.bitsPerSample == 8)
                                value = row[k];
                            else if (result.bitsPerSample == 16) {
                                std::uint16_t wide;
                                // Copied rather than read through a cast pointer, which avoids
                                // alignment trouble; libtiff has already put the value in the
                                // machine's byte order.
                                std::memcpy(&wide, row + 2 * k, 2);
                                value = wide;
                            } else
                                value = (row[k / 8] >> (7 - k % 8)) & 1;
                            // In separate layouts the plane says which sample this is, as s is
                            // then 0 throughout.
                            const std::uint16_t sample = separate ? plane : s;
                            result.samples[(std::size_t(top + r) * result.width + left + c) * spp + sample] = value;
                        }
            }
    return result;
}

// Selects which of the writer's three inputs a case goes through: a callback per row, a function
// per sample, or a buffer with the whole picture.
enum class Source { Rows, Pixels, Buffer };

// One picture to write and what must be read back. The name becomes part of the test's name, so it
// has to be unique and made of letters and digits.
struct LayoutCase {
    std::string name;
    TiffWriteOptions options;
    Source source;
    // What the file must say, when it differs from the options.
    std::uint16_t expectedSamples;
    std::uint16_t expectedPhotometric;
    // The meaning of the samples beyond those the photometric needs, in file order; empty when the
    // tag should read as absent.
    std::vector<std::uint16_t> expectedExtraSamples;
    int tolerance = 0;              // JPEG is lossy
    std::uint16_t expectedBits = 0; // 0: as the options say
};

TiffWriteOptions layout(std::uint32_t width, std::uint32_t height, std::uint16_t samples, TiffPhotometric photometric,
                        TiffCompression compression)
{
    TiffWriteOptions options;
    options.width = width;
    options.height = height;
    options.samplesPerPixel = samples;
    options.photometric = photometric;
    options.compression = compression;
    return options;
}

// Takes the options by value, so a case can alter a shared base layout without affecting the
// others.
template <typename Change>
TiffWriteOptions with(TiffWriteOptions options, Change change)
{
    change(options);
    return options;
}

std::vector<LayoutCase> layoutCases()
{
    using P = TiffPhotometric;
    using C = TiffCompression;
    // Both sizes are odd on purpose for the block tests: 21 rows in strips of 4 leave a last strip
    // of one row, and 37 columns do not fill whole tiles.
    const auto rgb = layout(37, 21, 3, P::Rgb, C::None);
    return {
        {"RgbStripsWithShortLastStrip",
         with(rgb, [](auto& o) { o.rowsPerStrip = 4; }),
         Source::Rows,
         3,
         PHOTOMETRIC_RGB,
         {}},
        {"RgbLibtiffStripHeight", rgb, Source::Buffer, 3, PHOTOMETRIC_RGB, {}},
        {"RgbSeparateLzwPredictor",
         with(rgb,
              [](auto& o) {
                  // Puts separate planes, LZW and the predictor together; strips of 5 rows again
                  // leave a single row at the end of each plane.
                  o.planar = TiffPlanar::Separate;
                  o.compression = C::Lzw;
                  o.horizontalPredictor = true;
                  o.rowsPerStrip = 5;
              }),
         Source::Pixels,
         3,
         PHOTOMETRIC_RGB,
         {}},
        {"GreyDeflateEdgeTiles",
         with(layout(37, 21, 1, P::MinIsBlack, C::Deflate),
              [](auto& o) {
                  // 37 x 21 takes 3 x 2 tiles, of which the right column holds 5 picture columns
                  // and the bottom row 5 picture rows.
                  o.tileWidth = 16;
                  o.tileHeight = 16;
              }),
         Source::Rows,
         1,
         PHOTOMETRIC_MINISBLACK,
         {}},
        {"GreyAlphaPackBits",
         with(layout(40, 9, 2, P::MinIsBlack, C::PackBits), [](auto& o) { o.rowsPerStrip = 2; }),
         Source::Buffer,
         2,
         PHOTOMETRIC_MINISBLACK,
         {EXTRASAMPLE_UNASSALPHA}},
        {"RgbaSeparateTiles",
         with(layout(50, 33, 4, P::Rgb, C::PackBits),
              [](auto& o) {
                  // Tiles that are not square would show a mix-up of width and height. 50 x 33
                  // needs 2 x 3 of them per plane, 24 in all.
                  o.planar = TiffPlanar::Separate;
                  o.tileWidth = 32;
                  o.tileHeight = 16;
              }),
         Source::Pixels,
         4,
         PHOTOMETRIC_RGB,
         {EXTRASAMPLE_UNASSALPHA}},
        {"Cmyk",
         with(layout(19, 7, 4, P::Separated, C::Lzw), [](auto& o) { o.rowsPerStrip = 3; }),
         Source::Rows,
         4,
         PHOTOMETRIC_SEPARATED,
         {}},
        {"RgbWithTwoExtraSamples",
         layout(23, 11, 5, P::Rgb, C::Deflate),
         Source::Buffer,
         5,
         PHOTOMETRIC_RGB,
         {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}},
        {"SixteenBitStrips",
         with(rgb,
              [](auto& o) {
                  // The sources still give 8-bit values; the file must hold them times 257.
                  o.bitsPerSample = 16;
                  o.rowsPerStrip = 6;
                  o.compression = C::Deflate;
              }),
         Source::Rows,
         3,
         PHOTOMETRIC_RGB,
         {}},
        {"SixteenBitSeparateTiles",
         with(rgb,
              [](auto& o) {
                  o.bitsPerSample = 16;
                  o.planar = TiffPlanar::Separate;
                  o.tileWidth = 16;
                  // Taller than the picture's 21 rows, so one row of tiles covers it and each tile
                  // is padded at the bottom.
                  o.tileHeight = 32;
              }),
         Source::Pixels,
         3,
         PHOTOMETRIC_RGB,
         {}},
        {"OneBitGrey",
         with(layout(45, 13, 1, P::MinIsBlack, C::PackBits),
              [](auto& o) {
                  // A width of 45 does not end on a byte, so this case also checks the padding of
                  // each row.
                  o.bitsPerSample = 1;
                  o.rowsPerStrip = 4;
              }),
         Source::Rows,
         1,
         PHOTOMETRIC_MINISBLACK,
         {}},
        {"BigTiff",
         with(rgb,
              [](auto& o) {
                  // Set by hand, as the picture is far too small to need it.
                  o.bigTiff = true;
                  o.rowsPerStrip = 8;
              }),
         Source::Buffer,
         3,
         PHOTOMETRIC_RGB,
         {}},
        {"YCbCrUncompressed", layout(30, 10, 3, P::YCbCr, C::None), Source::Rows, 3, PHOTOMETRIC_YCBCR, {}},
        {"JpegYCbCrStrips",
         with(layout(70, 40, 3, P::YCbCr, C::Jpeg),
              [](auto& o) {
                  // 40 rows make two full strips and a last one of 8 rows.
                  o.rowsPerStrip = 16;
                  // High quality keeps the loss small enough for the tolerance of 12 levels.
                  o.jpegQuality = 95;
              }),
         Source::Rows,
         3,
         PHOTOMETRIC_YCBCR,
         {},
         12},
        {"JpegYCbCrTiles",
         with(layout(70, 40, 3, P::YCbCr, C::Jpeg),
              [](auto& o) {
                  // 70 x 40 needs 3 x 2 tiles, so JPEG has to cope with partly filled ones on both
                  // edges.
                  o.tileWidth = 32;
                  o.tileHeight = 32;
                  o.jpegQuality = 95;
              }),
         Source::Pixels,
         3,
         PHOTOMETRIC_YCBCR,
         {},
         12},
        {"JpegGrey",
         with(layout(40, 20, 1, P::MinIsBlack, C::Jpeg),
              [](auto& o) {
                  // Grey has no subsampled colour, so a strip need only hold whole rows of 8 x 8
                  // blocks.
                  o.rowsPerStrip = 8;
                  o.jpegQuality = 95;
              }),
         Source::Buffer,
         1,
         PHOTOMETRIC_MINISBLACK,
         {},
         8},
        {"WithoutSamplesPerPixel",
         with(rgb,
              [](auto& o) {
                  // Without the tag a reader assumes one sample per pixel. The file therefore has
                  // to read as grey, and it is compared with sample 0 although the buffer carries
                  // three samples.
                  o.photometric = P::MinIsBlack;
                  o.omittedTags = {TIFFTAG_SAMPLESPERPIXEL};
              }),
         Source::Buffer,
         1,
         PHOTOMETRIC_MINISBLACK,
         {}},
        {"WithoutExtraSamples",
         with(layout(20, 6, 4, P::Rgb, C::None), [](auto& o) { o.omittedTags = {TIFFTAG_EXTRASAMPLES}; }),
         Source::Rows,
         4,
         PHOTOMETRIC_RGB,
         {}},
        {"WithoutRowsPerStrip",
         with(rgb, [](auto& o) { o.omittedTags = {TIFFTAG_ROWSPERSTRIP}; }),
         Source::Pixels,
         3,
         PHOTOMETRIC_RGB,
         {}},
        {"WithoutBitsPerSample",
         with(rgb, [](auto& o) { o.omittedTags = {TIFFTAG_BITSPERSAMPLE}; }),
         Source::Rows,
         3,
         PHOTOMETRIC_RGB,
         {},
         0,
         1},
    };
}

// GoogleTest finds this overload by the argument's namespace and prints the case's name instead of
// its raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* out)
{
    *out << c.name;
}

class TiffWriterLayout : public testing::TestWithParam<LayoutCase> {};

// Writes the case's picture through its chosen input, reads it back with libtiff and compares the
// tags, then looks for omitted tags in the raw file, and finally compares every sample.
TEST_P(TiffWriterLayout, LibtiffReadsBackTheTagsAndEverySample)
{
    const LayoutCase& c = GetParam();
    const TiffWriteOptions& o = c.options;
    TempDir dir;
    const fs::path path = dir.path() / "picture.tif";
    // A tolerance marks a JPEG case, which needs the smooth picture; the others must match exactly
    // and get the busy one.
    auto value = c.tolerance ? smoothValue : busyValue;

    std::vector<std::uint32_t> rowsAsked;
    switch (c.source) {
    case Source::Rows:
        writeTiffRows(path, o, [&](std::uint32_t y, std::span<std::uint8_t> samples) {
            rowsAsked.push_back(y);
            // The row always has one byte per sample, whatever the bit depth of the file. A
            // failing ASSERT leaves only this lambda, not the test.
            ASSERT_EQ(samples.size(), std::size_t(o.width) * c.expectedSamples);
            for (std::uint32_t x = 0; x < o.width; ++x)
                for (std::uint16_t s = 0; s < c.expectedSamples; ++s)
                    samples[x * c.expectedSamples + s] = value(x, y, s);
        });
        break;
    case Source::Pixels: writeTiff(path, o, PixelFunction(value)); break;
    case Source::Buffer: {
        // Sized by the options and not by the expected samples, since the two differ when
        // SamplesPerPixel is omitted.
        std::vector<std::uint8_t> buffer(std::size_t(o.width) * o.height * o.samplesPerPixel);
        for (std::uint32_t y = 0; y < o.height; ++y)
            for (std::uint32_t x = 0; x < o.width; ++x)
                for (std::uint16_t s = 0; s < o.samplesPerPixel; ++s)
                    buffer[(std::size_t(y) * o.width + x) * o.samplesPerPixel + s] = value(x, y, s);
        writeTiff(path, o, std::span<const std::uint8_t>(buffer));
        break;
    }
    }
    // Only the row callback shows in which order the writer asks for its data; NoisePicture is
    // fastest when that order is increasing.
    if (c.source == Source::Rows) {
        std::vector<std::uint32_t> inOrder(o.height);
        for (std::uint32_t y = 0; y < o.height; ++y)
            inOrder[y] = y;
        EXPECT_EQ(rowsAsked, inOrder) << "each row once, top to bottom";
    }

    const ReadBack file = readBack(path);
    EXPECT_EQ(file.width, o.width);
    EXPECT_EQ(file.height, o.height);
    EXPECT_EQ(file.samplesPerPixel, c.expectedSamples);
    const std::uint16_t bits = c.expectedBits ? c.expectedBits : o.bitsPerSample;
    EXPECT_EQ(file.bitsPerSample, bits);
    EXPECT_EQ(file.photometric, c.expectedPhotometric);
    EXPECT_EQ(file.planar, o.planar == TiffPlanar::Separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    EXPECT_EQ(file.extraSamples, c.expectedExtraSamples);
    EXPECT_EQ(file.bigTiff, o.bigTiff);
    EXPECT_EQ(file.tiled, o.tileWidth != 0);
    if (o.tileWidth != 0) {
        EXPECT_EQ(file.blockWidth, o.tileWidth);
        EXPECT_EQ(file.blockHeight, o.tileHeight);
    } else if (o.rowsPerStrip != 0) {
        // readBack has cut the strip height to the picture, so the expected value is cut in the
        // same way.
        EXPECT_EQ(file.blockHeight, std::min(o.rowsPerStrip, o.height));
    }
    // Uses the hand-made parser, because libtiff's view would show defaults for the tags that are
    // missing.
    const auto tags = tagsInFile(path);
    for (std::uint32_t omitted : o.omittedTags)
        EXPECT_FALSE(tags.contains(static_cast<std::uint16_t>(omitted))) << "tag " << omitted;

    int mismatches = 0;
    for (std::uint32_t y = 0; y < o.height; ++y)
        for (std::uint32_t x = 0; x < o.width; ++x)
            for (std::uint16_t s = 0; s < c.expectedSamples; ++s) {
                const std::uint8_t source = value(x, y, s);
                // At 16 bits, 255 becomes 65535, so the full range is kept. At one bit only the
                // top bit counts: 200 gives 1 and 100 gives 0.
                const std::uint32_t expected = bits == 16 ? source * 257u : bits == 1 ? source >> 7 : source;
                const std::uint32_t got = file.samples[(std::size_t(y) * o.width + x) * c.expectedSamples + s];
                const auto error = static_cast<int>(got) - static_cast<int>(expected);
                // Counts every mismatch but describes only the first five, so that a wholly wrong
                // picture does not flood the log. The count goes up only when the tolerance is
                // exceeded.
                if (std::abs(error) > c.tolerance && mismatches++ < 5)
                    ADD_FAILURE() << "sample " << s << " at " << x << ", " << y << ": " << got << " instead of "
                                  << expected;
            }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffWriterLayout, testing::ValuesIn(layoutCases()),
                         [](const auto& test) { return test.param.name; });

// Options the writer must refuse, or a place it cannot write to, with a piece of text that the
// error message has to contain.
struct FailureCase {
    std::string name;
    TiffWriteOptions options;
    bool inMissingFolder;
    std::string expectedCause;
};

std::vector<FailureCase> failureCases()
{
    using P = TiffPhotometric;
    using C = TiffCompression;
    // Valid as it stands, so a case built on it fails for the one thing it changes, or for the
    // missing folder.
    const auto rgb = layout(32, 32, 3, P::Rgb, C::None);
    return {
        {"EmptyPicture", with(rgb, [](auto& o) { o.height = 0; }), false, "width and height must be positive"},
        {"NoSamples", with(rgb, [](auto& o) { o.samplesPerPixel = 0; }), false, "samples per pixel must be positive"},
        {"TwelveBits", with(rgb, [](auto& o) { o.bitsPerSample = 12; }), false, "bits per sample must be 1, 8 or 16"},
        {"TileNotMultipleOf16",
         with(rgb,
              [](auto& o) {
                  // The height is a valid 16, which leaves the width of 20 as the only cause.
                  o.tileWidth = 20;
                  o.tileHeight = 16;
              }),
         false, "multiples of 16"},
        {"TileWidthAlone", with(rgb, [](auto& o) { o.tileWidth = 16; }), false, "both a tile width and a tile height"},
        {"MissingFolder", rgb, true, "cannot create the file"},
        {"WithoutImageWidth", with(rgb, [](auto& o) { o.omittedTags = {TIFFTAG_IMAGEWIDTH}; }), false, "ImageWidth"},
        {"JpegSixteenBits",
         with(layout(32, 32, 3, P::YCbCr, C::Jpeg),
              [](auto& o) {
                  o.bitsPerSample = 16;
                  // A proper strip height for JPEG, so that the 16-bit samples are what fails.
                  o.rowsPerStrip = 16;
              }),
         false, ""},
    };
}

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class TiffWriterFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(TiffWriterFailure, ThrowsNamingTheFileAndLeavesNothing)
{
    const FailureCase& c = GetParam();
    TempDir dir;
    // The folder named missing is never created, so the file inside it cannot be either.
    const fs::path path = c.inMissingFolder ? dir.path() / "missing" / "picture.tif" : dir.path() / "picture.tif";
    try {
        writeTiff(path, c.options, PixelFunction(busyValue));
        // Reached only when the writer did not throw. An exception of another type is not caught
        // below and fails the test as well.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        // The message must name the file and also the cause, so that a user can tell which picture
        // failed and why.
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.expectedCause), std::string::npos) << message;
    }
    // Holds for refused options as well as for failures after the file was created.
    EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Failures, TiffWriterFailure, testing::ValuesIn(failureCases()),
                         [](const auto& test) { return test.param.name; });

TEST(TiffWriterFailure, ExceptionFromThePixelSourceRemovesThePartialFile)
{
    TempDir dir;
    const fs::path path = dir.path() / "picture.tif";
    auto options = layout(16, 64, 3, TiffPhotometric::Rgb, TiffCompression::None);
    // Eight strips of 8 rows; row 40 is the first of the sixth, so the source fails after five
    // strips' worth of rows has been delivered.
    options.rowsPerStrip = 8;
    auto failHalfway = [](std::uint32_t y, std::span<std::uint8_t>) {
        if (y == 40)
            throw std::runtime_error("source gone");
    };
    // The exception has to pass through the writer to the caller, and the unfinished file must be
    // gone by then.
    EXPECT_THROW(writeTiffRows(path, options, failHalfway), std::runtime_error);
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
