// Files for tests: a temporary directory that is removed with everything in it when
// the test ends, and small helpers to write and read files in it.
#pragma once

#include "file_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pano::testing {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pano-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary directory from " + pattern);
        m_path = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    // The directory with a trailing "/", as pyramid roots are given.
    std::string root() const { return m_path.string() + "/"; }

private:
    std::filesystem::path m_path;
};

// Names of the entries of a directory; empty when it does not exist.
inline std::set<std::string> filesIn(const std::filesystem::path& directory)
{
    std::set<std::string> names;
    if (std::filesystem::is_directory(directory))
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            names.insert(entry.path().filename().string());
    return names;
}

// The whole content of a test's file; a failure to read it fails the test.
inline std::vector<std::uint8_t> fileBytes(const std::string& fileName)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(readFile(fileName, std::size_t{1} << 30, bytes)) << fileName;
    return bytes;
}

// The content of a file as text; empty when it cannot be read (a log not yet written).
inline std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Writes bytes to path, making its directories first.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace pano::testing
