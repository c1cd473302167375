// The carvell command line: settings it accepts, the usage errors it refuses, and the
// defaults and sizes its --help and manual page state.
#include "command_line.h"
#include "option_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace pano {
namespace {

using Action = CutCommand::Action;

TEST(CommandLine, settingsAreParsed)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string source;
        int size, quality;
        Projection projection;
        std::int32_t horizon;
        std::string output;
        bool quiet;
        bool web = false;
    };
    const Case cases[] = {
        {{"pano.tif"},
         "pano.tif",
         Default_size_exponent,
         Default_quality,
         Default_projection,
         Default_horizon,
         "",
         false},
        {{"-s", "1024", "-q", "0", "-p", "SPHERICAL", "pano.tif"}, "pano.tif", 10, 0, Spherical, 0, "", false},
        {{"--size=64", "--quality=100", "--projection=Cylindrical", "--horizon", "-40", "pano.tif"},
         "pano.tif",
         6,
         100,
         Cylindrical,
         -40,
         "",
         false},
        {{"pano.tif", "-o", "out", "--quiet", "-s512"},
         "pano.tif",
         9,
         Default_quality,
         Default_projection,
         Default_horizon,
         "out/",
         true},
        {{"--web", "-p", "spherical", "pano.tif"},
         "pano.tif",
         Default_size_exponent,
         Default_quality,
         Spherical,
         Default_horizon,
         "",
         false,
         true},
        {{"--output", "/srv/pano/", "--horizon=0x10", "-p", "cylindrical", "a.tif"},
         "a.tif",
         Default_size_exponent,
         Default_quality,
         Cylindrical,
         16,
         "/srv/pano/",
         false},
    };
    for (const Case& c : cases) {
        const CutCommand command = parseCutCommandLine(c.arguments);
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + " " + command.error);
        ASSERT_EQ(command.action, Action::Cut);
        EXPECT_EQ(command.settings.source, c.source);
        EXPECT_EQ(command.settings.sizeExponent, c.size);
        EXPECT_EQ(command.settings.quality, c.quality);
        EXPECT_EQ(command.settings.projection, c.projection);
        EXPECT_EQ(command.settings.horizon, c.horizon);
        EXPECT_EQ(command.outputRoot, c.output);
        EXPECT_EQ(command.quiet, c.quiet);
        EXPECT_EQ(command.settings.webPage, c.web);
    }
}

TEST(CommandLine, badArgumentsAreUsageErrors)
{
    const std::string badSize = "the tile size must be 64, 128, 256, 512 or 1024";
    const std::string badQuality = "the JPEG quality must be a number from 0 to 100";
    const std::string badHorizon = "the horizon must be a signed 32-bit integer";
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case cases[] = {
        {{}, "no source picture given"},
        {{"--quiet"}, "no source picture given"},
        {{"a.tif", "b.tif"}, "only one source picture can be cut at a time"},
        {{"-s", "300", "a.tif"}, badSize},
        {{"-s", "2048", "a.tif"}, badSize},
        {{"a.tif", "-s"}, badSize},
        {{"-q", "101", "a.tif"}, badQuality},
        {{"-q", "-1", "a.tif"}, badQuality},
        {{"-p", "mercator", "a.tif"}, "the projection must be planar, cylindrical or spherical"},
        {{"--horizon", "2147483648", "a.tif"}, badHorizon},
        {{"--horizon", "12 ", "a.tif"}, badHorizon},
        {{"--frobnicate", "a.tif"}, "unknown option --frobnicate"},
        {{"a.tif", "-o", ""}, "--output needs a directory"},
    };
    for (const Case& c : cases) {
        const CutCommand command = parseCutCommandLine(c.arguments);
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(command.action, Action::Usage);
        EXPECT_EQ(command.error, c.error);
    }
}

TEST(CommandLine, helpAndVersionWinOverEverythingElse)
{
    EXPECT_EQ(parseCutCommandLine({"-q", "500", "--help"}).action, Action::Help);
    EXPECT_EQ(parseCutCommandLine({"-h"}).action, Action::Help);
    EXPECT_EQ(parseCutCommandLine({"--version", "x.tif", "y.tif"}).action, Action::Version);
}

// The window and the command line take their defaults and sizes from the cutter; the
// texts a user reads must say the same.
TEST(CommandLine, helpAndManualPageStateTheCuttersDefaultsAndSizes)
{
    const std::vector<long> sides(Offered_tile_sides.begin(), Offered_tile_sides.end());
    std::string projection(Projection_names[Default_projection]);
    std::transform(projection.begin(), projection.end(), projection.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const testing::StatedOption options[] = {
        {"--size", "\\-\\-size", std::to_string(1 << Default_size_exponent), sides},
        {"--quality", "\\-\\-quality", std::to_string(Default_quality), {Lowest_quality, Highest_quality}},
        {"--projection", "\\-\\-projection", projection},
        {"--horizon", "\\-\\-horizon", std::to_string(Default_horizon)},
    };
    for (const testing::StatedOption& option : options)
        testing::expectStated(option, cutUsage(), PANO_MANUAL_PAGE);
}

} // namespace
} // namespace pano
