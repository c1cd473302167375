// Sampling of tile pixels during one frame: the one reading of the tiles that the
// renderer paints with and the front's TilePixel and SamplePixel answer with. It reads
// the pyramid only through FrameTiles. It remembers per layer the tile it read last:
// within a frame a tile's state only moves on from tsNotLoaded, by a request this
// sampler makes, so the tile met last is looked up again only when the position
// leaves it.
//
// A sampler that may not load (used by the workers that paint rows in parallel)
// answers "not found" at a tile never requested, and notes that it met one: that
// row must then be painted again by the frame's own thread, which loads.
//
// It finds tiles through its Grid (tile_grid_lookup.h): PowerOfTwoTiles for the own
// layout's, AnyTiles for any other grid; withFrameSampler picks the one the pyramid
// needs.
#pragma once

#include "frame_tiles.h"
#include "row_kernels.h"
#include "tile_grid_lookup.h"
#include "view_projection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pano {

struct Colour {
    std::uint8_t blue, green, red;
};

template <class Grid = PowerOfTwoTiles>
class FrameSampler {
public:
    FrameSampler(FrameTiles& tiles, bool mayLoad)
        : m_tiles(tiles), m_geometry(tiles.geometry()), m_store(tiles.store()),
          m_wraps(wrapsAround(tiles.projection())), m_layerCount(m_geometry.layerCount()), m_mayLoad(mayLoad),
          m_last(static_cast<std::size_t>(m_geometry.layerCount()))
    {
        m_grids.reserve(static_cast<std::size_t>(m_layerCount));
        for (std::int32_t k = 0; k < m_layerCount; ++k)
            m_grids.emplace_back(m_geometry, k);
    }

    // Paints n pixels of a row whose layer-0 positions are xs, ys into out (blue, green,
    // red): from layer startLayer, or the coarser ones below it where a tile is missing,
    // mid-gray outside bounds and where no layer has the pixel. The same pixels, and
    // the same requests, as samplePixel pixel by pixel from startLayer; but a pixel
    // whose sample lies wholly in the tile of startLayer read last is taken from it
    // straight away.
    void paintRow(const float* xs, const float* ys, int n, std::uint8_t* out, const PanoramaBounds& bounds,
                  std::int32_t startLayer, Sampling sampling, VectorPath vectors)
    {
        if (sampling == Sampling::Nearest)
            paintRowAs<Sampling::Nearest>(xs, ys, n, out, bounds, startLayer, vectors);
        else
            paintRowAs<Sampling::Bilinear>(xs, ys, n, out, bounds, startLayer, vectors);
    }

    // One pixel as paintRow paints it, looked up layer by layer.
    // twin: web/src/shaders.js:fragmentShader.main (the layers tried and mid-gray)
    void paintPixel(float x, float y, std::uint8_t* out, const PanoramaBounds& bounds, std::int32_t startLayer,
                    Sampling sampling)
    {
        // A sample that is not found leaves colour as it was: mid-gray when no layer has it.
        Colour colour{MidGray, MidGray, MidGray};
        if (bounds.contains(x, y))
            for (std::int32_t k = startLayer; k < m_layerCount && !samplePixel(k, x, y, sampling, colour); ++k) {
            }
        out[0] = colour.blue;
        out[1] = colour.green;
        out[2] = colour.red;
    }

    bool metUnrequestedTile() const { return m_metUnrequested; }
    void clearMetUnrequestedTile() { m_metUnrequested = false; }

    // Pixel (x, y) of layer k; false when its tile is not loaded (after a request).
    // twin: web/src/shaders.js:fragmentShader.tilePixel
    bool tilePixel(std::int64_t x, std::int64_t y, std::int32_t k, Colour& colour)
    {
        if (x < 0 || x >= m_geometry.layerWidth(k) || y < 0 || y >= m_geometry.layerHeight(k)) {
            colour = {MidGray, MidGray, MidGray};
            return true;
        }
        const std::uint8_t* pixels = tile(x, y, k);
        if (!pixels)
            return false;
        const std::uint8_t* p =
            pixels + 3 * m_grids[static_cast<std::size_t>(k)].offset(x, y, m_last[static_cast<std::size_t>(k)]);
        colour = {p[0], p[1], p[2]};
        return true;
    }

    // A layer-0 position sampled from layer k.
    // twin: web/src/shaders.js:fragmentShader.samplePixel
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
        const Grid& grid = m_grids[static_cast<std::size_t>(k)];
        if (x0 >= 0 && x1 == x0 + 1 && x1 < width && y0 >= 0 && y1 < m_geometry.layerHeight(k) &&
            grid.column(x0) == grid.column(x1) && grid.row(y0) == grid.row(y1)) {
            // All four neighbours in one tile of the layer: one look-up.
            const std::uint8_t* pixels = tile(x0, y0, k);
            if (!pixels)
                return false;
            const std::uint8_t* p = pixels + 3 * grid.offset(x0, y0, m_last[static_cast<std::size_t>(k)]);
            const std::size_t below = 3 * grid.rowPixels();
            c00 = {p[0], p[1], p[2]};
            c10 = {p[3], p[4], p[5]};
            c01 = {p[below], p[below + 1], p[below + 2]};
            c11 = {p[below + 3], p[below + 4], p[below + 5]};
        } else if (!tilePixel(x0, y0, k, c00) || !tilePixel(x0, y1, k, c01) || !tilePixel(x1, y0, k, c10) ||
                   !tilePixel(x1, y1, k, c11)) {
            return false;
        }
        const std::uint8_t p00[3] = {c00.blue, c00.green, c00.red}, p10[3] = {c10.blue, c10.green, c10.red},
                           p01[3] = {c01.blue, c01.green, c01.red}, p11[3] = {c11.blue, c11.green, c11.red};
        std::uint8_t blended[3];
        blend(p00, p10, p01, p11, fx, fy, blended);
        colour = {blended[0], blended[1], blended[2]};
        return true;
    }

private:
    template <Sampling sampling>
    void paintRowAs(const float* xs, const float* ys, int n, std::uint8_t* out, const PanoramaBounds& bounds,
                    std::int32_t k, VectorPath vectors)
    {
        const float toLayer = 1.0f / static_cast<float>(std::int64_t{1} << k);
        const LastTile& last = m_last[static_cast<std::size_t>(k)];
        const Grid grid = m_grids[static_cast<std::size_t>(k)];
        alignas(32) std::int32_t x0[Kernel_batch], y0[Kernel_batch];
        alignas(32) float fx[Kernel_batch], fy[Kernel_batch];
        alignas(32) NeighbourPlanes planes;
        alignas(32) std::uint8_t blended[3][Kernel_batch];
        bool inTile[Kernel_batch];
        for (int first = 0; first < n; first += Kernel_batch, out += 3 * Kernel_batch) {
            const int m = std::min(Kernel_batch, n - first);
            const float *batchXs = xs + first, *batchYs = ys + first;
            if constexpr (sampling == Sampling::Nearest)
                nearestPixels(batchXs, batchYs, m, toLayer, bounds, x0, y0, vectors);
            else
                bilinearNeighbours(batchXs, batchYs, m, toLayer, bounds, x0, y0, fx, fy, vectors);
            // In order, since a pixel painted one by one may load a tile and move on the
            // tile read last.
            // The tile read last, in locals: the pixels written could otherwise be taken
            // to change it. Read again after every pixel looked up layer by layer.
            LastTile tile = last;
            auto windowOf = [&](const LastTile& t) { return grid.window(t); };
            for (int j = 0; j < m; ++j) {
                if constexpr (sampling == Sampling::Nearest) {
                    // The run of pixels inside the tile read last, copied at once.
                    if (tile.pixels) {
                        j = copyFromTile(x0, y0, j, m, windowOf(tile), out + 3 * j, vectors);
                        if (j == m)
                            break;
                    }
                } else {
                    // The run of pixels whose four neighbours lie in the tile read last.
                    if (tile.pixels) {
                        const int end = gatherNeighbours(x0, y0, j, m, windowOf(tile), planes, vectors);
                        std::fill(inTile + j, inTile + end, true);
                        j = end;
                        if (j == m)
                            break;
                    }
                    inTile[j] = false;
                }
                paintPixel(batchXs[j], batchYs[j], out + 3 * j, bounds, k, sampling);
                tile = last;
            }
            if constexpr (sampling == Sampling::Bilinear) {
                blendPixels(planes, fx, fy, m, blended, vectors);
                storeBlended(blended, inTile, m, out, vectors);
            }
        }
    }

    // The bilinear blend of the neighbours (x0, y0), (x1, y0), (x0, y1), (x1, y1) at
    // fractions fx, fy, written as blue, green, red.
    static void blend(const std::uint8_t* p00, const std::uint8_t* p10, const std::uint8_t* p01,
                      const std::uint8_t* p11, float fx, float fy, std::uint8_t* out)
    {
        const float w00 = (1 - fx) * (1 - fy), w01 = (1 - fx) * fy, w10 = fx * (1 - fy), w11 = fx * fy;
        for (int channel = 0; channel < 3; ++channel) {
            const float sum = w00 * p00[channel] + w01 * p01[channel] + w10 * p10[channel] + w11 * p11[channel];
            out[channel] = static_cast<std::uint8_t>(std::lrint(sum));
        }
    }

    // The pixels of the tile holding (x, y) of layer k, or null when it is not loaded.
    const std::uint8_t* tile(std::int64_t x, std::int64_t y, std::int32_t k)
    {
        const Grid& grid = m_grids[static_cast<std::size_t>(k)];
        const std::int64_t index = grid.row(y) * m_geometry.columns(k) + grid.column(x);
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
                m_tiles.request(key);
                state = m_store.state(key);
            }
            last.index = index;
            last.pixels = state == tsLoaded ? m_store.pixels(key) : nullptr;
            if (last.pixels)
                last.pixels += grid.originBytes();
            last.x0 = grid.tileLeft(x);
            last.y0 = grid.tileTop(y);
            last.x1 = std::min<std::int64_t>(last.x0 + grid.tileWidth(), m_geometry.layerWidth(k));
            last.y1 = std::min<std::int64_t>(last.y0 + grid.tileHeight(), m_geometry.layerHeight(k));
        }
        return last.pixels;
    }

    // Positions far outside any layer, or not a number, are held where they still
    // convert to integers and still lie outside every layer.
    // twin: web/src/shaders.js:fragmentShader.held (1e9 there: GLSL's int has 32 bits, lrint's here 64)
    static float held(float v)
    {
        if (!(v > -1e12f))
            return -1e12f;
        return v < 1e12f ? v : 1e12f;
    }

    FrameTiles& m_tiles;
    const PyramidGeometry& m_geometry;
    const TileStore& m_store;
    std::vector<Grid> m_grids; // one per layer
    const bool m_wraps;
    const std::int32_t m_layerCount;
    const bool m_mayLoad;
    bool m_metUnrequested = false;
    std::vector<LastTile> m_last;
};

// Calls sample with a FrameSampler for the tiles' grid: by shifts for square tiles of
// a power-of-two side, by multiplications for any other.
template <class Sample>
decltype(auto) withFrameSampler(FrameTiles& tiles, bool mayLoad, Sample&& sample)
{
    if (tiles.geometry().hasPowerOfTwoTiles()) {
        FrameSampler<PowerOfTwoTiles> sampler(tiles, mayLoad);
        return sample(sampler);
    }
    FrameSampler<AnyTiles> sampler(tiles, mayLoad);
    return sample(sampler);
}

} // namespace pano
