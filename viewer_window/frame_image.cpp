// Frames as Qt images.
#include "frame_image.h"

#include <stdexcept>

namespace pano {

QImage toQImage(const Bitmap& frame)
{
    if (frame.format() != PixelFormat::pf24bit)
        throw std::invalid_argument("Only a 24-bit frame converts to an image");
    // The bitmap's rows are packed, Qt's are 4-byte aligned unless told otherwise.
    const QImage view(frame.data(), frame.width(), frame.height(), static_cast<qsizetype>(frame.stride()),
                      QImage::Format_BGR888);
    return view.convertToFormat(QImage::Format_RGB32);
}

} // namespace pano
