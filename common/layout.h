// The tile layouts a pyramid can be written in: the program's own (layerNN/squareK.jpg
// beside pano.txt) and the three the web's viewers read, Deep Zoom, IIIF (Image API
// 2.1 and 3.0, level 0) and Zoomify, each placed and named exactly as `vips dzsave
// SOURCE DIR/NAME --layout L` (libvips 8.14) places and names them, with its defaults.
// A Layout gives each level's size, each tile's rectangle and file names, the
// descriptor texts (.dzi, ImageProperties.xml, info.json and a IIIF Presentation 3
// manifest.json) and the list of every file a cut writes. The cutter writes by it.
//
// It is a front: the shape is a PyramidGeometry made from the grid the layout's unit
// (layouts/own.h, deep_zoom.h, iiif.h, zoomify.h) gives, and every name and text is
// that unit's, found in the table of layouts (layouts/layout_unit.h).
#pragma once

#include "pyramid_geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pano {

struct LayoutUnit;

enum class LayoutKind { Own, DeepZoom, Iiif2, Iiif3, Zoomify };

// The names the command line takes: own, dz, iiif, iiif3, zoomify (vips' own names).
std::string_view layoutName(LayoutKind kind);

inline constexpr std::int32_t Largest_layout_tile_side = 8192; // vips dzsave's bound
inline constexpr std::int32_t Largest_layout_overlap = 8;
// The widest and highest JPEG picture: the whole-picture files of IIIF stop there.
inline constexpr std::int32_t Largest_jpeg_side = 65500;
// vips dzsave's --id where none is given.
inline constexpr std::string_view Default_iiif_base_url = "https://example.com/iiif";

struct LayoutSettings {
    std::int32_t tileSide = 0;
    std::int32_t overlap = 0; // Deep Zoom only: pixels each tile shares with each neighbour
    std::string baseUrl;      // IIIF only: where NAME/info.json will be served from, minus "/NAME"
    bool operator==(const LayoutSettings&) const = default;
};

// vips dzsave's defaults for the layout: Deep Zoom 254 with an overlap of 1, IIIF 512,
// Zoomify 256, both without overlap, IIIF at Default_iiif_base_url. Own takes the
// cutter's default tile of 256.
LayoutSettings defaultLayoutSettings(LayoutKind kind);

// One level of a layout, in its own pixels.
struct LayoutLevel {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    bool operator==(const LayoutLevel&) const = default;
};

// A file of a layout, its path relative to DIR. width and height are the picture's
// for a tile or whole-picture JPEG, 0 for a text file.
struct LayoutFile {
    std::string path;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const LayoutFile&) const = default;
    auto operator<=>(const LayoutFile&) const = default;
};

// A whole level written as one JPEG (IIIF's full/ files).
struct WholeLevelFile {
    std::int32_t level = 0;
    std::string path;
};

// A descriptor: its path relative to DIR and its exact bytes.
struct TextFile {
    std::string path;
    std::string text;
};

class Layout {
public:
    // Raises Error for a width or height below 1, a tile side out of 1..8192 (a power
    // of two of 2 to 4096 for Own), an overlap out of 0..8, not below the tile side or
    // on another layout than Deep Zoom, for IIIF a base URL that is not an absolute
    // http(s) URL with a valid host and port or that holds a query, a fragment or a
    // user name, a NAME that cannot be a file name or is not UTF-8 text, or more
    // tiles than Most_tiles_in_pyramid (Own: any number). Own writes into DIR itself and takes no NAME.
    Layout(LayoutKind kind, std::int32_t width, std::int32_t height, std::string name, LayoutSettings settings);

    LayoutKind kind() const { return m_kind; }
    std::int32_t width() const { return m_width; }
    std::int32_t height() const { return m_height; }
    const std::string& name() const { return m_name; }
    const LayoutSettings& settings() const { return m_settings; }

    // Levels finest first: level 0 is the picture itself, level k is it shrunk by 2^k,
    // each dimension rounded up (Own: down, held at one pixel, as PyramidGeometry).
    // Deep Zoom goes down to 1 x 1, IIIF and Zoomify to the first level that fits
    // in one tile, Own as PyramidGeometry.
    std::int32_t levelCount() const { return m_geometry.layerCount(); }
    LayoutLevel level(std::int32_t level) const
    {
        return {m_geometry.layerWidth(level), m_geometry.layerHeight(level), m_geometry.columns(level),
                m_geometry.rows(level)};
    }
    std::int64_t tileCount() const { return m_geometry.tileCount(); }
    // The pyramid's shape: its levels, and each tile's rectangle (fileRect: with its overlap).
    const PyramidGeometry& geometry() const { return m_geometry; }

    // The level's number as the layout names it: Deep Zoom's (the finest is
    // ceil(log2(max(W, H)))) and Zoomify's tier count from the smallest, 0; Own's
    // layer and IIIF's level index from the finest, 0.
    std::int32_t levelNumber(std::int32_t level) const;
    // IIIF's scale factor of a level: 2^level.
    std::int64_t scaleFactor(std::int32_t level) const { return std::int64_t{1} << level; }

    // The pixels of a level a tile holds, overlap included.
    TileRect tileRect(std::int32_t level, std::int32_t column, std::int32_t row) const;
    // Where the tile is written: one path, or two for a IIIF tile that covers the
    // whole picture (its region written as coordinates, as vips does, and under full/)
    // and for a IIIF 2.1 tile as wide as the picture (its size as "w," and as "full").
    // A IIIF 2.1 URL says no height, so an edge tile a pixel or so wide can share its
    // URL with a coarser level's tile of the same region: that URL is the coarsest
    // one's (vips writes it over the finer), a finer one of another height is written
    // at "w,h" alone (and one of the same size not at all); and the one-tile level is
    // under full/ at "w,h" when a finer level has its width, whose picture full/W, is.
    std::vector<std::string> tilePaths(std::int32_t level, std::int32_t column, std::int32_t row) const;

    // IIIF: the levels JPEG holds whole, written under full/ from the smallest up (but
    // the one-tile level, which its tile's second path writes, and in 2.1 a level
    // whose width a finer whole level has: full/W, names the finest), and the largest
    // of them again as full/max (3.0) or full/full (2.1). info.json's sizes list
    // exactly these. Empty for the other layouts.
    std::vector<WholeLevelFile> wholeLevelFiles() const;
    // The descriptors this layout writes itself: NAME.dzi, NAME/ImageProperties.xml,
    // NAME/info.json and NAME/manifest.json. Own's pano.txt is the description's.
    std::vector<TextFile> textFiles() const;

    // Every file the layout writes, descriptors included, sorted by path.
    std::vector<LayoutFile> files() const;

private:
    const LayoutUnit* m_unit;
    LayoutKind m_kind;
    std::int32_t m_width;
    std::int32_t m_height;
    std::string m_name;
    LayoutSettings m_settings;
    PyramidGeometry m_geometry;
};

} // namespace pano
