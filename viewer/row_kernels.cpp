// The batch loops, written so that they vectorise, and compiled twice: for every
// x86-64 processor and for those with AVX2 (without fused multiply-add, which would
// round differently).
#include "row_kernels.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && !defined(PANO_PORTABLE_ONLY)
#include <immintrin.h>
#endif

namespace pano {

namespace {

// Positions closer to the origin than this round and convert exactly, here and in
// the pixel-by-pixel sampling (2^22).
constexpr float Exact_range = 4194304.0f;
// Adding then subtracting 1.5 x 2^23 rounds a float of magnitude below 2^22 to an
// integer, halves to even, as lrint does in the default rounding mode.
constexpr float Round_shift = 12582912.0f;
// The same for the blends, which are never negative: 2^23.
constexpr float Blend_shift = 8388608.0f;

[[gnu::always_inline]] inline void nearestBody(const float* xs, const float* ys, int n, float toLayer,
                                               const PanoramaBounds& boundsGiven, std::int32_t* xi, std::int32_t* yi)
{
    // A copy, which the stores cannot be taken to change.
    const PanoramaBounds bounds = boundsGiven;
    for (int j = 0; j < n; ++j) {
        const float x = xs[j] * toLayer, y = ys[j] * toLayer;
        const bool inBatch =
            bounds.contains(xs[j], ys[j]) && x > -Exact_range && x < Exact_range && y > -Exact_range && y < Exact_range;
        const float rx = (x + Round_shift) - Round_shift, ry = (y + Round_shift) - Round_shift;
        xi[j] = inBatch ? static_cast<std::int32_t>(inBatch ? rx : 0.0f) : Not_in_batch;
        yi[j] = static_cast<std::int32_t>(inBatch ? ry : 0.0f);
    }
}

[[gnu::always_inline]] inline void bilinearBody(const float* xs, const float* ys, int n, float toLayer,
                                                const PanoramaBounds& boundsGiven, std::int32_t* x0, std::int32_t* y0,
                                                float* fx, float* fy)
{
    // A copy, which the stores cannot be taken to change.
    const PanoramaBounds bounds = boundsGiven;
    for (int j = 0; j < n; ++j) {
        const float x = xs[j] * toLayer, y = ys[j] * toLayer;
        const bool inBatch =
            bounds.contains(xs[j], ys[j]) & (x >= 0) & (x < Exact_range) & (y >= 0) & (y < Exact_range);
        // Truncation of a non-negative float below 2^22: exactly trunc.
        // Held where they convert (also a position that is not a number); as they are
        // when in the batch.
        const float xc = std::min(Exact_range, std::max(0.0f, x)), yc = std::min(Exact_range, std::max(0.0f, y));
        const std::int32_t xt = static_cast<std::int32_t>(xc), yt = static_cast<std::int32_t>(yc);
        fx[j] = xc - static_cast<float>(xt);
        fy[j] = yc - static_cast<float>(yt);
        x0[j] = inBatch ? xt : Not_in_batch;
        y0[j] = yt;
    }
}

[[gnu::always_inline]] inline void blendBody(const NeighbourPlanes& planes, const float* fx, const float* fy, int n,
                                             std::uint8_t (&blended)[3][Kernel_batch])
{
    for (int channel = 0; channel < 3; ++channel) {
        const std::uint8_t *p00 = planes[0][channel], *p10 = planes[1][channel], *p01 = planes[2][channel],
                           *p11 = planes[3][channel];
        std::uint8_t* out = blended[channel];
        for (int j = 0; j < n; ++j) {
            const float w00 = (1 - fx[j]) * (1 - fy[j]), w01 = (1 - fx[j]) * fy[j], w10 = fx[j] * (1 - fy[j]),
                        w11 = fx[j] * fy[j];
            const float sum = w00 * p00[j] + w01 * p01[j] + w10 * p10[j] + w11 * p11[j];
            out[j] = static_cast<std::uint8_t>(static_cast<std::int32_t>((sum + Blend_shift) - Blend_shift));
        }
    }
}

// The pixels from a tile's first to row dy of it: a shift for a power-of-two side, a
// multiplication for any other grid.
struct RowsOfTile {
    std::int32_t shift;
    [[gnu::always_inline]] std::size_t operator()(std::int32_t dy) const
    {
        return static_cast<std::size_t>(dy) << shift;
    }
};
struct RowsOfGridTile {
    std::size_t rowPixels;
    [[gnu::always_inline]] std::size_t operator()(std::int32_t dy) const
    {
        return static_cast<std::size_t>(dy) * rowPixels;
    }
};
[[gnu::always_inline]] inline RowsOfTile rowsOf(const TileWindow& tile)
{
    return {tile.shift};
}
[[gnu::always_inline]] inline RowsOfGridTile rowsOf(const GridTileWindow& tile)
{
    return {static_cast<std::size_t>(tile.rowPixels)};
}

// The pixels of a run one at a time, for every processor, and at the end of a run.
template <class Window>
[[gnu::always_inline]] inline int copyFromTileBody(const std::int32_t* xi, const std::int32_t* yi, int j, int n,
                                                   const Window& tile, std::uint8_t* out)
{
    const std::uint8_t* const pixels = tile.pixels;
    const std::int32_t left = tile.left, top = tile.top, right = tile.right, bottom = tile.bottom;
    const auto rows = rowsOf(tile);
    std::uint8_t* __restrict pixel = out;
    for (; j < n; ++j, pixel += 3) {
        const std::int32_t x = xi[j], y = yi[j];
        if (x < left || x >= right || y < top || y >= bottom)
            break;
        const std::uint8_t* p = pixels + 3 * (static_cast<std::size_t>(x - left) + rows(y - top));
        pixel[0] = p[0];
        pixel[1] = p[1];
        pixel[2] = p[2];
    }
    return j;
}

template <class Window>
[[gnu::always_inline]] inline int gatherNeighboursBody(const std::int32_t* xi, const std::int32_t* yi, int j, int n,
                                                       const Window& tile, NeighbourPlanes& planes)
{
    const std::uint8_t* const pixels = tile.pixels;
    const std::int32_t left = tile.left, top = tile.top, right = tile.right, bottom = tile.bottom;
    const auto rows = rowsOf(tile);
    const std::size_t rowBytes = 3 * rows(1);
    for (; j < n; ++j) {
        const std::int32_t x = xi[j], y = yi[j];
        if (x < left || x >= right - 1 || y < top || y >= bottom - 1)
            break;
        const std::uint8_t* p = pixels + 3 * (static_cast<std::size_t>(x - left) + rows(y - top));
        const std::uint8_t* neighbours[4] = {p, p + 3, p + rowBytes, p + rowBytes + 3};
        for (int i = 0; i < 4; ++i)
            for (int channel = 0; channel < 3; ++channel)
                planes[i][channel][j] = neighbours[i][channel];
    }
    return j;
}

template <class Window>
int gatherNeighboursPortable(const std::int32_t* xi, const std::int32_t* yi, int j, int n, const Window& tile,
                             NeighbourPlanes& planes)
{
    return gatherNeighboursBody(xi, yi, j, n, tile, planes);
}

[[gnu::always_inline]] inline void storeBlendedPixels(const std::uint8_t (&blended)[3][Kernel_batch],
                                                      const bool* painted, int first, int n, std::uint8_t* out)
{
    for (int j = first; j < n; ++j)
        if (painted[j])
            for (int channel = 0; channel < 3; ++channel)
                out[3 * j + channel] = blended[channel][j];
}

void storeBlendedPortable(const std::uint8_t (&blended)[3][Kernel_batch], const bool* painted, int n, std::uint8_t* out)
{
    storeBlendedPixels(blended, painted, 0, n, out);
}

template <class Window>
int copyFromTilePortable(const std::int32_t* xi, const std::int32_t* yi, int j, int n, const Window& tile,
                         std::uint8_t* out)
{
    return copyFromTileBody(xi, yi, j, n, tile, out);
}

void nearestPortable(const float* xs, const float* ys, int n, float toLayer, const PanoramaBounds& bounds,
                     std::int32_t* xi, std::int32_t* yi)
{
    nearestBody(xs, ys, n, toLayer, bounds, xi, yi);
}

void bilinearPortable(const float* xs, const float* ys, int n, float toLayer, const PanoramaBounds& bounds,
                      std::int32_t* x0, std::int32_t* y0, float* fx, float* fy)
{
    bilinearBody(xs, ys, n, toLayer, bounds, x0, y0, fx, fy);
}

void blendPortable(const NeighbourPlanes& planes, const float* fx, const float* fy, int n,
                   std::uint8_t (&blended)[3][Kernel_batch])
{
    blendBody(planes, fx, fy, n, blended);
}

#if defined(__x86_64__) && !defined(PANO_PORTABLE_ONLY)
__attribute__((target("avx2"))) void nearestAvx2(const float* xs, const float* ys, int n, float toLayer,
                                                 const PanoramaBounds& bounds, std::int32_t* xi, std::int32_t* yi)
{
    nearestBody(xs, ys, n, toLayer, bounds, xi, yi);
}

__attribute__((target("avx2"))) void bilinearAvx2(const float* xs, const float* ys, int n, float toLayer,
                                                  const PanoramaBounds& bounds, std::int32_t* x0, std::int32_t* y0,
                                                  float* fx, float* fy)
{
    bilinearBody(xs, ys, n, toLayer, bounds, x0, y0, fx, fy);
}

__attribute__((target("avx2"))) void blendAvx2(const NeighbourPlanes& planes, const float* fx, const float* fy, int n,
                                               std::uint8_t (&blended)[3][Kernel_batch])
{
    blendBody(planes, fx, fy, n, blended);
}

// Where eight pixels start in a tile (three bytes each), and whether all eight lie in
// the part of the tile that a kernel may read: columns [left, lastColumn], rows [top,
// lastRow], and starts no later than lastStart.
// The rows down a tile in eight lanes: a shift for a power-of-two side, a
// multiplication for any other grid.
struct LanesOfTile {
    __m128i shift;
    __attribute__((target("avx2"), always_inline)) __m256i operator()(__m256i dy) const
    {
        return _mm256_sll_epi32(dy, shift);
    }
};
struct LanesOfGridTile {
    __m256i rowPixels;
    __attribute__((target("avx2"), always_inline)) __m256i operator()(__m256i dy) const
    {
        return _mm256_mullo_epi32(dy, rowPixels);
    }
};
__attribute__((target("avx2"), always_inline)) inline LanesOfTile lanesOf(const TileWindow& tile)
{
    return {_mm_cvtsi32_si128(tile.shift)};
}
__attribute__((target("avx2"), always_inline)) inline LanesOfGridTile lanesOf(const GridTileWindow& tile)
{
    return {_mm256_set1_epi32(tile.rowPixels)};
}

template <class Rows>
struct TileStarts {
    __m256i left, top, lastColumn, lastRow, lastStart;
    Rows rows;
};

template <class Window>
__attribute__((target("avx2"), always_inline)) inline auto tileStarts(const Window& tile, int inset, int lastStart)
{
    return TileStarts<decltype(lanesOf(tile))>{
        _mm256_set1_epi32(tile.left),           _mm256_set1_epi32(tile.top),  _mm256_set1_epi32(tile.right - inset),
        _mm256_set1_epi32(tile.bottom - inset), _mm256_set1_epi32(lastStart), lanesOf(tile)};
}

// The byte offsets of pixels j .. j + 7 in start; false when any of them lies outside.
template <class Rows>
__attribute__((target("avx2"), always_inline)) inline bool startsInTile(const TileStarts<Rows>& tile,
                                                                        const std::int32_t* xi, const std::int32_t* yi,
                                                                        int j, __m256i& start)
{
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xi + j));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yi + j));
    const __m256i dx = _mm256_sub_epi32(x, tile.left), dy = _mm256_sub_epi32(y, tile.top);
    const __m256i index = _mm256_add_epi32(dx, tile.rows(dy));
    start = _mm256_add_epi32(index, _mm256_add_epi32(index, index));
    const __m256i outside = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(tile.left, x), _mm256_cmpgt_epi32(tile.top, y)),
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(x, tile.lastColumn), _mm256_cmpgt_epi32(y, tile.lastRow)),
                        _mm256_cmpgt_epi32(start, tile.lastStart)));
    return _mm256_testz_si256(outside, outside);
}

// Eight pixels at a time where all eight lie in the tile: each read as four bytes
// (so never the tile's last pixel, whose fourth byte lies beyond it), the fourth
// dropped, and the 24 bytes written at once.
template <class Window>
__attribute__((target("avx2"))) int copyFromTileAvx2(const std::int32_t* xi, const std::int32_t* yi, int j, int n,
                                                     const Window& tile, std::uint8_t* out)
{
    // A pixel's four bytes within the tile.
    const TileStarts starts = tileStarts(tile, 1, static_cast<std::int32_t>(tile.bytes) - 4);
    const __m256i packEachHalf = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                                  6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i joinHalves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const auto* pixels = reinterpret_cast<const int*>(tile.pixels);
    const auto rowBytes = static_cast<std::int32_t>(3 * rowsOf(tile)(1));
    std::uint8_t* pixel = out;
    for (__m256i start; j + 8 <= n && startsInTile(starts, xi, yi, j, start); j += 8, pixel += 24) {
        // The row below, which the next row of the view most likely reads.
        _mm_prefetch(reinterpret_cast<const char*>(tile.pixels) + _mm256_cvtsi256_si32(start) + rowBytes, _MM_HINT_T0);
        const __m256i gathered = _mm256_i32gather_epi32(pixels, start, 1);
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(gathered, packEachHalf), joinHalves);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pixel + 16), _mm256_extracti128_si256(packed, 1));
    }
    // One at a time from the first eight not all inside.
    return copyFromTileBody(xi, yi, j, n, tile, pixel);
}

// Eight pixels at a time where all eight have their neighbours in the tile: the left
// and right neighbours of a row read together as eight bytes (so never past the
// tile's end), and the bytes of each neighbour and channel moved together into their
// planes.
template <class Window>
__attribute__((target("avx2"))) int gatherNeighboursAvx2(const std::int32_t* xi, const std::int32_t* yi, int j, int n,
                                                         const Window& tile, NeighbourPlanes& planes)
{
    const auto rowBytes = static_cast<std::int32_t>(3 * rowsOf(tile)(1));
    // The top-left neighbour at most at the last column and row but one, and the
    // bottom row's eight bytes within the tile.
    const TileStarts starts = tileStarts(tile, 2, static_cast<std::int32_t>(tile.bytes) - 8 - rowBytes);
    const __m128i below = _mm_set1_epi32(rowBytes);
    // Pixels 0, 1, 4, 5 in one gather and 2, 3, 6, 7 in the other, so that the words
    // interleaved below come out in pixel order.
    const __m256i gatherOrder = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    // Per half (two pixels of eight bytes): each byte of the left then the right
    // neighbour, the two pixels' side by side.
    const __m256i pairBytes = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, -1, -1, -1, -1, 0, 8, 1, 9, 2,
                                               10, 3, 11, 4, 12, 5, 13, -1, -1, -1, -1);
    const __m256i joinHalves = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const auto* pixels = reinterpret_cast<const long long*>(tile.pixels);
    for (__m256i start; j + 8 <= n && startsInTile(starts, xi, yi, j, start); j += 8) {
        // The rows below the bottom neighbours, which the next row of the view most likely reads.
        _mm_prefetch(reinterpret_cast<const char*>(tile.pixels) + _mm256_cvtsi256_si32(start) + 2 * rowBytes,
                     _MM_HINT_T0);
        const __m256i ordered = _mm256_permutevar8x32_epi32(start, gatherOrder);
        const __m128i first = _mm256_castsi256_si128(ordered), second = _mm256_extracti128_si256(ordered, 1);
        for (int row = 0; row < 2; ++row) {
            const __m128i a = row == 0 ? first : _mm_add_epi32(first, below);
            const __m128i b = row == 0 ? second : _mm_add_epi32(second, below);
            const __m256i pairsA = _mm256_shuffle_epi8(_mm256_i32gather_epi64(pixels, a, 1), pairBytes);
            const __m256i pairsB = _mm256_shuffle_epi8(_mm256_i32gather_epi64(pixels, b, 1), pairBytes);
            // Blue, green, red of the left neighbour and blue of the right, eight pixels each.
            const __m256i low = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi16(pairsA, pairsB), joinHalves);
            // Green and red of the right neighbour.
            const __m256i high = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi16(pairsA, pairsB), joinHalves);
            std::uint8_t(&leftPlanes)[3][Kernel_batch] = planes[2 * row];
            std::uint8_t(&rightPlanes)[3][Kernel_batch] = planes[2 * row + 1];
            const __m128i lowFirst = _mm256_castsi256_si128(low), lowSecond = _mm256_extracti128_si256(low, 1);
            const __m128i highFirst = _mm256_castsi256_si128(high);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(leftPlanes[0] + j), lowFirst);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(leftPlanes[1] + j), _mm_unpackhi_epi64(lowFirst, lowFirst));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(leftPlanes[2] + j), lowSecond);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rightPlanes[0] + j), _mm_unpackhi_epi64(lowSecond, lowSecond));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rightPlanes[1] + j), highFirst);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rightPlanes[2] + j), _mm_unpackhi_epi64(highFirst, highFirst));
        }
    }
    return gatherNeighboursBody(xi, yi, j, n, tile, planes);
}

// Byte i of output chunk c is channel (16c + i) % 3 of pixel (16c + i) / 3: from plane
// p the bytes whose channel is p, none (-128) from the others.
struct InterleaveMasks {
    alignas(16) std::int8_t bytes[3][3][16];
    constexpr InterleaveMasks() : bytes{}
    {
        for (int chunk = 0; chunk < 3; ++chunk)
            for (int plane = 0; plane < 3; ++plane)
                for (int i = 0; i < 16; ++i) {
                    const int byte = 16 * chunk + i;
                    bytes[chunk][plane][i] = static_cast<std::int8_t>(byte % 3 == plane ? byte / 3 : -128);
                }
    }
};
constexpr InterleaveMasks Interleave_masks;

// Sixteen pixels at a time where all sixteen are painted: their three planes
// interleaved into 48 bytes.
__attribute__((target("avx2"))) void storeBlendedAvx2(const std::uint8_t (&blended)[3][Kernel_batch],
                                                      const bool* painted, int n, std::uint8_t* out)
{
    const auto& masks = Interleave_masks.bytes;
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        std::uint64_t all[2];
        std::memcpy(all, painted + j, 16);
        // Each bool is 0 or 1: all sixteen painted when every byte is 1.
        if (all[0] != 0x0101010101010101u || all[1] != 0x0101010101010101u) {
            storeBlendedPixels(blended, painted, j, j + 16, out);
            continue;
        }
        const __m128i planes[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(blended[0] + j)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(blended[1] + j)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(blended[2] + j))};
        for (int chunk = 0; chunk < 3; ++chunk) {
            __m128i bytes = _mm_setzero_si128();
            for (int plane = 0; plane < 3; ++plane)
                bytes = _mm_or_si128(
                    bytes, _mm_shuffle_epi8(planes[plane],
                                            _mm_load_si128(reinterpret_cast<const __m128i*>(masks[chunk][plane]))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j + 16 * chunk), bytes);
        }
    }
    storeBlendedPixels(blended, painted, j, n, out);
}

bool useAvx2(VectorPath vectors)
{
    return vectors != VectorPath::Portable && __builtin_cpu_supports("avx2");
}
#else
// Nothing wider than the portable code elsewhere.
constexpr auto nearestAvx2 = nearestPortable;
constexpr auto bilinearAvx2 = bilinearPortable;
constexpr auto blendAvx2 = blendPortable;
template <class Window>
constexpr auto copyFromTileAvx2 = copyFromTilePortable<Window>;
constexpr auto storeBlendedAvx2 = storeBlendedPortable;
template <class Window>
constexpr auto gatherNeighboursAvx2 = gatherNeighboursPortable<Window>;

bool useAvx2(VectorPath)
{
    return false;
}
#endif

} // namespace

bool rowVectorsWiden()
{
    return useAvx2(VectorPath::Widest);
}

void nearestPixels(const float* xs, const float* ys, int n, float toLayer, const PanoramaBounds& bounds,
                   std::int32_t* xi, std::int32_t* yi, VectorPath vectors)
{
    (useAvx2(vectors) ? nearestAvx2 : nearestPortable)(xs, ys, n, toLayer, bounds, xi, yi);
}

void bilinearNeighbours(const float* xs, const float* ys, int n, float toLayer, const PanoramaBounds& bounds,
                        std::int32_t* x0, std::int32_t* y0, float* fx, float* fy, VectorPath vectors)
{
    (useAvx2(vectors) ? bilinearAvx2 : bilinearPortable)(xs, ys, n, toLayer, bounds, x0, y0, fx, fy);
}

int copyFromTile(const std::int32_t* xi, const std::int32_t* yi, int j, int n, const TileWindow& tile,
                 std::uint8_t* out, VectorPath vectors)
{
    return (useAvx2(vectors) ? copyFromTileAvx2<TileWindow> : copyFromTilePortable<TileWindow>)(xi, yi, j, n, tile,
                                                                                                out);
}

int copyFromTile(const std::int32_t* xi, const std::int32_t* yi, int j, int n, const GridTileWindow& tile,
                 std::uint8_t* out, VectorPath vectors)
{
    return (useAvx2(vectors) ? copyFromTileAvx2<GridTileWindow> : copyFromTilePortable<GridTileWindow>)(xi, yi, j, n,
                                                                                                        tile, out);
}

int gatherNeighbours(const std::int32_t* x0, const std::int32_t* y0, int j, int n, const TileWindow& tile,
                     NeighbourPlanes& planes, VectorPath vectors)
{
    return (useAvx2(vectors) ? gatherNeighboursAvx2<TileWindow> : gatherNeighboursPortable<TileWindow>)(x0, y0, j, n,
                                                                                                        tile, planes);
}

int gatherNeighbours(const std::int32_t* x0, const std::int32_t* y0, int j, int n, const GridTileWindow& tile,
                     NeighbourPlanes& planes, VectorPath vectors)
{
    return (useAvx2(vectors) ? gatherNeighboursAvx2<GridTileWindow>
                             : gatherNeighboursPortable<GridTileWindow>)(x0, y0, j, n, tile, planes);
}

void blendPixels(const NeighbourPlanes& planes, const float* fx, const float* fy, int n,
                 std::uint8_t (&blended)[3][Kernel_batch], VectorPath vectors)
{
    (useAvx2(vectors) ? blendAvx2 : blendPortable)(planes, fx, fy, n, blended);
}

void storeBlended(const std::uint8_t (&blended)[3][Kernel_batch], const bool* painted, int n, std::uint8_t* out,
                  VectorPath vectors)
{
    (useAvx2(vectors) ? storeBlendedAvx2 : storeBlendedPortable)(blended, painted, n, out);
}

} // namespace pano
