// The projections' mappings of screen pixels to panorama positions, and what else
// tells them apart.
#include "view_projection.h"

#include "fast_atan.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace pano {

bool wrapsAround(Projection projection)
{
    return projection != Planar;
}

double initialScale(Projection projection, std::int32_t panoramaHeight, int viewWidth)
{
    if (viewWidth <= 0)
        throw std::invalid_argument("The view has no width");
    const double scale = static_cast<double>(panoramaHeight) / viewWidth;
    return projection == Spherical ? scale / 2 : scale;
}

ViewProjection::ViewProjection(Projection projection, std::int32_t panoramaWidth, std::int32_t panoramaHeight,
                               std::int32_t horizon, int viewWidth, int viewHeight, double centreX, double centreY,
                               double scale)
    : m_projection(projection), m_bounds(projection, panoramaWidth, panoramaHeight), m_width(viewWidth),
      m_sx0(viewWidth / 2), m_sy0(viewHeight / 2), m_scale(static_cast<float>(scale)),
      m_centreX(static_cast<float>(centreX)), m_centreY(static_cast<float>(centreY)),
      m_H(static_cast<float>(panoramaHeight)), m_horizon(static_cast<float>(horizon)),
      m_column(static_cast<std::size_t>(viewWidth)), m_columnCosine(static_cast<std::size_t>(viewWidth))
{
    constexpr double pi = std::numbers::pi;
    const double R = panoramaHeight / pi;
    const double phi0 = (centreY - panoramaHeight / 2.0) / R;
    m_r = static_cast<float>(R);
    // The fast arc tangent keeps a mapped position within a hundredth of a pixel of
    // the library's; past some 60000 pixels of height only the library's does.
    m_fastAtan = m_r * Fast_atan_error < 0.01f;
    m_cosPhi0 = static_cast<float>(std::cos(phi0));
    m_sinPhi0 = static_cast<float>(std::sin(phi0));
    const float W = static_cast<float>(panoramaWidth), twoPi = static_cast<float>(2 * pi);
    for (int c = 0; c < viewWidth; ++c) {
        const double angle = std::atan2((c - m_sx0) * scale * 2 * pi / panoramaWidth, 1.0);
        const float columnAngle = static_cast<float>(angle);
        m_columnCosine[c] = static_cast<float>(std::cos(angle));
        const float du = static_cast<float>(c - m_sx0);
        switch (m_projection) {
        case Cylindrical: m_column[c] = W * columnAngle / twoPi + m_centreX; break;
        case Spherical: m_column[c] = du * m_scale; break; // a
        case Planar: m_column[c] = du * m_scale + m_centreX; break;
        }
    }
}

void ViewProjection::mapRow(int row, float* xs, float* ys, RowVectors vectors) const
{
#if defined(__x86_64__)
    if (vectors == RowVectors::Widest && __builtin_cpu_supports("avx2"))
        return mapRowAvx2(row, xs, ys);
#endif
    mapRowPortable(row, xs, ys);
}

void ViewProjection::mapRowPortable(int row, float* xs, float* ys) const
{
    mapRowBody(row, xs, ys);
}

#if defined(__x86_64__)
// The same loops on eight floats at a time. No fused multiply-add (a separate feature):
// every lane computes exactly what the portable code computes.
__attribute__((target("avx2"))) void ViewProjection::mapRowAvx2(int row, float* xs, float* ys) const
{
    mapRowBody(row, xs, ys);
}
#else
void ViewProjection::mapRowAvx2(int row, float* xs, float* ys) const
{
    mapRowBody(row, xs, ys);
}
#endif

// Inlined into each of the above, and compiled for each one's processor.
inline __attribute__((always_inline)) void ViewProjection::mapRowBody(int row, float* xs, float* ys) const
{
    const float dv = static_cast<float>(row - m_sy0);
    const float* column = m_column.data();
    const int n = m_width;
    switch (m_projection) {
    case Cylindrical: {
        const float y1 = dv * m_scale + m_centreY;
        const float* cosine = m_columnCosine.data();
        for (int c = 0; c < n; ++c) {
            xs[c] = column[c];
            ys[c] = (y1 - m_horizon) * cosine[c] + m_horizon;
        }
        break;
    }
    case Spherical: {
        const float b = m_r * m_cosPhi0 - dv * m_scale * m_sinPhi0;
        const float h = m_r * m_sinPhi0 + dv * m_scale * m_cosPhi0;
        // Locals, so that the stores to xs and ys cannot be taken to change them.
        const float halfH = m_H * 0.5f, r = m_r, centreX = m_centreX;
        if (m_fastAtan) {
            for (int c = 0; c < n; ++c) {
                const float a = column[c];
                xs[c] = fastAtan2(a, b) * r + centreX;
                ys[c] = fastAtan2(h, std::sqrt(a * a + b * b)) * r + halfH;
            }
        } else {
            for (int c = 0; c < n; ++c) {
                const float a = column[c];
                xs[c] = std::atan2(a, b) * r + centreX;
                ys[c] = std::atan2(h, std::sqrt(a * a + b * b)) * r + halfH;
            }
        }
        break;
    }
    case Planar: {
        const float y = dv * m_scale + m_centreY;
        for (int c = 0; c < n; ++c) {
            xs[c] = column[c];
            ys[c] = y;
        }
        break;
    }
    }
}

} // namespace pano
