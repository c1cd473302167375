// The loops of a row's painting that run on many pixels at once: where each pixel
// falls in a layer, and the bilinear blends. Each exists in portable code and, on
// processors that have them, with AVX2 vectors; both give the same bytes, since every
// lane does exactly the single-precision operations of the pixel-by-pixel sampling.
#pragma once

#include "view_projection.h"

#include <cstddef>
#include <cstdint>

namespace pano {

// Pixels handled by one call.
inline constexpr int Kernel_batch = 64;

// Whether VectorPath::Widest runs vector code, here and in ViewProjection::mapRow, in
// this build on this processor; where it does not, it runs the portable code.
bool rowVectorsWiden();

// Marks a pixel that the batch leaves to the pixel-by-pixel sampling.
inline constexpr std::int32_t Not_in_batch = INT32_MIN;

// The nearest pixel of the layer (divided by 2^k: toLayer = 2^-k) for each of n
// layer-0 positions inside bounds, in xi and yi; Not_in_batch in xi for a position
// outside bounds or too far from the layer for 32-bit integers.
// twin: web/src/shaders.js:fragmentShader.samplePixel (its nearest pixel)
void nearestPixels(const float* xs, const float* ys, int n, float toLayer, const PanoramaBounds& bounds,
                   std::int32_t* xi, std::int32_t* yi, VectorPath vectors);

// The top-left neighbour (x0, y0) and the fractions (fx, fy) of each of n layer-0
// positions inside bounds with no negative coordinate in the layer; Not_in_batch in
// x0 for the others.
// twin: web/src/shaders.js:fragmentShader.samplePixel (its neighbours)
void bilinearNeighbours(const float* xs, const float* ys, int n, float toLayer, const PanoramaBounds& bounds,
                        std::int32_t* x0, std::int32_t* y0, float* fx, float* fy, VectorPath vectors);

// One tile's pixels (3 bytes each, rows 2^shift pixels apart, bytes of them) and the
// columns [left, right) and rows [top, bottom) of the layer that it holds.
struct TileWindow {
    const std::uint8_t* pixels;
    std::size_t bytes;
    std::int32_t left, top, right, bottom;
    std::int32_t shift;
};

// The same for any tile grid: pixels points at the first pixel of the tile's own
// rectangle in its buffer, rows rowPixels pixels apart, bytes of them from there.
struct GridTileWindow {
    const std::uint8_t* pixels;
    std::size_t bytes;
    std::int32_t left, top, right, bottom;
    std::int32_t rowPixels;
};

// Copies the pixels (xi[j], yi[j]) from j on into out (3 bytes each, out pointing at
// pixel j) for as long as they lie in the tile; returns the first j that does not, or
// n when all did.
int copyFromTile(const std::int32_t* xi, const std::int32_t* yi, int j, int n, const TileWindow& tile,
                 std::uint8_t* out, VectorPath vectors);
int copyFromTile(const std::int32_t* xi, const std::int32_t* yi, int j, int n, const GridTileWindow& tile,
                 std::uint8_t* out, VectorPath vectors);

// The four neighbours of a batch's pixels, one plane of bytes per neighbour and
// channel: [neighbour][channel][pixel], neighbours in the order (x0, y0), (x1, y0),
// (x0, y1), (x1, y1).
using NeighbourPlanes = std::uint8_t[4][3][Kernel_batch];

// The four neighbours of the pixels (x0[j], y0[j]) from j on, into planes, for as
// long as all four lie in the tile; returns the first j whose do not, or n.
int gatherNeighbours(const std::int32_t* x0, const std::int32_t* y0, int j, int n, const TileWindow& tile,
                     NeighbourPlanes& planes, VectorPath vectors);
int gatherNeighbours(const std::int32_t* x0, const std::int32_t* y0, int j, int n, const GridTileWindow& tile,
                     NeighbourPlanes& planes, VectorPath vectors);

// The blends of n pixels into blended[channel][pixel], rounded to nearest, halves to even.
// twin: web/src/shaders.js:fragmentShader.samplePixel (its blend)
void blendPixels(const NeighbourPlanes& planes, const float* fx, const float* fy, int n,
                 std::uint8_t (&blended)[3][Kernel_batch], VectorPath vectors);

// Writes the blends of the n pixels whose painted[j] is set to out, 3 bytes each.
void storeBlended(const std::uint8_t (&blended)[3][Kernel_batch], const bool* painted, int n, std::uint8_t* out,
                  VectorPath vectors);

} // namespace pano
