// A source picture opened by its first bytes (TIFF, JPEG or PNG) and checked before
// anything is written. The checks' messages name the place they have always named
// (cut_it.cpp and its line), which users and scripts match.
#pragma once

#include "picture_source.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace pano {

class TiffSource;

// What the cutter takes from a source picture once it has checked it.
struct SourcePicture {
    std::int32_t width = 0; // negative when the TIFF's width is 2^31 or more
    std::int32_t height = 0;
    int samples = 0; // 3 or 4 bytes per pixel as the rows come, red, green, blue first
    // Set when the source's samples are converted to red, green, blue (samples is then 3).
    std::optional<SampleLayout> conversion;
};

// Checks an open TIFF, then what reading it needs; raises AssertionFailure with the
// reason. The order of the checks is fixed because it decides which message a picture
// with several faults gets, and that text is what users see and scripts match.
SourcePicture validateSource(TiffSource& source);

// A checked source picture, ready to be read row by row.
struct OpenSource {
    SourcePicture picture;
    std::unique_ptr<PictureSource> rows;
};

// Opens and checks the picture at path, or held in bytes (which must outlive the
// result): a JPEG or a PNG by its signature, anything else as a TIFF. Raises
// AssertionFailure with the reason a picture is refused. memoryLimit bounds the
// readers' own buffers (0: no bound).
OpenSource openSource(const std::string& path, std::size_t memoryLimit);
OpenSource openSource(std::span<const std::uint8_t> bytes, std::size_t memoryLimit);

} // namespace pano
