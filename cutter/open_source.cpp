// The opening of a source picture by its signature and its checks. Each check names
// the unit and line it stood at when the cutter's job held it, as its message always has.
#include "open_source.h"

#include "errors.h"
#include "jpeg_bands.h"
#include "jpeg_source.h"
#include "outside_text.h"
#include "png_source.h"
#include "read_ahead.h"
#include "tiff_source.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

namespace pano {

namespace {
// The place the checks' messages name.
constexpr std::string_view Cut_it_unit = "cut_it.cpp";
} // namespace

SourcePicture validateSource(TiffSource& source)
{
    std::uint16_t bits = 0, samples = 0;
    std::uint32_t width = 0, length = 0;
    PANO_ASSERT_AT(Cut_it_unit, 695, source.bitsPerSample(bits), "Corrupted Source File with TIFFTAG_BITSPERSAMPLE");
    PANO_ASSERT_AT(Cut_it_unit, 696, bits == 8 || bits == 16, depthRefusal(bits));
    PANO_ASSERT_AT(Cut_it_unit, 697, source.samplesPerPixel(samples),
                   "Corrupted Source File with TIFFTAG_SAMPLESPERPIXEL");
    PANO_ASSERT_AT(Cut_it_unit, 698, samples >= 1 && samples <= 4,
                   "Source File as not 3 or 4 samples per value (RGB or RGBA)");
    PANO_ASSERT_AT(Cut_it_unit, 699, source.imageWidth(width), "Corrupted Source file with TIFFTAG_IMAGEWIDTH");
    PANO_ASSERT_AT(Cut_it_unit, 700, source.imageLength(length), "Corrupted Source file with TIFFTAG_IMAGELENGTH");

    // What the samples mean; anything that would come out as wrong pixels is refused
    // here, before anything is written.
    constexpr std::uint16_t ieeeFloat = 3, complexInteger = 5, complexFloat = 6;
    const std::uint16_t format = source.sampleFormat();
    PANO_ASSERT_AT(Cut_it_unit, 706, format != ieeeFloat && format != complexInteger && format != complexFloat,
                   "Source File has floating-point samples, which are not supported");
    SampleLayout layout;
    layout.channels = samples;
    layout.bytesPerSample = bits / 8;
    const std::uint16_t photometric = source.photometric();
    const std::string notRgb =
        "Source File is not an RGB picture (photometric interpretation " + std::to_string(photometric) + ")";
    constexpr std::uint16_t minIsWhite = 0, minIsBlack = 1, rgb = 2, palette = 3, ycbcr = 6, jpeg = 7;
    if (photometric == ycbcr && source.compression() == jpeg && bits == 8) {
        source.decodeYCbCrAsRgb();
    } else if (photometric == rgb) {
        PANO_ASSERT_AT(Cut_it_unit, 718, samples >= 3, "Source File as not 3 or 4 samples per value (RGB or RGBA)");
    } else if (photometric == minIsBlack || photometric == minIsWhite) {
        PANO_ASSERT_AT(Cut_it_unit, 720, samples <= 2, notRgb);
        layout.colour = photometric == minIsBlack ? SampleLayout::Colour::Grey : SampleLayout::Colour::InvertedGrey;
    } else if (photometric == palette) {
        PANO_ASSERT_AT(Cut_it_unit, 723, bits == 8 && samples == 1,
                       "Source File has a palette of 16-bit indices, which is not supported");
        const std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        PANO_ASSERT_AT(Cut_it_unit, 725, source.colorMap(red, green, blue),
                       "Corrupted Source File with TIFFTAG_COLORMAP");
        layout.colour = SampleLayout::Colour::Palette;
        for (std::size_t i = 0; i < 256; ++i) {
            layout.palette[3 * i] = to8bit(red[i]);
            layout.palette[3 * i + 1] = to8bit(green[i]);
            layout.palette[3 * i + 2] = to8bit(blue[i]);
        }
    } else {
        PANO_ASSERT_AT(Cut_it_unit, 733, false, notRgb);
    }

    SourcePicture picture{static_cast<std::int32_t>(width), static_cast<std::int32_t>(length), samples, {}};
    if (layout.colour != SampleLayout::Colour::Rgb || bits != 8) {
        picture.conversion = layout;
        picture.samples = 3;
    }
    if (picture.width > 0) // a width of 0 or 2^31 and more fails the layer count's own check
        PANO_ASSERT_AT(Cut_it_unit, 742,
                       source.rowBytes() == static_cast<std::size_t>(picture.width) * samples * layout.bytesPerSample,
                       "Source File has a row layout that cannot be read");
    return picture;
}

namespace {

enum class SourceKind { Tiff, Jpeg, Png };

SourceKind kindOf(std::span<const std::uint8_t> head)
{
    static constexpr std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (head.size() >= sizeof jpeg && std::equal(std::begin(jpeg), std::end(jpeg), head.begin()))
        return SourceKind::Jpeg;
    if (head.size() >= sizeof png && std::equal(std::begin(png), std::end(png), head.begin()))
        return SourceKind::Png;
    return SourceKind::Tiff;
}

std::vector<std::uint8_t> headOf(const std::string& path)
{
    std::vector<std::uint8_t> head(8);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::fclose(file);
    return head;
}

// The rows of a format with one decoder, which the cut lets decode ahead on a thread of
// its own (a picture whose size the cut refuses is never read).
std::unique_ptr<PictureSource> decodedAhead(std::unique_ptr<PictureSource> rows, const SourcePicture& picture)
{
    if (picture.width <= 0 || picture.height <= 0)
        return rows;
    return readAhead(std::move(rows),
                     static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.samples),
                     static_cast<std::uint32_t>(picture.height));
}

// The checks of a JPEG or PNG come after the format's own header is read: a JPEG header
// that cannot be read is a missing file as far as the cutter can tell; a PNG's says why.
// where: the file or the bytes, read again for the bands of a JPEG with restart markers.
template <typename Where>
OpenSource checkedJpeg(std::unique_ptr<JpegRowReader> jpeg, const Where& where, std::size_t memoryLimit)
{
    PANO_ASSERT_AT(Cut_it_unit, 777, jpeg->isOpen(), "Source File Missing");
    PANO_ASSERT_AT(Cut_it_unit, 778, !jpeg->fourComponents(),
                   "Source File is a CMYK JPEG, which is not supported (save it as RGB)");
    const SourcePicture picture{jpeg->width(), jpeg->height(), 3, {}};
    return {picture, jpegBands(decodedAhead(jpegRows(std::move(jpeg)), picture), where, memoryLimit)};
}

OpenSource checkedPng(std::unique_ptr<PngRowReader> png)
{
    PANO_ASSERT_AT(Cut_it_unit, 785, png->isOpen(),
                   "Source File is not a PNG that can be read (" + escapeOutsideText(png->lastError()) + ")");
    PANO_ASSERT_AT(Cut_it_unit, 787, png->bitDepth() == 8 || png->bitDepth() == 16, depthRefusal(png->bitDepth()));
    SampleLayout layout;
    layout.channels = png->channels();
    layout.bytesPerSample = png->bytesPerSample();
    layout.colour = layout.channels <= 2 ? SampleLayout::Colour::Grey : SampleLayout::Colour::Rgb;
    // Beyond 2^31 - 1 the width reads as negative, which the layer count refuses.
    const SourcePicture picture{static_cast<std::int32_t>(png->width()), static_cast<std::int32_t>(png->height()), 3,
                                layout};
    return {picture, decodedAhead(pngRows(std::move(png), layout), picture)};
}

OpenSource checkedTiff(std::unique_ptr<TiffSource> tiff)
{
    PANO_ASSERT_AT(Cut_it_unit, 800, tiff->isOpen(), "Source File Missing");
    SourcePicture picture = validateSource(*tiff);
    // Uncompressed strips are copied, not decoded; a TIFF of many strips or tiles has
    // them decoded by its own source.
    constexpr std::uint16_t uncompressed = 1;
    const bool oneDecoder = tiff->oneStrip() && tiff->compression() != uncompressed;
    auto rows = tiffRows(std::move(tiff), picture.conversion ? &*picture.conversion : nullptr,
                         static_cast<std::uint32_t>(picture.width));
    if (oneDecoder)
        rows = decodedAhead(std::move(rows), picture);
    return {std::move(picture), std::move(rows)};
}

} // namespace

OpenSource openSource(const std::string& path, std::size_t memoryLimit)
{
    switch (kindOf(headOf(path))) {
    case SourceKind::Jpeg: return checkedJpeg(std::make_unique<JpegRowReader>(path, memoryLimit), path, memoryLimit);
    case SourceKind::Png: return checkedPng(std::make_unique<PngRowReader>(path, memoryLimit));
    case SourceKind::Tiff: break;
    }
    return checkedTiff(std::make_unique<TiffSource>(path, memoryLimit));
}

OpenSource openSource(std::span<const std::uint8_t> bytes, std::size_t memoryLimit)
{
    switch (kindOf(bytes)) {
    case SourceKind::Jpeg: return checkedJpeg(std::make_unique<JpegRowReader>(bytes, memoryLimit), bytes, memoryLimit);
    case SourceKind::Png: return checkedPng(std::make_unique<PngRowReader>(bytes, memoryLimit));
    case SourceKind::Tiff: break;
    }
    return checkedTiff(std::make_unique<TiffSource>(bytes, memoryLimit));
}
} // namespace pano
