// A cut's files in its folder, each whole or not at all.
#include "folder_storage.h"

#include "file_io.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace pano {

namespace {
// Turns names relative to the cut's folder into paths by appending them to the root as they stand,
// with no separator added. A file is either written under its final name in one call, or goes
// through writeHidden and later publish. The path writeHidden returns is what publish, read and
// remove take, not a relative name.
constexpr std::string_view hiddenTail = ".part";
} // namespace

bool FolderStorage::makeDirectory(std::string_view relative)
{
    return m_folder.makeDirectories(relative);
}

bool FolderStorage::writeFile(std::string_view relative, std::span<const std::uint8_t> bytes, bool durable)
{
    return writeFileAtomically(path(relative), bytes, durable, m_run);
}

std::string FolderStorage::hiddenPath(std::string_view relative) const
{
    // npos + 1 wraps to 0, so a bare name is hidden in the root itself. With run "7", "a/b.jpg"
    // becomes "a/.b.jpg.7.part" under the root.
    const std::size_t slash = relative.rfind('/') + 1; // 0 without one
    return std::string(m_root)
        .append(relative.substr(0, slash))
        .append(".")
        .append(relative.substr(slash))
        .append(".")
        .append(m_run)
        .append(hiddenTail);
}

std::string FolderStorage::writeHidden(std::string_view relative, std::span<const std::uint8_t> bytes) const
{
    std::string stem = hiddenPath(relative);
    // The tail is cut off and passed separately, so a name chosen instead of a taken one still
    // ends in it.
    stem.resize(stem.size() - hiddenTail.size());
    return writeNewFile(stem, hiddenTail, bytes);
}

bool FolderStorage::takenHiddenName(std::string_view hidden, std::string_view run)
{
    // With run "7", ".b.jpg.7.part" gives false; anything between the run and the tail gives true.
    return !hidden.ends_with(std::string(".").append(run).append(hiddenTail));
}

bool FolderStorage::publish(const std::string& hidden, std::string_view relative) const
{
    return renameFile(hidden, path(relative));
}

bool FolderStorage::read(const std::string& file, std::size_t limit, std::vector<std::uint8_t>& bytes) const
{
    return readFile(file, limit, bytes);
}

void FolderStorage::remove(const std::string& file) const
{
    ::unlink(file.c_str());
}

void FolderStorage::removeEmptyDirectory(std::string_view relative) const
{
    std::error_code ignored;
    // Not recursive: a directory that still holds something stays, and the error is dropped.
    std::filesystem::remove(path(relative), ignored);
}

bool FolderStorage::copy(std::string_view from, std::string_view to) const
{
    std::FILE* source = std::fopen(path(from).c_str(), "rb");
    if (!source)
        return false;
    FileInParts copy(path(to), m_run);
    bool ok = copy.file() != nullptr;
    std::vector<char> buffer(std::size_t{1} << 20);
    while (ok) {
        const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), source);
        ok = std::fwrite(buffer.data(), 1, read, copy.file()) == read;
        // A short read is the end or an error, which ferror tells apart. A file of exactly 1 MiB
        // takes a second pass of zero bytes.
        if (read < buffer.size()) {
            ok = ok && !std::ferror(source);
            break;
        }
    }
    std::fclose(source);
    return ok && copy.commit();
}

} // namespace pano
