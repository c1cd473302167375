// How a view looks at the panorama through its projection: where each screen pixel
// lands on the panorama, which landing points show it, whether its columns wrap
// around, and the scale a new view starts at. Every difference between the
// projections lives here, so the rest of the engine never asks which one is in play.
#pragma once

#include "pano_common.h"

#include <cstdint>
#include <vector>

namespace pano {

// Whether the panorama is a full turn, so that its column x + Width is column x.
bool wrapsAround(Projection projection);

// Layer-0 pixels per screen pixel that show the panorama's height across a view of
// viewWidth pixels (halved for a sphere, whose full turn is twice its height).
double initialScale(Projection projection, std::int32_t panoramaHeight, int viewWidth);

// Which panorama positions (layer-0 pixels) show the panorama: its rows end at the top
// and the bottom, its columns only where it does not wrap around. A small value, so
// that the pixel loop can keep it in registers.
class PanoramaBounds {
public:
    PanoramaBounds(Projection projection, std::int32_t width, std::int32_t height)
        : m_width(static_cast<float>(width)), m_height(static_cast<float>(height)), m_wraps(wrapsAround(projection))
    {
    }

    // Without branches, so that loops over rows of positions vectorise.
    bool contains(float x, float y) const
    {
        return (y >= 0) & (y < m_height) & (m_wraps | ((x >= 0) & (x < m_width)));
    }

private:
    float m_width;
    float m_height;
    bool m_wraps;
};

// How rows are mapped: in code that runs on every x86-64 processor, or with the widest
// vectors this one has (AVX2). Both give the same positions, bit for bit.
enum class RowVectors : std::uint8_t { Portable, Widest };

// One frame's mapping of screen pixels to panorama positions. It is set up in double
// precision; a row is mapped in single precision, which is both fast (the row loops
// vectorise) and what fixes a frame's pixels: frames are compared pixel for pixel.
// What depends only on the column is computed once here, what depends only on the
// row once per row.
class ViewProjection {
public:
    // A view of viewWidth x viewHeight pixels whose pixel (viewWidth / 2, viewHeight / 2)
    // shows the panorama position (centreX, centreY), scale layer-0 pixels per pixel.
    ViewProjection(Projection projection, std::int32_t panoramaWidth, std::int32_t panoramaHeight, std::int32_t horizon,
                   int viewWidth, int viewHeight, double centreX, double centreY, double scale);

    // The panorama positions of every pixel of one screen row (viewWidth of each).
    void mapRow(int row, float* xs, float* ys, RowVectors vectors = RowVectors::Widest) const;

    PanoramaBounds bounds() const { return m_bounds; }

private:
    void mapRowPortable(int row, float* xs, float* ys) const;
    void mapRowAvx2(int row, float* xs, float* ys) const;
    void mapRowBody(int row, float* xs, float* ys) const;

    Projection m_projection;
    PanoramaBounds m_bounds;
    int m_width, m_sx0, m_sy0;
    float m_scale, m_centreX, m_centreY, m_H, m_horizon;
    float m_r = 0, m_cosPhi0 = 0, m_sinPhi0 = 0;
    bool m_fastAtan = true;
    std::vector<float> m_column;       // x of each column, or a for the sphere
    std::vector<float> m_columnCosine; // the cylinder's shrink of heights per column
};

} // namespace pano
