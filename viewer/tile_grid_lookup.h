// Finding the tile under a pixel of a layer, and the pixel in the tile's buffer, for
// the sampler: by shifts and masks where the tiles are squares of a power-of-two side
// without overlap (the own layout's), by multiplications where they are anything else.
// The sampler is made for one of the two once per frame, so that the pixel loops of the
// own layout stay as they are, with one lookup per layer (a reduced layer's tiles are
// smaller than the rest).
#pragma once

#include "errors.h"
#include "pyramid_geometry.h"
#include "row_kernels.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace pano {

// Division of a number from 0 to 2^31 - 1 by a constant from 1 to 2^31 - 1: a
// multiplication and a shift that give exactly the quotient rounded down. With
// s = 31 + ceil(log2 d) and m = ceil(2^s / d), m d - 2^s < d makes the error of x m /
// 2^s below 1/d, too little to reach the next integer; x m stays below 2^63.
class Divider {
public:
    explicit Divider(std::uint32_t divisor)
        : m_shift(31 + (divisor > 1 ? static_cast<std::uint32_t>(std::bit_width(divisor - 1)) : 0)),
          m_multiplier(((std::uint64_t{1} << m_shift) + divisor - 1) / divisor)
    {
    }
    std::int64_t operator()(std::int64_t x) const
    {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(x) * m_multiplier) >> m_shift);
    }

private:
    std::uint32_t m_shift;
    std::uint64_t m_multiplier;
};

// The tile read last of a layer, in the sampler.
struct LastTile {
    std::int64_t index = -1;
    const std::uint8_t* pixels = nullptr; // null: not loaded in this frame; else its own rectangle's first pixel
    // The columns [x0, x1) and rows [y0, y1) of the layer that the tile holds.
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Square tiles of a power-of-two side: the own layout's.
class PowerOfTwoTiles {
public:
    using Window = TileWindow;

    // Raises AssertionFailure for another grid.
    PowerOfTwoTiles(const PyramidGeometry& geometry, std::int32_t layer)
        : m_shift(geometry.size() - geometry.layerReduction(layer)), m_mask((std::int64_t{1} << m_shift) - 1)
    {
        PANO_ASSERT(geometry.hasPowerOfTwoTiles(), "A sampler by shifts for tiles that are not powers of two");
    }

    std::int64_t column(std::int64_t x) const { return x >> m_shift; }
    std::int64_t row(std::int64_t y) const { return y >> m_shift; }
    std::int64_t tileLeft(std::int64_t x) const { return (x >> m_shift) << m_shift; }
    std::int64_t tileTop(std::int64_t y) const { return (y >> m_shift) << m_shift; }
    std::int64_t tileWidth() const { return std::int64_t{1} << m_shift; }
    std::int64_t tileHeight() const { return std::int64_t{1} << m_shift; }
    // From a stored tile's buffer to its own rectangle's first pixel.
    static constexpr std::size_t Origin_bytes = 0;
    std::size_t originBytes() const { return Origin_bytes; }
    // Pixel (x, y) of the layer in the tile read last, which holds it, in pixels from its first.
    std::size_t offset(std::int64_t x, std::int64_t y, const LastTile&) const
    {
        return static_cast<std::size_t>((x & m_mask) + ((y & m_mask) << m_shift));
    }
    std::size_t rowPixels() const { return std::size_t{1} << m_shift; }
    Window window(const LastTile& t) const
    {
        const std::size_t rowBytes = static_cast<std::size_t>(3) << m_shift;
        return TileWindow{t.pixels,
                          rowBytes << m_shift,
                          static_cast<std::int32_t>(t.x0),
                          static_cast<std::int32_t>(t.y0),
                          static_cast<std::int32_t>(t.x1),
                          static_cast<std::int32_t>(t.y1),
                          m_shift};
    }

private:
    std::int32_t m_shift;
    std::int64_t m_mask;
};

// Tiles of any width and height, with overlap or without: each stored in a buffer of
// bufferWidth pixels a row, its own rectangle at (overlap, overlap).
class AnyTiles {
public:
    using Window = GridTileWindow;

    AnyTiles(const PyramidGeometry& geometry, std::int32_t layer)
        : m_columnOf(static_cast<std::uint32_t>(geometry.layerTileWidth(layer))),
          m_rowOf(static_cast<std::uint32_t>(geometry.layerTileHeight(layer))),
          m_tileWidth(geometry.layerTileWidth(layer)), m_tileHeight(geometry.layerTileHeight(layer)),
          m_rowPixels(static_cast<std::size_t>(geometry.layerBufferWidth(layer))),
          m_originBytes(3 * (static_cast<std::size_t>(geometry.overlap()) * m_rowPixels +
                             static_cast<std::size_t>(geometry.overlap()))),
          m_windowBytes(geometry.layerBufferBytes(layer) - m_originBytes)
    {
    }

    std::int64_t column(std::int64_t x) const { return m_columnOf(x); }
    std::int64_t row(std::int64_t y) const { return m_rowOf(y); }
    std::int64_t tileLeft(std::int64_t x) const { return m_columnOf(x) * m_tileWidth; }
    std::int64_t tileTop(std::int64_t y) const { return m_rowOf(y) * m_tileHeight; }
    std::int64_t tileWidth() const { return m_tileWidth; }
    std::int64_t tileHeight() const { return m_tileHeight; }
    std::size_t originBytes() const { return m_originBytes; }
    std::size_t offset(std::int64_t x, std::int64_t y, const LastTile& t) const
    {
        return static_cast<std::size_t>(x - t.x0) + static_cast<std::size_t>(y - t.y0) * m_rowPixels;
    }
    std::size_t rowPixels() const { return m_rowPixels; }
    Window window(const LastTile& t) const
    {
        return GridTileWindow{t.pixels,
                              m_windowBytes,
                              static_cast<std::int32_t>(t.x0),
                              static_cast<std::int32_t>(t.y0),
                              static_cast<std::int32_t>(t.x1),
                              static_cast<std::int32_t>(t.y1),
                              static_cast<std::int32_t>(m_rowPixels)};
    }

private:
    Divider m_columnOf, m_rowOf;
    std::int64_t m_tileWidth, m_tileHeight;
    std::size_t m_rowPixels;
    std::size_t m_originBytes;
    std::size_t m_windowBytes;
};

} // namespace pano
