// The in-memory picture of both programs: grey (one byte per pixel) or colour (blue, green,
// red per pixel), rows from the top, each row exactly width x channels bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pano {

enum class PixelFormat { pfNone, pf8bit, pf24bit, pf32bit };

inline int channelsOf(PixelFormat format)
{
    switch (format) {
    case PixelFormat::pf8bit: return 1;
    case PixelFormat::pf24bit: return 3;
    case PixelFormat::pf32bit: return 4;
    default: return 0;
    }
}

class Bitmap {
public:
    Bitmap() = default;
    Bitmap(int width, int height, PixelFormat format) { reset(width, height, format); }

    int width() const { return m_width; }
    int height() const { return m_height; }
    PixelFormat format() const { return m_format; }
    int channels() const { return channelsOf(m_format); }
    std::size_t stride() const { return static_cast<std::size_t>(m_width) * channels(); }
    bool empty() const { return m_width == 0 || m_height == 0; }

    // Gives the bitmap a new size and format; pixels are undefined afterwards.
    void reset(int width, int height, PixelFormat format)
    {
        m_width = width;
        m_height = height;
        m_format = format;
        m_pixels.resize(stride() * static_cast<std::size_t>(height));
    }

    std::uint8_t* data() { return m_pixels.data(); }
    const std::uint8_t* data() const { return m_pixels.data(); }
    std::uint8_t* row(int y) { return m_pixels.data() + stride() * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const { return m_pixels.data() + stride() * static_cast<std::size_t>(y); }

private:
    int m_width = 0;
    int m_height = 0;
    PixelFormat m_format = PixelFormat::pfNone;
    std::vector<std::uint8_t> m_pixels;
};

// Copies source onto target with source's top-left corner at (x, y); what falls
// beyond target's right or bottom edge is cut off. Both must share a pixel format.
void drawBitmap(Bitmap& target, const Bitmap& source, int x, int y);

} // namespace pano
