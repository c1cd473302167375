// The folder a cut writes into, for every layout: no second cut while one writes, what
// a killed cut of any layout left taken away, no write through a directory planted in
// a folder others can write to, and names the file system cannot take refused before
// the first tile.
#include "cut_it.h"
#include "errors.h"
#include "layout.h"
#include "layout_cut.h"
#include "pano_common.h"
#include "test_support.h"
#include "tiff_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pano {
namespace {

using testing::TempDir;

std::uint8_t grey(std::uint32_t x, std::uint32_t y, std::uint16_t sample)
{
    return static_cast<std::uint8_t>((x * 3 + y * 5 + sample * 40) & 0xff);
}

void writePicture(const std::string& path, std::uint32_t width, std::uint32_t height)
{
    tools::TiffWriteOptions options;
    options.width = width;
    options.height = height;
    tools::writeTiff(path, options, grey);
}

// Tiles of tileSide pixels (0: the layout's default; a power of two for the own layout).
CutSettings settingsFor(const std::string& source, LayoutKind layout, std::int32_t tileSide = 0)
{
    CutSettings settings;
    settings.source = source;
    settings.layout = layout;
    if (layout == LayoutKind::Own) {
        settings.sizeExponent = tileSide ? std::countr_zero(static_cast<unsigned>(tileSide)) : Default_size_exponent;
    } else {
        settings.name = "pic";
        settings.tileSide = tileSide;
    }
    return settings;
}

struct Endless : CutProgress {
    bool keepGoing() override { return true; }
    void setMaximum(std::int64_t) override {}
    void setPosition(std::int64_t written) override { tiles = written; }
    std::int64_t tiles = 0;
};

// The text of the error the cut raises, or "no error".
std::string errorOf(const CutSettings& settings, const CutOptions& options, std::int64_t* tiles = nullptr)
{
    Endless progress;
    std::string error = "no error";
    try {
        cutPyramid(settings, progress, options);
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    if (tiles)
        *tiles = progress.tiles;
    return error;
}

// Every regular file and symlink under root, relative to it.
std::set<std::string> everyFile(const std::filesystem::path& root)
{
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (!entry.is_directory() || entry.is_symlink())
            files.insert(entry.path().lexically_relative(root).string());
    return files;
}

// Holds a cut at its first tile until released: the cut is then writing, its folder claimed.
class HeldAtFirstTile : public CutProgress {
public:
    bool keepGoing() override { return true; }
    void setMaximum(std::int64_t) override {}
    void setPosition(std::int64_t) override
    {
        std::unique_lock lock(m_mutex);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
    }
    // Also once the cut has ended without a tile, so that a failed cut never hangs the test.
    void reached()
    {
        std::lock_guard lock(m_mutex);
        m_reached = true;
        m_changed.notify_all();
    }
    void waitUntilReached()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_reached; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_released = false;
};

constexpr LayoutKind Every_layout[] = {LayoutKind::Own, LayoutKind::DeepZoom, LayoutKind::Iiif2, LayoutKind::Iiif3,
                                       LayoutKind::Zoomify};

// Two cuts into one folder at once would leave one cut's descriptor over tiles of
// both: while one writes, any other, of its layout or another, is refused at once and
// writes nothing.
TEST(CutFolders, aCutIntoAFolderAnotherCutIsWritingIntoIsRefusedAtOnce)
{
    TempDir dir;
    writePicture(dir / "source.tif", 600, 400);
    for (const LayoutKind first : {LayoutKind::Own, LayoutKind::DeepZoom}) {
        SCOPED_TRACE(std::string(layoutName(first)) + " cut writing");
        CutOptions options;
        options.root = dir / (std::string(layoutName(first)) + "/");
        options.threads = 2;
        HeldAtFirstTile held;
        std::string firstError = "no error";
        std::thread writing([&] {
            try {
                cutPyramid(settingsFor(dir / "source.tif", first, 128), held, options);
            } catch (const std::exception& error) {
                firstError = error.what();
            }
            held.reached();
        });
        held.waitUntilReached();
        const std::set<std::string> before = everyFile(options.root);
        for (const LayoutKind second : Every_layout) {
            SCOPED_TRACE(std::string(layoutName(second)) + " cut refused");
            std::int64_t tiles = -1;
            const std::string error =
                errorOf(settingsFor(dir / "source.tif", second, second == LayoutKind::Own ? 64 : 254), options, &tiles);
            EXPECT_EQ(error, "Another cut is writing into " + options.root.substr(0, options.root.size() - 1) +
                                 ": wait for it to end, or cut into another folder");
            EXPECT_EQ(tiles, 0);
            EXPECT_EQ(everyFile(options.root), before);
        }
        held.release();
        writing.join();
        EXPECT_EQ(firstError, "no error");
        // Once it has ended the folder is free again.
        EXPECT_EQ(errorOf(settingsFor(dir / "source.tif", LayoutKind::DeepZoom, 254), options), "no error");
    }
}

// A cut killed outright (SIGKILL) leaves its lock file and the temporary files it was
// writing; the next cut into the folder, of whatever layout, takes them all away.
TEST(CutFolders, whatAKilledCutOfAnyLayoutLeftIsTakenAwayByTheNext)
{
    struct Case {
        LayoutKind killed, next;
    };
    const Case cases[] = {
        {LayoutKind::DeepZoom, LayoutKind::Zoomify},
        {LayoutKind::Iiif3, LayoutKind::Own},
        {LayoutKind::Own, LayoutKind::DeepZoom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(layoutName(c.killed)) + " killed, then " + std::string(layoutName(c.next)));
        TempDir dir;
        writePicture(dir / "source.tif", 700, 300);
        CutOptions options;
        options.root = dir / "out/";
        options.threads = 2;
        options.run = "7-00000000000000aa"; // the killed cut's, so that the test knows its names
        int reached[2];
        ASSERT_EQ(::pipe(reached), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A real cut, stopped for ever in the middle: at its first tile.
            struct Signal : CutProgress {
                int fd;
                bool keepGoing() override { return true; }
                void setMaximum(std::int64_t) override {}
                void setPosition(std::int64_t) override
                {
                    const char byte = 1;
                    (void)!::write(fd, &byte, 1);
                    for (;;)
                        ::pause();
                }
            } progress;
            progress.fd = reached[1];
            try {
                cutPyramid(settingsFor(dir / "source.tif", c.killed, 32), progress, options);
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(reached[1]);
        char byte = 0;
        const bool atFirstTile = ::read(reached[0], &byte, 1) == 1;
        ::close(reached[0]);
        // The files it was writing when the signal came: a tile's, and another level's.
        LayoutSettings killedSettings = defaultLayoutSettings(c.killed);
        killedSettings.tileSide = 32;
        const Layout killedLayout(c.killed, 700, 300, c.killed == LayoutKind::Own ? "" : "pic", killedSettings);
        std::vector<std::string> writing;
        for (const std::int32_t level : {0, 1}) {
            const std::string tile = killedLayout.tilePaths(level, 1, 1).front();
            const std::string directory = directoryOf(tile);
            writing.push_back(options.root + directory + "." + tile.substr(directory.size()) + "." + options.run +
                              ".tmp");
        }
        for (const std::string& path : writing) {
            std::filesystem::create_directories(directoryOf(path));
            testing::writeFile(path, "half a tile");
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(atFirstTile);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_TRUE(std::filesystem::exists(options.root + ".carvell." + options.run + ".lock"));

        options.run.clear();
        EXPECT_EQ(errorOf(settingsFor(dir / "source.tif", c.next, 0), options), "no error");
        for (const std::string& file : everyFile(options.root))
            EXPECT_EQ(file.find("7-00000000000000aa"), std::string::npos) << file;
    }
}

// In a folder others can write to (mode 1777, as /tmp), a directory at a name the cut
// makes, or the output folder itself, may be someone else's symlink: the cut refuses it
// before writing anything, and what it points to is left as it was. In a folder of the
// user's own the symlink is the user's choice, and the cut writes through it.
TEST(CutFolders, aSymlinkedDirectoryInAFolderOthersCanWriteToIsRefused)
{
    struct Case {
        LayoutKind layout;
        std::string planted; // in the shared folder
        std::string root;    // below the shared folder
    };
    const Case cases[] = {
        {LayoutKind::Own, "layer00", ""},        {LayoutKind::Iiif3, "pic", ""},   {LayoutKind::Iiif2, "pic", ""},
        {LayoutKind::DeepZoom, "pic_files", ""}, {LayoutKind::Zoomify, "pic", ""}, {LayoutKind::Own, "out", "out/"},
        {LayoutKind::DeepZoom, "out", "out/"},
    };
    for (const Case& c : cases) {
        for (const bool shared : {true, false}) {
            SCOPED_TRACE(std::string(layoutName(c.layout)) + " through " + c.planted +
                         (shared ? " in a shared folder" : " in a folder of the user's own"));
            TempDir dir, elsewhere;
            writePicture(dir / "source.tif", 300, 200);
            std::filesystem::create_directory(dir / "folder");
            ASSERT_EQ(::chmod((dir / "folder").c_str(), shared ? 01777 : 0755), 0);
            testing::writeFile(elsewhere / "info.json", "someone's own");
            std::filesystem::create_directory_symlink(elsewhere.path(), (dir.path() / "folder" / c.planted).string());
            CutOptions options;
            options.root = dir / "folder/" + c.root;
            options.threads = 2;
            std::int64_t tiles = -1;
            const std::string error = errorOf(settingsFor(dir / "source.tif", c.layout, 64), options, &tiles);
            if (shared) {
                EXPECT_EQ(error, (dir.path() / "folder" / c.planted).string() +
                                     " is a symlink, in a folder others can write to: the cut does not write "
                                     "through it (move it away, or cut into another folder)");
                EXPECT_EQ(tiles, 0);
                EXPECT_EQ(everyFile(elsewhere.path()), std::set<std::string>{"info.json"});
                EXPECT_EQ(everyFile(dir.path() / "folder"), std::set<std::string>{c.planted});
            } else {
                EXPECT_EQ(error, "no error");
                EXPECT_GT(everyFile(elsewhere.path()).size(), 1u);
            }
        }
    }
}

TEST(CutFolders, anotherUsersDirectoryInAFolderOthersCanWriteToIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a directory to another user";
    TempDir dir;
    writePicture(dir / "source.tif", 300, 200);
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::chmod((dir / "folder").c_str(), 01777), 0);
    constexpr uid_t nobody = 65534;
    for (const auto& [layout, planted] : {std::pair{LayoutKind::Own, "layer00"}, {LayoutKind::Iiif3, "pic"}}) {
        SCOPED_TRACE(planted);
        std::filesystem::create_directory((dir.path() / "folder" / planted).string());
        ASSERT_EQ(::chown(((dir.path() / "folder" / planted).string()).c_str(), nobody, nobody), 0);
        CutOptions options;
        options.root = dir / "folder/";
        EXPECT_EQ(errorOf(settingsFor(dir / "source.tif", layout, 64), options),
                  (dir.path() / "folder" / planted).string() +
                      " is another user's directory, in a folder others can write to: the cut does not write "
                      "through it (move it away, or cut into another folder)");
        EXPECT_TRUE(std::filesystem::is_empty((dir.path() / "folder" / planted).string()));
        std::filesystem::remove((dir.path() / "folder" / planted).string());
    }
}

// A name whose temporary file's name, or whose path, the file system cannot take is
// refused before the first tile, saying so; one byte shorter, the cut completes.
TEST(CutFolders, aNameTooLongForTheFileSystemIsRefusedBeforeTheFirstTile)
{
    TempDir dir;
    writePicture(dir / "source.tif", 300, 200);
    const std::string run = std::to_string(::getpid()) + "-0123456789abcdef";
    const std::size_t nameMax = static_cast<std::size_t>(::pathconf(dir.path().c_str(), _PC_NAME_MAX));
    // ".NAME.dzi.RUN.tmp", Deep Zoom's longest name.
    const std::size_t longestDeepZoom = nameMax - run.size() - 10;
    struct Case {
        LayoutKind layout;
        std::size_t name;
        bool refused;
    };
    const Case cases[] = {
        {LayoutKind::DeepZoom, longestDeepZoom, false},
        {LayoutKind::DeepZoom, longestDeepZoom + 1, true},
        {LayoutKind::DeepZoom, 230, true},
        {LayoutKind::DeepZoom, 250, true},
        {LayoutKind::Zoomify, nameMax, false},
        {LayoutKind::Zoomify, nameMax + 1, true},
        {LayoutKind::Iiif3, nameMax + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(layoutName(c.layout)) + " name of " + std::to_string(c.name) + " bytes");
        CutSettings settings = settingsFor(dir / "source.tif", c.layout, 64);
        settings.name = std::string(c.name, 'n');
        CutOptions options;
        options.root = dir / "out/";
        options.run = run;
        std::int64_t tiles = -1;
        const std::string error = errorOf(settings, options, &tiles);
        if (c.refused) {
            EXPECT_TRUE(error.starts_with("The name n")) << error;
            EXPECT_NE(error.find(" is too long for the file system: "), std::string::npos) << error;
            EXPECT_EQ(tiles, 0);
            EXPECT_TRUE(everyFile(options.root).empty());
        } else {
            EXPECT_EQ(error, "no error");
        }
        std::filesystem::remove_all(options.root);
    }

    // The own layout in a folder whose path leaves no room for a tile's temporary path.
    // Room for ".pano.txt.RUN.tmp" (14 bytes and the run), none for
    // "layer00/.square1.jpg.RUN.tmp" (25 and the run).
    const std::size_t pathMax = static_cast<std::size_t>(::pathconf(dir.path().c_str(), _PC_PATH_MAX));
    const std::size_t folder = pathMax - run.size() - 20;
    std::string deep = dir / "";
    while (deep.size() + 201 < folder - 1)
        deep.append(200, 'd').append("/");
    deep.append(folder - 1 - deep.size(), 'e').append("/");
    ASSERT_EQ(deep.size(), folder);
    std::filesystem::create_directories(deep);
    CutOptions options;
    options.root = deep;
    options.run = run;
    std::int64_t tiles = -1;
    const std::string error = errorOf(settingsFor(dir / "source.tif", LayoutKind::Own, 256), options, &tiles);
    EXPECT_TRUE(error.starts_with("The path " + deep + "layer00/square1.jpg is too long for the file system: "))
        << error;
    EXPECT_EQ(tiles, 0);
    EXPECT_TRUE(everyFile(deep).empty());
}

} // namespace
} // namespace pano
