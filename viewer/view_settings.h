// The view a newly opened panorama starts with.
#pragma once

#include "pano_content.h"
#include "view_projection.h"

namespace pano {

// The first view's frame in pixels: the window's paint box as it opens, and the frame
// --render paints unless told otherwise.
inline constexpr int Default_view_width = 640;
inline constexpr int Default_view_height = 380;

// Layer-0 pixels per screen pixel that show the panorama's height across the width
// of the view (see initialScale). Raises std::invalid_argument for a view without width.
inline double InitialScale(const TPanoContent& content, int viewWidth)
{
    return initialScale(content.Projection(), content.Height(), viewWidth);
}

// The panorama's middle pixel, as whole pixels.
inline double InitialCentreX(const TPanoContent& content)
{
    return content.Width() / 2;
}
inline double InitialCentreY(const TPanoContent& content)
{
    return content.Height() / 2;
}

} // namespace pano
