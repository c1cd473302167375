// The description file pano.txt: five facts (four for a planar or spherical
// panorama), one per line, each line ended by CR LF. The cutter writes it; the viewer
// reads it from disk or from an HTTP body. The two readers split lines differently
// and then parse the same way: each line by its position, keys never compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pano {

struct PanoDescription {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t Size = 0;
    std::uint8_t Projection = 0;
    std::int32_t Horizon = 0;
};

// The bytes of pano.txt; the horizon line only for projection 1 (cylindrical).
std::string descriptionText(std::int32_t width, std::int32_t height, std::int32_t size, std::uint8_t projection,
                            std::int32_t horizon);

// Fills the fields in the order Width, Height, Size, Projection, Horizon from the
// text of a file on disk (lines end at LF, every CR is dropped). Stops at the first
// failure by raising ConvertError; the fields set before it keep their new values.
void parseDescriptionFileText(std::string_view text, PanoDescription& description);

// The same from an HTTP body, whose lines end at CR, the byte after a CR being skipped.
void parseDescriptionStream(std::string_view body, PanoDescription& description);

// Raises an Error, naming the line, for a width or a height larger than a viewer
// places exactly: Largest_viewed_dimension, or Largest_viewed_turn_dimension for a
// panorama that wraps around. The readers above read any number; only the viewer
// holds the panorama to this.
void checkViewedDimensions(const PanoDescription& description);

// Reads the file at path (at most Largest_description bytes) and parses it as
// parseDescriptionFileText. A file that cannot be opened reads as empty.
void readDescriptionFile(const std::string& path, PanoDescription& description);

} // namespace pano
