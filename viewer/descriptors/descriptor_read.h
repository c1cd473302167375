// What the descriptors' readers (deep_zoom, zoomify, iiif_info) share: what a reader
// finds, and the checks of the numbers and addresses they read.
#pragma once

#include "json.h"
#include "layout.h"
#include "layouts/layout_unit.h"
#include "xml.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pano {

// What a format's reader finds: the picture's size and the grid of its levels (made the
// pyramid's geometry once every reader's check has passed) and where its tiles are.
struct DescriptorRead {
    LayoutKind kind = LayoutKind::DeepZoom;
    std::int32_t width = 0;
    std::int32_t height = 0;
    TileGrid grid;
    TileBase base;
    // IIIF only: the largest picture the service gives, when it says.
    std::optional<std::int64_t> maxWidth;
    std::optional<std::int64_t> maxHeight;
    std::optional<std::int64_t> maxArea;
};

// A whole number in 1 .. 2^31 - 1 (or from 0 with zeroAllowed), from a JSON number (or
// with stringAllowed a JSON string of decimal digits) or an XML attribute's digits.
std::int32_t wholeNumber(const Json* v, const std::string& what, bool zeroAllowed = false, bool stringAllowed = false);
std::int32_t wholeAttribute(const XmlElement& e, const char* name, bool zeroAllowed = false);
void checkTileSide(std::int32_t side, const char* what);

// An address before its query or fragment.
std::string_view withoutQuery(std::string_view location);
// The folder of the address, with its trailing '/'.
std::string folderOf(std::string_view location);
// An absolute http(s) URL with a host, which must not lead from an https descriptor
// down to http.
void checkServiceUrl(const std::string& url, const std::string& location, bool local, const char* what);

// The writer's layout of a pyramid a descriptor describes, its refusal (too many tiles,
// the only one left after the reader's own checks) named as the reader's.
Layout layoutOf(LayoutKind kind, std::int32_t width, std::int32_t height, const LayoutSettings& settings);

} // namespace pano
