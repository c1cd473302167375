// Bounded reads, and whole-or-nothing writes through a temporary file and rename(2).
#include "file_io.h"

#include "pano_common.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace pano {

namespace {
// A name that no other writer uses at the same moment: one temporary file per
// process and thread. Hidden, so a listing of a layer shows only finished tiles.
std::string temporaryName(const std::string& path)
{
    const std::string directory = Directory_of(path);
    const std::string name = path.substr(directory.size());
    // Worked out once per thread: a job writes thousands of files from one thread.
    thread_local const std::string suffix =
        std::string(".").append(std::to_string(getpid())).append(".").append(std::to_string(gettid())).append(".tmp");
    std::string temporary = directory;
    temporary.append(".").append(name).append(suffix);
    return temporary;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool writeWhole(const std::string& path, std::span<const std::uint8_t> bytes, bool durable)
{
    // Mode 0666 under the user's umask, as any new file: a web server must read tiles.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    if (ok && durable)
        ok = ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}
} // namespace

bool readFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, BeyondLimit beyond)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return false;
    const std::streamoff size = file.tellg();
    if (size < 0)
        return false;
    std::size_t wanted = static_cast<std::size_t>(size);
    if (wanted > limit) {
        if (beyond == BeyondLimit::Fail)
            return false;
        wanted = limit;
    }
    bytes.resize(wanted);
    file.seekg(0);
    return static_cast<bool>(file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(wanted)));
}

bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, bool durable)
{
    const std::string temporary = temporaryName(path);
    if (!writeWhole(temporary, bytes, durable))
        return false;
    if (renameFile(temporary, path))
        return true;
    ::unlink(temporary.c_str());
    return false;
}

bool writeFile(const std::string& path, std::span<const std::uint8_t> bytes)
{
    return writeWhole(path, bytes, false);
}

bool renameFile(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool writeFileAtomically(const std::string& path, std::string_view text, bool durable)
{
    return writeFileAtomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), durable);
}

} // namespace pano
