// The vistrane command line: the views it accepts and the usage errors it refuses.
#include "render_command.h"

#include <gtest/gtest.h>

namespace pano {
namespace {

using Action = ViewCommand::Action;

TEST(ViewCommandLine, renderSettingsAreParsed)
{
    const ViewCommand defaults = parseViewCommandLine({"--render", "out.png", "pano.txt"});
    ASSERT_EQ(defaults.action, Action::Render) << defaults.error;
    EXPECT_EQ(defaults.output, "out.png");
    EXPECT_EQ(defaults.panorama, "pano.txt");
    EXPECT_EQ(defaults.viewWidth, 640);
    EXPECT_EQ(defaults.viewHeight, 380);
    EXPECT_FALSE(defaults.scale);
    EXPECT_FALSE(defaults.centreX);
    EXPECT_FALSE(defaults.refine);
    EXPECT_FALSE(defaults.proxy.enabled());
    EXPECT_EQ(defaults.timeoutSeconds, 30);
    EXPECT_EQ(defaults.cacheMegabytes, 512u);

    const ViewCommand all = parseViewCommandLine({"http://h/p/pano.txt", "--view", "1920x1080", "--scale=2.5",
                                                  "--centre", "-10.5,300", "--refine", "--proxy", "proxy.lan:3128",
                                                  "--timeout", "5", "--render", "v.png", "--cache-mb", "64"});
    ASSERT_EQ(all.action, Action::Render) << all.error;
    EXPECT_EQ(all.viewWidth, 1920);
    EXPECT_EQ(all.viewHeight, 1080);
    EXPECT_EQ(all.scale, 2.5);
    EXPECT_EQ(all.centreX, -10.5);
    EXPECT_EQ(all.centreY, 300);
    EXPECT_TRUE(all.refine);
    EXPECT_EQ(all.proxy.host, "proxy.lan");
    EXPECT_EQ(all.proxy.port, "3128");
    EXPECT_EQ(all.timeoutSeconds, 5);
    EXPECT_EQ(all.cacheMegabytes, 64u);
    EXPECT_EQ(parseViewCommandLine({"--cache-mb", "1048576", "pano.txt"}).cacheMegabytes, std::size_t{1} << 20);
    EXPECT_TRUE(isRemotePanorama(all.panorama));
    EXPECT_FALSE(isRemotePanorama("/srv/http/pano.txt"));
}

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
        {{"--render", "o.png", "--cache-mb", "0", "a.txt"}, "--cache-mb takes a whole number of MiB from 1 to 1048576"},
        {{"--cache-mb", "1048577", "a.txt"}, "--cache-mb takes a whole number of MiB from 1 to 1048576"},
        {{"--cache-mb", "64.5", "a.txt"}, "--cache-mb takes a whole number of MiB from 1 to 1048576"},
        {{"--cache-mb", "lots", "a.txt"}, "--cache-mb takes a whole number of MiB from 1 to 1048576"},
    };
    for (const auto& row : cases) {
        const ViewCommand command = parseViewCommandLine(row.arguments);
        EXPECT_EQ(command.action, Action::Usage) << ::testing::PrintToString(row.arguments);
        EXPECT_EQ(command.error, row.error) << ::testing::PrintToString(row.arguments);
    }
    EXPECT_EQ(parseViewCommandLine({}).action, Action::Window);
    EXPECT_EQ(parseViewCommandLine({"pano.txt"}).action, Action::Window);
}

} // namespace
} // namespace pano
