// The engine's frames as Qt images, for the window to draw and for --render to save:
// one conversion, so that the window and the file show the same pixels.
#pragma once

#include "bitmap.h"

#include <QImage>

namespace pano {

// A copy of a 24-bit frame (blue, green, red rows from the top, no row padding) as
// a 32-bit RGB image, the format the window draws without converting again. Raises
// std::invalid_argument for a bitmap of any other format.
QImage toQImage(const Bitmap& frame);

} // namespace pano
