// The shape of one pyramid: its layers' dimensions, their grids of tiles and each
// tile's rectangle. The program's own layout derives it from Width, Height and Size
// alone: square tiles of a power-of-two side, layers halving with rounding down. The
// cutter plans its layers from it and cuts and merges each tile to its rectangle; the
// viewer sizes its tile store, finds the tile under a pixel and places each tile it
// loads by it. Both get the same numbers from here.
//
// Every other layout (layouts/), as the cutter writes it and as the viewer reads it
// from a descriptor, is a tile grid of any width and height, an overlap (each tile's
// file reaching that many pixels into its neighbours), levels halving with rounding
// up or down, and maybe levels that are not there at all. Its shape is made from a
// TileGrid, with the same accessors.
//
// A viewer whose memory cannot hold the coarsest level a pyramid serves may add
// reduced layers below it: the coarsest level's own tile files decoded at a half, a
// quarter or an eighth of their size, in tiles as much smaller. Only these layers have
// tiles of another size than the rest; the per-layer accessors tell them.
#pragma once

#include <cstddef>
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

// How a layer's dimension follows from the picture's: level k is the picture's
// divided by 2^k, rounded down (held at one pixel) or up.
enum class LevelRounding : std::uint8_t { Down, Up };

inline constexpr std::int32_t Largest_grid_tile_side = 8192;
inline constexpr std::int32_t Largest_grid_overlap = 8;
// Level k is the picture divided by 2^k, and positions are divided by 2^k as floats.
inline constexpr std::int32_t Most_grid_levels = 32;

// A tile grid as a pyramid's descriptor gives it.
struct TileGrid {
    std::int32_t tileWidth = 0;
    std::int32_t tileHeight = 0;
    // Pixels a tile's file holds past its own rectangle on each side that has a neighbour.
    std::int32_t overlap = 0;
    LevelRounding rounding = LevelRounding::Up;
    // Levels, finest (the picture itself) first.
    std::int32_t levelCount = 0;
    // Levels whose tiles are not to be had: never requested, painted from coarser ones.
    std::vector<std::int32_t> absentLevels;
};

class PyramidGeometry {
public:
    PyramidGeometry() = default;
    // The own layout. Raises AssertionFailure for a width or height below 1 (the layer
    // count's check).
    PyramidGeometry(std::int32_t width, std::int32_t height, std::int32_t size);
    // Any grid. Raises an Error for a width or height below 1, a tile width or height
    // out of 1..Largest_grid_tile_side, an overlap out of 0..Largest_grid_overlap or
    // not below both, a level count out of 1..Most_grid_levels, an absent level that
    // is not a level, or no level present.
    PyramidGeometry(std::int32_t width, std::int32_t height, const TileGrid& grid);

    // A picture's dimension at level k, the picture's divided by 2^k and rounded as said
    // (down: held at one pixel).
    static std::int32_t levelDimension(std::int32_t picture, std::int32_t k, LevelRounding rounding);
    // How many levels, rounded as said, lead down to the first one a tile of tileWidth x
    // tileHeight holds whole, that one included (tiles of 1 x 1: down to the 1 x 1 level).
    static std::int32_t levelsToFit(std::int32_t width, std::int32_t height, std::int32_t tileWidth,
                                    std::int32_t tileHeight, LevelRounding rounding);
    // The grid the layers not reduced follow: the one this was made from (the own
    // layout's: its square tiles, levels rounded down).
    TileGrid grid() const;

    std::int32_t width() const { return m_width; }
    std::int32_t height() const { return m_height; }
    // Square tiles of a power-of-two side without overlap: the own layout's, and some
    // grids'. Only these have a size and a side; their pixels are found by shifts.
    bool hasPowerOfTwoTiles() const { return m_powerOfTwo; }
    std::int32_t size() const { return m_size; } // the tile side's exponent
    std::int32_t side() const { return std::int32_t{1} << m_size; }
    std::int32_t tileWidth() const { return m_tileWidth; }
    std::int32_t tileHeight() const { return m_tileHeight; }
    std::int32_t overlap() const { return m_overlap; }
    LevelRounding rounding() const { return m_rounding; }
    std::int32_t layerCount() const { return static_cast<std::int32_t>(m_layers.size()); }

    std::int32_t layerWidth(std::int32_t layer) const { return m_layers[index(layer)].width; }
    std::int32_t layerHeight(std::int32_t layer) const { return m_layers[index(layer)].height; }
    std::int32_t columns(std::int32_t layer) const { return m_layers[index(layer)].columns; }
    std::int32_t rows(std::int32_t layer) const { return m_layers[index(layer)].rows; }
    std::int64_t tilesInLayer(std::int32_t layer) const { return std::int64_t{columns(layer)} * rows(layer); }
    // A layer the descriptor leaves out: its tiles are never requested.
    bool layerAbsent(std::int32_t layer) const { return m_layers[index(layer)].absent; }
    // Tiles of the whole pyramid, every layer together, absent ones included.
    std::int64_t tileCount() const { return m_tileCount; }

    // The most times a reduced layer halves the files it is decoded from: JPEG's
    // reduced decoding goes down to an eighth.
    static constexpr std::int32_t Most_reduction = 3;
    // Whether a reduced layer can follow the last: the tiles have no overlap (whose
    // reduced pixels would not fall on whole pixels), the last layer is there and is
    // reduced less than Most_reduction times, and its tiles' width and height are even.
    bool canAddReducedLayer() const;
    // A layer more, the coarsest present layer's tile files decoded at half the size of
    // the last layer's; its tiles as much smaller. Raises AssertionFailure unless
    // canAddReducedLayer().
    void addReducedLayer();
    // How many times the layer's tiles halve the files they are decoded from (0: the
    // files' own size), and the layer whose files those are.
    std::int32_t layerReduction(std::int32_t layer) const { return m_layers[index(layer)].reduction; }
    std::int32_t fileLayer(std::int32_t layer) const { return layer - layerReduction(layer); }
    // The size of the layer's tiles and their buffers: the pyramid's but for a reduced layer.
    std::int32_t layerTileWidth(std::int32_t layer) const { return m_layers[index(layer)].tileWidth; }
    std::int32_t layerTileHeight(std::int32_t layer) const { return m_layers[index(layer)].tileHeight; }
    std::int32_t layerBufferWidth(std::int32_t layer) const { return layerTileWidth(layer) + 2 * m_overlap; }
    std::int32_t layerBufferHeight(std::int32_t layer) const { return layerTileHeight(layer) + 2 * m_overlap; }
    std::size_t layerBufferBytes(std::int32_t layer) const
    {
        return 3 * static_cast<std::size_t>(layerBufferWidth(layer)) *
               static_cast<std::size_t>(layerBufferHeight(layer));
    }
    // Bytes of every tile of the layer decoded.
    std::size_t layerBytes(std::int32_t layer) const
    {
        return static_cast<std::size_t>(tilesInLayer(layer)) * layerBufferBytes(layer);
    }

    // The rectangle of tile number tile (row by row from 0) of a layer: the pixels it owns.
    TileRect tileRect(std::int32_t layer, std::int64_t tile) const;
    // The pixels its file holds: its rectangle and the overlap on each side that has a
    // neighbour. The own layout's tiles have none: the same as tileRect.
    TileRect fileRect(std::int32_t layer, std::int64_t tile) const;

    // A loaded tile of a layer not reduced is held in a buffer of bufferWidth x bufferHeight pixels, its own
    // rectangle always at (overlap, overlap), so that every tile is read alike; its
    // file's pixels at fileRect - tileRect + (overlap, overlap).
    std::int32_t bufferWidth() const { return m_tileWidth + 2 * m_overlap; }
    std::int32_t bufferHeight() const { return m_tileHeight + 2 * m_overlap; }
    std::size_t bufferBytes() const
    {
        return 3 * static_cast<std::size_t>(bufferWidth()) * static_cast<std::size_t>(bufferHeight());
    }

private:
    struct Layer {
        std::int32_t width, height, columns, rows, lastColumnWidth, lastRowHeight;
        bool absent;
        std::int32_t tileWidth, tileHeight, reduction;
    };
    static std::size_t index(std::int32_t layer) { return static_cast<std::size_t>(layer); }
    void addLayer(std::int32_t width, std::int32_t height, std::int32_t columns, std::int32_t rows,
                  std::int32_t lastColumnWidth, std::int32_t lastRowHeight, bool absent);

    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_size = 0;
    std::int32_t m_tileWidth = 1;
    std::int32_t m_tileHeight = 1;
    std::int32_t m_overlap = 0;
    LevelRounding m_rounding = LevelRounding::Down;
    bool m_powerOfTwo = true;
    std::int64_t m_tileCount = 0;
    std::vector<Layer> m_layers;
};

} // namespace pano
