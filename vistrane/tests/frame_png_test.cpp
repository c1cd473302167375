// The PNG file of --render: every pixel where it was in the frame, in the right
// channels, read back by libpng; a file that cannot be written leaves nothing behind.
#include "file_io.h"
#include "frame_png.h"
#include "temp_dir.h"
#include "thread_pool.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>

namespace pano {
namespace {

using testing::TempDir;

std::uint8_t channel(int x, int y, int c)
{
    return static_cast<std::uint8_t>((x * 7 + y * 13 + c * 101) ^ (x >> 3));
}

TEST(FramePng, readsBackPixelForPixel)
{
    TempDir dir;
    // Widths whose rows are no multiple of four bytes, a single pixel, frames of a few
    // bands and of many, and rows wider than a band.
    ThreadPool helpers(3);
    for (const auto& [width, height] :
         {std::pair{37, 5}, std::pair{1, 1}, std::pair{640, 380}, std::pair{1920, 1080}, std::pair{30000, 7}}) {
        Bitmap frame(width, height, PixelFormat::pf24bit);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    frame.row(y)[3 * x + c] = channel(x, y, c);
        const std::string file = dir / "frame.png";
        std::string error;
        ASSERT_TRUE(writeFramePng(frame, file, error, &helpers)) << error;
        // Compressed on one thread, the same file.
        ASSERT_TRUE(writeFramePng(frame, dir / "alone.png", error)) << error;
        std::vector<std::uint8_t> shared, alone;
        ASSERT_TRUE(readFile(file, 1 << 30, shared));
        ASSERT_TRUE(readFile(dir / "alone.png", 1 << 30, alone));
        EXPECT_TRUE(shared == alone) << width << "x" << height;

        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str())) << image.message;
        ASSERT_EQ(image.width, static_cast<png_uint_32>(width));
        ASSERT_EQ(image.height, static_cast<png_uint_32>(height));
        image.format = PNG_FORMAT_RGB;
        std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = &rgb[3 * (static_cast<std::size_t>(y) * width + x)];
                // The frame holds blue, green, red.
                wrong += p[0] != channel(x, y, 2) || p[1] != channel(x, y, 1) || p[2] != channel(x, y, 0);
            }
        EXPECT_EQ(wrong, 0) << width << "x" << height;
    }
}

TEST(FramePng, failuresSayWhyAndLeaveNoFile)
{
    TempDir dir;
    std::string error;
    Bitmap frame(4, 4, PixelFormat::pf24bit);
    EXPECT_FALSE(writeFramePng(frame, dir / "missing/frame.png", error));
    EXPECT_EQ(error, "cannot write the file");
    std::filesystem::create_directory(dir / "taken.png");
    EXPECT_FALSE(writeFramePng(frame, dir / "taken.png", error));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.png"));
    EXPECT_FALSE(writeFramePng(Bitmap(4, 4, PixelFormat::pf32bit), dir / "frame.png", error));
    EXPECT_FALSE(writeFramePng(Bitmap(0, 4, PixelFormat::pf24bit), dir / "frame.png", error));
    EXPECT_EQ(testing::filesIn(dir.path()), std::set<std::string>{"taken.png"});
}

} // namespace
} // namespace pano
