// Bounded reads, whole-or-nothing writes through a temporary file and rename(2), the
// runs that name temporary files, with the locks that tell a live run from a dead one,
// and the checked way to the folder a job writes into.
#include "file_io.h"

#include "errors.h"
#include "outside_text.h"
#include "pano_common.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace pano {

namespace {
// Hidden, so a listing shows only finished files, and named by the run that writes it,
// so that a later job can tell whether that run still writes.
std::string temporaryStem(const std::string& path, std::string_view run)
{
    const std::string directory = directoryOf(path);
    std::string stem = directory;
    stem.append(".").append(std::string_view(path).substr(directory.size())).append(".");
    if (run.empty())
        stem.append(newRunName()); // a write outside any job is a run of its own
    else
        stem.append(run);
    return stem;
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

enum class Outcome { Written, NameTaken, Failed };

// Opens a new file at path for writing. Always a new file: in a folder others can
// write to, a file or symlink planted at a name this program is known to use must not
// be written through. Mode 0666 under the user's umask, as any new file: a web server
// must read tiles.
int openNewFile(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

Outcome writeWhole(const std::string& path, std::span<const std::uint8_t> bytes, bool durable)
{
    const int fd = openNewFile(path);
    if (fd < 0)
        return errno == EEXIST ? Outcome::NameTaken : Outcome::Failed;
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    if (ok && durable)
        ok = ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        ::unlink(path.c_str());
    return ok ? Outcome::Written : Outcome::Failed;
}

// Names stem + tail, or stem + ".N" + tail when that name is taken, until write takes
// one; the name written, or empty.
template <class Write>
std::string newName(const std::string& stem, std::string_view tail, Write write)
{
    // Names taken by someone else are skipped, up to a bound that no honest clash reaches.
    constexpr int attempts = 1000;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::string name = stem;
        if (attempt > 1)
            name.append(".").append(std::to_string(attempt));
        name.append(tail);
        switch (write(name)) {
        case Outcome::Written: return name;
        case Outcome::NameTaken: continue;
        case Outcome::Failed: return {};
        }
    }
    return {};
}

std::string writeNew(const std::string& stem, std::string_view tail, std::span<const std::uint8_t> bytes, bool durable)
{
    return newName(stem, tail, [&](const std::string& name) { return writeWhole(name, bytes, durable); });
}

constexpr std::string_view lockHead = ".carvell.", lockTail = ".lock";

bool isNumber(std::string_view field)
{
    return !field.empty() && field.size() <= 9 &&
           std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isRun(std::string_view field)
{
    constexpr std::size_t tokenDigits = 16;
    const std::size_t dash = field.find('-');
    if (dash == std::string_view::npos || !isNumber(field.substr(0, dash)) || field.size() - dash - 1 != tokenDigits)
        return false;
    const std::string_view token = field.substr(dash + 1);
    return std::all_of(token.begin(), token.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Takes the last dot-separated field off text.
std::string_view popField(std::string_view& text)
{
    const std::size_t dot = text.rfind('.');
    const std::string_view field = dot == std::string_view::npos ? text : text.substr(dot + 1);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(0, dot);
    return field;
}

// What a temporary or hidden file's name tells: the file it stands for, and the run
// that wrote it, or for an earlier version's names the process alone.
struct Litter {
    std::string_view target;
    std::string_view run;
    pid_t process = 0;
};

std::optional<Litter> litterOf(std::string_view name)
{
    if (!name.starts_with('.'))
        return std::nullopt;
    std::string_view rest = name.substr(1);
    bool temporary = false;
    if (rest.ends_with(".tmp")) {
        temporary = true;
        rest.remove_suffix(4);
    } else if (rest.ends_with(".part"))
        rest.remove_suffix(5);
    else
        return std::nullopt;
    Litter litter;
    const std::string_view last = popField(rest);
    if (isRun(last))
        litter = {rest, last, 0};
    else if (!isNumber(last))
        return std::nullopt;
    else {
        std::string_view before = rest;
        const std::string_view second = popField(before);
        if (isRun(second)) // a name taken again after a clash
            litter = {before, second, 0};
        else if (!temporary) // .<target>.<process>.part
            litter = {rest, {}, static_cast<pid_t>(std::stol(std::string(last)))};
        else if (isNumber(second)) // .<target>.<process>.<thread>.tmp
            litter = {before, {}, static_cast<pid_t>(std::stol(std::string(second)))};
        else
            return std::nullopt;
    }
    if (litter.target.empty())
        return std::nullopt;
    return litter;
}

std::string lockName(std::string_view run)
{
    return std::string(lockHead).append(run).append(lockTail);
}

// The runs whose files removeFolderLitter has judged, with the lock it took of each dead one.
class RunJudge {
public:
    RunJudge() = default;
    ~RunJudge()
    {
        for (auto& [run, lock] : m_runs)
            if (lock.fd >= 0) {
                // Unlinked while held, so that no one takes it for a live run's lock.
                ::unlink(lock.path.c_str());
                ::close(lock.fd);
            }
    }
    RunJudge(const RunJudge&) = delete;
    RunJudge& operator=(const RunJudge&) = delete;

    // Whether run has ended, for a file in the last of directories (root first): its
    // lock file free, or in none of them.
    bool ended(std::string_view run, std::span<const std::string> directories)
    {
        const auto found = m_runs.find(std::string(run));
        if (found != m_runs.end())
            return found->second.fd != alive;
        for (const std::string& directory : directories) {
            const std::string path = directory + lockName(run);
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT)
                continue;
            Lock lock{alive, path};
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                lock.fd = fd;
            else if (fd >= 0)
                ::close(fd);
            // anything else unclear: kept
            const bool free = lock.fd != alive;
            m_runs.emplace(std::string(run), std::move(lock));
            return free;
        }
        return true; // gone
    }

private:
    static constexpr int alive = -1;
    struct Lock {
        int fd; // held, of an ended run; alive
        std::string path;
    };
    std::unordered_map<std::string, Lock> m_runs;
};

// The walk of removeFolderLitter: a directory at a time, never more than depth + 1 open.
class LitterWalk {
public:
    explicit LitterWalk(bool (*wanted)(std::string_view)) : m_wanted(wanted) {}

    // Takes fd (an open directory, at path) and closes it.
    void directory(int fd, const std::string& path, int depth)
    {
        DIR* listing = ::fdopendir(fd);
        if (!listing) {
            ::close(fd);
            return;
        }
        m_chain.push_back(path);
        while (m_entriesLeft > 0) {
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (!entry)
                break;
            --m_entriesLeft;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            unsigned char type = entry->d_type;
            struct stat status = {};
            if (type == DT_UNKNOWN && ::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
            if (type == DT_DIR) {
                // A job makes no hidden directory: one is someone else's (.git), not litter's.
                if (depth > 0 && !name.starts_with('.')) {
                    const int below =
                        ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (below >= 0)
                        directory(below, path + std::string(name) + "/", depth - 1);
                }
                continue;
            }
            const std::optional<Litter> litter = litterOf(name);
            if (!litter || !m_wanted(litter->target))
                continue;
            const bool ended = litter->run.empty() ? ::kill(litter->process, 0) != 0 && errno == ESRCH
                                                   : m_runs.ended(litter->run, m_chain);
            if (ended)
                ::unlinkat(::dirfd(listing), entry->d_name, 0);
        }
        m_chain.pop_back();
        ::closedir(listing);
    }

    RunJudge& runs() { return m_runs; }

private:
    bool (*m_wanted)(std::string_view);
    RunJudge m_runs;
    std::vector<std::string> m_chain; // the directories open, root first
    // A bound on the walk's time where the folder holds far more than any pyramid.
    std::int64_t m_entriesLeft = std::int64_t{1} << 28;
};

// Whether others than its owner can make or replace names in a directory.
bool othersCanWrite(const struct stat& directory)
{
    return (directory.st_mode & (S_IWOTH | S_ISVTX)) != 0;
}

// Goes from the open directory from to its entry name, made first where missing when
// make; where from is a folder others can write to, refuses an entry that is a
// symlink or another user's. The entry's descriptor, or -1; made tells whether it was
// made here. shown is its path ending with '/', for the message.
int stepInto(int from, const std::string& name, bool make, const std::string& shown, bool& made)
{
    made = false;
    struct stat parent = {};
    if (::fstat(from, &parent) != 0)
        return -1;
    const bool shared = othersCanWrite(parent) && name != "..";
    if (make && name != ".." && ::mkdirat(from, name.c_str(), 0777) == 0)
        made = true;
    // O_PATH: the way needs only the right to pass through each directory, as a path does.
    const int fd = ::openat(from, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (shared ? O_NOFOLLOW : 0));
    // The directory as the message shows it, without its '/'.
    const auto refused = [&](std::string_view what) {
        return Error(escapeOutsideText(std::string_view(shown).substr(0, shown.size() - 1)) + std::string(what) +
                     ", in a folder others can write to: the cut does not write through it (move it away, or cut "
                     "into another folder)");
    };
    if (fd < 0) {
        struct stat entry = {};
        if (shared && ::fstatat(from, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))
            throw refused(" is a symlink");
        return -1;
    }
    struct stat entry = {};
    if (shared && (::fstat(fd, &entry) != 0 || !S_ISDIR(entry.st_mode) || entry.st_uid != ::geteuid())) {
        ::close(fd);
        throw refused(" is another user's directory");
    }
    return fd;
}

// Goes from the open directory from through relative's directories, shown being the
// path relative starts from; the last one's descriptor, or -1 (from stays open).
int walkTo(int from, std::string_view relative, bool make, std::string shown, bool* madeLast = nullptr)
{
    int fd = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
    bool made = false;
    while (fd >= 0 && !relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        if (name.empty() || name == ".")
            continue;
        shown.append(name).append("/");
        int next = -1;
        try {
            next = stepInto(fd, name, make, shown, made);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        fd = next;
    }
    if (madeLast)
        *madeLast = made;
    return fd;
}
} // namespace

std::string newRunName()
{
    std::random_device entropy;
    const std::uint64_t token = (std::uint64_t{entropy()} << 32) | entropy();
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(token));
    return std::to_string(getpid()).append("-").append(digits);
}

RunLock::RunLock(const std::string& directory, std::string run) : m_run(std::move(run))
{
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (m_run.empty() || attempt > 0)
            m_run = newRunName();
        const std::string path = directory + std::string(lockHead) + m_run + std::string(lockTail);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return;
        }
        // Another job may judge the file free between its making and its locking, and
        // remove it: the lock holds only if the name still leads to this file.
        struct stat mine = {};
        struct stat there = {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &there) == 0 &&
            mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
            m_fd = fd;
            m_path = path;
            return;
        }
        ::close(fd);
    }
}

RunLock::~RunLock()
{
    if (m_fd < 0)
        return;
    ::unlink(m_path.c_str());
    ::close(m_fd);
}

void removeFolderLitter(const std::string& root, int depth, bool (*wanted)(std::string_view target))
{
    LitterWalk walk(wanted);
    const int fd = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    walk.directory(fd, root, depth);
    // The lock files of ended runs that left nothing: taken away with the others.
    std::error_code error;
    const std::string roots[] = {root};
    for (std::filesystem::directory_iterator entry(root.empty() ? "." : root, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string file = entry->path().filename().native();
        std::string_view name = file;
        if (name.size() > lockHead.size() + lockTail.size() && name.starts_with(lockHead) && name.ends_with(lockTail)) {
            name.remove_prefix(lockHead.size());
            name.remove_suffix(lockTail.size());
            if (isRun(name))
                walk.runs().ended(name, roots);
        }
    }
}

OutputFolder::OutputFolder(const std::string& path) : m_path(path)
{
    const bool absolute = path.starts_with('/');
    const int start = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start < 0)
        return;
    try {
        m_fd = walkTo(start, path, true, absolute ? "/" : "");
    } catch (...) {
        ::close(start);
        throw;
    }
    ::close(start);
}

OutputFolder::~OutputFolder()
{
    if (m_lock >= 0)
        ::close(m_lock); // and the lock with it
    if (m_fd >= 0)
        ::close(m_fd);
}

OutputFolder::Hold OutputFolder::hold()
{
    if (m_lock < 0 && m_fd >= 0)
        m_lock = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); // flock takes no O_PATH descriptor
    if (m_lock < 0)
        return Hold::Unavailable;
    if (::flock(m_lock, LOCK_EX | LOCK_NB) == 0)
        return Hold::Held;
    return errno == EWOULDBLOCK ? Hold::Busy : Hold::Unavailable;
}

std::size_t OutputFolder::nameMax() const
{
    const long most = m_fd >= 0 ? ::fpathconf(m_fd, _PC_NAME_MAX) : -1;
    return most > 0 ? static_cast<std::size_t>(most) : NAME_MAX;
}

std::size_t OutputFolder::pathMax() const
{
    const long most = m_fd >= 0 ? ::fpathconf(m_fd, _PC_PATH_MAX) : -1;
    return most > 0 ? static_cast<std::size_t>(most) : PATH_MAX;
}

bool OutputFolder::makeDirectories(std::string_view relative) const
{
    if (m_fd < 0)
        return false;
    bool made = false;
    const int fd = walkTo(m_fd, relative, true, m_path, &made);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0 && made;
}

void OutputFolder::checkWay(std::string_view relative) const
{
    if (m_fd < 0)
        return;
    const int fd = walkTo(m_fd, relative, false, m_path);
    if (fd >= 0)
        ::close(fd);
}

FileRead readRegularFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
                         BeyondLimit beyond)
{
    FileRead read;
    bytes.clear();
    // Without O_NONBLOCK, opening a named pipe waits for a writer, maybe for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        read.why = std::strerror(errno);
        return read;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        read.why = std::strerror(errno);
        return read;
    }
    if (!S_ISREG(status.st_mode)) {
        read.irregular = true;
        read.why = S_ISDIR(status.st_mode) ? "a directory, not a file" : "not a regular file (a pipe or a device)";
        return read;
    }
    // A regular file never blocks; the flag is cleared all the same, so that a read
    // never returns EAGAIN on a file system that would honour it.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    read.size = static_cast<std::uint64_t>(status.st_size);
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(*read.size, limit));
    if (*read.size > limit && beyond == BeyondLimit::Fail) {
        read.why = beyondLimitText(read.size, limit);
        return read;
    }
    bytes.resize(wanted);
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::read(fd, bytes.data() + got, wanted - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            read.why = std::strerror(errno);
            bytes.clear();
            return read;
        }
        if (n == 0)
            break; // shortened since fstat: what it holds now
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    read.ok = true;
    return read;
}

bool readFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, BeyondLimit beyond)
{
    return readRegularFile(path, limit, bytes, beyond).ok;
}

std::string beyondLimitText(std::optional<std::uint64_t> size, std::size_t limit)
{
    if (size && *size > limit)
        return std::to_string(*size) + " bytes, more than the " + std::to_string(limit) + " read";
    return "more than " + std::to_string(limit) + " bytes";
}

bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, bool durable,
                         std::string_view run)
{
    const std::string temporary = writeNew(temporaryStem(path, run), ".tmp", bytes, durable);
    if (temporary.empty())
        return false;
    if (renameFile(temporary, path))
        return true;
    ::unlink(temporary.c_str());
    return false;
}

std::string writeNewFile(const std::string& stem, std::string_view tail, std::span<const std::uint8_t> bytes)
{
    return writeNew(stem, tail, bytes, false);
}

bool renameFile(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool writeFileAtomically(const std::string& path, std::string_view text, bool durable, std::string_view run)
{
    return writeFileAtomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), durable,
        run);
}

FileInParts::FileInParts(const std::string& path, std::string_view run) : m_path(path)
{
    m_temporary = newName(temporaryStem(path, run), ".tmp", [&](const std::string& name) {
        const int fd = openNewFile(name);
        if (fd < 0)
            return errno == EEXIST ? Outcome::NameTaken : Outcome::Failed;
        m_file = ::fdopen(fd, "wb");
        if (!m_file) {
            ::close(fd);
            ::unlink(name.c_str());
            return Outcome::Failed;
        }
        return Outcome::Written;
    });
}

FileInParts::~FileInParts()
{
    if (m_file) {
        std::fclose(m_file);
        ::unlink(m_temporary.c_str());
    }
}

bool FileInParts::commit()
{
    if (!m_file)
        return false;
    const bool written = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (written && renameFile(m_temporary, m_path))
        return true;
    ::unlink(m_temporary.c_str());
    return false;
}

} // namespace pano
