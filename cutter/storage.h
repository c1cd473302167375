// Where a cut's files go, below the layout's naming: the one seam between the files a
// LayoutWriter names and the place that holds them (a folder, or one file holding them all).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pano {

class Storage {
public:
    virtual ~Storage() = default;
    // Makes the directory at relative (below the storage's root) and those above it.
    // True when this call made it. One that cannot be made surfaces as the write error
    // of its first file.
    virtual bool makeDirectory(std::string_view relative) = 0;
    // Writes the file at relative whole or not at all, replacing one of that name;
    // durable: on the disk before it takes its name. False when it cannot be written.
    virtual bool writeFile(std::string_view relative, std::span<const std::uint8_t> bytes, bool durable) = 0;
};

} // namespace pano
