// How a view looks at the panorama through its projection: where each screen pixel
// lands on the panorama and where each panorama position is shown on the screen,
// which landing points show it, and whether its columns wrap around. Every
// difference between the projections in how a view is painted lives here, so the
// renderer never asks which one is in play (the steps that move a view, view_steps,
// ask only whether it wraps around and whether it is a sphere). So do the views a
// sphere can be seen through besides the flat one.
#pragma once

#include "pano_common.h"
#include "vector_path.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pano {

// How a view bends what it sees onto the flat screen. Every panorama has the flat
// (rectilinear) view, whose straight lines stay straight; a spherical one can also be
// seen stereographically (a straight-down one is a "little planet"), through an
// equidistant fisheye that shows everything up to the point behind, or through the
// Pannini view, whose vertical lines stay vertical across a wide field.
enum class ViewKind : std::uint8_t { Flat, Stereographic, Fisheye, Pannini };

inline constexpr std::array<ViewKind, 4> View_kinds = {ViewKind::Flat, ViewKind::Stereographic, ViewKind::Fisheye,
                                                       ViewKind::Pannini};

// The view's name on a command line ("flat", "stereographic", "fisheye", "pannini"),
// and the view of that name.
std::string_view viewKindName(ViewKind kind);
std::optional<ViewKind> viewKindNamed(std::string_view name);
// Its caption in a menu ("Flat", "Stereographic", "Fisheye", "Pannini").
std::string_view viewKindCaption(ViewKind kind);

// Whether the panorama can be seen through the view: every one but the flat view
// needs a sphere.
bool viewFits(Projection projection, ViewKind kind);
// Raises an Error that says so when the view does not fit the panorama.
void requireViewFits(Projection projection, ViewKind kind);

// Whether the panorama is a full turn, so that its column x + Width is column x.
bool wrapsAround(Projection projection);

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
    bool contains(float x, float y) const { return (y >= 0) & (y < m_height) & (m_wraps | ((x >= 0) & (x < m_width))); }

private:
    float m_width;
    float m_height;
    bool m_wraps;
};

// A position on the screen in view pixels, as mapRow numbers them: (c, r) is the
// centre of column c of row r.
struct ScreenPoint {
    double sx, sy;
};

// A box of panorama positions in layer-0 pixels, its edges included: columns left to
// right, rows top to bottom.
struct PanoramaBox {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// The panorama positions a view may show within some margin of its frame, as one box
// that holds them all (its columns unwrapped around the view's centre column), and
// whether a box of positions may meet them.
class ShownBox {
public:
    // Whether some position of the box lies within the shown box, the box's columns
    // taken in every turn of a panorama that wraps around. false only where none does.
    bool meets(const PanoramaBox& box) const;

private:
    friend class ViewProjection;
    PanoramaBox m_box;
    double m_turn = 0; // the panorama's width where it wraps around, else 0
};

// One frame's mapping of screen pixels to panorama positions. It is set up in double
// precision; a row is mapped in single precision, which is both fast (the row loops
// vectorise) and what fixes a frame's pixels: frames are compared pixel for pixel.
// What depends only on the column is computed once here, what depends only on the
// row once per row.
class ViewProjection {
public:
    // A view of viewWidth x viewHeight pixels whose pixel (viewWidth / 2, viewHeight / 2)
    // shows the panorama position (centreX, centreY), scale layer-0 pixels per pixel.
    // Raises an Error for a view that does not fit the panorama.
    // twin: web/src/gl_frame.js:GlFrame.draw
    ViewProjection(Projection projection, std::int32_t panoramaWidth, std::int32_t panoramaHeight, std::int32_t horizon,
                   int viewWidth, int viewHeight, double centreX, double centreY, double scale,
                   ViewKind kind = ViewKind::Flat);

    // The panorama positions of every pixel of one screen row (viewWidth of each), in
    // portable code or, for any wider path, with AVX2 where the processor has it: the
    // same positions, bit for bit.
    void mapRow(int row, float* xs, float* ys, VectorPath vectors = VectorPath::Widest) const;

    PanoramaBounds bounds() const { return m_bounds; }

    // Where the panorama position (x, y), in layer-0 pixels, is shown: the inverse of
    // mapRow, worked in double precision from the same parameters. nullopt where no
    // pixel of any size of this view shows it: behind a flat view of a sphere or
    // beyond a quarter turn aside on a cylinder, the point straight behind a
    // stereographic or fisheye view (the fisheye shows it as its whole rim), the half
    // circle straight behind a Pannini view and its two poles; rows outside a sphere.
    // The position may lie beyond the view's edges. A panorama that wraps around shows
    // x, x + width, x - width... as one column; a sphere not twice as wide as high may
    // show the point more than once, and this gives the occurrence nearest the view's
    // centre pixel. Every other panorama and view shows a point at most once.
    std::optional<ScreenPoint> toScreen(double x, double y) const;
    // What toScreen works out from a position's column alone, and from its row alone,
    // so that positions that share a column or a row (along an area's edges) share that
    // work, the sine and cosine of a sphere's heading or height above all.
    class Column {
    private:
        friend class ViewProjection;
        // Each occurrence of the column within the view's reach, unwrapped: toScreen's
        // work on it, by projection (see columnTurn).
        struct Turn {
            bool shown;
            double first, second;
        };
        static constexpr int Held = 4;
        double m_x = 0;
        int m_turns = 0; // -1 where more than Held: toScreen works it out again
        std::array<Turn, Held> m_turn{};
    };
    class Row {
    private:
        friend class ViewProjection;
        double m_y = 0;
        bool m_shown = false;
        double m_first = 0, m_second = 0; // by projection (see rowOf)
    };
    Column column(double x) const;
    Row row(double y) const;
    // toScreen(x, y), bit for bit, of the column of x and the row of y.
    std::optional<ScreenPoint> toScreen(const Column& column, const Row& row) const;
    // Every screen position that shows (x, y), as toScreen, nearest the centre first;
    // at most one but on a sphere not twice as wide as high. Into positions, emptied
    // first, so that a caller over many points reuses one vector.
    void screenPositions(double x, double y, std::vector<ScreenPoint>& positions) const;
    // Whether toScreen shows every position of the panorama (somewhere, maybe far beyond
    // the frame): a planar panorama's view hides none.
    bool showsEveryPosition() const { return m_projection == Planar; }
    // Whether the panorama's columns wrap around, as wrapsAround of its projection.
    bool wraps() const { return wrapsAround(m_projection); }
    Projection projection() const { return m_projection; }

    // A box that holds every panorama position toScreen puts within margin screen
    // pixels of the frame's pixel centres (and a pixel more, for rounding), so that
    // what lies outside it need not be traced through the view.
    ShownBox shownBox(double margin) const;

    double panoramaWidth() const { return m_panoramaWidth; }
    int viewWidth() const { return m_width; }
    int viewHeight() const { return m_viewHeight; }

private:
    // The screen position of the panorama position (x, y) seen unwrapped, x being
    // within the view's reach of its centre column: the work on its column and on its
    // row, then on both.
    std::optional<ScreenPoint> toScreenUnwrapped(double x, double y) const
    {
        return toScreenOf(columnTurn(x), rowOf(y));
    }
    Column::Turn columnTurn(double unwrapped) const;
    Row rowOf(double y) const;
    std::optional<ScreenPoint> toScreenOf(const Column::Turn& turn, const Row& row) const;
    // Calls f with each unwrapped column of x in the view's reach, none where x is not
    // finite.
    template <class F>
    void forEachTurn(double x, F f) const;
    // Calls f with each screen position of (x, y) in the view's reach.
    template <class F>
    void forEachScreenPosition(double x, double y, F f) const;
    // The first of the positions that visit gives to its function, or the nearest the
    // centre pixel of several.
    template <class Visit>
    std::optional<ScreenPoint> nearestOf(Visit visit) const;

    void mapRowPortable(int row, float* xs, float* ys) const;
    void mapRowAvx2(int row, float* xs, float* ys) const;
    void mapRowBody(int row, float* xs, float* ys) const;
    // The box of panorama positions a flat view of a sphere shows within the plane's
    // rectangle [u0, u1] x [v0, v1] (radians of the view's plane).
    PanoramaBox flatSphereBox(double u0, double u1, double v0, double v1) const;
    // A row of a sphere seen through a view other than the flat one.
    void mapBentRow(int row, float* xs, float* ys) const;

    Projection m_projection;
    ViewKind m_kind;
    PanoramaBounds m_bounds;
    int m_width, m_viewHeight, m_sx0, m_sy0;
    float m_scale, m_centreX, m_centreY, m_H, m_horizon;
    float m_r = 0, m_cosPhi0 = 0, m_sinPhi0 = 0;
    bool m_fastAtan = true;
    bool m_fastFisheye = true;
    double m_unitsPerPixel = 0;        // screen pixels to u and v of the bent views: scale / R
    std::vector<float> m_column;       // x of each column, or a for the sphere, or u for a bent view
    std::vector<float> m_columnCosine; // the cylinder's shrink of heights per column
    // The parameters as given, for toScreen.
    double m_panoramaWidth, m_panoramaHeight, m_horizonExact, m_centreXExact, m_centreYExact, m_scaleExact;
    double m_R = 0, m_cosPhi0Exact = 0, m_sinPhi0Exact = 0;
    // What toScreen asks of every position alike: how far aside of the centre column
    // the view reaches, its allowance for rounding, how many turns it looks at, and
    // whether a sphere's back repeats at both ends.
    double m_reach = 0, m_rounding = 0, m_turns = 0;
    bool m_backRepeats = false;
};

} // namespace pano
