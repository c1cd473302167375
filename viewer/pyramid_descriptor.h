// Reading the descriptors of the pyramids the web's viewers open: a IIIF image
// service's info.json (Image API 2.x and 3.0), a Deep Zoom .dzi (its XML and its JSON
// form) and Zoomify's ImageProperties.xml. Each becomes the picture's size, its tiles'
// size, its levels and the address of each tile, built as OpenSeadragon builds them.
// Only parsing and address arithmetic: nothing is fetched here.
#pragma once

#include "layout.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pano {

// The largest descriptor read; the ones written by the cutters of these layouts take
// a few kilobytes, a IIIF server's with long size lists a few more.
inline constexpr std::size_t Largest_pyramid_descriptor = std::size_t{1} << 20;

// What a descriptor says about a pyramid, whatever its kind.
struct PyramidDescriptor {
    LayoutKind kind = LayoutKind::DeepZoom; // never Own: pano.txt keeps its own reader
    std::int32_t width = 0;                 // the picture at full resolution
    std::int32_t height = 0;
    std::int32_t tileWidth = 0; // Deep Zoom and Zoomify: square
    std::int32_t tileHeight = 0;
    std::int32_t overlap = 0; // Deep Zoom only: pixels each tile shares with each neighbour
    // Finest first: level k is the picture shrunk by 2^k, each dimension rounded up
    // (or down, for a IIIF service whose sizes say so), with its columns and rows of
    // tiles. Deep Zoom goes down to 1 x 1, the others to the first level one tile
    // holds (IIIF: or to its coarsest scale factor).
    std::vector<LayoutLevel> levels;
    // Down for a tiled IIIF service that lists its levels' sizes rounded down, as
    // iipsrv does for a TIFF's: its tiles are asked for at those levels' sizes, as
    // OpenSeadragon asks for them.
    LevelRounding rounding = LevelRounding::Up;
    // Per level: may its tiles be asked for. A IIIF level 0 service serves only the
    // levels of its scale factors (or sizes); a level 1 or 2 service every level whose
    // tiles are within its maxWidth, maxHeight and maxArea.
    std::vector<bool> available;

    // Where the tiles are. Deep Zoom: the NAME_files/ folder (its Url when it gives
    // one); Zoomify: the descriptor's folder; IIIF: the service's id followed by '/'.
    // Empty or relative to the descriptor's folder for a descriptor read from disk.
    std::string tileBase;
    // Deep Zoom: the descriptor address's query ("?..."), repeated after each tile's.
    std::string tileQuery;
    // Deep Zoom: the tiles' suffix as Format names it (jpg or jpeg); IIIF: jpg.
    std::string format;
    // IIIF only.
    std::string quality;                  // "default"
    std::int32_t complianceLevel = 0;     // 0, 1 or 2, from the profile
    bool wholeLevels = false;             // level 0 without tiles: each level one picture at full/SIZE
    std::optional<std::int64_t> maxWidth; // the largest picture the service gives, when it says
    std::optional<std::int64_t> maxHeight;
    std::optional<std::int64_t> maxArea;

    std::int32_t levelCount() const { return static_cast<std::int32_t>(levels.size()); }
    std::int64_t tileCount() const;
    // The level's number as Deep Zoom and Zoomify name it: the coarsest is 0.
    std::int32_t levelNumber(std::int32_t level) const { return levelCount() - 1 - level; }

    // The tile's absolute URL, or for a descriptor read from disk its path relative to
    // the descriptor's folder. Raises Error for a tile out of its level.
    std::string tileAddress(std::int32_t level, std::int32_t column, std::int32_t row) const;

private:
    // IIIF 2.1 level 0: whether the URL OpenSeadragon builds for the tile, whose size
    // names no height, is also another level's tile of another height: a coarser one's
    // of the same region and width (vips writes that one there), or for the whole
    // picture a finer level's of the same width. The tile is then asked for as "w,h".
    // region is in the picture's pixels, sizeW x sizeH the tile's.
    bool sharesItsUrl(std::int32_t level, const TileRect& region, std::int64_t sizeW, std::int64_t sizeH) const;
};

// Whether the bytes may be one of these descriptors rather than a pano.txt: they open
// (after a byte order mark and blanks) with '<' or '{'.
bool looksLikePyramidDescriptor(std::span<const std::uint8_t> bytes);

// Recognises the kind by the content, never by the name: an object with a IIIF
// @context is an info.json, an object with "Image" a Deep Zoom descriptor in JSON, an
// XML <Image> a .dzi, an XML <IMAGE_PROPERTIES> Zoomify's. location is the URL or the
// local path the bytes came from; tile addresses are resolved against it (an info.json
// read from disk names its tiles from its own folder, not from its id). Raises Error
// with the reason for anything else: more than Largest_pyramid_descriptor bytes, XML or
// JSON that is not well formed, sizes, tiles or levels out of range or inconsistent,
// more than Most_tiles_in_pyramid tiles, an id or Url that is not http(s) or that goes
// from https down to http, tiles that are not JPEG.
PyramidDescriptor parsePyramidDescriptor(std::span<const std::uint8_t> bytes, const std::string& location, bool local);

} // namespace pano
