// Whole-or-nothing file writes through a temporary file and rename(2).
#include "atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace pano {

namespace {
// A name that no other writer uses at the same moment: one temporary file per
// process and thread. Hidden, so a listing of a layer shows only finished tiles.
std::string temporaryName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return directory + "." + name + "." + std::to_string(getpid()) + "." + std::to_string(gettid()) + ".tmp";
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
} // namespace

bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, bool durable)
{
    const std::string temporary = temporaryName(path);
    // Mode 0666 under the user's umask, as any new file: a web server must read tiles.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    if (ok && durable)
        ok = ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

bool writeFileAtomically(const std::string& path, std::string_view text, bool durable)
{
    return writeFileAtomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), durable);
}

} // namespace pano
