// The shape of one pyramid, derived from Width, Height and Size alone: its layers'
// dimensions, their grids of tiles and each tile's rectangle. The cutter plans its
// layers from it and cuts and merges each tile to its rectangle; the viewer sizes its
// tile store, finds the tile under a pixel and places each tile it loads by it. Both
// get the same numbers from here.
#pragma once

#include <cstdint>
#include <vector>

namespace pano {

// A tile's place in its layer, in that layer's pixels. Edge tiles are smaller than
// the side: they hold only what the layer has.
struct TileRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const TileRect&) const = default;
};

class PyramidGeometry {
public:
    PyramidGeometry() = default;
    // Raises AssertionFailure for a width or height below 1 (the layer count's check).
    PyramidGeometry(std::int32_t width, std::int32_t height, std::int32_t size);

    std::int32_t width() const { return m_width; }
    std::int32_t height() const { return m_height; }
    std::int32_t size() const { return m_size; } // the tile side's exponent
    std::int32_t side() const { return std::int32_t{1} << m_size; }
    std::int32_t layerCount() const { return static_cast<std::int32_t>(m_layers.size()); }

    std::int32_t layerWidth(std::int32_t layer) const { return m_layers[index(layer)].width; }
    std::int32_t layerHeight(std::int32_t layer) const { return m_layers[index(layer)].height; }
    std::int32_t columns(std::int32_t layer) const { return m_layers[index(layer)].columns; }
    std::int32_t rows(std::int32_t layer) const { return m_layers[index(layer)].rows; }
    std::int64_t tilesInLayer(std::int32_t layer) const { return std::int64_t{columns(layer)} * rows(layer); }
    // Tiles of the whole pyramid, every layer together.
    std::int64_t tileCount() const { return m_tileCount; }

    // The rectangle of tile number tile (row by row from 0) of a layer.
    TileRect tileRect(std::int32_t layer, std::int64_t tile) const;

private:
    struct Layer {
        std::int32_t width, height, columns, rows, lastColumnWidth, lastRowHeight;
    };
    static std::size_t index(std::int32_t layer) { return static_cast<std::size_t>(layer); }

    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_size = 0;
    std::int64_t m_tileCount = 0;
    std::vector<Layer> m_layers;
};

} // namespace pano
