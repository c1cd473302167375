// Writing a file whole or not at all: the bytes go to a temporary file in the same
// directory, which then replaces the target by a rename. A job that is interrupted,
// or a disk that fills up, never leaves a truncated tile or description behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pano {

// Returns false when the file could not be written; the target is then untouched
// and no temporary file is left. With durable, the data reaches the disk before
// the rename (used for the description, which is written once per job).
bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, bool durable = false);
bool writeFileAtomically(const std::string& path, std::string_view text, bool durable = false);

} // namespace pano
