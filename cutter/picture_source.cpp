// Row readers of the three source formats, and the conversion of their samples.
#include "picture_source.h"

#include "errors.h"
#include "jpeg_source.h"
#include "outside_text.h"
#include "png_source.h"
#include "tiff_source.h"

#include <cstring>
#include <string>
#include <vector>

namespace pano {

namespace {

// A 16-bit sample is copied out with memcpy because p points into a byte buffer and need not be
// aligned for a 16-bit read. It is taken in the machine's byte order, then rounded: 32768 gives
// (32768 x 255 + 32767) / 65535 = 128.
template <int BytesPerSample>
unsigned sampleAt(const std::uint8_t* p)
{
    if constexpr (BytesPerSample == 1) {
        return *p;
    } else {
        std::uint16_t value;
        std::memcpy(&value, p, sizeof value);
        return to8bit(value);
    }
}

// The sample size is a template parameter, so it is settled before the pixel loops run. The caller
// provides width x channels x BytesPerSample bytes at in and 3 x width bytes at out.
template <int BytesPerSample>
void convert(const std::uint8_t* in, std::uint32_t width, const SampleLayout& layout, std::uint8_t* out)
{
    // Stepping by whole pixels is what drops alpha: 16-bit RGBA steps 8 bytes, of which the Rgb
    // case reads the first 6.
    const std::size_t step = static_cast<std::size_t>(layout.channels) * BytesPerSample;
    switch (layout.colour) {
    case SampleLayout::Colour::Rgb:
        for (std::uint32_t x = 0; x < width; ++x, in += step, out += 3) {
            out[0] = static_cast<std::uint8_t>(sampleAt<BytesPerSample>(in));
            out[1] = static_cast<std::uint8_t>(sampleAt<BytesPerSample>(in + BytesPerSample));
            out[2] = static_cast<std::uint8_t>(sampleAt<BytesPerSample>(in + 2 * BytesPerSample));
        }
        break;
    case SampleLayout::Colour::Grey:
    case SampleLayout::Colour::InvertedGrey: {
        const bool inverted = layout.colour == SampleLayout::Colour::InvertedGrey;
        for (std::uint32_t x = 0; x < width; ++x, in += step, out += 3) {
            unsigned grey;
            if constexpr (BytesPerSample == 1) {
                grey = inverted ? 255u - *in : *in;
            } else {
                std::uint16_t value;
                std::memcpy(&value, in, sizeof value);
                // The subtraction is done on the full 16 bits and rounded afterwards: a stored 0
                // becomes 65535, then 255.
                grey = to8bit(inverted ? static_cast<std::uint16_t>(65535u - value) : value);
            }
            out[0] = out[1] = out[2] = static_cast<std::uint8_t>(grey);
        }
        break;
    }
    case SampleLayout::Colour::Palette:
        // The index is a single byte, so the furthest copy starts at 3 x 255 = 765 and ends with
        // the table's 768 bytes. validateSource lets a palette through only with one 8-bit sample
        // per pixel.
        for (std::uint32_t x = 0; x < width; ++x, in += step, out += 3)
            std::memcpy(out, layout.palette.data() + 3 * std::size_t{*in}, 3);
        break;
    }
}

// The reason can hold text from the picture's decoder, so it is escaped; an empty one leaves out
// the parentheses.
[[noreturn]] void failRow(std::uint32_t row, const std::string& reason)
{
    throw ReadError("Error reading Source File at row " + std::to_string(row) +
                    (reason.empty() ? "" : " (" + escapeOutsideText(reason) + ")"));
}

class TiffRows : public PictureSource {
public:
    // The layout is copied, so the pointer need only last through this call: checkedTiff passes
    // one into a local picture that it then moves away. The one-row buffer is sized only when rows
    // are converted.
    TiffRows(std::unique_ptr<TiffSource> tiff, const SampleLayout* layout, std::uint32_t width)
        : m_tiff(std::move(tiff)), m_converted(layout != nullptr), m_width(width)
    {
        if (layout) {
            m_layout = *layout;
            m_samples.resize(m_tiff->rowBytes());
        }
    }
    void readRows(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch) override
    {
        // Without a layout the stored bytes go straight to the caller, so pitch must have room for
        // a fourth sample where the picture has one.
        if (!m_converted)
            return m_tiff->readRows(first, count, rows, pitch);
        for (std::uint32_t i = 0; i < count; ++i) {
            m_tiff->readRows(first + i, 1, m_samples.data(), m_samples.size());
            convertRow(m_samples.data(), m_width, m_layout, rows + pitch * i);
        }
    }
    void prefetchRows(std::uint32_t first, std::uint32_t count) override { m_tiff->prefetchRows(first, count); }
    std::size_t decodeAhead(unsigned threads, std::uint32_t /*stripRows*/, std::size_t memory) override
    {
        return m_tiff->decodeAhead(threads, memory);
    }

private:
    std::unique_ptr<TiffSource> m_tiff;
    bool m_converted;
    std::uint32_t m_width;
    SampleLayout m_layout;
    std::vector<std::uint8_t> m_samples;
};

class JpegRows : public PictureSource {
public:
    explicit JpegRows(std::unique_ptr<JpegRowReader> jpeg) : m_jpeg(std::move(jpeg)) {}
    void readRows(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch) override
    {
        // The reader takes no row number and simply gives its next row, so first serves only the
        // error message. Asking for one row at a time lets that message name the exact row.
        for (std::uint32_t i = 0; i < count; ++i)
            if (!m_jpeg->readRows(rows + pitch * i, 1, pitch))
                failRow(first + i, m_jpeg->lastError());
    }

private:
    std::unique_ptr<JpegRowReader> m_jpeg;
};

class PngRows : public PictureSource {
public:
    // The buffer's size is taken from m_png, since the png parameter has already been moved from.
    PngRows(std::unique_ptr<PngRowReader> png, const SampleLayout& layout)
        : m_png(std::move(png)), m_layout(layout),
          m_samples(std::size_t{m_png->width()} * static_cast<std::size_t>(layout.channels * layout.bytesPerSample))
    {
    }
    void readRows(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch) override
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            // The reader fails on any row but the next one, so a skipped or repeated row ends in
            // ReadError.
            if (!m_png->readRows(first + i, 1, m_samples.data(), m_samples.size()))
                failRow(first + i, m_png->lastError());
            convertRow(m_samples.data(), m_png->width(), m_layout, rows + pitch * i);
        }
    }

private:
    // Must stay declared before m_samples: members are initialised in declaration order, and the
    // buffer's size reads the width through this pointer.
    std::unique_ptr<PngRowReader> m_png;
    SampleLayout m_layout;
    std::vector<std::uint8_t> m_samples;
};

} // namespace

std::string depthRefusal(int bits)
{
    return "Source File is not a 8bit color depth (" + std::to_string(bits) + (bits == 1 ? " bit" : " bits") +
           " per sample)";
}

void convertRow(const std::uint8_t* samples, std::uint32_t width, const SampleLayout& layout, std::uint8_t* rgb)
{
    // Any size other than 2 is read as one byte per sample.
    if (layout.bytesPerSample == 2)
        convert<2>(samples, width, layout, rgb);
    else
        convert<1>(samples, width, layout, rgb);
}

std::unique_ptr<PictureSource> tiffRows(std::unique_ptr<TiffSource> tiff, const SampleLayout* layout,
                                        std::uint32_t width)
{
    return std::make_unique<TiffRows>(std::move(tiff), layout, width);
}

std::unique_ptr<PictureSource> jpegRows(std::unique_ptr<JpegRowReader> jpeg)
{
    return std::make_unique<JpegRows>(std::move(jpeg));
}

// The layout's channels and bytesPerSample must be the reader's own, as checkedPng sets them: they
// size the buffer into which the reader writes whole rows.
std::unique_ptr<PictureSource> pngRows(std::unique_ptr<PngRowReader> png, const SampleLayout& layout)
{
    return std::make_unique<PngRows>(std::move(png), layout);
}

} // namespace pano
