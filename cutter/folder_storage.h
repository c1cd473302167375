// The storage of a cut into a folder (CutFolder, which holds its lock and takes away
// what killed cuts left): every file written to a temporary name beside it and renamed
// into place. Beside the two calls of Storage, what only a folder does, for the writer
// that knows it writes into one: files named later than they are written (hidden until
// their turn), read back, copied, and the paths the JPEG layer's writers in parts take.
#pragma once

#include "cut_folder.h"
#include "storage.h"

#include <cstddef>
#include <string>
#include <vector>

namespace pano {

class FolderStorage final : public Storage {
public:
    explicit FolderStorage(const CutFolder& folder) : m_folder(folder), m_root(folder.root()), m_run(folder.run()) {}

    bool makeDirectory(std::string_view relative) override;
    bool writeFile(std::string_view relative, std::span<const std::uint8_t> bytes, bool durable) override;

    const std::string& run() const { return m_run; }
    std::string path(std::string_view relative) const { return std::string(m_root).append(relative); }
    // Writes a new file whole under a hidden name beside relative's, ".<name>.<run>.part"
    // (or another where that one is taken: never an existing file opened), to take
    // relative's name later (publish). Its path; empty, with no file left, on failure.
    std::string writeHidden(std::string_view relative, std::span<const std::uint8_t> bytes) const;
    // The hidden name writeHidden tries first.
    std::string hiddenPath(std::string_view relative) const;
    static bool takenHiddenName(std::string_view hidden, std::string_view run);
    bool publish(const std::string& hidden, std::string_view relative) const;
    bool read(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes) const;
    void remove(const std::string& path) const;
    // Removes the directory at relative when it holds nothing.
    void removeEmptyDirectory(std::string_view relative) const;
    // Copies the file at from (written already) to to, whole or not at all.
    bool copy(std::string_view from, std::string_view to) const;

private:
    const CutFolder& m_folder;
    const std::string m_root;
    const std::string m_run;
};

} // namespace pano
