// A branch-free single-precision arc tangent of y / x over the full circle, written so
// that a loop over a row of pixels vectorises. It stays within Fast_atan_error radians
// (two units in the last place near pi) of the library's atan2f.
#pragma once

#include <algorithm>
#include <cmath>

namespace pano {

// twin: web/src/shaders.js:FastAtanError
inline constexpr float Fast_atan_error = 5e-7f;

// twin: web/src/shaders.js:fragmentShader.fastAtan2
inline float fastAtan2(float y, float x)
{
    constexpr float pi = 3.14159265358979f, halfPi = 1.57079632679490f, quarterPi = 0.78539816339745f;
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float larger = std::max(ax, ay), smaller = std::min(ax, ay);
    // Every division is done whatever the branch taken, so that the loop has none.
    float t = smaller / (larger > 0 ? larger : 1.0f); // 0 <= t <= 1
    // Reduce to |t| <= tan(pi / 8), where a short odd polynomial is exact to a float.
    const float reduced = (t - 1.0f) / (t + 1.0f);
    const bool reduce = t > 0.41421356f;
    const float offset = reduce ? quarterPi : 0.0f;
    t = reduce ? reduced : t;
    const float z = t * t;
    float angle =
        ((((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z * t + t) +
        offset;
    angle = ay > ax ? halfPi - angle : angle;
    angle = x < 0 ? pi - angle : angle;
    return std::copysign(angle, y);
}

} // namespace pano
