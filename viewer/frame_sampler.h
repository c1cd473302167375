// Sampling of tile pixels during one frame. It answers exactly as TilePixel and
// SamplePixel do, and remembers per layer the tile it read last: within a frame a
// tile's state only moves on from tsNotLoaded, by a load this sampler requests, so
// the tile met last is looked up again only when the position leaves it.
#pragma once

#include "pano_object.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace pano {

struct Colour {
    std::uint8_t blue, green, red;
};

class FrameSampler {
public:
    explicit FrameSampler(TPanoContent& content)
        : m_content(content), m_side(1 << content.m_size), m_wraps(content.m_projection != 0),
          m_last(static_cast<std::size_t>(content.m_layerCount))
    {
    }

    // Pixel (x, y) of layer k; false when its tile is not loaded (after a request).
    bool tilePixel(std::int64_t x, std::int64_t y, std::int32_t k, Colour& colour)
    {
        if (x < 0 || x >= m_content.m_layerWidths[k] || y < 0 || y >= m_content.m_layerHeights[k]) {
            colour = {MidGray, MidGray, MidGray};
            return true;
        }
        const std::int32_t shift = m_content.m_size;
        const auto index = static_cast<std::int32_t>((y >> shift) * m_content.m_tilesPerRow[k] + (x >> shift));
        LastTile& last = m_last[static_cast<std::size_t>(k)];
        if (index != last.index) {
            last.index = index;
            last.pixels = lookUp(index, k);
        }
        if (!last.pixels)
            return false;
        const std::uint8_t* p = last.pixels + 3 * ((x & (m_side - 1)) + (y & (m_side - 1)) * m_side);
        colour = {p[0], p[1], p[2]};
        return true;
    }

    // A layer-0 position sampled from layer k, nearest (refine 0) or bilinear (1).
    bool samplePixel(std::int32_t k, float X, float Y, std::uint8_t refine, Colour& colour)
    {
        const float scale = static_cast<float>(std::int64_t{1} << k);
        float x = held(X / scale);
        const float y = held(Y / scale);
        const std::int64_t width = m_content.m_layerWidths[k];
        if (refine == 0) {
            std::int64_t xi = roundHalfEven(x);
            const std::int64_t yi = roundHalfEven(y);
            if (m_wraps) {
                if (xi < 0)
                    xi += width;
                xi %= width;
            }
            return tilePixel(xi, yi, k, colour);
        }
        if (m_wraps && x < 0)
            x += static_cast<float>(width);
        std::int64_t x0 = truncate(x);
        std::int64_t x1 = x0 + 1;
        if (m_wraps) {
            x0 %= width;
            x1 %= width;
        }
        const float fx = x - std::trunc(x);
        const std::int64_t y0 = truncate(y);
        const std::int64_t y1 = y0 + 1;
        const float fy = y - std::trunc(y);
        Colour c00, c01, c10, c11;
        if (!tilePixel(x0, y0, k, c00) || !tilePixel(x0, y1, k, c01) || !tilePixel(x1, y0, k, c10) ||
            !tilePixel(x1, y1, k, c11))
            return false;
        const float w00 = (1 - fx) * (1 - fy), w01 = (1 - fx) * fy, w10 = fx * (1 - fy), w11 = fx * fy;
        auto blend = [&](std::uint8_t Colour::*channel) {
            const float sum = w00 * (c00.*channel) + w01 * (c01.*channel) + w10 * (c10.*channel) + w11 * (c11.*channel);
            return static_cast<std::uint8_t>(std::nearbyint(sum));
        };
        colour = {blend(&Colour::blue), blend(&Colour::green), blend(&Colour::red)};
        return true;
    }

private:
    struct LastTile {
        std::int32_t index = -1;
        const std::uint8_t* pixels = nullptr; // null: not loaded in this frame
    };

    const std::uint8_t* lookUp(std::int32_t index, std::int32_t k)
    {
        auto& states = m_content.m_tileStates[static_cast<std::size_t>(k)];
        if (states[static_cast<std::size_t>(index)] == tsNotLoaded)
            m_content.LoadTile(index, k);
        if (states[static_cast<std::size_t>(index)] != tsLoaded)
            return nullptr;
        return m_content.m_tiles[static_cast<std::size_t>(k)].at(index).data();
    }

    // Positions far outside any layer, or not a number, are held where they still
    // convert to integers and still lie outside every layer.
    static float held(float v) { return std::isnan(v) ? -1e12f : std::fmin(std::fmax(v, -1e12f), 1e12f); }
    // The current rounding mode is to nearest, halves to the even neighbour.
    static std::int64_t roundHalfEven(float v) { return static_cast<std::int64_t>(std::nearbyint(v)); }
    static std::int64_t truncate(float v) { return static_cast<std::int64_t>(v); }

    TPanoContent& m_content;
    const std::int64_t m_side;
    const bool m_wraps;
    std::vector<LastTile> m_last;
};

} // namespace pano
