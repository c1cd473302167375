// The engine on real pyramids made by the cutter: the first frame (which loads its
// tiles as it goes) equals the frames painted on every core once they are loaded, a
// remote panorama shows the same pixels as the local one once its tiles have arrived,
// and a full-resolution view shows the source picture.
#include "cut_pyramid.h"
#include "fast_atan.h"
#include "file_io.h"
#include "jpeg/tile_codec.h"
#include "paint_forms.h"
#include "pattern_pyramid.h"
#include "tiff_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace pano {
namespace {

using testing::TempDir;

std::uint8_t smooth(std::uint32_t x, std::uint32_t y, std::uint16_t sample)
{
    return static_cast<std::uint8_t>(128 + 90 * std::sin(x / 23.0 + sample) * std::cos(y / 31.0 - sample));
}

// A cut pyramid of a smooth 700 x 500 picture.
struct SmoothPyramid : testing::CutPyramid {
    explicit SmoothPyramid(std::uint8_t projection)
        : CutPyramid({700, 500, smooth}, {7, 95, static_cast<Projection>(projection), 250})
    {
    }
};

std::vector<std::uint8_t> pixels(const Bitmap& frame)
{
    return {frame.data(), frame.data() + frame.stride() * frame.height()};
}

TEST(EndToEnd, firstFrameEqualsTheFramesAfterIt)
{
    for (Projection projection : {Planar, Cylindrical, Spherical})
        for (Sampling sampling : {Sampling::Nearest, Sampling::Bilinear}) {
            SCOPED_TRACE(::testing::Message() << "projection " << int(projection) << " sampling " << int(sampling));
            SmoothPyramid pyramid(projection);
            TPanoContent content;
            content.OpenLocal(pyramid.root() + "pano.txt");
            Bitmap first(301, 203, PixelFormat::pf24bit), again(301, 203, PixelFormat::pf24bit);
            content.Render(first, sampling, 350, 240, 1.3);
            content.Render(again, sampling, 350, 240, 1.3);
            EXPECT_TRUE(pixels(first) == pixels(again));
        }
}

TEST(EndToEnd, remotePanoramaShowsTheLocalPixelsOnceItsTilesHaveArrived)
{
    SmoothPyramid pyramid(2);
    TPanoContent local;
    local.OpenLocal(pyramid.root() + "pano.txt");
    Bitmap expected(200, 150, PixelFormat::pf24bit);
    local.Render(expected, Sampling::Nearest, 100, 200, 2.5);

    testing::FakeHttpClient http;
    std::vector<std::uint8_t> description;
    ASSERT_TRUE(readFile(pyramid.root() + "pano.txt", Largest_description, description));
    http.descriptions["http://example.test/p/pano.txt"] = testing::okBody({description.begin(), description.end()});
    TPanoContent remote(&http);
    remote.OpenRemote("http://example.test/p/pano.txt", "", "");
    auto serveFromDisk = [&](const std::string& url) {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(readFile(pyramid.root() + url.substr(std::string("http://example.test/p/").size()),
                             std::size_t{1} << 24, bytes));
        return testing::okBody({bytes.begin(), bytes.end()});
    };
    Bitmap frame(200, 150, PixelFormat::pf24bit);
    for (int frames = 0; frames < 10; ++frames) {
        remote.Render(frame, Sampling::Nearest, 100, 200, 2.5);
        if (remote.tilesLoading() == 0)
            break;
        http.completeAll(serveFromDisk);
    }
    EXPECT_EQ(remote.tilesLoading(), 0);
    EXPECT_TRUE(pixels(frame) == pixels(expected));
}

TEST(EndToEnd, fullResolutionPlanarViewShowsTheSource)
{
    SmoothPyramid pyramid(0);
    TPanoContent content;
    content.OpenLocal(pyramid.root() + "pano.txt");
    Bitmap frame(300, 200, PixelFormat::pf24bit);
    content.Render(frame, Sampling::Nearest, 400, 300, 1);
    double error = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            for (int c = 0; c < 3; ++c)
                error += std::abs(frame.row(y)[3 * x + c] - smooth(static_cast<std::uint32_t>(250 + x),
                                                                   static_cast<std::uint32_t>(200 + y),
                                                                   static_cast<std::uint16_t>(2 - c)));
    EXPECT_LT(error / (300 * 200 * 3), 3.0);
}

using EndToEndPixelPaths = testing::EveryForm<PixelPaths>;

// Looking up past the pole of a sphere 3000 x 1700, the centre column of the frame shows
// what the formula's position (first coordinate +0, so atan2 gives +pi) shows when
// sampled pixel by pixel: a sphere that is not twice as wide as high has another
// column at -pi. Red climbs along the panorama's columns, so those columns differ by
// some 30 levels; the fast arc tangent's hundredth of a pixel by at most one.
TEST_P(EndToEndPixelPaths, centreColumnPastAPoleShowsTheFormulasPosition)
{
    const PixelPaths paths = GetParam();
    constexpr std::uint32_t width = 3000, height = 1700;
    constexpr double R = height / std::numbers::pi, centreX = 100, centreY = 300, scale = 1.7;
    constexpr int viewWidth = 640, viewHeight = 480, centre = viewWidth / 2;
    const testing::CutPyramid pyramid({width, height,
                                       [](std::uint32_t x, std::uint32_t y, std::uint16_t sample) {
                                           return static_cast<std::uint8_t>(sample == 0   ? x * 255 / width
                                                                            : sample == 1 ? y * 255 / height
                                                                                          : 90);
                                       }},
                                      {8, 95, Spherical, 0});
    TPanoContent content;
    content.OpenLocal(pyramid.description());
    const double phi0 = (centreY - height / 2.0) / R;
    content.renderer().setPixelPaths(paths);
    for (Sampling sampling : {Sampling::Nearest, Sampling::Bilinear}) {
        SCOPED_TRACE(::testing::Message() << "sampling " << int(sampling));
        Bitmap frame(viewWidth, viewHeight, PixelFormat::pf24bit);
        content.Render(frame, sampling, centreX, centreY, scale);
        int pastThePole = 0;
        for (int row = 0; row < viewHeight; ++row) {
            const double dv = (row - viewHeight / 2) * scale;
            const double b = R * std::cos(phi0) - dv * std::sin(phi0), h = R * std::sin(phi0) + dv * std::cos(phi0);
            if (std::abs(b) < 0.5)
                continue; // straight at the pole: either side is right
            pastThePole += b < 0;
            const auto x = static_cast<float>(std::atan2(+0.0, b) * R + centreX);
            const auto y = static_cast<float>(std::atan2(h, std::abs(b)) * R + height / 2.0);
            std::uint8_t expected[3];
            ASSERT_TRUE(content.SamplePixel(0, x, y, sampling, expected[0], expected[1], expected[2]));
            const std::uint8_t* shown = frame.row(row) + 3 * centre;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(shown[2 - c], expected[c], 1) << "row " << row << ", channel " << c;
        }
        EXPECT_GT(pastThePole, 40) << "the frame's top rows look past the pole";
    }
}

INSTANTIATE_TEST_SUITE_P(PixelPaths, EndToEndPixelPaths,
                         ::testing::Values(PixelPaths::Reference, PixelPaths::Portable, PixelPaths::Fastest),
                         testing::formNameOf<PixelPaths>);

TEST(FastArcTangent, staysWithinItsStatedErrorOfTheLibrary)
{
    float worst = 0;
    for (int i = -200; i <= 200; ++i)
        for (int j = -200; j <= 200; ++j) {
            const float y = static_cast<float>(i) * 0.37f, x = static_cast<float>(j) * 1.13f;
            worst = std::max(worst, std::abs(fastAtan2(y, x) - std::atan2(y, x)));
        }
    for (float y : {1e-6f, 3.0f, 1e6f})
        for (float x : {-1e6f, -2.0f, 1e-7f, 5.0f, 1e7f}) {
            worst = std::max(worst, std::abs(fastAtan2(y, x) - std::atan2(y, x)));
            worst = std::max(worst, std::abs(fastAtan2(-y, x) - std::atan2(-y, x)));
        }
    EXPECT_LE(worst, Fast_atan_error);
}

} // namespace
} // namespace pano
