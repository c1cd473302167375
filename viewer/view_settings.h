// The view a newly opened panorama starts with.
#pragma once

#include "pano_object.h"

#include <stdexcept>

namespace pano {

// Layer-0 pixels per screen pixel that show the panorama's height across the width
// of the view (halved for a sphere, whose full turn is twice its height).
inline double InitialScale(const TPanoContent& content, int viewWidth)
{
    if (viewWidth <= 0)
        throw std::invalid_argument("The view has no width");
    const double scale = static_cast<double>(content.Height()) / viewWidth;
    return content.Projection() == 2 ? scale / 2 : scale;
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
