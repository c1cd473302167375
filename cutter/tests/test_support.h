// Small helpers shared by the cutter's tests: a temporary directory, a progress
// recorder that can press Stop, and reading tiles back.
#pragma once

#include "cut_it.h"
#include "jpeg_io.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace pano::testing {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "carvell-test-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    std::string root() const { return m_path.string() + "/"; }

private:
    std::filesystem::path m_path;
};

// Records what the job reports; answers "stop" once stopAfter tiles are written.
class RecordingProgress : public CutProgress {
public:
    explicit RecordingProgress(std::int64_t stopAfter = -1) : m_stopAfter(stopAfter) {}
    bool keepGoing() override { return m_stopAfter < 0 || position < m_stopAfter; }
    void setMaximum(std::int64_t total) override { maximum = total; }
    void setPosition(std::int64_t written) override
    {
        EXPECT_EQ(written, position + 1) << "the tile counter moves by one tile at a time";
        position = written;
        if (onTile)
            onTile(written);
    }

    std::int64_t maximum = -1;
    std::int64_t position = 0;
    std::function<void(std::int64_t)> onTile;

private:
    std::int64_t m_stopAfter;
};

inline std::set<std::string> filesIn(const std::filesystem::path& directory)
{
    std::set<std::string> names;
    if (std::filesystem::is_directory(directory))
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            names.insert(entry.path().filename().string());
    return names;
}

inline Bitmap loadTile(const std::string& fileName)
{
    Bitmap bitmap(0, 0, PixelFormat::pf24bit);
    EXPECT_TRUE(Load_jpeg_into_bitmap(bitmap, fileName, false, 0)) << fileName;
    return bitmap;
}

inline std::vector<std::uint8_t> fileBytes(const std::string& fileName)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(readWholeFile(fileName, bytes)) << fileName;
    return bytes;
}

} // namespace pano::testing
