// The table of layouts: for each, one unit (own.h, deep_zoom.h, iiif.h, zoomify.h) that
// knows all there is of it, and one row here that names its functions and says which
// settings it takes. Layout (layout.h), the command line and the window ask the table;
// nothing else tells the layouts apart. A layout more is a unit more and its row in
// layout_table.cpp (and its descriptor's reader beside the viewer's others).
#pragma once

#include "layout.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pano {

// What a descriptor's reader found that places a pyramid's tiles: where they are and
// how their addresses end.
struct TileBase {
    // Deep Zoom: the NAME_files/ folder (its Url when it gives one); Zoomify: the
    // descriptor's folder; IIIF: the service's id followed by '/'. Empty or relative to
    // the descriptor's folder for a descriptor read from disk.
    std::string url;
    // Deep Zoom: the descriptor address's query ("?..."), repeated after each tile's.
    std::string query;
    // Deep Zoom: the tiles' suffix as Format names it (jpg or jpeg); Zoomify and IIIF: jpg.
    std::string format;
    // IIIF only.
    std::string quality;              // "default"
    std::int32_t complianceLevel = 0; // 0, 1 or 2, from the profile
    bool wholeLevels = false;         // level 0 without tiles: each level one picture at full/SIZE
};

struct LayoutUnit {
    LayoutKind kind;
    std::string_view name;    // as the command line takes it (vips' own names)
    std::string_view caption; // as the cutter window offers it
    // Described by the program's own pano.txt (the description's, not the layout's),
    // tiles of a power-of-two side, no NAME: the layout the web page shows.
    bool panoTxt;
    bool takesOverlap;
    bool takesBaseUrl;
    LayoutSettings defaults; // vips dzsave's, the own layout's the cutter's
    // The layout's own refusals of its settings, after the shared ones; may be null.
    void (*checkSettings)(const LayoutSettings& settings);
    TileGrid (*grid)(std::int32_t width, std::int32_t height, const LayoutSettings& settings);
    // The level's number as the layout names it (Layout::levelNumber).
    std::int32_t (*levelNumber)(const PyramidGeometry& geometry, std::int32_t level);
    // Writing: where each tile goes (Layout::tilePaths), the whole levels (null: none)
    // and the descriptors.
    std::vector<std::string> (*tilePaths)(const Layout& layout, std::int32_t level, std::int32_t column,
                                          std::int32_t row);
    std::vector<WholeLevelFile> (*wholeLevelFiles)(const Layout& layout);
    std::vector<TextFile> (*textFiles)(const Layout& layout);
    // Reading: a tile's address below the base its reader found (null for the own
    // layout, whose tiles the tile source names).
    std::string (*tileAddress)(LayoutKind kind, const PyramidGeometry& geometry, const TileBase& base,
                               std::int32_t level, std::int32_t column, std::int32_t row);
};

// Every layout, in LayoutKind's order: the command line's and the window's.
std::span<const LayoutUnit> layoutUnits();
const LayoutUnit& layoutUnit(LayoutKind kind);
// Null for a name no layout has.
const LayoutUnit* layoutUnitNamed(std::string_view name);

// The level numbers that count from the coarsest, 0 (Deep Zoom's and Zoomify's), and
// those that count from the finest (the own layout's and IIIF's).
std::int32_t levelNumberFromCoarsest(const PyramidGeometry& geometry, std::int32_t level);
std::int32_t levelNumberFromFinest(const PyramidGeometry& geometry, std::int32_t level);

} // namespace pano
