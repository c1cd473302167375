// One frame of the view: every screen pixel mapped to the panorama through its
// projection, sampled from the layer that suits the scale, falling back to coarser
// layers while finer tiles are missing, mid-gray where there is nothing.
//
// The frame is set up in double precision; the pixel mapping computes in single
// precision, as the view has always been painted. What depends only on the column
// (or only on the row) is computed once per frame (or once per row).
//
// Rows are painted by every core, but a worker never requests a tile: a row in which
// it meets a tile never requested, and every row after it, are painted again by the
// frame's own thread in order, requesting tiles as it goes. The frame is thus the
// one a single thread would paint, pixel for pixel, requests included.
#include "errors.h"
#include "fast_atan.h"
#include "frame_sampler.h"
#include "pano_common.h"
#include "pano_object.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace pano {

namespace {

class FrameGeometry {
public:
    FrameGeometry(const TPanoContent& content, int width, int height, double centreX, double centreY, double scale)
        : m_projection(content.Projection()), m_width(width), m_sx0(width / 2), m_sy0(height / 2),
          m_scale(static_cast<float>(scale)), m_centreX(static_cast<float>(centreX)),
          m_centreY(static_cast<float>(centreY)), m_H(static_cast<float>(content.Height())),
          m_horizon(static_cast<float>(content.Horizon())), m_column(static_cast<std::size_t>(width)),
          m_columnCosine(static_cast<std::size_t>(width))
    {
        constexpr double pi = std::numbers::pi;
        const double R = content.Height() / pi;
        const double phi0 = (centreY - content.Height() / 2.0) / R;
        m_r = static_cast<float>(R);
        // The fast arc tangent keeps a mapped position within a hundredth of a pixel of
        // the library's; past some 60000 pixels of height only the library's does.
        m_fastAtan = m_r * Fast_atan_error < 0.01f;
        m_cosPhi0 = static_cast<float>(std::cos(phi0));
        m_sinPhi0 = static_cast<float>(std::sin(phi0));
        const float W = static_cast<float>(content.Width()), twoPi = static_cast<float>(2 * pi);
        for (int c = 0; c < width; ++c) {
            const double angle = std::atan2((c - m_sx0) * scale * 2 * pi / content.Width(), 1.0);
            const float columnAngle = static_cast<float>(angle);
            m_columnCosine[c] = static_cast<float>(std::cos(angle));
            const float du = static_cast<float>(c - m_sx0);
            switch (m_projection) {
            case Cylindrical: m_column[c] = W * columnAngle / twoPi + m_centreX; break;
            case Spherical: m_column[c] = du * m_scale; break; // a
            default: m_column[c] = du * m_scale + m_centreX; break;
            }
        }
    }

    // The panorama positions of every pixel of one screen row.
    void mapRow(int row, float* xs, float* ys) const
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
        default: {
            const float y = dv * m_scale + m_centreY;
            for (int c = 0; c < n; ++c) {
                xs[c] = column[c];
                ys[c] = y;
            }
            break;
        }
        }
    }

private:
    std::uint8_t m_projection;
    int m_width, m_sx0, m_sy0;
    float m_scale, m_centreX, m_centreY, m_H, m_horizon;
    float m_r = 0, m_cosPhi0 = 0, m_sinPhi0 = 0;
    bool m_fastAtan = true;
    std::vector<float> m_column;       // x of each column, or a for the sphere
    std::vector<float> m_columnCosine; // the cylinder's shrink of heights per column
};

} // namespace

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
    const int width = bitmap.width(), height = bitmap.height();
    if (width <= 0 || height <= 0)
        return;

    // Starting layer: layer k serves 2^k <= Scale < 2^(k+1), layer 0 every Scale below 2.
    // log2 is exact at the powers of two, where the choice changes.
    const std::int32_t startLayer =
        std::clamp(static_cast<std::int32_t>(std::trunc(std::log2(Scale))), 0, m_layerCount - 1);
    const FrameGeometry geometry(*this, width, height, CentreX, CentreY, Scale);
    const float W = static_cast<float>(m_width), H = static_cast<float>(m_height);
    const bool planar = m_projection == Planar;

    // Paints one row; false when a sampler that may not load met an unrequested tile.
    auto paintRow = [&](int row, FrameSampler& sampler, std::vector<float>& xs, std::vector<float>& ys) {
        geometry.mapRow(row, xs.data(), ys.data());
        std::uint8_t* out = bitmap.row(row);
        for (int c = 0; c < width; ++c, out += 3) {
            const float x = xs[c], y = ys[c];
            const bool inside = y >= 0 && y < H && (!planar || (x >= 0 && x < W));
            // A sample that is not found leaves colour as it was: mid-gray when no layer has it.
            Colour colour{MidGray, MidGray, MidGray};
            if (inside)
                for (std::int32_t k = startLayer; k < m_layerCount && !sampler.samplePixel(k, x, y, Refine, colour);
                     ++k) {
                }
            out[0] = colour.blue;
            out[1] = colour.green;
            out[2] = colour.red;
        }
        return !sampler.metUnrequestedTile();
    };

    int firstRowToPaint = 0;
    const unsigned workers = std::min(std::thread::hardware_concurrency(), 8u);
    constexpr int rowsPerChunk = 8;
    if (workers > 1 && height >= 2 * rowsPerChunk) {
        std::atomic<int> nextChunk{0};
        std::atomic<int> firstIncomplete{height};
        auto work = [&] {
            FrameSampler sampler(*this, false);
            std::vector<float> xs(static_cast<std::size_t>(width)), ys(static_cast<std::size_t>(width));
            for (int chunk; (chunk = nextChunk.fetch_add(1)) * rowsPerChunk < height;) {
                const int end = std::min(height, (chunk + 1) * rowsPerChunk);
                for (int row = chunk * rowsPerChunk; row < end && row < firstIncomplete.load(); ++row) {
                    if (!paintRow(row, sampler, xs, ys)) {
                        int seen = firstIncomplete.load();
                        while (row < seen && !firstIncomplete.compare_exchange_weak(seen, row)) {
                        }
                        sampler.clearMetUnrequestedTile();
                        break;
                    }
                }
            }
        };
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < workers; ++i)
            helpers.emplace_back(work);
        work();
        helpers.clear(); // joins
        firstRowToPaint = firstIncomplete.load();
    }

    FrameSampler sampler(*this, true);
    std::vector<float> xs(static_cast<std::size_t>(width)), ys(static_cast<std::size_t>(width));
    for (int row = firstRowToPaint; row < height; ++row)
        paintRow(row, sampler, xs, ys);
}

bool TPanoContent::SamplePixel(std::int32_t Layer, float X, float Y, std::uint8_t Refine, std::uint8_t& red,
                               std::uint8_t& green, std::uint8_t& blue)
{
    FrameSampler sampler(*this, true);
    Colour colour{};
    if (!sampler.samplePixel(Layer, X, Y, Refine, colour))
        return false;
    red = colour.red, green = colour.green, blue = colour.blue;
    return true;
}

bool TPanoContent::TilePixel(std::int32_t X, std::int32_t Y, std::int32_t Layer, std::uint8_t& red, std::uint8_t& green,
                             std::uint8_t& blue)
{
    FrameSampler sampler(*this, true);
    Colour colour{};
    if (!sampler.tilePixel(X, Y, Layer, colour))
        return false;
    red = colour.red, green = colour.green, blue = colour.blue;
    return true;
}

} // namespace pano
