// One frame of the view: every screen pixel mapped to the panorama through its
// projection, sampled from the layer that suits the scale, falling back to coarser
// layers while finer tiles are missing, mid-gray where there is nothing.
//
// The frame is set up in double precision; the pixel loop computes in single
// precision, as the view has always been painted.
#include "errors.h"
#include "frame_sampler.h"
#include "pano_common.h"
#include "pano_object.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace pano {

void TPanoContent::Render(Bitmap& bitmap, std::uint8_t Refine, double CentreX, double CentreY, double Scale)
{
    if (!(Scale > 0) || !std::isfinite(Scale))
        throw Error("The scale of a view must be a number greater than 0");
    if (!std::isfinite(CentreX) || !std::isfinite(CentreY))
        throw Error("The centre of a view must be a finite position");
    if (m_layerCount < 1)
        throw Error("No panorama is open");
    if (bitmap.format() != PixelFormat::pf24bit)
        throw Error("A view is painted into a 24-bit bitmap");

    // Starting layer: layer k serves 2^k <= Scale < 2^(k+1), layer 0 every Scale below 2.
    // log2 is exact at the powers of two, where the choice changes.
    std::int32_t startLayer = static_cast<std::int32_t>(std::trunc(std::log2(Scale)));
    startLayer = std::clamp(startLayer, 0, m_layerCount - 1);

    const int width = bitmap.width(), height = bitmap.height();
    const int sx0 = width / 2, sy0 = height / 2;
    constexpr double pi = std::numbers::pi;
    const double R = m_height / pi;
    const double phi0 = (CentreY - m_height / 2.0) / R;
    std::vector<float> columnAngle(static_cast<std::size_t>(width)), columnCosine(static_cast<std::size_t>(width));
    for (int c = 0; c < width; ++c) {
        const double angle = std::atan2((c - sx0) * Scale * 2 * pi / m_width, 1.0);
        columnAngle[c] = static_cast<float>(angle);
        columnCosine[c] = static_cast<float>(std::cos(angle));
    }

    // Single precision from here on.
    const float scale = static_cast<float>(Scale), centreX = static_cast<float>(CentreX),
                centreY = static_cast<float>(CentreY);
    const float W = static_cast<float>(m_width), H = static_cast<float>(m_height);
    const float horizon = static_cast<float>(m_horizon), twoPi = static_cast<float>(2 * pi);
    const float r = static_cast<float>(R), cosPhi0 = static_cast<float>(std::cos(phi0)),
                sinPhi0 = static_cast<float>(std::sin(phi0));

    FrameSampler sampler(*this);
    for (int row = 0; row < height; ++row) {
        std::uint8_t* out = bitmap.row(row);
        const float dv = static_cast<float>(row - sy0);
        for (int c = 0; c < width; ++c, out += 3) {
            const float du = static_cast<float>(c - sx0);
            float x, y;
            switch (m_projection) {
            case Cylindrical: {
                x = W * columnAngle[c] / twoPi + centreX;
                const float y1 = dv * scale + centreY;
                y = (y1 - horizon) * columnCosine[c] + horizon;
                break;
            }
            case Spherical: {
                const float a = du * scale;
                const float b = r * cosPhi0 - dv * scale * sinPhi0;
                const float h = r * sinPhi0 + dv * scale * cosPhi0;
                x = std::atan2(a, b) * r + centreX;
                y = std::atan2(h, std::sqrt(a * a + b * b)) * r + H * 0.5f;
                break;
            }
            default:
                x = du * scale + centreX;
                y = dv * scale + centreY;
                break;
            }
            const bool inside = y >= 0 && y < H && (m_projection != Planar || (x >= 0 && x < W));
            // A sample that is not found leaves colour as it was: mid-gray when no layer has it.
            Colour colour{MidGray, MidGray, MidGray};
            if (inside)
                for (std::int32_t k = startLayer; k < m_layerCount && !sampler.samplePixel(k, x, y, Refine, colour); ++k) {
                }
            out[0] = colour.blue;
            out[1] = colour.green;
            out[2] = colour.red;
        }
    }
}

bool TPanoContent::SamplePixel(std::int32_t Layer, float X, float Y, std::uint8_t Refine, std::uint8_t& red,
                               std::uint8_t& green, std::uint8_t& blue)
{
    FrameSampler sampler(*this);
    Colour colour{};
    if (!sampler.samplePixel(Layer, X, Y, Refine, colour))
        return false;
    red = colour.red, green = colour.green, blue = colour.blue;
    return true;
}

bool TPanoContent::TilePixel(std::int32_t X, std::int32_t Y, std::int32_t Layer, std::uint8_t& red,
                             std::uint8_t& green, std::uint8_t& blue)
{
    FrameSampler sampler(*this);
    Colour colour{};
    if (!sampler.tilePixel(X, Y, Layer, colour))
        return false;
    red = colour.red, green = colour.green, blue = colour.blue;
    return true;
}

} // namespace pano
