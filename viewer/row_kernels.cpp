// The batch loops, written so that they vectorise, and compiled twice: for every
// x86-64 processor and for those with AVX2 (without fused multiply-add, which would
// round differently).
#include "row_kernels.h"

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
        const float xc = inBatch ? x : 0.0f, yc = inBatch ? y : 0.0f;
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

#if defined(__x86_64__)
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

bool useAvx2(RowVectors vectors)
{
    return vectors == RowVectors::Widest && __builtin_cpu_supports("avx2");
}
#else
void nearestAvx2(const float* xs, const float* ys, int n, float toLayer, const PanoramaBounds& bounds, std::int32_t* xi,
                 std::int32_t* yi)
{
    nearestBody(xs, ys, n, toLayer, bounds, xi, yi);
}
void bilinearAvx2(const float* xs, const float* ys, int n, float toLayer, const PanoramaBounds& bounds,
                  std::int32_t* x0, std::int32_t* y0, float* fx, float* fy)
{
    bilinearBody(xs, ys, n, toLayer, bounds, x0, y0, fx, fy);
}
void blendAvx2(const NeighbourPlanes& planes, const float* fx, const float* fy, int n,
               std::uint8_t (&blended)[3][Kernel_batch])
{
    blendBody(planes, fx, fy, n, blended);
}
bool useAvx2(RowVectors)
{
    return false;
}
#endif

} // namespace

void nearestPixels(const float* xs, const float* ys, int n, float toLayer, const PanoramaBounds& bounds,
                   std::int32_t* xi, std::int32_t* yi, RowVectors vectors)
{
    (useAvx2(vectors) ? nearestAvx2 : nearestPortable)(xs, ys, n, toLayer, bounds, xi, yi);
}

void bilinearNeighbours(const float* xs, const float* ys, int n, float toLayer, const PanoramaBounds& bounds,
                        std::int32_t* x0, std::int32_t* y0, float* fx, float* fy, RowVectors vectors)
{
    (useAvx2(vectors) ? bilinearAvx2 : bilinearPortable)(xs, ys, n, toLayer, bounds, x0, y0, fx, fy);
}

void blendPixels(const NeighbourPlanes& planes, const float* fx, const float* fy, int n,
                 std::uint8_t (&blended)[3][Kernel_batch], RowVectors vectors)
{
    (useAvx2(vectors) ? blendAvx2 : blendPortable)(planes, fx, fy, n, blended);
}

} // namespace pano
