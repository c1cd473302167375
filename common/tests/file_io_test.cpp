// Bounded reads of regular files only, whole-or-nothing writes in folders others can
// write to, and the runs and locks that tell the temporary files of a live writer from
// those a killed one left.
#include "file_io.h"
#include "pipe_guard.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <unistd.h>

namespace pano {
namespace {

using testing::filesIn;
using testing::fileText;
using testing::TempDir;

bool anyTarget(std::string_view)
{
    return true;
}

// Only a regular file is read: a named pipe with no writer, which would hold open()
// for ever, and a directory fail at once with their reason; a file's size is told,
// also when it is more than the read takes.
TEST(FileReads, onlyRegularFilesAreReadAndTheirSizeIsTold)
{
    const TempDir dir;
    testing::makePipe(dir / "pipe");
    std::filesystem::create_directory(dir / "folder");
    testing::writeFile(dir / "small", "twelve bytes");
    testing::writeFile(dir / "large", std::string(3000067, 'x'));
    struct Case {
        const char* name;
        std::size_t limit;
        BeyondLimit beyond;
        bool ok;
        std::size_t bytes;
        std::optional<std::uint64_t> size;
        const char* why; // a part of the reason, for a failure
    };
    const Case cases[] = {
        {"pipe", 100, BeyondLimit::Cut, false, 0, std::nullopt, "not a regular file"},
        {"folder", 100, BeyondLimit::Cut, false, 0, std::nullopt, "a directory"},
        {"missing", 100, BeyondLimit::Cut, false, 0, std::nullopt, "No such file"},
        {"small", 100, BeyondLimit::Fail, true, 12, 12, ""},
        {"large", 1048577, BeyondLimit::Cut, true, 1048577, 3000067, ""},
        {"large", 1048576, BeyondLimit::Fail, false, 0, 3000067, "3000067 bytes, more than the 1048576 read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes{1, 2, 3};
        FileRead read;
        const std::string path = dir / c.name;
        EXPECT_TRUE(testing::returnsWithoutAWriter(path, [&] {
            read = readRegularFile(path, c.limit, bytes, c.beyond);
        })) << "the read waited for a writer";
        EXPECT_EQ(read.ok, c.ok);
        EXPECT_EQ(bytes.size(), c.bytes);
        EXPECT_EQ(read.size, c.size);
        EXPECT_NE(read.why.find(c.why), std::string::npos) << read.why;
        EXPECT_EQ(read.irregular, std::string_view(c.name) == "pipe" || std::string_view(c.name) == "folder");
    }
}

TEST(FileWrites, symlinksPlantedAtTemporaryNamesAreNotFollowed)
{
    // The temporary file's name is known from the run: symlinks at it and at the next
    // name are left alone, the target is written under a third one.
    TempDir dir, elsewhere;
    const std::string precious = elsewhere / "precious";
    testing::writeFile(precious, "precious");
    const std::string run = newRunName();
    const std::vector<std::string> planted = {".tile.jpg." + run + ".tmp", ".tile.jpg." + run + ".2.tmp"};
    for (const std::string& name : planted)
        std::filesystem::create_symlink(precious, dir / name);

    ASSERT_TRUE(writeFileAtomically(dir / "tile.jpg", std::string_view("tile"), false, run));
    EXPECT_EQ(fileText(dir / "tile.jpg"), "tile");
    EXPECT_EQ(fileText(precious), "precious");
    std::set<std::string> expected(planted.begin(), planted.end());
    expected.insert("tile.jpg");
    EXPECT_EQ(filesIn(dir.path()), expected);

    // The hidden files a writer names later: also new files only.
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    EXPECT_EQ(writeNewFile(dir / ".tile.jpg." + run, ".tmp", bytes), dir / ".tile.jpg." + run + ".3.tmp");
    EXPECT_EQ(fileText(precious), "precious");
}

TEST(FileWrites, runNamesAreTheProcessAndARandomToken)
{
    const std::regex shape(std::to_string(getpid()) + "-[0-9a-f]{16}");
    const std::string one = newRunName(), other = newRunName();
    EXPECT_TRUE(std::regex_match(one, shape)) << one;
    EXPECT_NE(one, other);
}

TEST(RunLocks, aRunsFilesStayWhileItHoldsItsLockAndGoWithIt)
{
    TempDir dir;
    std::optional<RunLock> lock(std::in_place, dir.root());
    ASSERT_TRUE(lock->held());
    const std::string run = lock->run(), lockFile = ".carvell." + run + ".lock";
    const std::string left = ".pano.txt." + run + ".tmp";
    testing::writeFile(dir / left, "x");
    removeFolderLitter(dir.root(), 0, anyTarget);
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{lockFile, left}));

    // Killed outright: its lock file stays, free, and goes with the files it guarded.
    lock.reset();
    testing::writeFile(dir / lockFile, "");
    removeFolderLitter(dir.root(), 0, anyTarget);
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(RunLocks, aLockFileNameTakenGivesAnotherRun)
{
    TempDir dir, elsewhere;
    const std::string precious = elsewhere / "precious";
    testing::writeFile(precious, "precious");
    const std::string run = newRunName();
    std::filesystem::create_symlink(precious, dir / (".carvell." + run + ".lock"));
    const RunLock lock(dir.root(), run);
    EXPECT_TRUE(lock.held());
    EXPECT_NE(lock.run(), run);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / (".carvell." + lock.run() + ".lock")));
    EXPECT_EQ(fileText(precious), "precious");
    // A symlink at a lock file's name is not taken for a free lock.
    testing::writeFile(dir / (".index.html." + run + ".tmp"), "x");
    removeFolderLitter(dir.root(), 0, anyTarget);
    EXPECT_TRUE(std::filesystem::exists(dir / (".index.html." + run + ".tmp")));
}

} // namespace
} // namespace pano
