// The vistrane command line: the views it accepts, the usage errors it refuses, and
// the command line the window copies for a view, which must open that view again.
#include "option_texts.h"
#include "render_command.h"
#include "view_command.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace pano {
namespace {

using Action = ViewCommand::Action;

// Parses one command line with almost nothing on it and one with nearly every setting, so that
// both the defaults and the explicit values are pinned down.
TEST(ViewCommandLine, renderSettingsAreParsed)
{
    const ViewCommand defaults = parseViewCommandLine({"--render", "out.png", "pano.txt"});
    // An assertion that stops the test, because the remaining fields say little once parsing has
    // failed. The parser's own message is printed with the failure.
    ASSERT_EQ(defaults.action, Action::Render) << defaults.error;
    EXPECT_EQ(defaults.output, "out.png");
    EXPECT_EQ(defaults.panorama, "pano.txt");
    EXPECT_EQ(defaults.viewWidth, Default_view_width);
    EXPECT_EQ(defaults.viewHeight, Default_view_height);
    // Scale and centre are optionals, so these checks ask whether a value is present, not whether
    // it is zero. A view that was not asked for must stay distinguishable from one given as 0.
    EXPECT_FALSE(defaults.scale);
    EXPECT_FALSE(defaults.centreX);
    EXPECT_FALSE(defaults.refine);
    EXPECT_EQ(defaults.view, ViewKind::Flat);
    EXPECT_FALSE(defaults.proxy.enabled());
    EXPECT_EQ(defaults.timeoutSeconds, Default_timeout_seconds);
    // The option counts MiB and the tile store counts bytes; shifting by 20 multiplies by 1048576.
    // The equality can hold only while the store's default budget is a whole number of MiB.
    EXPECT_EQ(defaults.cacheMegabytes << 20, TileStore::Default_budget) << "the window's budget";

    // The panorama comes first and --render near the end, so the order of arguments must not
    // matter. --scale=2.5 uses the joined form while the others take the next word, and the centre
    // begins with a minus sign, which must not make it look like an option.
    const ViewCommand all = parseViewCommandLine({"http://h/p/pano.txt", "--view", "1920x1080", "--scale=2.5",
                                                  "--centre", "-10.5,300", "--refine", "--proxy", "proxy.lan:3128",
                                                  "--timeout", "5", "--render", "v.png", "--cache-mb", "64"});
    ASSERT_EQ(all.action, Action::Render) << all.error;
    EXPECT_EQ(all.viewWidth, 1920);
    EXPECT_EQ(all.viewHeight, 1080);
    // Exact comparison is sound here: 2.5 and -10.5 are both represented exactly in binary
    // floating point.
    EXPECT_EQ(all.scale, 2.5);
    EXPECT_EQ(all.centreX, -10.5);
    EXPECT_EQ(all.centreY, 300);
    EXPECT_TRUE(all.refine);
    EXPECT_EQ(all.proxy.host, "proxy.lan");
    EXPECT_EQ(all.proxy.port, "3128");
    EXPECT_EQ(all.timeoutSeconds, 5);
    EXPECT_EQ(all.cacheMegabytes, 64u);
    // The upper limit itself is accepted. 1048576 MiB is 2^20, which becomes 2^40 bytes once
    // shifted, so the arithmetic needs a type wider than 32 bits.
    EXPECT_EQ(parseViewCommandLine({"--cache-mb", "1048576", "pano.txt"}).cacheMegabytes, std::size_t{1} << 20);
    EXPECT_TRUE(isRemotePanorama(all.panorama));
    // A directory called http does not make a path remote; merely searching the text for "http"
    // would get this one wrong.
    EXPECT_FALSE(isRemotePanorama("/srv/http/pano.txt"));
}

// The frame and the tile budget are the window's; the texts a user reads must say so.
TEST(ViewCommandLine, helpAndManualPageStateTheViewersDefaults)
{
    // Each row holds the option, its spelling in the manual page source, where hyphens are written
    // as \-, and the default as text. The values are built from the constants, so changing a
    // default without updating the texts fails here.
    const testing::StatedOption options[] = {
        {"--view", "\\-\\-view", std::to_string(Default_view_width) + "x" + std::to_string(Default_view_height)},
        {"--timeout", "\\-\\-timeout", std::to_string(Default_timeout_seconds)},
        {"--cache-mb", "\\-\\-cache\\-mb", std::to_string(TileStore::Default_budget >> 20)},
    };
    for (const testing::StatedOption& option : options)
        testing::expectStated(option, viewUsage(), PANO_MANUAL_PAGE);
}

TEST(ViewCommandLine, viewProjectionIsNamedForTheRenderAndTheWindow)
{
    // The last row has no --render and must open the window, while the same projection option
    // serves both actions. The third row puts the option before --render and joins its value with
    // an equals sign.
    const struct {
        std::vector<std::string> arguments;
        Action action;
        ViewKind view;
    } cases[] = {
        {{"--render", "o.png", "--view-projection", "flat", "a.txt"}, Action::Render, ViewKind::Flat},
        {{"--render", "o.png", "--view-projection", "stereographic", "a.txt"}, Action::Render, ViewKind::Stereographic},
        {{"--view-projection=fisheye", "--render", "o.png", "a.txt"}, Action::Render, ViewKind::Fisheye},
        {{"--view", "20x10", "--view-projection", "pannini", "a.txt"}, Action::Window, ViewKind::Pannini},
    };
    for (const auto& row : cases) {
        const ViewCommand command = parseViewCommandLine(row.arguments);
        ASSERT_EQ(command.action, row.action) << ::testing::PrintToString(row.arguments) << ": " << command.error;
        EXPECT_EQ(command.view, row.view) << ::testing::PrintToString(row.arguments);
    }
}

TEST(ViewCommandLine, projectionAndHorizonAreNamedForTheRenderAndTheWindow)
{
    // An absent projection is a different result from planar, and an absent horizon is different
    // from row 0, hence the optionals. The fifth row gives --horizon before --projection, so the
    // rule that a horizon needs a curved projection can be judged only after the whole line has
    // been read. Its 2147483647 is the largest value a 32-bit signed row number can hold.
    const struct {
        std::vector<std::string> arguments;
        Action action;
        std::optional<Projection> projection;
        std::optional<std::int32_t> horizon;
    } cases[] = {
        {{"--render", "o.png", "a.txt"}, Action::Render, std::nullopt, std::nullopt},
        {{"--render", "o.png", "--projection", "planar", "a.txt"}, Action::Render, Planar, std::nullopt},
        {{"--render", "o.png", "--projection=spherical", "a.txt"}, Action::Render, Spherical, std::nullopt},
        {{"--projection", "cylindrical", "--horizon", "0", "a.txt"}, Action::Window, Cylindrical, 0},
        {{"--horizon=2147483647", "--projection", "spherical", "a.txt"}, Action::Window, Spherical, 2147483647},
        {{"a.txt", "--projection", "cylindrical", "--horizon", "1500", "--render", "o.png"},
         Action::Render,
         Cylindrical,
         1500},
    };
    for (const auto& row : cases) {
        const ViewCommand command = parseViewCommandLine(row.arguments);
        ASSERT_EQ(command.action, row.action) << ::testing::PrintToString(row.arguments) << ": " << command.error;
        // Comparing optional with optional also checks presence: an empty one equals only another
        // empty one, so a parser that filled in planar by default would fail the first row.
        EXPECT_EQ(command.projection, row.projection) << ::testing::PrintToString(row.arguments);
        EXPECT_EQ(command.horizon, row.horizon) << ::testing::PrintToString(row.arguments);
    }
}

// The last colon matters for IPv6: [::1]:8080 must give [::1] and 8080, whereas splitting at the
// first colon would give a host of just "[". The brackets stay in the host, and the port is kept
// as text.
TEST(ViewCommandLine, proxyIsSplitAtItsLastColon)
{
    const struct {
        std::string argument, host, port;
    } cases[] = {
        {"proxy.lan:3128", "proxy.lan", "3128"},
        {"10.0.0.1:80", "10.0.0.1", "80"},
        {"[::1]:8080", "[::1]", "8080"},
        // Every port a proxy can listen on, the high ones where free ports usually are.
        {"127.0.0.1:1", "127.0.0.1", "1"},
        {"127.0.0.1:51353", "127.0.0.1", "51353"},
        {"127.0.0.1:65535", "127.0.0.1", "65535"},
    };
    for (const auto& row : cases) {
        const ViewCommand command = parseViewCommandLine({"--proxy", row.argument, "--render", "o.png", "a.txt"});
        ASSERT_EQ(command.action, Action::Render) << row.argument << ": " << command.error;
        EXPECT_EQ(command.proxy.host, row.host) << row.argument;
        EXPECT_EQ(command.proxy.port, row.port) << row.argument;
    }
}

TEST(ViewCommandLine, badArgumentsAreUsageErrors)
{
    // The rows sit mostly at the edges of what is accepted. Port 65536 would wrap to 0 in 16 bits,
    // and horizon 2147483648 is one past the 32-bit signed range. "nan" compares false with
    // everything, so a test for scale <= 0 alone would let it through. Names are case-sensitive:
    // Pannini and Spherical are refused. An option takes the next word as its value, so
    // "--view-projection a.txt" reports a bad projection, not a missing panorama.
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--render", "out.png"}, "--render needs a panorama"},
        {{"--render"}, "--render needs the name of the PNG file to write"},
        {{"--render", "o.png", "a.txt", "b.txt"}, "only one panorama can be shown at a time"},
        {{"--render", "o.png", "--view", "640", "a.txt"}, "--view takes a frame size such as 640x380"},
        {{"--render", "o.png", "--view", "0x10", "a.txt"}, "--view takes a frame size such as 640x380"},
        {{"--render", "o.png", "--scale", "0", "a.txt"}, "--scale takes a number greater than 0"},
        {{"--render", "o.png", "--scale", "nan", "a.txt"}, "--scale takes a number greater than 0"},
        {{"--render", "o.png", "--centre", "1", "a.txt"}, "--centre takes a position such as 2000,500"},
        {{"--render", "o.png", "--centre", "inf,2", "a.txt"}, "--centre takes a position such as 2000,500"},
        {{"--render", "o.png", "--proxy", "host", "a.txt"}, "--proxy takes HOST:PORT"},
        {{"--render", "o.png", "--proxy", "host:70000", "a.txt"}, "--proxy takes HOST:PORT"},
        {{"--render", "o.png", "--proxy", "host:65536", "a.txt"}, "--proxy takes HOST:PORT"},
        {{"--render", "o.png", "--proxy", "host:0", "a.txt"}, "--proxy takes HOST:PORT"},
        {{"--render", "o.png", "--proxy", "host:80.5", "a.txt"}, "--proxy takes HOST:PORT"},
        {{"--render", "o.png", "--proxy", "host:1e3", "a.txt"}, "--proxy takes HOST:PORT"},
        {{"--render", "o.png", "--proxy", ":3128", "a.txt"}, "--proxy takes HOST:PORT"},
        {{"--render", "o.png", "--proxy", "host:", "a.txt"}, "--proxy takes HOST:PORT"},
        {{"--render", "o.png", "--timeout", "-1", "a.txt"}, "--timeout takes a number of seconds"},
        {{"--render", "o.png", "--frobnicate", "a.txt"}, "unknown option --frobnicate"},
        // Quoted with its controls escaped, as the terminal shows the message.
        {{"--render", "o.png", "--\x1b]0;T\x07", "a.txt"}, "unknown option --\\x1b]0;T\\x07"},
        {{"--render", "o.png", "--cache-mb", "0", "a.txt"}, "--cache-mb takes a whole number of MiB from 1 to 1048576"},
        {{"--cache-mb", "1048577", "a.txt"}, "--cache-mb takes a whole number of MiB from 1 to 1048576"},
        {{"--cache-mb", "64.5", "a.txt"}, "--cache-mb takes a whole number of MiB from 1 to 1048576"},
        {{"--cache-mb", "lots", "a.txt"}, "--cache-mb takes a whole number of MiB from 1 to 1048576"},
        {{"--render", "o.png", "--view-projection", "a.txt"},
         "--view-projection takes flat, stereographic, fisheye or pannini"},
        {{"--render", "o.png", "--view-projection", "Pannini", "a.txt"},
         "--view-projection takes flat, stereographic, fisheye or pannini"},
        {{"--render", "o.png", "a.txt", "--view-projection"},
         "--view-projection takes flat, stereographic, fisheye or pannini"},
        {{"--render", "o.png", "--projection", "equirectangular", "a.txt"},
         "--projection takes planar, cylindrical or spherical"},
        {{"--render", "o.png", "--projection", "Spherical", "a.txt"},
         "--projection takes planar, cylindrical or spherical"},
        {{"a.txt", "--projection"}, "--projection takes planar, cylindrical or spherical"},
        {{"--projection", "spherical", "--horizon", "-1", "a.txt"},
         "--horizon takes a row number, a whole number from 0"},
        {{"--projection", "spherical", "--horizon", "10.5", "a.txt"},
         "--horizon takes a row number, a whole number from 0"},
        {{"--projection", "spherical", "--horizon", "2147483648", "a.txt"},
         "--horizon takes a row number, a whole number from 0"},
        {{"--projection", "cylindrical", "--horizon", "middle", "a.txt"},
         "--horizon takes a row number, a whole number from 0"},
        {{"--render", "o.png", "--horizon", "100", "a.txt"}, "--horizon needs --projection cylindrical or spherical"},
        {{"--horizon", "100", "--projection", "planar", "a.txt"},
         "--horizon needs --projection cylindrical or spherical"},
    };
    // Both checks are non-fatal, so one wrong message does not hide the rows after it. The text is
    // compared whole; rewording an error in the parser means changing it here too.
    for (const auto& row : cases) {
        const ViewCommand command = parseViewCommandLine(row.arguments);
        EXPECT_EQ(command.action, Action::Usage) << ::testing::PrintToString(row.arguments);
        EXPECT_EQ(command.error, row.error) << ::testing::PrintToString(row.arguments);
    }
    // A missing panorama is an error only together with --render, as the first row above shows.
    // The window may open with no arguments.
    EXPECT_EQ(parseViewCommandLine({}).action, Action::Window);
    EXPECT_EQ(parseViewCommandLine({"pano.txt"}).action, Action::Window);
    // The view options also open the window at a view.
    const ViewCommand window = parseViewCommandLine({"pano.txt", "--centre", "10,20", "--scale", "0.5"});
    EXPECT_EQ(window.action, Action::Window);
    EXPECT_EQ(window.centreX, 10);
    EXPECT_EQ(window.centreY, 20);
    EXPECT_EQ(window.scale, 0.5);
}

// A round trip: viewCommandLine writes the text, the test cuts it into words, and
// parseViewCommandLine must read back the same view. A change to the options on either side has to
// keep the two in step.
TEST(ViewCommandLine, aCopiedViewOpensTheWindowAtThatView)
{
    // The last two members default to empty, so rows that name no projection or horizon can leave
    // them out.
    struct Row {
        std::string panorama;
        double centreX, centreY, scale;
        ViewKind kind;
        std::optional<Projection> projection = std::nullopt;
        std::optional<std::int32_t> horizon = std::nullopt;
    };
    // The numbers are chosen to strain the formatting: a negative centre, a third, which has no
    // finite decimal form, and a scale with more digits than a short default format keeps. The
    // last three rows cover a projection without a horizon, planar, and a projection with one.
    for (const Row& row : std::vector<Row>{{"/srv/panos/bay/pano.txt", 4096.5, 1024.25, 0.5, ViewKind::Flat},
                                           {"http://tiles.example/bay/pano.txt", -10, 0, 1.0 / 3, ViewKind::Pannini},
                                           {"/p/pano.txt", 123.456789, 7, 1234.5678901, ViewKind::Stereographic},
                                           {"/p/pano.txt", 1, 2, 3, ViewKind::Fisheye},
                                           {"/p/info.json", 1, 2, 3, ViewKind::Fisheye, Spherical},
                                           {"/p/pano.txt", 1, 2, 3, ViewKind::Flat, Planar},
                                           {"/p/pano.txt", 1, 2, 3, ViewKind::Flat, Cylindrical, 417}}) {
        const QString line = viewCommandLine(QString::fromStdString(row.panorama), row.centreX, row.centreY, row.scale,
                                             row.kind, row.projection, row.horizon);
        std::vector<std::string> words;
        // Splitting at spaces stands in for the shell. It works only because these panorama names
        // need no quoting; a name with a space would be cut in two and keep its quote marks. A
        // doubled space in the line would show up as an empty argument.
        for (const QString& word : line.split(' '))
            words.push_back(word.toStdString());
        ASSERT_EQ(words.front(), "vistrane") << line.toStdString();
        // The parser expects the arguments without the program name, so the first word is dropped.
        const ViewCommand command = parseViewCommandLine({words.begin() + 1, words.end()});
        ASSERT_EQ(command.action, Action::Window) << command.error;
        EXPECT_EQ(command.panorama, row.panorama);
        // A hundredth of a pixel, and a scale that moves no pixel of a 4K frame.
        EXPECT_NEAR(command.centreX.value_or(NAN), row.centreX, 0.005) << line.toStdString();
        // A centre missing from the line becomes NaN, which is within no tolerance of anything, so
        // the check fails instead of reading an empty optional. With two decimals, 123.456789
        // would come back as 123.46, about 0.003 away, and pass.
        EXPECT_NEAR(command.centreY.value_or(NAN), row.centreY, 0.005) << line.toStdString();
        // The error is measured as a ratio, so 0.5 and 1234.5678901 are held to the same relative
        // precision. A third written as 0.33333 would be off by 1e-5 and fail; 0.3333333 is off by
        // 1e-7 and passes.
        EXPECT_NEAR(command.scale.value_or(NAN) / row.scale, 1, 1e-6) << line.toStdString();
        EXPECT_EQ(command.view, row.kind) << line.toStdString();
        EXPECT_EQ(command.projection, row.projection) << line.toStdString();
        // A horizon must be written only when the row has one: the parser refuses --horizon
        // without a cylindrical or spherical projection, so a stray one would already have failed
        // the action check.
        EXPECT_EQ(command.horizon, row.horizon) << line.toStdString();
    }
}

TEST(ViewCommandLine, panoramasAreQuotedForTheShellWhereTheyMustBe)
{
    // Plain paths and URLs stay bare, which the round trip above relies on. Single quotes keep $,
    // ;, ~, ? and & from being interpreted by the shell. An apostrophe cannot appear inside them,
    // so it is written as '\'': close the quotes, add an escaped apostrophe, open them again. The
    // empty text becomes '' because the shell would otherwise drop the argument altogether.
    const std::vector<std::pair<QString, QString>> cases = {
        {"/srv/panos/bay-2/pano.txt", "/srv/panos/bay-2/pano.txt"},
        {"http://h:8080/p/pano.txt", "http://h:8080/p/pano.txt"},
        {"/home/me/my panos/pano.txt", "'/home/me/my panos/pano.txt'"},
        {"/home/me/it's/pano.txt", R"('/home/me/it'\''s/pano.txt')"},
        {"/p/$HOME;rm -rf ~/pano.txt", "'/p/$HOME;rm -rf ~/pano.txt'"},
        {"http://h/p/pano.txt?a=1&b=2", "'http://h/p/pano.txt?a=1&b=2'"},
        {"", "''"},
    };
    // Converted to std::string so that a failure prints both words as readable text.
    for (const auto& [text, word] : cases)
        EXPECT_EQ(shellWord(text).toStdString(), word.toStdString());
}

} // namespace
} // namespace pano
