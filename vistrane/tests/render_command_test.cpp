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
    EXPECT_TRUE(defaults.proxyHost.empty());
    EXPECT_EQ(defaults.timeoutSeconds, 30);

    const ViewCommand all =
        parseViewCommandLine({"http://h/p/pano.txt", "--view", "1920x1080", "--scale=2.5", "--centre", "-10.5,300",
                              "--refine", "--proxy", "proxy.lan:3128", "--timeout", "5", "--render", "v.png"});
    ASSERT_EQ(all.action, Action::Render) << all.error;
    EXPECT_EQ(all.viewWidth, 1920);
    EXPECT_EQ(all.viewHeight, 1080);
    EXPECT_EQ(all.scale, 2.5);
    EXPECT_EQ(all.centreX, -10.5);
    EXPECT_EQ(all.centreY, 300);
    EXPECT_TRUE(all.refine);
    EXPECT_EQ(all.proxyHost, "proxy.lan");
    EXPECT_EQ(all.proxyPort, "3128");
    EXPECT_EQ(all.timeoutSeconds, 5);
    EXPECT_TRUE(isRemotePanorama(all.panorama));
    EXPECT_FALSE(isRemotePanorama("/srv/http/pano.txt"));
}

TEST(ViewCommandLine, badArgumentsAreUsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--render", "out.png"},
        {"--render"},
        {"--render", "o.png", "a.txt", "b.txt"},
        {"--render", "o.png", "--view", "640", "a.txt"},
        {"--render", "o.png", "--view", "0x10", "a.txt"},
        {"--render", "o.png", "--scale", "0", "a.txt"},
        {"--render", "o.png", "--scale", "nan", "a.txt"},
        {"--render", "o.png", "--centre", "1", "a.txt"},
        {"--render", "o.png", "--centre", "inf,2", "a.txt"},
        {"--render", "o.png", "--proxy", "host", "a.txt"},
        {"--render", "o.png", "--proxy", "host:70000", "a.txt"},
        {"--render", "o.png", "--timeout", "-1", "a.txt"},
        {"--render", "o.png", "--frobnicate", "a.txt"},
    };
    for (const auto& arguments : cases) {
        const ViewCommand command = parseViewCommandLine(arguments);
        EXPECT_EQ(command.action, Action::Usage) << ::testing::PrintToString(arguments);
        EXPECT_FALSE(command.error.empty());
    }
    EXPECT_EQ(parseViewCommandLine({}).action, Action::Window);
    EXPECT_EQ(parseViewCommandLine({"pano.txt"}).action, Action::Window);
}

} // namespace
} // namespace pano
