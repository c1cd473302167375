// Files in and out, the same way in both programs. Reading is always bounded, so a
// file's size (a tile on a disk someone else filled, a description) can never make a
// program allocate more than its caller allows. Writing is whole or not at all: the
// bytes go to a temporary file in the same directory, which then replaces the target
// by a rename, so an interrupted job or a full disk never leaves a truncated tile or
// description behind. The folder a job writes into is walked to by descriptors, each
// directory checked where others could have planted it, and locked for the job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pano {

// What a read does with a file larger than its limit.
enum class BeyondLimit {
    Fail, // the read fails: a tile that large is not a tile
    Cut,  // the first limit bytes are read: all a description can need
};

// What a bounded read found: whether it read, the file's size when it could be told,
// and for a failure why, in words for a message.
struct FileRead {
    bool ok = false;
    std::optional<std::uint64_t> size;
    std::string why;
    bool irregular = false; // there, but not a regular file
};

// Reads the file at path into bytes, at most limit of them. Only a regular file is
// read: a named pipe, a device or a directory fails at once, as opening one for reading
// could wait for ever (a pipe with no writer). Fails when the file cannot be opened or
// read, or is larger than limit and beyond is Fail.
FileRead readRegularFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
                         BeyondLimit beyond = BeyondLimit::Fail);
// The same, telling only whether it read.
bool readFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
              BeyondLimit beyond = BeyondLimit::Fail);

// How a text larger than a reader's limit is told: "N bytes, more than the LIMIT read"
// where its size is known (a file's, a Content-Length), else "more than LIMIT bytes".
std::string beyondLimitText(std::optional<std::uint64_t> size, std::size_t limit);

// A run names the temporary files of one job (or of one write, outside any job):
// "<process>-<16 hex digits>", its process and a random token, so that no other run
// shares it, not even one in another container whose process has the same number.
std::string newRunName();

// Returns false when the file could not be written; the target is then untouched
// and no temporary file is left. With durable, the data reaches the disk before
// the rename (used for the description, which is written once per job). The
// temporary file, ".<name>.<run>.tmp" beside the target, is always a new file: a file
// or symlink already at that name is left alone and another name taken.
bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, bool durable = false,
                         std::string_view run = {});
bool writeFileAtomically(const std::string& path, std::string_view text, bool durable = false,
                         std::string_view run = {});

// The two halves of such a write, for a writer that names its files later than it
// writes them: writeNewFile writes a new file whole, named stem + tail, or stem + ".2"
// + tail and so on when that name is taken (never opening an existing file nor
// following a symlink), and returns the name; empty, with no file left, when it cannot.
// renameFile then gives it its name, replacing any file of that name.
std::string writeNewFile(const std::string& stem, std::string_view tail, std::span<const std::uint8_t> bytes);
bool renameFile(const std::string& from, const std::string& to);

// A file written in parts, whole or not at all: the parts go to a new temporary file
// beside path, named as writeFileAtomically names its own, which takes path's name
// only when commit() succeeds and is removed otherwise (the object destroyed before).
class FileInParts {
public:
    FileInParts(const std::string& path, std::string_view run);
    ~FileInParts();
    FileInParts(const FileInParts&) = delete;
    FileInParts& operator=(const FileInParts&) = delete;

    // The temporary file to write the parts to; null when it could not be made.
    std::FILE* file() const { return m_file; }
    // Closes the temporary file and gives it path's name; false when either fails.
    bool commit();

private:
    std::string m_path;
    std::string m_temporary;
    std::FILE* m_file = nullptr;
};

// A job's hold on its run: ".carvell.<run>.lock" in the folder it writes into, locked
// (flock) while the object lives and removed with it. Another job tells the temporary
// files of a run that still writes from those a killed run left by trying that lock.
class RunLock {
public:
    // Locks a new lock file for run, or for a new run when run is empty or its lock
    // file's name is taken. Not held when no lock file can be made there.
    explicit RunLock(const std::string& directory, std::string run = {});
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    const std::string& run() const { return m_run; }
    bool held() const { return m_fd >= 0; }

private:
    std::string m_path;
    std::string m_run;
    int m_fd = -1;
};

// Removes, from root and the directories below it down to depth levels (symlinks and
// hidden directories never entered), the temporary files and hidden files (".<target>.
// <run>[.N].tmp" or ".part") whose target is wanted and whose run holds no lock, its
// lock file free, or gone from root and from every directory between root and the
// file (where a job writing into a folder below root keeps its own); then the free
// lock files in root. Names an earlier version gave (".<target>.<process>[.<thread>]
// .tmp" or ".part") carry no lock: they are removed when no process of that number
// runs here.
void removeFolderLitter(const std::string& root, int depth, bool (*wanted)(std::string_view target));

// The folder a job writes into, open for as long as the job writes, and the way to it
// checked: where a directory on that way (or below, as the job makes them) sits in a
// folder others can write to (sticky or writable by all, as /tmp), it must be the
// user's own and no symlink, as someone else could have planted it there to turn the
// job's files elsewhere. Elsewhere a symlink is the user's own choice and is followed.
// In a sticky folder no one else can rename or remove a directory of the user's once
// it is checked, so the check holds for the whole job; in one merely writable by all
// it holds when the directory is made or first checked.
class OutputFolder {
public:
    // What the job may do with the folder.
    enum class Hold {
        Held,        // the job's alone until the object goes
        Busy,        // another job holds it
        Unavailable, // it cannot be locked here (not open, a file system without locks)
    };

    // Opens the folder at path (ending with '/', or empty for the current folder),
    // making it and the directories above it where they are missing. Raises Error when
    // the way is refused; not open (and every later write into it fails) when it cannot
    // be made or opened.
    explicit OutputFolder(const std::string& path);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    const std::string& path() const { return m_path; }
    bool isOpen() const { return m_fd >= 0; }
    // Locks the folder (flock on the directory itself) for this object's life, unless
    // another job holds it: never waits.
    Hold hold();
    // The longest file name and path (in bytes, the path as path() + relative) the
    // folder's file system takes.
    std::size_t nameMax() const;
    std::size_t pathMax() const;
    // Makes the directory at relative (below the folder) and those on the way to it
    // that are missing, each checked as the way to the folder is. Raises Error when one
    // is refused; true when the last one was made here. Safe on any thread.
    bool makeDirectories(std::string_view relative) const;
    // Checks the directories on the way to relative that are already there; raises
    // Error when one is refused.
    void checkWay(std::string_view relative) const;

private:
    std::string m_path;
    int m_fd = -1;   // O_PATH: the folder, to walk from
    int m_lock = -1; // the folder again, open to be locked
};

} // namespace pano
