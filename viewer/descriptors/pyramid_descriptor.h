// Reading the descriptors of the pyramids the web's viewers open: a IIIF image
// service's info.json (Image API 2.x and 3.0, iiif_info), a Deep Zoom .dzi (its XML
// and its JSON form, deep_zoom) and Zoomify's ImageProperties.xml (zoomify), one
// reader per format in the table here. Each becomes the pyramid's layout, its shape
// (a PyramidGeometry) and the base its tiles' addresses are built from, as
// OpenSeadragon builds them, by the layout's unit (common/layouts/). Only parsing and
// address arithmetic: nothing is fetched here.
#pragma once

#include "layout.h"
#include "layouts/layout_unit.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pano {

// The largest descriptor read; the ones written by the cutters of these layouts take
// a few kilobytes, a IIIF server's with long size lists a few more.
inline constexpr std::size_t Largest_pyramid_descriptor = std::size_t{1} << 20;

// What a descriptor says about a pyramid, whatever its kind.
struct PyramidDescriptor {
    LayoutKind kind = LayoutKind::DeepZoom; // never Own: pano.txt keeps its own reader
    // Finest first: level k is the picture shrunk by 2^k, each dimension rounded up (or
    // down, for a tiled IIIF service that lists its levels' sizes rounded down, as
    // iipsrv does for a TIFF's: its tiles are asked for at those levels' sizes, as
    // OpenSeadragon asks for them). Deep Zoom goes down to 1 x 1, the others to the
    // first level one tile holds (IIIF: or to its coarsest scale factor). Tiles of any
    // width and height (Deep Zoom and Zoomify: square), the overlap Deep Zoom's only.
    // Absent: the levels whose tiles may not be asked for. A IIIF level 0 service
    // serves only the levels of its scale factors (or sizes); a level 1 or 2 service
    // every level whose tiles are within its maxWidth, maxHeight and maxArea.
    PyramidGeometry geometry;
    // Where the tiles are, and how their addresses end.
    TileBase base;
    // IIIF only: the largest picture the service gives, when it says.
    std::optional<std::int64_t> maxWidth;
    std::optional<std::int64_t> maxHeight;
    std::optional<std::int64_t> maxArea;

    // The tile's absolute URL, or for a descriptor read from disk its path relative to
    // the descriptor's folder. Raises AssertionFailure for a tile out of its level.
    std::string tileAddress(std::int32_t level, std::int32_t column, std::int32_t row) const;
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
