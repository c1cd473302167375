// The one conversion of an engine frame into the image that the window draws and
// --render saves: channel order, row order, rows of a width that is no multiple of
// four bytes, a copy that outlives the frame, and the formats it refuses.
#include "frame_image.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace pano {
namespace {

// A different colour at every pixel, from which each channel tells x or y.
QColor colourAt(int x, int y)
{
    return QColor(10 + 40 * x, 20 + 70 * y, 200 - 30 * x - 50 * y);
}

Bitmap frameOf(int width, int height)
{
    Bitmap frame(width, height, PixelFormat::pf24bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = frame.row(y) + 3 * x;
            const QColor colour = colourAt(x, y);
            pixel[0] = static_cast<std::uint8_t>(colour.blue());
            pixel[1] = static_cast<std::uint8_t>(colour.green());
            pixel[2] = static_cast<std::uint8_t>(colour.red());
        }
    return frame;
}

TEST(FrameImage, everyPixelKeepsItsColourAndPlace)
{
    // 3 pixels are 9 bytes a row: a reading that assumed Qt's 4-byte row alignment
    // would shift the second row.
    for (const auto& [width, height] : {std::pair{3, 2}, std::pair{4, 3}, std::pair{1, 1}}) {
        std::optional<Bitmap> frame = frameOf(width, height);
        const QImage image = toQImage(*frame);
        // A copy: the frame's buffer is reused for the next frame.
        frame.reset();
        ASSERT_EQ(image.size(), QSize(width, height));
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(image.pixelColor(x, y), colourAt(x, y)) << width << "x" << height << " at " << x << "," << y;
    }
}

TEST(FrameImage, onlyTwentyFourBitFramesConvert)
{
    for (const PixelFormat format : {PixelFormat::pf8bit, PixelFormat::pf32bit, PixelFormat::pfNone})
        EXPECT_THROW(toQImage(Bitmap(2, 2, format)), std::invalid_argument) << static_cast<int>(format);
}

} // namespace
} // namespace pano
