// Whether the page files in a cut's folder may be overwritten (page_ownership): one
// that this program did not write is left alone and the cut refused before anything is
// written; one an earlier version wrote, with or without the marker, is replaced.
#include "cut_it.h"
#include "errors.h"
#include "test_support.h"
#include "tiff_writer.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace pano {
namespace {

using testing::filesIn;
using testing::RecordingProgress;
using testing::TempDir;
using testing::rgb;
using testing::smooth;
using tools::TiffWriteOptions;


std::string readText(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WriteFaults, aWebPageFileThisProgramDidNotWriteIsLeftAloneAndTheCutRefused)
{
    // The output folder is by default the picture's own, often a web site's: its own
    // index.html or vistrane.js is neither overwritten nor cut beside.
    struct Case {
        const char* name;
        std::string foreign;
    };
    // An earlier version's page that someone edited since is theirs.
    std::string edited = readText(std::string(PANO_EARLIER_PAGE_DIR) + "index.html");
    edited[edited.size() / 2] = edited[edited.size() / 2] == ' ' ? '\t' : ' ';
    const Case cases[] = {
        {"index.html", "<!DOCTYPE html>\n<!-- Written by hand, not by carvell -->\n"},
        {"vistrane.js", "<!DOCTYPE html>\n<!-- Written by hand, not by carvell -->\n"},
        {"index.html", edited},
    };
    for (const auto& [name, foreign] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        tools::writeTiff(dir / "source.tif", rgb(300, 100), smooth);
        std::ofstream(dir / name) << foreign;
        RecordingProgress progress;
        CutSettings settings{dir / "source.tif", 8, 90, Planar, 0};
        settings.webPage = true;
        try {
            cutPyramid(settings, progress);
            ADD_FAILURE() << "no error raised";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(),
                      dir.root() + name + " was not written by carvell: move it away, or cut into another folder");
        }
        EXPECT_EQ(progress.position, 0);
        EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"source.tif", name}));
        EXPECT_EQ(readText(dir / name), foreign);
    }
}

TEST(Pyramid, aWebPageAnEarlierCutWroteIsOverwritten)
{
    // As a later version may write it: the same first line, other content; and as the
    // versions before the marker wrote it, known by its whole content.
    const std::function<std::string(const std::string&)> earlierPages[] = {
        [](const std::string& name) {
            const std::string page = readText(std::string(PANO_WEB_DIR) + name);
            return page.substr(0, page.find('\n') + 1) + "an earlier page\n";
        },
        [](const std::string& name) { return readText(std::string(PANO_EARLIER_PAGE_DIR) + name); },
    };
    for (const auto& earlierPage : earlierPages) {
        TempDir dir;
        tools::writeTiff(dir / "source.tif", rgb(300, 100), smooth);
        for (const char* name : {"index.html", "vistrane.js"})
            std::ofstream(dir / name) << earlierPage(name);
        RecordingProgress progress;
        CutSettings settings{dir / "source.tif", 8, 90, Planar, 0};
        settings.webPage = true;
        EXPECT_TRUE(cutPyramid(settings, progress).complete());
        for (const char* name : {"index.html", "vistrane.js"})
            EXPECT_EQ(readText(dir / name), readText(std::string(PANO_WEB_DIR) + name)) << name;
    }
}

} // namespace
} // namespace pano
