// A branch-free single-precision sine and cosine of an angle between 0 and pi, given
// by its square, for the fisheye view: it needs sin(rho) / rho and cos(rho) of the
// distance rho from the view's axis, both even in rho, so no square root is taken and
// the centre of the view needs no special case. sin(rho) and cos(rho) stay within
// Fast_sine_error of the library's.
#pragma once

namespace pano {

// twin: web/src/shaders.js:FastSineError
inline constexpr float Fast_sine_error = 5e-7f;

struct SincCosine {
    float sinc;   // sin(rho) / rho, 1 at rho = 0
    float cosine; // cos(rho)
};

// rhoSquared from 0 to pi squared; beyond that the answer means nothing.
// twin: web/src/shaders.js:fragmentShader.fastSincCosine
inline SincCosine fastSincCosine(float rhoSquared)
{
    // A quarter of the angle lies within pi / 4, where short polynomials are exact to
    // a float; two doublings give the whole angle back.
    const float q2 = rhoSquared * 0.0625f;                                                              // (rho / 4)^2
    const float sq = ((-1.9515295891e-4f * q2 + 8.3321608736e-3f) * q2 - 1.6666654611e-1f) * q2 + 1.0f; // sin q / q
    const float cq = ((2.443315711809948e-5f * q2 - 1.388731625493765e-3f) * q2 + 4.166664568298827e-2f) * q2 * q2 -
                     0.5f * q2 + 1.0f;              // cos q
    const float cos2q = 1.0f - 2.0f * q2 * sq * sq; // 1 - 2 sin(q)^2
    // sin(4q) / 4q = (sin q / q) cos q cos 2q, and cos 4q = 2 cos(2q)^2 - 1.
    return {sq * cq * cos2q, 2.0f * cos2q * cos2q - 1.0f};
}

} // namespace pano
