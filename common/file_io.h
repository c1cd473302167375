// Files in and out, the same way in both programs. Reading is always bounded, so a
// file's size (a tile on a disk someone else filled, a description) can never make a
// program allocate more than its caller allows. Writing is whole or not at all: the
// bytes go to a temporary file in the same directory, which then replaces the target
// by a rename, so an interrupted job or a full disk never leaves a truncated tile or
// description behind.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Reads the file at path into bytes, at most limit of them. False when the file
// cannot be opened or read, or is larger than limit and beyond is Fail.
bool readFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
              BeyondLimit beyond = BeyondLimit::Fail);

// Returns false when the file could not be written; the target is then untouched
// and no temporary file is left. With durable, the data reaches the disk before
// the rename (used for the description, which is written once per job).
bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, bool durable = false);
bool writeFileAtomically(const std::string& path, std::string_view text, bool durable = false);

// The two halves of such a write, for a writer that names its files later than it
// writes them: writeFile writes path whole (created or emptied first) or leaves no
// file there; renameFile then gives it its name, replacing any file of that name.
bool writeFile(const std::string& path, std::span<const std::uint8_t> bytes);
bool renameFile(const std::string& from, const std::string& to);

} // namespace pano
