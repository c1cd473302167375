// The sources a cut opens and checks (open_source): the TIFF layouts libtiff reads,
// which give the same tiles, and the TIFFs refused with their messages, at the place
// those messages name; the source kinds beyond 8-bit RGB TIFF, each one cut and
// compared, tile for tile, with the pyramid of the same picture written by the test as
// an 8-bit RGB TIFF; their refusals; truncated JPEG and PNG; sources of one decoder
// read ahead of the cut; large JPEG and PNG sources read within a band of memory; PNGs
// beyond a million pixels; interlaced PNGs read once.
#include "cut_it.h"
#include "errors.h"
#include "jpeg_writer.h"
#include "open_source.h"
#include "pano_common.h"
#include "picture_source.h"
#include "png_source.h"
#include "png_writer.h"
#include "test_support.h"
#include "tiff_writer.h"

#include <malloc.h>
#include <png.h>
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
#include <set>
#include <stdexcept>

namespace pano {
namespace {

using testing::assertionPattern;
using testing::fileBytes;
using testing::heapInUse;
using testing::RecordingProgress;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// With tiles of 64 the full picture needs 3 x 2 tiles, the half of 75 x 45 needs 2 x 1, and the
// quarter fits in one. The pyramid test counts on these sizes, so a change here changes the number
// of files it expects.
constexpr std::uint32_t Width = 150; // three columns of 64-pixel tiles, the last 22 wide
constexpr std::uint32_t Height = 90; // two rows, the last 26 high

// A smooth 16-bit value per pixel and sample, spanning the whole range, with low bits
// that matter to the rounding.
std::uint16_t smooth16(std::uint32_t x, std::uint32_t y, int sample)
{
    // The product of sine and cosine stays within -1 and 1, so v stays between 0.01 and 0.99 and
    // the cast gets about 655 to 64879: it can neither go negative nor overflow. The sample number
    // shifts both waves, which keeps the colours of one pixel apart, so that swapped samples show.
    const double v = 0.5 + 0.49 * std::sin(x / 19.0 + sample) * std::cos(y / 27.0 - sample * 0.7);
    return static_cast<std::uint16_t>(v * 65535.0);
}

std::uint8_t smooth8(std::uint32_t x, std::uint32_t y, int sample)
{
    // This takes the high byte and does not round, so it is not what to8bit gives for the same
    // 16-bit value. For 4863 the high byte is 18, while 4863 / 257 = 18.92 rounds to 19.
    // Expectations for sources with real 16-bit values must therefore go through
    // to8bit(smooth16(...)).
    return static_cast<std::uint8_t>(smooth16(x, y, sample) >> 8);
}

// Writes a contiguous TIFF with libtiff itself, for what the shared writer does not
// make: arbitrary 16-bit values, palettes, other sample formats and interpretations.
struct RawTiff {
    // writeRawTiff stores 8, 16 and 32 bits as whole units of the machine's order, and packs other
    // depths into bytes, which works for depths that divide 8, such as 1 and 4.
    std::uint16_t bits = 8;
    std::uint16_t samples = 3;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    // Three tables of equal length one after the other, each with 2 to the power of bits entries,
    // since libtiff takes that many from each pointer it is given: 3 x 256 entries for 8 bits.
    // Left empty, no map is written.
    std::vector<std::uint16_t> colorMap; // red, then green, then blue entries
    // Asked once for each sample, alpha included. The result is cut to the low bits of the
    // sample's depth, so 8-bit values can be given for a 1-bit or 4-bit picture. With 32 bits the
    // value is stored as it is, bit for bit, even when the file calls it floating point.
    std::function<std::uint32_t(std::uint32_t x, std::uint32_t y, int sample)> value;
};

// omitted: tags of those set below that the file leaves out.
void writeRawTiff(const std::string& path, const RawTiff& layout, const std::vector<std::uint32_t>& omitted = {})
{
    // The ASSERT macros need a function that returns void, and they leave only this function. A
    // caller goes on after a failure here, with the test already marked as failed.
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    // Takes any argument types because TIFFSetField is variadic and expects a different list for
    // each tag. A tag in omitted is skipped, and libtiff then falls back on its default while it
    // writes. The colour map further down does not pass through here, so it cannot be left out
    // this way.
    auto set = [&](std::uint32_t tag, auto... values) {
        if (std::ranges::find(omitted, tag) == omitted.end())
            TIFFSetField(tiff, tag, values...);
    };
    set(TIFFTAG_IMAGEWIDTH, Width);
    set(TIFFTAG_IMAGELENGTH, Height);
    set(TIFFTAG_BITSPERSAMPLE, layout.bits);
    set(TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    set(TIFFTAG_PHOTOMETRIC, layout.photometric);
    set(TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    set(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    set(TIFFTAG_ROWSPERSTRIP, 8);
    // Decided by the number of samples alone, without a look at the photometric interpretation.
    // Grey with alpha and RGBA get the tag, and so do the CMYK and two-sample RGB fixtures of the
    // refusal test.
    if (layout.samples == 2 || layout.samples == 4) {
        const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        set(TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    if (!layout.colorMap.empty()) {
        const std::size_t n = layout.colorMap.size() / 3;
        TIFFSetField(tiff, TIFFTAG_COLORMAP, layout.colorMap.data(), layout.colorMap.data() + n,
                     layout.colorMap.data() + 2 * n);
    }
    // A row of a TIFF starts on a byte boundary, so its bits are rounded up to whole bytes: 150
    // samples of 1 bit take 150 bits, which is (150 + 7) / 8 = 19 bytes.
    const std::size_t rowBits = std::size_t{Width} * layout.samples * layout.bits;
    Bytes row((rowBits + 7) / 8);
    for (std::uint32_t y = 0; y < Height; ++y) {
        // Samples smaller than a byte are combined into the row with OR, so bits left from the row
        // before would show through if the buffer were not emptied first.
        std::fill(row.begin(), row.end(), 0);
        for (std::uint32_t x = 0; x < Width; ++x)
            for (int s = 0; s < layout.samples; ++s) {
                const std::uint32_t v = layout.value(x, y, s);
                const std::size_t i = std::size_t{x} * layout.samples + static_cast<std::size_t>(s);
                // In the last branch the first sample of a byte goes into its highest bits, the
                // default fill order of TIFF. With 4 bits, sample 3 lands in byte 3 * 4 / 8 = 1
                // with a shift of 8 - 4 - 12 % 8 = 0, the low half. With 1 bit, sample 10 lands in
                // byte 1 with a shift of 8 - 1 - 2 = 5.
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
    // Closing writes the directory behind the pixel data and completes the file. Nothing can read
    // the picture or its tags before this, which is why expectNoneOf runs after the whole maker
    // has returned.
    TIFFClose(tiff);
}

// The RGB picture the test expects a source to show.
using Rgb = std::function<std::array<std::uint8_t, 3>(std::uint32_t x, std::uint32_t y)>;

// The picture function is called again for each sample of a pixel, so it has to give the same
// answer for the same coordinates. What comes out is the reference side of the comparisons: a
// source and this TIFF must lead to identical tiles.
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

Bytes decodedRgb(const Bytes& jpeg, int width, int height)
{
    // The 0 passed as the pitch below makes turbojpeg pack the rows without gaps, so the buffer
    // needs exactly width x height x 3 bytes. The flags are 0 too, the codec's default upsampling
    // and transform. As tiles are compared byte for byte, the source reader must arrive at these
    // same values, not merely close ones.
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    tjhandle handle = tjInitDecompress();
    EXPECT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0), 0);
    tjDestroy(handle);
    return rgb;
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    // The stream is a temporary, so the file is flushed and closed when the statement ends and can
    // be opened at once. An existing file is emptied first; the tests rely on that when they
    // replace a fixture with a shortened or altered copy of itself.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The tags TIFF 6.0 gives a default, which a file may leave out; libtiff writes
// Compression whatever it is told, so only a file written byte by byte lacks that one.
const std::vector<std::uint32_t> Defaulted_tags = {
    TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PLANARCONFIG, TIFFTAG_FILLORDER,    TIFFTAG_ORIENTATION,
    TIFFTAG_ROWSPERSTRIP,    TIFFTAG_EXTRASAMPLES, TIFFTAG_SAMPLEFORMAT,
};
// Built at start-up from the list above it. Objects of one source file are initialised in the
// order of their definitions, so this one has to stay below Defaulted_tags.
const std::vector<std::uint32_t> All_defaulted_tags = [] {
    std::vector<std::uint32_t> tags = Defaulted_tags;
    tags.push_back(TIFFTAG_COMPRESSION);
    return tags;
}();

// The tags of the first directory of a classic TIFF, read from its bytes.
std::set<std::uint32_t> directoryTags(const Bytes& file)
{
    // A TIFF starts with II for little-endian numbers or MM for big-endian ones, so the first byte
    // settles how each number after it is read.
    const bool little = file.at(0) == 'I';
    // Builds a number with its highest byte first, whichever order the file uses: in a
    // little-endian file it walks the bytes backwards. The bytes 08 00 00 00 are then taken as 00,
    // 00, 00, 08 and give 8. Reading through at() makes a file that is too short throw
    // std::out_of_range instead of reading past its end.
    auto number = [&](std::size_t at, std::size_t size) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = value << 8 | file.at(at + (little ? size - 1 - i : i));
        return value;
    };
    // In a classic TIFF the four bytes at offset 4 hold the position of the first directory.
    // BigTIFF keeps a wider offset in another place, so this function must not be given one.
    const std::size_t directory = number(4, 4);
    std::set<std::uint32_t> tags;
    // The directory begins with a 2-byte count, then come entries of 12 bytes that each start with
    // their 2-byte tag. Entry 2 of a directory at 8 is thus read at 8 + 2 + 24 = 34. The count is
    // read once, before the loop.
    for (std::uint32_t i = 0, count = number(directory, 2); i < count; ++i)
        tags.insert(number(directory + 2 + 12 * std::size_t{i}, 2));
    return tags;
}

// A fixture that leaves tags out must really lack them.
void expectNoneOf(const std::vector<std::uint32_t>& omitted, const std::string& path)
{
    // Looks at the bytes of the file and not at it through libtiff, which would answer with
    // defaults for absent tags and so hide whether a tag was really left out.
    const std::set<std::uint32_t> tags = directoryTags(fileBytes(path));
    for (std::uint32_t tag : omitted)
        EXPECT_EQ(tags.count(tag), 0u) << "tag " << tag << " is in " << path;
}

// An 8-bit grey TIFF of one uncompressed strip with only the tags that have no
// default, written byte by byte, as small writers make them.
Bytes minimalGreyTiff(const std::function<std::uint8_t(std::uint32_t x, std::uint32_t y)>& grey)
{
    // II and 42 mark a little-endian classic TIFF. All the numbers that follow must be
    // little-endian as well, which put sees to by appending the lowest byte first, whatever
    // machine the test runs on.
    Bytes file{'I', 'I', 42, 0};
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    constexpr std::uint16_t shortType = 3, longType = 4;
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    // The pixels follow the header of 8 bytes, the entry count of 2, six entries of 12 and the
    // 4-byte offset of the next directory: 8 + 2 + 72 + 4 = 86. The 6 has to match the number of
    // entries below; one entry more or less would shift the pixels away from the strip offset.
    const std::uint32_t pixelsAt = 8 + 2 + 12 * 6 + 4;
    // The entries stand in ascending order of their tags, as TIFF demands of a directory. The
    // single strip holds one byte per pixel, 150 x 90 = 13500 bytes.
    const Entry entries[] = {
        {TIFFTAG_IMAGEWIDTH, longType, Width},      {TIFFTAG_IMAGELENGTH, longType, Height},
        {TIFFTAG_BITSPERSAMPLE, shortType, 8},      {TIFFTAG_PHOTOMETRIC, shortType, PHOTOMETRIC_MINISBLACK},
        {TIFFTAG_STRIPOFFSETS, longType, pixelsAt}, {TIFFTAG_STRIPBYTECOUNTS, longType, Width * Height},
    };
    // The directory starts right behind the header, at byte 8: the 4 bytes before this and the 4
    // written here.
    put(8, 4);
    put(std::size(entries), 2);
    for (const Entry& entry : entries) {
        put(entry.tag, 2);
        put(entry.type, 2);
        // The count of values: each entry holds exactly one, which fits into the entry itself, so
        // no value is stored elsewhere in the file.
        put(1, 4);
        // The value field is 4 bytes wide. A 2-byte value sits at its start and is filled up with
        // two zero bytes, without which the entry would be 10 bytes long and all the entries after
        // it misplaced.
        put(entry.value, entry.type == shortType ? 2 : 4);
        if (entry.type == shortType)
            put(0, 2);
    }
    // An offset of 0 says that no further directory follows.
    put(0, 4);
    for (std::uint32_t y = 0; y < Height; ++y)
        for (std::uint32_t x = 0; x < Width; ++x)
            file.push_back(grey(x, y));
    return file;
}

// Every file of the pyramid under root, by its path below root.
std::map<std::string, Bytes> pyramidFiles(const std::filesystem::path& root)
{
    // Keyed by the path relative to root, so the maps of two pyramids in different directories can
    // be compared directly. The iterator throws when root does not exist, so a caller who cannot
    // be sure of it has to check first.
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] = fileBytes(entry.path().string());
    return files;
}

CutResult cutInto(const std::string& source, const std::string& root, CutOptions options = {})
{
    // The options are the caller's own copy, and whatever root they carry is replaced. Size 6
    // means tiles of 64 pixels, 2 to the power of 6. Both sides of a comparison go through this
    // function, so they differ in nothing but the source.
    RecordingProgress progress;
    options.root = root + "/";
    return cutPyramid(CutSettings{source, 6, 85, Planar, 0}, progress, options);
}

// A way to write a source together with the picture it must lead to. The test cuts the file from
// make and an RGB TIFF drawn from shows, then compares the two pyramids, so make and shows must
// describe the same pixels.
struct Kind {
    const char* what;
    const char* file;
    std::function<void(const std::string& path)> make;
    // Gives 8-bit red, green and blue after everything the reader has to do: rounding 16 bits,
    // inverting min-is-white, looking up a palette, spreading grey over three colours and dropping
    // alpha.
    Rgb shows; // what a viewer of the source shows
};

std::array<std::uint8_t, 3> grey(std::uint8_t v)
{
    return {v, v, v};
}

std::vector<std::uint8_t> paletteColours()
{
    // Entry 100 becomes (300 % 256, 440 % 256, 580 % 256) = (44, 184, 68). As 3 has no factor in
    // common with 256, the 256 red values are all different, so a wrong index cannot give the
    // right colour.
    std::vector<std::uint8_t> colours;
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            colours.push_back(static_cast<std::uint8_t>((i * (c + 3) + 40 * c) % 256));
    return colours;
}

std::uint8_t paletteIndex(std::uint32_t x, std::uint32_t y)
{
    // The file and its expected picture both take their index from here. If one of them changed
    // alone, the palette comparisons would fail.
    return smooth8(x, y, 0);
}

tools::PngWriteOptions pngOptions(std::uint32_t width, std::uint32_t height, tools::PngColour colour, int bitDepth)
{
    // The palette is filled in for each colour type, so callers can switch the type without
    // preparing anything more. Interlacing stays at the writer's default until a caller sets it.
    tools::PngWriteOptions options;
    options.width = width;
    options.height = height;
    options.colour = colour;
    options.bitDepth = bitDepth;
    options.palette = paletteColours();
    return options;
}

// The JPEG sources are shown as the codec decodes the whole picture at once.
Kind jpegKind(const char* what, int pixelFormat, int subsampling, int flags)
{
    // Both lambdas returned below outlive this function and are copied along with the Kind. Shared
    // pointers let the copies use one encoded file and one decoded picture, made here a single
    // time.
    auto jpeg = std::make_shared<Bytes>();
    auto rgb = std::make_shared<Bytes>();
    // Bytes per pixel of the given format, 3 for TJPF_RGB and 1 for TJPF_GRAY, so the same loop
    // fills colour and grey pictures.
    const int channels = tjPixelSize[pixelFormat];
    Bytes pixels(std::size_t{Width} * Height * static_cast<std::size_t>(channels));
    for (std::uint32_t y = 0; y < Height; ++y)
        for (std::uint32_t x = 0; x < Width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[(std::size_t{y} * Width + x) * static_cast<std::size_t>(channels) +
                       static_cast<std::size_t>(c)] = smooth8(x, y, c);
    *jpeg = jpegBytes(pixels, Width, Height, pixelFormat, subsampling, flags);
    *rgb = decodedRgb(*jpeg, Width, Height);
    return {what, "source.jpg", [jpeg](const std::string& path) { writeBytes(path, *jpeg); },
            [rgb](std::uint32_t x, std::uint32_t y) {
                const std::uint8_t* p = rgb->data() + (std::size_t{y} * Width + x) * 3;
                return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
            }};
}

Kind pngKind(const char* what, tools::PngColour colour, int bitDepth, bool interlaced)
{
    // The number of samples that carry colour, with alpha left out. A palette counts as 3 here,
    // but its pixels are answered before this number is used.
    const int colourSamples = colour == tools::PngColour::Grey || colour == tools::PngColour::GreyAlpha ? 1 : 3;
    // Alpha samples get a varying value as well, since s goes on to 1 for grey with alpha and to 3
    // for RGBA. The expected colours take no notice of alpha, so a reader that blended by it
    // instead of dropping it would give different tiles.
    auto value = [bitDepth, colour](std::uint32_t x, std::uint32_t y, int s) -> std::uint16_t {
        if (colour == tools::PngColour::Palette)
            return paletteIndex(x, y);
        return bitDepth == 16 ? smooth16(x, y, s) : smooth8(x, y, s);
    };
    tools::PngWriteOptions options = pngOptions(Width, Height, colour, bitDepth);
    options.interlaced = interlaced;
    return {what, "source.png", [options, value](const std::string& path) { tools::writePng(path, options, value); },
            [=](std::uint32_t x, std::uint32_t y) {
                if (colour == tools::PngColour::Palette) {
                    const auto colours = paletteColours();
                    const std::size_t i = 3 * std::size_t{paletteIndex(x, y)};
                    return std::array<std::uint8_t, 3>{colours[i], colours[i + 1], colours[i + 2]};
                }
                // A grey picture has one colour sample, which is repeated in all three colours.
                // Asking value for samples 1 and 2 would give other waves, and for grey with alpha
                // sample 1 is the alpha.
                std::array<std::uint8_t, 3> rgb{};
                for (int c = 0; c < 3; ++c) {
                    const std::uint16_t v = value(x, y, colourSamples == 1 ? 0 : c);
                    rgb[static_cast<std::size_t>(c)] = bitDepth == 16 ? to8bit(v) : static_cast<std::uint8_t>(v);
                }
                return rgb;
            }};
}

// The same 8-bit expectation serves 8-bit and 16-bit files, because v * 257 rounds back to exactly
// v: 200 is stored as 51400, and 51400 / 257 = 200. Rounding of values in between is tested by the
// kinds that use RawTiff. Width and height are overwritten, so callers leave them alone.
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

Kind rawTiffKind(const char* what, RawTiff layout, Rgb shows)
{
    return {what, "source.tif", [layout](const std::string& path) { writeRawTiff(path, layout); }, std::move(shows)};
}

// The kind, its file checked to lack the tags.
Kind lacking(const std::vector<std::uint32_t>& tags, Kind kind)
{
    // The old make is copied into the lambda before the member is replaced. Were kind captured by
    // reference, the wrapper would call through a local that no longer exists once this function
    // has returned. The check follows the write, each time the file is made.
    kind.make = [make = kind.make, tags](const std::string& path) {
        make(path);
        expectNoneOf(tags, path);
    };
    return kind;
}

std::vector<Kind> kinds()
{
    using tools::PngColour;
    using tools::TiffPhotometric;
    // Samples 0 to 2 only, so this fits RGBA sources as well: their fourth sample does not appear
    // in the result.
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
                        // Every 16-bit value is rounded by to8bit here. The truncated smooth8
                        // would be one too low wherever the remainder rounds up.
                        return std::array<std::uint8_t, 3>{to8bit(smooth16(x, y, 0)), to8bit(smooth16(x, y, 1)),
                                                           to8bit(smooth16(x, y, 2))};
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
                        // The value is inverted in 16 bits and then rounded. Rounding first gives
                        // the same, because 257 is odd and no value lies halfway between two
                        // results: 129 inverted is 65406, which rounds to 254, and 129 itself
                        // rounds to 1, with 255 - 1 = 254.
                        return grey(to8bit(static_cast<std::uint16_t>(65535 - smooth16(x, y, 0))));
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
                // The extra 100 is less than half of 257, so a rounding reader still finds the
                // colour, while one that takes the high byte may not: 200 is stored as 51500,
                // which rounds to 200 but has the high byte 201. For 255 nothing is added, since
                // 65535 is already the largest entry. The tables lie one after the other, so
                // colour c of entry i goes to c * 256 + i.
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
        lacking(Defaulted_tags, tiffKind(
                                    "TIFF, grey, without the tags that have a default",
                                    [] {
                                        tools::TiffWriteOptions o;
                                        o.samplesPerPixel = 1;
                                        o.photometric = TiffPhotometric::MinIsBlack;
                                        o.omittedTags = Defaulted_tags;
                                        return o;
                                    }(),
                                    grey8)),
        lacking({TIFFTAG_PLANARCONFIG, TIFFTAG_ROWSPERSTRIP, TIFFTAG_EXTRASAMPLES},
                tiffKind(
                    "TIFF, grey and alpha, without the tags that have a default but SamplesPerPixel",
                    [] {
                        tools::TiffWriteOptions o;
                        // SamplesPerPixel has to stay in the file, as its default is 1 and the
                        // picture has 2. Without ExtraSamples nothing in the file says what the
                        // second sample is; the expected picture is still the grey of the first.
                        o.samplesPerPixel = 2;
                        o.photometric = TiffPhotometric::MinIsBlack;
                        o.omittedTags = {TIFFTAG_PLANARCONFIG, TIFFTAG_ROWSPERSTRIP, TIFFTAG_EXTRASAMPLES};
                        return o;
                    }(),
                    grey8)),
        lacking(Defaulted_tags,
                {"TIFF, palette, without the tags that have a default", "source.tif",
                 [](const std::string& path) {
                     RawTiff layout{
                         8, 1, PHOTOMETRIC_PALETTE, SAMPLEFORMAT_UINT, {}, [](std::uint32_t x, std::uint32_t y, int) {
                             return paletteIndex(x, y);
                         }};
                     const auto colours = paletteColours();
                     // The colour is the outer loop because push_back must lay down all the red
                     // entries before the green and blue ones. Swapping the loops would interleave
                     // the three tables.
                     for (std::size_t c = 0; c < 3; ++c)
                         for (std::size_t i = 0; i < 256; ++i)
                             layout.colorMap.push_back(static_cast<std::uint16_t>(colours[3 * i + c] * 257));
                     writeRawTiff(path, layout, Defaulted_tags);
                 },
                 [](std::uint32_t x, std::uint32_t y) {
                     const auto colours = paletteColours();
                     const std::size_t i = 3 * std::size_t{paletteIndex(x, y)};
                     return std::array<std::uint8_t, 3>{colours[i], colours[i + 1], colours[i + 2]};
                 }}),
        lacking(All_defaulted_tags, {"TIFF, grey, only the tags without a default, written byte by byte", "source.tif",
                                     [](const std::string& path) {
                                         // This fixture also lacks Compression, which the ones
                                         // written by libtiff cannot, so it alone is checked
                                         // against All_defaulted_tags.
                                         writeBytes(path, minimalGreyTiff([](std::uint32_t x, std::uint32_t y) {
                                                        return smooth8(x, y, 0);
                                                    }));
                                     },
                                     grey8}),
        tiffKind(
            "TIFF, separate planes, LZW strips of 7 rows",
            [] {
                tools::TiffWriteOptions o;
                o.planar = tools::TiffPlanar::Separate;
                o.compression = tools::TiffCompression::Lzw;
                // Strips of 7 do not line up with tiles of 64 rows, so a row of tiles ends inside
                // a strip. Each plane has 13 strips, the last with the 6 rows left after 12 x 7 =
                // 84, and a row of pixels needs data from all three planes.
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
                // Each plane has 5 x 3 tiles of 32. The right ones hold only 150 - 128 = 22
                // columns of the picture and the bottom ones 90 - 64 = 26 rows, so the padding
                // beyond the edges must not get into the result.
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

TEST(SourceKinds, eachKindGivesThePyramidOfTheSamePictureAsRgb)
{
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.what);
        TempDir dir;
        kind.make(dir / kind.file);
        // The reference passes through the same cutter, so this test shows that the source is
        // converted to the right pixels. It does not show that the tiles themselves are right.
        writeRgbTiff(dir / "expected.tif", kind.shows);
        cutInto(dir / "expected.tif", dir / "expected");
        const CutResult result = cutInto(dir / kind.file, dir / "cut");
        EXPECT_TRUE(result.complete());
        const auto expected = pyramidFiles(dir.path() / "expected");
        const auto got = pyramidFiles(dir.path() / "cut");
        // 3 x 2 tiles for the picture, 2 x 1 for its half, one for its quarter and pano.txt make
        // 10 files. The fixed number keeps two equally incomplete pyramids from passing as equal.
        ASSERT_EQ(expected.size(), 3u * 2 + 2 * 1 + 1 + 1) << "tiles of three layers and pano.txt";
        // With the sizes equal and each expected name found below, no file can be surplus either.
        // A missing name is reported and not thrown, as count is asked before at.
        ASSERT_EQ(got.size(), expected.size());
        for (const auto& [name, bytes] : expected)
            EXPECT_TRUE(got.count(name) && got.at(name) == bytes) << name << " differs";
    }
}

TEST(SourceKinds, sixteenBitSamplesRoundToTheNearestEightBitValue)
{
    // The steps lie at odd multiples of 128.5: 128 / 257 = 0.498 goes down to 0 and 129 / 257 =
    // 0.502 up to 1. The pairs 32767 = 127 * 257 + 128 and 65406 = 254 * 257 + 128 are the last
    // values before a step in the middle and at the top, and 65535 must not wrap past 255.
    const std::pair<std::uint16_t, std::uint8_t> cases[] = {
        {0, 0}, {128, 0}, {129, 1}, {257, 1}, {32767, 127}, {32896, 128}, {65406, 254}, {65407, 255}, {65535, 255},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(to8bit(in), out) << in;
}

// The signature decides, not the name.
TEST(SourceKinds, theSignatureDecidesTheFormatNotTheName)
{
    TempDir dir;
    const Kind png = pngKind("PNG", tools::PngColour::Rgb, 8, false);
    // The kind suggests the name source.png, but its maker writes to whatever path it gets, here
    // one with the ending of a TIFF.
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
    // Returns a maker that holds the four numbers by value, since it is called long after these
    // arguments are gone. Most of the cases differ in nothing but these numbers.
    auto raw = [](std::uint16_t bits, std::uint16_t samples, std::uint16_t photometric, std::uint16_t format) {
        return [=](const std::string& path) {
            RawTiff layout{bits,   samples, photometric,
                           format, {},      [](std::uint32_t x, std::uint32_t y, int s) { return smooth8(x, y, s); }};
            // 3 << bits is three tables of 2 to the power of bits entries: 48 for 4 bits and
            // 196608 for 16.
            if (photometric == PHOTOMETRIC_PALETTE) // libtiff reads a palette picture only with its map
                layout.colorMap.assign(3u << bits, 1000);
            writeRawTiff(path, layout);
        };
    };
    // The samples are only 0 and 1, which fit into any bit depth, so one pattern serves the 1-bit,
    // 4-bit and 8-bit pictures.
    auto png = [](tools::PngColour colour, int bits) {
        return [=](const std::string& path) {
            tools::writePng(path, pngOptions(20, 10, colour, bits),
                            [](std::uint32_t x, std::uint32_t, int) { return static_cast<std::uint16_t>(x % 2); });
        };
    };
    // The start of the message, completed by the number that TIFF gives the interpretation: 5 for
    // separated inks and 8 for CIE Lab.
    const std::string notRgb = "Source File is not an RGB picture (photometric interpretation ";
    const Case cases[] = {
        {"TIFF, 32-bit floating point", "source.tif", raw(32, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP),
         "Source File is not a 8bit color depth (32 bits per sample)"},
        {"TIFF, 16-bit floating point", "source.tif", raw(16, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_IEEEFP),
         "Source File has floating-point samples, which are not supported"},
        {"TIFF, 32-bit integers", "source.tif", raw(32, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT),
         "Source File is not a 8bit color depth (32 bits per sample)"},
        {"TIFF, 1 bit", "source.tif", raw(1, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT),
         "Source File is not a 8bit color depth (1 bit per sample)"},
        {"TIFF, 1 bit, without BitsPerSample and SamplesPerPixel", "source.tif",
         [](const std::string& path) {
             // Both tags default to 1, so the file is still a correct description of a picture
             // with one bit per pixel. The expected message shows that the absent depth is taken
             // as 1 and not as 8.
             const std::vector<std::uint32_t> omitted{TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL};
             writeRawTiff(path,
                          RawTiff{1,
                                  1,
                                  PHOTOMETRIC_MINISWHITE,
                                  SAMPLEFORMAT_UINT,
                                  {},
                                  [](std::uint32_t x, std::uint32_t, int) { return x % 2; }},
                          omitted);
             expectNoneOf(omitted, path);
         },
         "Source File is not a 8bit color depth (1 bit per sample)"},
        {"TIFF, 4-bit palette", "source.tif", raw(4, 1, PHOTOMETRIC_PALETTE, SAMPLEFORMAT_UINT),
         "Source File is not a 8bit color depth (4 bits per sample)"},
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
             writeBytes(path, Bytes{0xFF, 0xD8, 0xFF, 0x00, 0x12, 0x34});
         },
         "Source File Missing"},
        {"PNG, 4-bit palette", "source.png", png(tools::PngColour::Palette, 4),
         "Source File is not a 8bit color depth (4 bits per sample)"},
        {"PNG, 1-bit grey", "source.png", png(tools::PngColour::Grey, 1),
         "Source File is not a 8bit color depth (1 bit per sample)"},
        {"PNG, signature and then garbage", "source.png",
         [](const std::string& path) {
             // The 8 bytes of the PNG signature are complete, so the file is taken for a PNG; the
             // 2 bytes after them are too few for even the length of a first chunk.
             writeBytes(path, Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2});
         },
         "Source File is not a PNG that can be read (the file ends too early)"},
        {"PNG, header spoilt", "source.png",
         [&](const std::string& path) {
             // The header's data begin after the signature of 8 bytes and the chunk's length and
             // type, 8 more; 3 further on is the lowest byte of the big-endian width. Flipping its
             // last bit turns 20 into 21, a valid width, so that only the checksum gives the
             // change away.
             png(tools::PngColour::Rgb, 8)(path);
             Bytes bytes = fileBytes(path);
             bytes[8 + 8 + 3] ^= 1; // the width, under the header's checksum
             writeBytes(path, bytes);
         },
         "Source File is not a PNG that can be read (IHDR: CRC error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.make(dir / c.file);
        RecordingProgress progress;
        CutOptions options;
        options.root = dir / "out/";
        try {
            // The refusal must be an AssertionFailure. An exception of another type is not caught
            // here and fails the test when it leaves the body, and a cut that goes through reaches
            // the ADD_FAILURE.
            cutPyramid(CutSettings{dir / c.file, 6, 85, Planar, 0}, progress, options);
            ADD_FAILURE() << "no error raised";
        } catch (const AssertionFailure& error) {
            EXPECT_TRUE(std::regex_match(error.what(), std::regex(assertionPattern(c.message)))) << error.what();
        }
        EXPECT_EQ(progress.maximum, -1) << "the check comes before anything else";
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
    }
}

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
        // The first three quarters are kept, so the header is whole and the source opens. The
        // failure then comes from reading rows, as a ReadError that names the row, and not from
        // the checks made at opening.
        bytes.resize(bytes.size() * 3 / 4);
        writeBytes(dir / c.kind.file, bytes);
        try {
            cutInto(dir / c.kind.file, dir / "out");
            ADD_FAILURE() << "no error raised";
        } catch (const ReadError& error) {
            EXPECT_TRUE(std::regex_match(error.what(), std::regex(R"(Error reading Source File at row [0-9]+ \(.+\))")))
                << error.what();
        }
        // Only the description must be absent. Tiles finished before the bad row may have been
        // written by then, and nothing is claimed about them here.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "pano.txt"));
    }
}

// Sources of one decoder, each many strips high, for the cuts that read them ahead.
constexpr std::uint32_t Ahead_width = 700, Ahead_height = 520;

std::uint8_t aheadSample(std::uint32_t x, std::uint32_t y, int s)
{
    // At x = 100, y = 50 and s = 1 this is 300 + 250 + 70 + 5000 / 97 = 671, and 671 % 256 = 159.
    // The arithmetic is unsigned, and the largest sum for 700 x 520 pixels is far below the limit
    // of 32 bits.
    return static_cast<std::uint8_t>((x * 3 + y * 5 + static_cast<std::uint32_t>(s) * 70 + (x * y) / 97) % 256);
}

// Unlike Kind, this carries no expected picture: the tests take their reference from the source
// itself, read row by row on the calling thread.
struct AheadKind {
    const char* what;
    const char* file;
    std::function<void(const std::string& path)> make;
    bool restarts = false; // a JPEG with restart markers
};

// A JPEG of the picture with a restart marker every interval blocks (every interval
// rows of blocks when inRows), its colours sampled h x v, or grey.
Bytes jpegWithRestarts(int h, int v, bool grey, unsigned interval, bool inRows)
{
    // Grey uses sample 0 of the same picture. The factors h and v still go to the encoder, and the
    // grey entry below gives 1 x 1.
    const int components = grey ? 1 : 3;
    Bytes pixels(std::size_t{Ahead_width} * Ahead_height * static_cast<std::size_t>(components));
    for (std::uint32_t y = 0; y < Ahead_height; ++y)
        for (std::uint32_t x = 0; x < Ahead_width; ++x)
            for (int s = 0; s < components; ++s)
                pixels[(std::size_t{y} * Ahead_width + x) * static_cast<std::size_t>(components) +
                       static_cast<std::size_t>(s)] = aheadSample(x, y, s);
    return tools::jpegBytesWithRestarts(pixels, Ahead_width, Ahead_height, components, h, v, interval, inRows, 90);
}

std::vector<AheadKind> aheadKinds()
{
    auto jpeg = [](int flags) {
        return [flags](const std::string& path) {
            Bytes pixels(std::size_t{Ahead_width} * Ahead_height * 3);
            for (std::uint32_t y = 0; y < Ahead_height; ++y)
                for (std::uint32_t x = 0; x < Ahead_width; ++x)
                    for (int s = 0; s < 3; ++s)
                        pixels[(std::size_t{y} * Ahead_width + x) * 3 + static_cast<std::size_t>(s)] =
                            aheadSample(x, y, s);
            writeBytes(path, jpegBytes(pixels, Ahead_width, Ahead_height, TJPF_RGB, TJSAMP_420, flags));
        };
    };
    auto png = [](int bitDepth) {
        return [bitDepth](const std::string& path) {
            tools::PngWriteOptions options = pngOptions(Ahead_width, Ahead_height, tools::PngColour::Rgb, bitDepth);
            tools::writePng(path, options, [bitDepth](std::uint32_t x, std::uint32_t y, int s) -> std::uint16_t {
                // The added x % 200 gives the rounding something to do: with a sample of 10, an
                // addition of 128 still rounds to 10 and one of 129 to 11. No expected value is
                // worked out from this formula, as the reference is made of the rows read back, so
                // the cast may wrap for the highest samples.
                return bitDepth == 16 ? static_cast<std::uint16_t>(aheadSample(x, y, s) * 257 + x % 200)
                                      : aheadSample(x, y, s);
            });
        };
    };
    auto tiff = [](tools::TiffCompression compression, std::uint16_t bits) {
        return [compression, bits](const std::string& path) {
            tools::TiffWriteOptions options;
            options.width = Ahead_width;
            options.height = Ahead_height;
            options.bitsPerSample = bits;
            options.compression = compression;
            // All the rows in one strip: compressed data can be decoded only from the start of a
            // strip, so this TIFF, like a JPEG without restart markers or a PNG, has a single
            // place to start from.
            options.rowsPerStrip = Ahead_height;
            tools::writeTiff(path, options,
                             [](std::uint32_t x, std::uint32_t y, std::uint16_t s) { return aheadSample(x, y, s); });
        };
    };
    auto restarts = [](int h, int v, bool grey, unsigned interval, bool inRows) {
        return [=](const std::string& path) { writeBytes(path, jpegWithRestarts(h, v, grey, interval, inRows)); };
    };
    return {
        {"JPEG 4:2:0 with a restart marker every row of blocks", "source.jpg", restarts(2, 2, false, 1, true), true},
        {"JPEG 4:4:4 with a restart marker every 3 rows of blocks", "source.jpg", restarts(1, 1, false, 3, true), true},
        {"JPEG 4:2:2 with a restart marker every row of blocks", "source.jpg", restarts(2, 1, false, 1, true), true},
        {"grey JPEG with a restart marker every 2 rows of blocks", "source.jpg", restarts(1, 1, true, 2, true), true},
        {"JPEG with a restart marker every 7 blocks", "source.jpg", restarts(2, 2, false, 7, false), true},
        {"baseline JPEG", "source.jpg", jpeg(0)},
        {"progressive JPEG", "source.jpg", jpeg(TJFLAG_PROGRESSIVE)},
        {"PNG", "source.png", png(8)},
        {"16-bit PNG", "source.png", png(16)},
        {"Deflate TIFF of one strip", "source.tif", tiff(tools::TiffCompression::Deflate, 8)},
        {"16-bit LZW TIFF of one strip", "source.tif", tiff(tools::TiffCompression::Lzw, 16)},
    };
}

// The rows a source gives when read on the caller's thread, as an 8-bit RGB TIFF.
void writeRowsAsTiff(const std::string& source, const std::string& path)
{
    // Reads the whole picture with one call on this thread and stores the rows with as many
    // samples as the source reports. The rows arrive as 8 bits per sample, whatever the source's
    // depth, so the buffer has one byte for each.
    OpenSource open = openSource(source, 0);
    const auto width = static_cast<std::uint32_t>(open.picture.width);
    const auto height = static_cast<std::uint32_t>(open.picture.height);
    Bytes rows(std::size_t{width} * height * static_cast<std::size_t>(open.picture.samples));
    open.rows->readRows(0, height, rows.data(), std::size_t{width} * static_cast<std::size_t>(open.picture.samples));
    tools::TiffWriteOptions options;
    options.width = width;
    options.height = height;
    options.samplesPerPixel = static_cast<std::uint16_t>(open.picture.samples);
    tools::writeTiff(path, options, rows);
}

CutSettings aheadSettings(const std::string& source, LayoutKind layout)
{
    // Size 7 stands for tiles of 128 in the cutter's own layout; the other layouts take their tile
    // size from tileSide, set to the same 128. The name decides what the Deep Zoom descriptor is
    // called, pic.dzi, which the test of shortened sources looks for.
    CutSettings settings{source, 7, 85, Planar, 0};
    settings.layout = layout;
    settings.name = "pic";
    if (layout != LayoutKind::Own)
        settings.tileSide = 128;
    return settings;
}

// Decoded ahead on one worker or on many, the files are those of the same rows read
// on the job's thread from an uncompressed TIFF.
TEST(SourceKinds, sourcesOfOneDecoderGiveTheFilesOfTheirRowsWhateverTheThreads)
{
    for (const AheadKind& kind : aheadKinds())
        for (const LayoutKind layout : {LayoutKind::Own, LayoutKind::DeepZoom}) {
            SCOPED_TRACE(std::string(kind.what) + ", " + std::string(layoutName(layout)));
            TempDir dir;
            kind.make(dir / kind.file);
            // The reference gets the pixels the reader delivered, so loss in a JPEG source does
            // not matter. A difference can come only from the reading ahead, the number of threads
            // or the order of the work.
            writeRowsAsTiff(dir / kind.file, dir / "rows.tif");
            RecordingProgress progress;
            CutOptions options;
            options.root = dir / "expected/";
            options.threads = 1;
            cutPyramid(aheadSettings(dir / "rows.tif", layout), progress, options);
            const auto expected = pyramidFiles(dir.path() / "expected");
            // The levels of 700 x 520, 350 x 260 and 175 x 130 need 6 x 5, 3 x 3 and 2 x 2 tiles
            // of 128, 43 in all. A reference of 40 files or fewer is therefore incomplete, and
            // comparing with it would prove little.
            ASSERT_GT(expected.size(), 40u);
            for (const unsigned threads : {1u, 8u}) {
                options.root = dir / ("cut" + std::to_string(threads) + "/");
                options.threads = threads;
                RecordingProgress cutProgress;
                EXPECT_TRUE(cutPyramid(aheadSettings(dir / kind.file, layout), cutProgress, options).complete());
                // The comparison is made inside EXPECT_TRUE, so a mismatch is reported by the
                // thread count alone and does not print the bytes of two whole pyramids.
                EXPECT_TRUE(pyramidFiles(dir.path() / ("cut" + std::to_string(threads))) == expected)
                    << threads << " threads";
            }
        }
}

// Every file under root is a whole tile (a JPEG to its end marker) or a descriptor:
// no temporary file is left, nor a tile cut short.
void expectOnlyWholeTiles(const std::filesystem::path& root)
{
    // A cut can fail before it has created anything, and the directory iterator behind
    // pyramidFiles would throw on a missing root.
    if (!std::filesystem::exists(root))
        return;
    for (const auto& [name, bytes] : pyramidFiles(root)) {
        // Names other than .jpg and .jpeg fail, so a temporary file under another ending is
        // caught, and so would be a descriptor. The next check wants the two bytes FF D9, the end
        // marker of a JPEG, which a tile cut short would lack.
        EXPECT_TRUE(name.ends_with(".jpg") || name.ends_with(".jpeg")) << name;
        EXPECT_TRUE(bytes.size() > 4 && bytes[bytes.size() - 2] == 0xFF && bytes.back() == 0xD9) << name;
    }
}

// Cut short in the middle, a source read ahead fails with the message its reader gives
// on the caller's thread, at the same row, whatever the threads, and leaves no
// descriptor and no file written in part.
TEST(SourceKinds, sourcesOfOneDecoderCutShortFailWithTheirReadersMessage)
{
    // The spoilt variants are added from a second call of aheadKinds, because growing this list
    // while looping over it would invalidate the loop's iterators. They keep the maker and differ
    // in the file name, by which the loop below chooses the damage.
    std::vector<AheadKind> kinds = aheadKinds();
    // A JPEG whose markers are all in place, spoilt inside an interval in the middle:
    // its band fails, and the one decoder reads from there.
    for (const AheadKind& kind : aheadKinds())
        if (kind.restarts)
            kinds.push_back({kind.what, "spoilt.jpg", kind.make, true});
    for (const AheadKind& kind : kinds) {
        TempDir dir;
        kind.make(dir / kind.file);
        Bytes bytes = fileBytes(dir / kind.file);
        if (std::string(kind.file) == "spoilt.jpg") {
            // Damages a 64th of the file from its middle on. A byte FF and the byte after it are
            // left alone, so markers and stuffed zeros survive, and a byte that would turn into
            // FF, namely A5 ^ 5A, becomes 0, so that no new marker appears. The restart intervals
            // can still all be found, and only the coded data inside them are wrong.
            for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + bytes.size() / 64; ++i)
                if (bytes[i] != 0xFF && bytes[i - 1] != 0xFF)
                    bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ 0x5A) == 0xFF ? 0 : bytes[i] ^ 0x5A;
        } else if (std::string(kind.file).ends_with(".tif")) {
            // A TIFF's pixels come before its directory, which must stay.
            const std::size_t cut = bytes.size() / 3;
            // Overwrites the bytes from a third to a half of the file and keeps its length, so the
            // offset in the header still leads to the directory and the source opens.
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(cut),
                      bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), std::uint8_t{0x55});
        } else {
            bytes.resize(bytes.size() / 2);
        }
        writeBytes(dir / kind.file, bytes);
        SCOPED_TRACE(std::string(kind.what) + " in " + kind.file);
        std::string expected;
        // Reads one row at a time on this thread until the reader fails and keeps its message, row
        // number included. That message is what the cuts below must reproduce exactly. The pitch
        // is the whole buffer, which does not matter for single rows.
        try {
            OpenSource open = openSource(dir / kind.file, 0);
            Bytes rows(std::size_t{Ahead_width} * 4 * static_cast<std::size_t>(open.picture.samples));
            for (std::uint32_t y = 0; y < Ahead_height; ++y)
                open.rows->readRows(y, 1, rows.data(), rows.size());
        } catch (const ReadError& error) {
            expected = error.what();
        }
        const bool tiff = std::string(kind.file).ends_with(".tif");
        // An empty message means that all the rows could be read, so there is no failure to
        // compare with and the cuts are skipped. That is accepted for the TIFFs alone.
        if (expected.empty()) {
            // Deflate may make rows of spoilt bytes; every JPEG and PNG cut short fails.
            EXPECT_TRUE(tiff) << kind.what << " read whole";
            continue;
        }
        for (const LayoutKind layout : {LayoutKind::Own, LayoutKind::DeepZoom})
            for (const unsigned threads : {1u, 8u}) {
                SCOPED_TRACE(std::string(kind.what) + ", " + std::string(layoutName(layout)) + ", " +
                             std::to_string(threads) + " threads");
                CutOptions options;
                options.root = dir / "out/";
                options.threads = threads;
                RecordingProgress progress;
                try {
                    cutPyramid(aheadSettings(dir / kind.file, layout), progress, options);
                    ADD_FAILURE() << "no error raised";
                } catch (const ReadError& error) {
                    // The whole text is compared, so the row must agree too. Decoding ahead may
                    // meet the fault earlier than the job needs that row, but what it reports must
                    // not depend on that.
                    EXPECT_EQ(std::string(error.what()), expected);
                }
                EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "pano.txt"));
                EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "pic.dzi"));
                expectOnlyWholeTiles(dir.path() / "out");
                // The four combinations share one directory. Without this, files left by one of
                // them would be judged as the work of the next.
                std::filesystem::remove_all(dir.path() / "out");
            }
    }
}

std::size_t threadsOfThisProcess()
{
    // Linux keeps one entry in this directory for each thread of the process, so counting the
    // entries counts the threads.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

// A Stop in the middle of a source read ahead ends the cut with its decoding thread.
TEST(SourceKinds, stopInTheMiddleOfASourceReadAheadEndsItsDecoder)
{
    for (const AheadKind& kind : aheadKinds())
        for (const LayoutKind layout : {LayoutKind::Own, LayoutKind::DeepZoom}) {
            SCOPED_TRACE(std::string(kind.what) + ", " + std::string(layoutName(layout)));
            TempDir dir;
            kind.make(dir / kind.file);
            CutOptions options;
            options.root = dir / "out/";
            options.threads = 4;
            // Taken right before the cut, so threads the process already had are in both counts.
            // The later count must be equal at once, which means that the cut has joined its
            // workers and its decoder before it returns, even while the decoder still had rows to
            // deliver.
            const std::size_t before = threadsOfThisProcess();
            // With 3 the progress object asks for a stop after the third tile. The pictures have
            // many more tiles than that, so the stop falls while most of the source is still
            // unread.
            RecordingProgress progress(3);
            const CutResult result = cutPyramid(aheadSettings(dir / kind.file, layout), progress, options);
            EXPECT_EQ(result.tilesWritten, 3);
            EXPECT_FALSE(result.complete());
            EXPECT_EQ(threadsOfThisProcess(), before) << "a thread outlives the cut";
        }
}

// A wide picture, 60 MB decoded, cut in tiles of 64 with little memory for child
// tiles: the heap grows by a few bands of 20000 x 64 pixels at most, never by the
// picture. (An interlaced PNG keeps half its rows: see the tests below.)
TEST(SourceKinds, wideJpegAndPngAreReadWithinABandOfMemory)
{
    constexpr std::uint32_t wide = 20000, high = 1000;
    // 20000 x 1000 x 3 = 60,000,000 bytes for the picture and 20000 x 64 x 3 = 3,840,000 for a
    // band, the rows that one row of tiles needs.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.make(dir / c.file);
        // The makers have just used and freed buffers as large as the picture. The free memory is
        // handed back to the system here, before the starting value is taken.
        malloc_trim(0);
        const std::size_t before = heapInUse();
        // Starting from before keeps the unsigned difference below from going under zero. The peak
        // is sampled when a tile is reported, so it covers the time when bands are held, though
        // not each single allocation.
        std::size_t peak = before;
        RecordingProgress progress;
        progress.onTile = [&](std::int64_t) { peak = std::max(peak, heapInUse()); };
        CutOptions options;
        options.root = dir / "out/";
        options.threads = 2;
        options.memoryLimit = 4 * band;
        options.childCacheBytes = std::size_t{1} << 20;
        const CutResult result = cutPyramid(CutSettings{dir / c.file, 6, 85, Planar, 0}, progress, options);
        EXPECT_TRUE(result.complete());
        EXPECT_LT(peak - before, 4 * band + (std::size_t{8} << 20)) << "a few bands and the codecs' own buffers";
        // Checks the bound itself: 4 x 3,840,000 + 8,388,608 = 23,748,608 bytes, less than the
        // 30,000,000 of half the picture. With other sizes the limit above could become so loose
        // that even holding the whole picture would pass.
        EXPECT_LT(4 * band + (std::size_t{8} << 20), whole / 2);
    }
}

// An 8-bit RGB PNG written with libpng's own bounds on the size (a million pixels each
// way) lifted.
Bytes largePng(std::uint32_t width, std::uint32_t height, const Rgb& rgb)
{
    Bytes bytes;
    Bytes row(std::size_t{width} * 3);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns nonzero.
    // The vectors are made before it, so the jump does not skip their construction, and the
    // exception frees them. The pointers png and info are not changed after this line, so their
    // values are still good in the handler.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng cannot write the test's picture");
    }
    // Has to come before png_set_IHDR, which checks the size against the limits and would raise an
    // error for 1,000,001 pixels under the default of a million.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t size) {
            static_cast<Bytes*>(png_get_io_ptr(p))
                ->insert(static_cast<Bytes*>(png_get_io_ptr(p))->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Fills one row, which serves for the whole picture, so even the widest picture needs only
        // a row of pixels in memory beside the encoded bytes. The array that rgb returns lives
        // until the end of the memcpy statement.
        for (std::uint32_t x = 0; x < width; ++x)
            std::memcpy(&row[3 * std::size_t{x}], rgb(x, y).data(), 3);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// Beyond libpng's default bounds, up to the cutter's own: cut in tiles of 4096 and
// compared with the pyramid of the same picture as a TIFF.
TEST(SourceKinds, pngsOverAMillionPixelsWideOrHighAreCut)
{
    // The first two sizes pass the default bound by a single pixel, once in width and once in
    // height; the third passes it clearly and has more than one row.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1'000'001, 1}, {1, 1'000'001}, {1'100'000, 2}};
    // Red and green change once in 1000 pixels and blue at each pixel, so both a tile in the wrong
    // place and a shift by one pixel change the tiles. The casts wrap, as x = 1,000,000 gives 1000
    // and is stored as 232, and both files take their pixels from this same function.
    const Rgb rgb = [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x / 1000), static_cast<std::uint8_t>(y / 1000),
                                           static_cast<std::uint8_t>((x + y) % 256)};
    };
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TempDir dir;
        writeBytes(dir / "source.png", largePng(width, height, rgb));
        writeRgbTiff(dir / "expected.tif", rgb, width, height);
        RecordingProgress expected, cut;
        CutOptions options;
        options.root = dir / "expected/";
        // Size 12 gives tiles of 4096 pixels, so the widest picture has 269 tiles at full size,
        // where tiles of 64 would make over 17,000.
        cutPyramid(CutSettings{dir / "expected.tif", 12, 85, Planar, 0}, expected, options);
        options.root = dir / "cut/";
        EXPECT_TRUE(cutPyramid(CutSettings{dir / "source.png", 12, 85, Planar, 0}, cut, options).complete());
        EXPECT_EQ(pyramidFiles(dir.path() / "cut"), pyramidFiles(dir.path() / "expected"));
    }
}

// A PNG held in memory as the cutter reads it, in bands of 64 rows, converted to red,
// green and blue; and how many times its reader read the file from the start.
struct ReadPng {
    Bytes rgb;
    int starts = 0;
};

ReadPng readPng(const Bytes& file, std::size_t memoryLimit)
{
    auto owned = std::make_unique<PngRowReader>(std::span<const std::uint8_t>(file), memoryLimit);
    // Ownership moves into the row source below, but moving a unique_ptr leaves the reader itself
    // where it is. This reference thus stays valid as long as rows exists, and starts() is asked
    // before the function ends.
    const PngRowReader& reader = *owned;
    EXPECT_TRUE(reader.isOpen()) << reader.lastError();
    SampleLayout layout;
    layout.channels = reader.channels();
    layout.bytesPerSample = reader.bytesPerSample();
    layout.colour = layout.channels <= 2 ? SampleLayout::Colour::Grey : SampleLayout::Colour::Rgb;
    const std::size_t pitch = std::size_t{reader.width()} * 3;
    const std::uint32_t height = reader.height();
    const auto rows = pngRows(std::move(owned), layout);
    Bytes rgb(pitch * height);
    // The height need not be a multiple of 64: the last band takes what is left, and each band
    // goes to its own place in the one buffer. Asking in bands, not all at once, is what would
    // make a reader without kept rows start again.
    for (std::uint32_t y = 0; y < height; y += 64)
        rows->readRows(y, std::min(64u, height - y), rgb.data() + pitch * y, pitch);
    return {rgb, reader.starts()};
}

// An interlaced PNG gives the rows of its twin that is not, from one reading of the
// file, with no more memory than its even rows take; 16-bit samples take every value.
TEST(SourceKinds, interlacedPngIsReadOnceAndGivesTheRowsOfItsTwin)
{
    using tools::PngColour;
    const std::pair<PngColour, int> cases[] = {
        {PngColour::Rgb, 8},       {PngColour::Rgba, 16},   {PngColour::Grey, 16},
        {PngColour::GreyAlpha, 8}, {PngColour::Palette, 8},
    };
    for (const auto& [colour, bits] : cases) {
        SCOPED_TRACE("colour " + std::to_string(static_cast<int>(colour)) + ", " + std::to_string(bits) + " bits");
        tools::PngWriteOptions options = pngOptions(256, 256, colour, bits);
        // For 16 bits x + 256 * y runs through 0 to 65535 once over the 256 x 256 pixels, and the
        // offset of each further sample only rotates that order. A value rounded wrongly would
        // thus be met in each sample. For 8 bits the value is reduced to its low byte.
        auto value = [wide = bits == 16](std::uint32_t x, std::uint32_t y, int s) {
            const std::uint32_t v = x + 256 * y + 9973 * static_cast<std::uint32_t>(s);
            return static_cast<std::uint16_t>(wide ? v : v % 256);
        };
        const ReadPng plain = readPng(tools::pngBytes(options, value), 0);
        options.interlaced = true;
        // The limit is 128 even rows of 256 pixels at 3 bytes, 98304 bytes, and it stays the same
        // for RGBA of 16 bits, whose raw rows would take 8 bytes a pixel.
        const ReadPng interlaced = readPng(tools::pngBytes(options, value), 128 * 256 * 3);
        EXPECT_TRUE(interlaced.rgb == plain.rgb);
        EXPECT_EQ(interlaced.starts, 1);
    }
}

// An interlaced PNG whose even rows do not fit in the memory is refused before
// anything is written.
TEST(SourceKinds, interlacedPngLargerThanMemoryIsRefusedBeforeAnythingIsWritten)
{
    TempDir dir;
    tools::PngWriteOptions png;
    png.width = 64;
    // The odd rows are not counted, as an interlaced PNG stores them in its last pass, where they
    // arrive in order and need not be kept.
    png.height = 40000; // 20000 even rows of 192 bytes: 3.7 MiB
    png.interlaced = true;
    tools::writePng(dir / "source.png", png, [](std::uint32_t x, std::uint32_t y, int s) {
        return static_cast<std::uint16_t>((x + y + static_cast<std::uint32_t>(s) * 80) % 256);
    });
    RecordingProgress progress;
    CutOptions options;
    options.root = dir / "out/";
    options.memoryLimit = std::size_t{2} << 20;
    try {
        cutPyramid(CutSettings{dir / "source.png", 6, 85, Planar, 0}, progress, options);
        ADD_FAILURE() << "no error raised";
    } catch (const Error& error) {
        // The need is 20000 x 192 = 3,840,000 bytes, 3.66 MiB, and the message rounds it up to 4.
        // The text is compared exactly, so both the wording and the rounding are fixed here.
        EXPECT_STREQ(error.what(), "Not enough memory to cut this picture: the rows an interlaced PNG keeps decoded "
                                   "take 4 MiB, and 2 MiB are available");
    }
    EXPECT_EQ(progress.maximum, -1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

// The TIFF layouts and the TIFF checks, on pictures the shared TIFF writer makes.
namespace tiff_checks {

using testing::filesIn;
using testing::loadTile;
using testing::rgb;
using testing::smooth;
using tools::TiffWriteOptions;


CutResult cut(const TempDir& dir, int size, RecordingProgress& progress)
{
    // No root is given, so the layers land beside the source. That is why the tests below look for
    // tiles directly under the directory that holds source.tif.
    return cutPyramid(CutSettings{dir / "source.tif", size, 90, Planar, 0}, progress);
}

// Every layout that libtiff decodes to the same interleaved RGB rows gives the same
// pyramid, byte for byte.
TEST(SourceLayouts, compressedTiledAndBigTiffGiveTheSameTiles)
{
    TempDir reference;
    tools::writeTiff(reference / "source.tif", rgb(530, 300), smooth);
    RecordingProgress progress;
    cut(reference, 7, progress);

    struct Case {
        const char* what;
        TiffWriteOptions options;
    };
    // Each case starts from fresh options for the same 530 x 300 picture and changes just what it
    // names, so a difference in the tiles points to that one property.
    auto with = [](auto change) {
        TiffWriteOptions options = rgb(530, 300);
        change(options);
        return options;
    };
    const Case cases[] = {
        {"LZW", with([](auto& o) { o.compression = tools::TiffCompression::Lzw; })},
        {"Deflate with predictor", with([](auto& o) {
             o.compression = tools::TiffCompression::Deflate;
             o.horizontalPredictor = true;
         })},
        {"PackBits", with([](auto& o) { o.compression = tools::TiffCompression::PackBits; })},
        {"one big strip", with([](auto& o) { o.rowsPerStrip = 300; })},
        {"strips of 7 rows", with([](auto& o) { o.rowsPerStrip = 7; })},
        {"RGBA", with([](auto& o) { o.samplesPerPixel = 4; })},
        {"tiled 64 x 48", with([](auto& o) {
             o.tileWidth = 64;
             o.tileHeight = 48;
         })},
        {"tiled 512 x 512, deflate", with([](auto& o) {
             o.tileWidth = 512;
             o.tileHeight = 512;
             o.compression = tools::TiffCompression::Deflate;
         })},
        {"BigTIFF", with([](auto& o) { o.bigTiff = true; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        tools::writeTiff(dir / "source.tif", c.options, smooth);
        RecordingProgress p;
        cut(dir, 7, p);
        // With tiles of 128 the sizes 530 x 300, 265 x 150, about 133 x 75 and about 66 x 38 need
        // 5 x 3, 3 x 2, 2 x 1 and 1 tiles: four layers. The names come from the reference pyramid,
        // and the same relative path is read in both directories.
        for (int l = 0; l < 4; ++l)
            for (const std::string& name : filesIn(layerDirectory(reference.root(), l))) {
                const std::string file = layerDirectory("", l) + name;
                EXPECT_EQ(fileBytes(dir / file), fileBytes(reference / file)) << file;
            }
    }
}

TEST(SourceLayouts, jpegCompressedYCbCrIsReadAsRgb)
{
    TempDir dir;
    TiffWriteOptions options = rgb(256, 128);
    options.photometric = tools::TiffPhotometric::YCbCr;
    options.compression = tools::TiffCompression::Jpeg;
    options.jpegQuality = 95;
    // A strip of JPEG data must hold whole rows of blocks. 16 rows are enough for colours halved
    // in height, where a block row covers 16 lines, and the 128 rows of the picture divide into 8
    // such strips.
    options.rowsPerStrip = 16;
    tools::writeTiff(dir / "source.tif", options, smooth);
    RecordingProgress progress;
    cut(dir, 7, progress);
    // square1 is the second tile of the top row, so its pixel 0 is column 128 of the picture. The
    // loaded rows hold blue, green and red in that order, hence the 2 - c when the original sample
    // is asked for.
    const Bitmap tile = loadTile(dir / "layer00/square1.jpg");
    double error = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            for (int c = 0; c < 3; ++c)
                error += std::abs(tile.row(y)[3 * x + c] - smooth(static_cast<std::uint32_t>(128 + x),
                                                                  static_cast<std::uint32_t>(y),
                                                                  static_cast<std::uint16_t>(2 - c)));
    // Source and tile are both JPEGs, so exact values cannot be expected. A mean difference below
    // 4 of 255 leaves room for that loss, while YCbCr taken for RGB, or swapped colours, would go
    // far beyond it.
    EXPECT_LT(error / (128.0 * 128 * 3), 4.0);
}

TEST(SourceValidation, refusedPicturesGiveTheirMessageAndWriteNothing)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string message;
    };
    // The change is kept by value in the returned maker and applied to the options of a 40 x 30
    // RGB picture each time a file is written.
    auto tiff = [](auto change) {
        return [change](const std::string& path) {
            TiffWriteOptions options = rgb(40, 30);
            change(options);
            tools::writeTiff(path, options, smooth);
        };
    };
    const Case cases[] = {
        {"no file", [](const std::string&) {}, "Source File Missing"},
        {"not a TIFF", [](const std::string& p) { std::ofstream(p) << "GIF89a and so on"; }, "Source File Missing"},
        {"1 bit", tiff([](auto& o) {
             o.bitsPerSample = 1;
             o.samplesPerPixel = 1;
             o.photometric = tools::TiffPhotometric::MinIsBlack;
         }),
         "Source File is not a 8bit color depth (1 bit per sample)"},
        {"no bits per sample tag: one bit", tiff([](auto& o) {
             // BitsPerSample defaults to 1 in TIFF, so leaving it out must lead to the same
             // refusal as a file that states one bit.
             o.omittedTags = {TIFFTAG_BITSPERSAMPLE};
             o.samplesPerPixel = 1;
             o.photometric = tools::TiffPhotometric::MinIsBlack;
         }),
         "Source File is not a 8bit color depth (1 bit per sample)"},
        {"one sample, RGB", tiff([](auto& o) { o.samplesPerPixel = 1; }),
         "Source File as not 3 or 4 samples per value (RGB or RGBA)"},
        {"no samples tag, RGB: one sample", tiff([](auto& o) {
             // SamplesPerPixel defaults to 1 as well. For an RGB picture that is too few, and the
             // message is that of a file that states one sample.
             o.omittedTags = {TIFFTAG_SAMPLESPERPIXEL};
             o.samplesPerPixel = 1;
         }),
         "Source File as not 3 or 4 samples per value (RGB or RGBA)"},
        {"CMYK", tiff([](auto& o) {
             o.samplesPerPixel = 4;
             o.photometric = tools::TiffPhotometric::Separated;
         }),
         "Source File is not an RGB picture (photometric interpretation 5)"},
        {"three grey samples", tiff([](auto& o) { o.photometric = tools::TiffPhotometric::MinIsBlack; }),
         "Source File is not an RGB picture (photometric interpretation 1)"},
        {"uncompressed YCbCr", tiff([](auto& o) { o.photometric = tools::TiffPhotometric::YCbCr; }),
         "Source File is not an RGB picture (photometric interpretation 6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.make(dir / "source.tif");
        RecordingProgress progress;
        try {
            cut(dir, 8, progress);
            ADD_FAILURE() << "no error raised";
        } catch (const AssertionFailure& error) {
            EXPECT_TRUE(std::regex_match(error.what(), std::regex(assertionPattern(c.message)))) << error.what();
        }
        EXPECT_EQ(progress.maximum, -1) << "validation comes before anything else";
        // Output would land beside the source, so the directory may hold nothing but source.tif,
        // or nothing at all in the case that makes no file.
        const auto files = filesIn(dir.path());
        EXPECT_TRUE(files.empty() || files == std::set<std::string>{"source.tif"});
    }
}

// The checks moved out of the job's file keep the place their messages have always
// named, which users' scripts match to the line.
TEST(SourceValidation, refusalsNameThePlaceTheyAlwaysNamed)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string text;
    };
    // The texts are complete, with the place at the end, while the test above builds its patterns
    // from messages without one. The last two cases show why the place matters: the wording is the
    // same for interpretations 1 and 5, yet each refusal names a place of its own.
    const Case cases[] = {
        {"no file", [](const std::string&) {}, "Source File Missing (cut_it.cpp, ligne 800)"},
        {"1 bit",
         [](const std::string& path) {
             TiffWriteOptions options = rgb(40, 30);
             options.bitsPerSample = 1;
             options.samplesPerPixel = 1;
             options.photometric = tools::TiffPhotometric::MinIsBlack;
             tools::writeTiff(path, options, smooth);
         },
         "Source File is not a 8bit color depth (1 bit per sample) (cut_it.cpp, ligne 696)"},
        {"three grey samples",
         [](const std::string& path) {
             TiffWriteOptions options = rgb(40, 30);
             options.photometric = tools::TiffPhotometric::MinIsBlack;
             tools::writeTiff(path, options, smooth);
         },
         "Source File is not an RGB picture (photometric interpretation 1) (cut_it.cpp, ligne 720)"},
        {"CMYK",
         [](const std::string& path) {
             TiffWriteOptions options = rgb(40, 30);
             options.samplesPerPixel = 4;
             options.photometric = tools::TiffPhotometric::Separated;
             tools::writeTiff(path, options, smooth);
         },
         "Source File is not an RGB picture (photometric interpretation 5) (cut_it.cpp, ligne 733)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.make(dir / "source.tif");
        try {
            // The source is opened without a cut, as the checks and their messages belong to
            // openSource. The comparison is exact and not by pattern, so a changed place fails
            // here even when the wording is right.
            openSource(dir / "source.tif", 0);
            ADD_FAILURE() << "no error raised";
        } catch (const AssertionFailure& error) {
            EXPECT_EQ(std::string(error.what()), c.text);
        }
    }
}

} // namespace tiff_checks

} // namespace
} // namespace pano
