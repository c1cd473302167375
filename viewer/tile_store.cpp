// Sizing the tile tables and filing tiles in them.
#include "tile_store.h"

namespace pano {

void TileStore::reset(const PyramidGeometry& geometry)
{
    const auto layers = static_cast<std::size_t>(geometry.layerCount());
    m_states.resize(layers);
    m_tiles.assign(layers, {}); // the previous pyramid's pixels are released
    for (std::int32_t k = 0; k < geometry.layerCount(); ++k)
        m_states[static_cast<std::size_t>(k)].assign(static_cast<std::size_t>(geometry.tilesInLayer(k)), tsNotLoaded);
}

void TileStore::storeTile(TileKey key, tThumbnail pixels)
{
    m_tiles[layer(key)].insert_or_assign(key.index, std::move(pixels));
    m_states[layer(key)][index(key)] = tsLoaded;
}

void TileStore::failTile(TileKey key)
{
    m_tiles[layer(key)].erase(key.index);
    m_states[layer(key)][index(key)] = tsError;
}

} // namespace pano
