// The folder a cut writes into, claimed before the cut writes anything and held until
// it ends: the way to it checked, no other cut writing into it at the same time, every
// name the cut will write checked against the file system's limits, and what cuts
// killed outright left in it taken away. Every cut (cut_job.h) claims its folder here,
// so the rules hold for every layout alike.
#pragma once

#include "file_io.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pano {

class CutFolder {
public:
    // Claims root (ending with "/", or empty for the current folder) for a cut of run
    // (empty: a new one): makes it where missing, refuses (Error) a way through a
    // directory planted in a folder others can write to (OutputFolder) and a folder
    // another cut holds, then takes the run's lock (RunLock).
    CutFolder(const std::string& root, std::string run);

    const std::string& root() const { return m_folder.path(); }
    const std::string& run() const { return m_lock->run(); }

    // Raises Error when the file at relative (below root), or the temporary or hidden
    // file it is written through (".<its name>.<run>" + tail beside it), would have a
    // name or a path longer than the file system takes; checks the way to its first
    // directory where that is already there.
    void checkName(std::string_view relative, std::string_view tail);
    // Removes the temporary and hidden files of runs that hold no lock, whatever
    // layout or tile side made them, anywhere in the tree a cut writes into root.
    void removeLitter() const;
    // Makes the directory at relative below root (OutputFolder::makeDirectories).
    bool makeDirectories(std::string_view relative) const { return m_folder.makeDirectories(relative); }

private:
    OutputFolder m_folder;
    std::optional<RunLock> m_lock;
    std::set<std::string, std::less<>> m_checkedWays; // the first directories of the names checked
};

} // namespace pano
