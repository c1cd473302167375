// Sampling of tile pixels during one frame. It answers exactly as TilePixel and
// SamplePixel do, and remembers per layer the tile it read last: within a frame a
// tile's state only moves on from tsNotLoaded, by a load this sampler requests, so
// the tile met last is looked up again only when the position leaves it.
//
// A sampler that may not load (used by the workers that paint rows in parallel)
// answers "not found" at a tile never requested, and notes that it met one: that
// row must then be painted again by the frame's own thread, which loads.
#pragma once

#include "pano_content.h"
#include "view_projection.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace pano {

struct Colour {
    std::uint8_t blue, green, red;
};

class FrameSampler {
public:
    FrameSampler(TPanoContent& content, bool mayLoad)
        : m_content(content), m_geometry(content.geometry()), m_store(content.store()), m_shift(m_geometry.size()),
          m_mask((std::int64_t{1} << m_geometry.size()) - 1), m_wraps(wrapsAround(content.Projection())),
          m_mayLoad(mayLoad), m_last(static_cast<std::size_t>(m_geometry.layerCount()))
    {
    }

    bool metUnrequestedTile() const { return m_metUnrequested; }
    void clearMetUnrequestedTile() { m_metUnrequested = false; }

    // Pixel (x, y) of layer k; false when its tile is not loaded (after a request).
    bool tilePixel(std::int64_t x, std::int64_t y, std::int32_t k, Colour& colour)
    {
        if (x < 0 || x >= m_geometry.layerWidth(k) || y < 0 || y >= m_geometry.layerHeight(k)) {
            colour = {MidGray, MidGray, MidGray};
            return true;
        }
        const std::uint8_t* pixels = tile(x, y, k);
        if (!pixels)
            return false;
        const std::uint8_t* p = pixels + 3 * ((x & m_mask) + ((y & m_mask) << m_shift));
        colour = {p[0], p[1], p[2]};
        return true;
    }

    // A layer-0 position sampled from layer k.
    bool samplePixel(std::int32_t k, float X, float Y, Sampling sampling, Colour& colour)
    {
        // Division by a power of two: the same float as X / 2^k.
        const float toLayer = 1.0f / static_cast<float>(std::int64_t{1} << k);
        float x = held(X * toLayer);
        const float y = held(Y * toLayer);
        const std::int64_t width = m_geometry.layerWidth(k);
        if (sampling == Sampling::Nearest) {
            std::int64_t xi = std::lrint(x); // to nearest, halves to even
            const std::int64_t yi = std::lrint(y);
            if (m_wraps) {
                // Adding the width once, then the remainder: any column still negative
                // lies outside the layer either way.
                if (xi < 0)
                    xi += width;
                if (xi >= width)
                    xi %= width;
            }
            return tilePixel(xi, yi, k, colour);
        }
        if (m_wraps && x < 0)
            x += static_cast<float>(width);
        const float xt = std::trunc(x), yt = std::trunc(y);
        std::int64_t x0 = static_cast<std::int64_t>(xt);
        std::int64_t x1 = x0 + 1;
        if (m_wraps) {
            x0 %= width;
            x1 %= width;
        }
        const float fx = x - xt, fy = y - yt;
        const std::int64_t y0 = static_cast<std::int64_t>(yt), y1 = y0 + 1;
        Colour c00, c01, c10, c11;
        if (x0 >= 0 && x1 == x0 + 1 && x1 < width && y0 >= 0 && y1 < m_geometry.layerHeight(k) &&
            (x0 >> m_shift) == (x1 >> m_shift) && (y0 >> m_shift) == (y1 >> m_shift)) {
            // All four neighbours in one tile of the layer: one look-up.
            const std::uint8_t* pixels = tile(x0, y0, k);
            if (!pixels)
                return false;
            const std::uint8_t* p = pixels + 3 * ((x0 & m_mask) + ((y0 & m_mask) << m_shift));
            const std::size_t below = static_cast<std::size_t>(3) << m_shift;
            c00 = {p[0], p[1], p[2]};
            c10 = {p[3], p[4], p[5]};
            c01 = {p[below], p[below + 1], p[below + 2]};
            c11 = {p[below + 3], p[below + 4], p[below + 5]};
        } else if (!tilePixel(x0, y0, k, c00) || !tilePixel(x0, y1, k, c01) || !tilePixel(x1, y0, k, c10) ||
                   !tilePixel(x1, y1, k, c11)) {
            return false;
        }
        const float w00 = (1 - fx) * (1 - fy), w01 = (1 - fx) * fy, w10 = fx * (1 - fy), w11 = fx * fy;
        auto blend = [&](std::uint8_t Colour::*channel) {
            const float sum = w00 * (c00.*channel) + w01 * (c01.*channel) + w10 * (c10.*channel) + w11 * (c11.*channel);
            return static_cast<std::uint8_t>(std::lrint(sum));
        };
        colour = {blend(&Colour::blue), blend(&Colour::green), blend(&Colour::red)};
        return true;
    }

private:
    struct LastTile {
        std::int64_t index = -1;
        const std::uint8_t* pixels = nullptr; // null: not loaded in this frame
    };

    // The pixels of the tile holding (x, y) of layer k, or null when it is not loaded.
    const std::uint8_t* tile(std::int64_t x, std::int64_t y, std::int32_t k)
    {
        const std::int64_t index = (y >> m_shift) * m_geometry.columns(k) + (x >> m_shift);
        LastTile& last = m_last[static_cast<std::size_t>(k)];
        if (index != last.index) {
            const TileKey key{k, static_cast<std::int32_t>(index)};
            m_store.noteNeeded(key); // keeps it, or its request, while the view needs it
            tThumbnailState state = m_store.state(key);
            if (state == tsNotLoaded) {
                if (!m_mayLoad) {
                    m_metUnrequested = true;
                    return nullptr; // not remembered: the frame's thread will request it
                }
                m_content.LoadTile(key.index, k);
                state = m_store.state(key);
            }
            last.index = index;
            last.pixels = state == tsLoaded ? m_store.pixels(key) : nullptr;
        }
        return last.pixels;
    }

    // Positions far outside any layer, or not a number, are held where they still
    // convert to integers and still lie outside every layer.
    static float held(float v)
    {
        if (!(v > -1e12f))
            return -1e12f;
        return v < 1e12f ? v : 1e12f;
    }

    TPanoContent& m_content;
    const PyramidGeometry& m_geometry;
    const TileStore& m_store;
    const std::int32_t m_shift;
    const std::int64_t m_mask;
    const bool m_wraps;
    const bool m_mayLoad;
    bool m_metUnrequested = false;
    std::vector<LastTile> m_last;
};

} // namespace pano
