// The open pyramid's tiles as the viewer holds them: one state per tile of every
// layer, and pixels only for the tiles that have been loaded, so that memory follows
// what was viewed rather than the size of the pyramid.
//
// Frames read it from several threads at once; it is changed only on the owner's
// thread while no frame is being painted in parallel.
#pragma once

#include "pyramid_geometry.h"
#include "tile_key.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pano {

enum tThumbnailState : std::uint8_t { tsNotLoaded = 0, tsLoading = 1, tsLoaded = 2, tsError = 3 };

// One tile's pixels: 3 x side x side bytes, rows from the top, blue, green, red.
using tThumbnail = std::vector<std::uint8_t>;

class TileStore {
public:
    // Tables for every tile of the pyramid, all tsNotLoaded; the pixels of the
    // previous pyramid are released.
    void reset(const PyramidGeometry& geometry);

    tThumbnailState state(TileKey key) const { return m_states[layer(key)][index(key)]; }
    // A tile whose request has gone out.
    void markLoading(TileKey key) { m_states[layer(key)][index(key)] = tsLoading; }
    // Keeps the tile's pixels; the tile is loaded from now on.
    void storeTile(TileKey key, tThumbnail pixels);
    // The tile could not be had: it stays so, without pixels, until the next reset.
    void failTile(TileKey key);

    // The pixels of a loaded tile; null for a tile that has none.
    const std::uint8_t* pixels(TileKey key) const
    {
        const auto& layerTiles = m_tiles[layer(key)];
        const auto found = layerTiles.find(key.index);
        return found == layerTiles.end() ? nullptr : found->second.data();
    }

    // Every state, by layer then tile number.
    const std::vector<std::vector<tThumbnailState>>& states() const { return m_states; }
    // The pixels held, by layer then tile number.
    const std::vector<std::unordered_map<std::int32_t, tThumbnail>>& tiles() const { return m_tiles; }

private:
    static std::size_t layer(TileKey key) { return static_cast<std::size_t>(key.layer); }
    static std::size_t index(TileKey key) { return static_cast<std::size_t>(key.index); }

    std::vector<std::vector<tThumbnailState>> m_states;
    // Only a tile in tsLoaded is sure to have pixels here; tiles never loaded have none.
    std::vector<std::unordered_map<std::int32_t, tThumbnail>> m_tiles;
};

} // namespace pano
