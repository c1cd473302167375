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

// Each row goes through the real parser, and the whole resulting CutCommand is compared, so a row
// also shows that options it does not name keep the cutter's defaults.
TEST(CommandLine, settingsAreParsed)
{
    // The size is the exponent of two, not the side in pixels: "-s 1024" must give 10 and
    // "--size=64" must give 6. Only web has a default, so rows that leave it out expect no web
    // page.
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
    // The rows mix the three ways ArgumentReader attaches a value: the next argument, after "=",
    // and glued on, where "-s512" splits into "-s" and "512". In "--horizon -40" the value starts
    // with a dash and must still be taken as a value, not as an option. Projection names match in
    // any case, "0x10" reads as 16, and the source may stand before or after the options. An
    // output directory gains a "/" when it lacks one, and "/srv/pano/" must not gain a second.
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
        // The parser's error text joins the trace, so a row that is wrongly refused shows the
        // reason beside its arguments.
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + " " + command.error);
        // A refused command has no settings worth comparing, so this assertion ends the test at
        // that row and later rows do not run. The expectations below let the remaining checks go
        // on.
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

// Covers the settings that depend on the chosen layout, above all where the number given to -s
// ends up.
TEST(CommandLine, layoutSettingsAreParsed)
{
    // The one option -s fills one of two fields. With the own layout it sets sizeExponent and
    // tileSide stays 0; with any other layout it sets tileSide in pixels and sizeExponent stays at
    // its default. An overlap of -1 means that none was given, which is distinct from a given 0.
    struct Case {
        std::vector<std::string> arguments;
        LayoutKind layout;
        std::string name;
        std::int32_t tileSide, overlap;
        int sizeExponent = Default_size_exponent;
        std::string baseUrl = {};
    };
    // "-s 255" stands before "--layout=dz" and must be accepted, though the own layout would
    // refuse 255: a size can be judged only once the layout is known. The sides 1 and 8192 are the
    // ends of the allowed range, and overlap 1 with side 2 is the tightest pair that passes, since
    // the overlap must be less than the side. The name with escaped bytes is valid UTF-8 and must
    // come through byte for byte.
    const Case cases[] = {
        {{"pano.tif"}, LayoutKind::Own, "", 0, -1},
        {{"--layout", "own", "-s", "512", "pano.tif"}, LayoutKind::Own, "", 0, -1, 9},
        {{"--layout", "dz", "pano.tif"}, LayoutKind::DeepZoom, "", 0, -1},
        {{"-s", "255", "--layout=dz", "--overlap", "0", "--name", "sky", "pano.tif"}, LayoutKind::DeepZoom, "sky", 255,
         0},
        {{"--layout", "dz", "-s", "2", "--overlap", "1", "pano.tif"}, LayoutKind::DeepZoom, "", 2, 1},
        {{"--layout", "zoomify", "-s8192", "pano.tif"}, LayoutKind::Zoomify, "", 8192, -1},
        {{"--layout", "zoomify", "-s", "1", "--name", "a b", "pano.tif"}, LayoutKind::Zoomify, "a b", 1, -1},
        {{"--layout", "dz", "--name", "caf\xc3\xa9 \xe5\x9c\xb0\xe5\x9b\xbe", "pano.tif"}, LayoutKind::DeepZoom,
         "caf\xc3\xa9 \xe5\x9c\xb0\xe5\x9b\xbe", 0, -1},
        {{"--layout", "iiif", "--base-url", "https://example.org/iiif/", "pano.tif"}, LayoutKind::Iiif2, "", 0, -1,
         Default_size_exponent, "https://example.org/iiif/"},
        {{"--layout", "iiif3", "-s", "300", "--base-url=http://h", "pano.tif"}, LayoutKind::Iiif3, "", 300, -1,
         Default_size_exponent, "http://h"},
    };
    for (const Case& c : cases) {
        const CutCommand command = parseCutCommandLine(c.arguments);
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + " " + command.error);
        ASSERT_EQ(command.action, Action::Cut);
        EXPECT_EQ(command.settings.layout, c.layout);
        EXPECT_EQ(command.settings.name, c.name);
        EXPECT_EQ(command.settings.tileSide, c.tileSide);
        EXPECT_EQ(command.settings.overlap, c.overlap);
        EXPECT_EQ(command.settings.sizeExponent, c.sizeExponent);
        EXPECT_EQ(command.settings.baseUrl, c.baseUrl);
    }
}

// Every refusal is checked by its full text, so rewording a message in the parser or in the checks
// behind it means changing the row here too.
TEST(CommandLine, badArgumentsAreUsageErrors)
{
    // This list is for the own layout; the other layouts take any side from 1 to 8192 and have a
    // message of their own that names the layout.
    const std::string badSize = "the tile size must be 64, 128, 256, 512 or 1024";
    const std::string badQuality = "the JPEG quality must be a number from 0 to 100";
    const std::string badHorizon = "the horizon must be a signed 32-bit integer";
    const std::string badLayout = "the layout must be own, dz, iiif, iiif3 or zoomify";
    const std::string badOverlap = "the overlap must be a number from 0 to 8";
    // Expected even for "a/b" with the own layout: that the option does not belong there is
    // reported before what is wrong with the name itself.
    const std::string badName =
        "--name is for --layout dz, iiif, iiif3 and zoomify only: the own layout's files take no name";
    // No settings are listed, because a refused command is judged by its action and error alone.
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    // An option at the end without a value gets the same message as a bad value, as "a.tif -s"
    // shows. 2147483648 is one more than a signed 32-bit integer holds, and "12 " fails for its
    // trailing space. Layout names, unlike projection names, are case-sensitive, so "DZ" is
    // refused. "--layout dz -s 1" fails without any --overlap, because the layout's default
    // overlap of 1 is held to the same rule. "--overlap 0" is refused outside dz, since giving the
    // option counts, not its value. A doubled backslash in an expected text is one printed
    // backslash.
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
        {{"--layout", "dzi", "a.tif"}, badLayout},
        {{"--layout", "DZ", "a.tif"}, badLayout},
        {{"a.tif", "--layout"}, badLayout},
        {{"--layout", "dz", "-s", "0", "a.tif"}, "the tile size must be a number from 1 to 8192 with --layout dz"},
        {{"-s", "8193", "--layout", "zoomify", "a.tif"},
         "the tile size must be a number from 1 to 8192 with --layout zoomify"},
        {{"-s", "254", "a.tif"}, badSize},
        {{"--layout", "dz", "--overlap", "9", "a.tif"}, badOverlap},
        {{"--layout", "dz", "--overlap", "-1", "a.tif"}, badOverlap},
        {{"--layout", "dz", "--overlap", "4", "-s", "4", "a.tif"}, "the overlap (4) must be less than the tile size (4)"},
        {{"--layout", "dz", "-s", "1", "a.tif"}, "the overlap (1) must be less than the tile size (1)"},
        {{"--layout", "zoomify", "--overlap", "1", "a.tif"}, "--overlap is for --layout dz only"},
        {{"--overlap", "0", "a.tif"}, "--overlap is for --layout dz only"},
        {{"--layout", "dz", "--web", "a.tif"}, "--web shows the own layout only: it cannot go with --layout dz"},
        {{"--name", "", "--layout", "dz", "a.tif"}, "--name needs a name"},
        {{"--layout", "iiif", "a.tif"}, "--layout iiif needs --base-url, where NAME/info.json will be served from"},
        {{"--layout", "iiif3", "a.tif"}, "--layout iiif3 needs --base-url, where NAME/info.json will be served from"},
        {{"--layout", "iiif3", "--base-url", "", "a.tif"}, "--base-url needs a URL"},
        {{"--layout", "iiif", "--base-url", "ftp://host/iiif", "a.tif"},
         "The IIIF base URL must start with http:// or https://: 'ftp://host/iiif'"},
        {{"--layout", "dz", "--base-url", "https://host/iiif", "a.tif"}, "--base-url is for --layout iiif and iiif3 only"},
        {{"--base-url", "https://host/iiif", "a.tif"}, "--base-url is for --layout iiif and iiif3 only"},
        {{"--layout", "iiif", "--base-url", "https://host", "--overlap", "1", "a.tif"},
         "--overlap is for --layout dz only"},
        // A name is the web's layouts' alone, and judged by their rules even then.
        {{"--name", "sky", "a.tif"}, badName},
        {{"--name", "a/b", "a.tif"}, badName},
        {{"--layout", "own", "--name", "sky", "a.tif"}, badName},
        {{"--layout", "dz", "--name", "a/b", "a.tif"}, "A layout's name holds '/', '\\' or a control character: 'a/b'"},
        {{"--layout", "zoomify", "--name", "caf\xe9", "a.tif"}, "A layout's name is not UTF-8 text: 'caf\\xe9'"},
        {{"--layout", "iiif", "--base-url", "https://h/iiif", "--name", "\xff", "a.tif"},
         "A layout's name is not UTF-8 text: '\\xff'"},
        {{"--layout", "iiif3", "--base-url", "https://h/iiif", "/pictures/caf\xe9.tif"},
         "A layout's name is not UTF-8 text: 'caf\\xe9', the source's file name: give the cut one with --name"},
        {{"--layout", "dz", "/pictures/a\x1b[2J.tif"},
         "A layout's name holds '/', '\\' or a control character: 'a\\x1b[2J', the source's file name: give the cut "
         "one with --name"},
        // Text from the command line is quoted with what a terminal would act on escaped.
        {{"--\x1b]0;title\x07", "a.tif"}, "unknown option --\\x1b]0;title\\x07"},
        {{"--layout", "iiif", "--base-url", "https://h/\x1b[2J", "a.tif"},
         "The IIIF base URL holds a space, a control character or a character that is not ASCII (percent-encode "
         "it): 'https://h/\\x1b[2J'"},
        {{"--layout", "iiif", "--base-url", "https://h/iiif#top", "a.tif"},
         "The IIIF base URL holds a fragment ('#'): a client drops it, and the tiles' addresses with it: "
         "'https://h/iiif#top'"},
        {{"--layout", "iiif3", "--base-url", "https://me:secret@h/iiif", "a.tif"},
         "The IIIF base URL holds a user name or password ('@'): info.json would publish them: "
         "'https://me:secret@h/iiif'"},
    };
    // Only expectations are used here, so one wrong row does not keep the others from being
    // checked.
    for (const Case& c : cases) {
        const CutCommand command = parseCutCommandLine(c.arguments);
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // Usage is also the value a fresh CutCommand starts with, so this check proves little
        // without the error text compared next.
        EXPECT_EQ(command.action, Action::Usage);
        EXPECT_EQ(command.error, c.error);
    }
}

TEST(CommandLine, helpAndVersionWinOverEverythingElse)
{
    // A quality of 500 is a usage error by itself and stands before --help, so a parser that
    // stopped at the first bad value would fail here. The --version line does the same with two
    // sources.
    EXPECT_EQ(parseCutCommandLine({"-q", "500", "--help"}).action, Action::Help);
    EXPECT_EQ(parseCutCommandLine({"-h"}).action, Action::Help);
    EXPECT_EQ(parseCutCommandLine({"--version", "x.tif", "y.tif"}).action, Action::Version);
}

// The window and the command line take their defaults and sizes from the cutter; the
// texts a user reads must say the same.
TEST(CommandLine, helpAndManualPageStateTheCuttersDefaultsAndSizes)
{
    // Taken from the cutter's own list, so a change to the offered sizes reaches this check
    // without an edit here.
    const std::vector<long> sides(Offered_tile_sides.begin(), Offered_tile_sides.end());
    std::string projection(Projection_names[Default_projection]);
    // The name is lowered to the spelling that the texts are searched for. The parameter is
    // unsigned char because std::tolower has undefined behaviour for a negative value, which a
    // plain char may hold.
    std::transform(projection.begin(), projection.end(), projection.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Each row gives the option as the help spells it, as the manual page's source spells it, its
    // default, and, where there are some, the numbers to be stated. The manual source writes a
    // hyphen as \-, hence the doubled backslashes. The size is turned from exponent to pixels by
    // the shift: an exponent of 10 would be stated as 1024. Only "own" is written by hand, so a
    // new default layout must be changed here too.
    const testing::StatedOption options[] = {
        {"--size", "\\-\\-size", std::to_string(1 << Default_size_exponent), sides},
        {"--quality", "\\-\\-quality", std::to_string(Default_quality), {Lowest_quality, Highest_quality}},
        {"--projection", "\\-\\-projection", projection},
        {"--horizon", "\\-\\-horizon", std::to_string(Default_horizon)},
        {"--overlap", "\\-\\-overlap", std::to_string(defaultLayoutSettings(LayoutKind::DeepZoom).overlap),
         {0, Largest_layout_overlap}},
        {"--layout", "\\-\\-layout", "own"},
    };
    for (const testing::StatedOption& option : options)
        testing::expectStated(option, cutUsage(), PANO_MANUAL_PAGE);
}

} // namespace
} // namespace pano
