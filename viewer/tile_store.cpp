// Sizing the tile tables, filing tiles in them, and holding their pixels to the budget.
#include "tile_store.h"

#include <algorithm>
#include <tuple>

namespace pano {

void TileStore::reset(const PyramidGeometry& geometry)
{
    const auto layers = static_cast<std::size_t>(geometry.layerCount());
    m_geometry = geometry;
    m_states.resize(layers);
    m_marks.resize(layers);
    m_tiles.assign(layers, {}); // the previous pyramid's pixels are released
    for (std::int32_t k = 0; k < geometry.layerCount(); ++k) {
        const auto tiles = static_cast<std::size_t>(geometry.tilesInLayer(k));
        // An absent layer's tiles are as failed ones: never requested, its coarser layers stand in.
        m_states[static_cast<std::size_t>(k)].assign(tiles, geometry.layerAbsent(k) ? tsError : tsNotLoaded);
        m_marks[static_cast<std::size_t>(k)].assign(tiles, 0);
    }
    m_lastPainted.clear();
    m_bytesHeld = 0;
    m_mostBytesHeld = 0;
    m_failed = 0;
    chooseKeptLayers();
}

void TileStore::setBudget(std::size_t bytes)
{
    m_budget = bytes;
    chooseKeptLayers();
    evictDownTo(m_budget);
}

// twin: web/src/slot_cache.js:pinnedLayers
void TileStore::chooseKeptLayers()
{
    // Layers shrink upwards, so the ones small enough are the top ones.
    m_firstKeptLayer = m_geometry.layerCount();
    while (m_firstKeptLayer > 0 && m_geometry.layerBytes(m_firstKeptLayer - 1) <= m_budget / 8)
        --m_firstKeptLayer;
}

std::size_t TileStore::keptLayerBytes() const
{
    std::size_t bytes = 0;
    for (std::int32_t k = m_firstKeptLayer; k < m_geometry.layerCount(); ++k)
        bytes += m_geometry.layerBytes(k);
    return bytes;
}

void TileStore::setState(TileKey key, tThumbnailState state)
{
    tThumbnailState& current = m_states[layer(key)][index(key)];
    m_failed += (state == tsError) - (current == tsError);
    current = state;
}

void TileStore::releasePixels(TileKey key)
{
    auto& layerTiles = m_tiles[layer(key)];
    if (const auto found = layerTiles.find(key.index); found != layerTiles.end()) {
        m_bytesHeld -= found->second.size();
        layerTiles.erase(found);
    }
    m_lastPainted.erase(packed(key));
}

void TileStore::storeTile(TileKey key, tThumbnail pixels)
{
    releasePixels(key);
    m_bytesHeld += pixels.size();
    m_mostBytesHeld = std::max(m_mostBytesHeld, m_bytesHeld);
    m_tiles[layer(key)].emplace(key.index, std::move(pixels));
    // A tile counts as painted by the frame that last asked for it.
    std::uint8_t& mark = m_marks[layer(key)][index(key)];
    std::uint32_t painted = 0;
    if (mark == m_frameMark)
        painted = m_frame;
    else if (m_frame > 0 && mark == markOf(m_frame - 1))
        painted = m_frame - 1;
    m_lastPainted[packed(key)] = painted;
    mark = 0;
    setState(key, tsLoaded);
}

void TileStore::failTile(TileKey key)
{
    releasePixels(key);
    setState(key, tsError);
}

void TileStore::forgetTile(TileKey key)
{
    releasePixels(key);
    m_marks[layer(key)][index(key)] = 0;
    setState(key, tsNotLoaded);
}

void TileStore::retryFailed()
{
    for (std::size_t k = 0; k < m_states.size(); ++k)
        if (!m_geometry.layerAbsent(static_cast<std::int32_t>(k)))
            std::replace(m_states[k].begin(), m_states[k].end(), tsError, tsNotLoaded);
    m_failed = 0;
}

void TileStore::beginFrame()
{
    ++m_frame;
    m_frameMark = markOf(m_frame);
}

void TileStore::endFrame()
{
    for (auto& [key, painted] : m_lastPainted) {
        const TileKey tile = unpacked(key);
        std::uint8_t& mark = m_marks[layer(tile)][index(tile)];
        if (mark == m_frameMark)
            painted = m_frame;
        mark = 0;
    }
    evictDownTo(m_budget);
}

bool TileStore::neededLately(TileKey key) const
{
    const std::uint8_t mark = m_marks[layer(key)][index(key)];
    return mark == m_frameMark || (m_frame > 0 && mark == markOf(m_frame - 1));
}

// twin: web/src/slot_cache.js:SlotCache.take
bool TileStore::makeRoomFor(TileKey key)
{
    const std::size_t bytes = m_geometry.layerBufferBytes(key.layer);
    return makeRoom(bytes) >= bytes || neededLately(key);
}

std::size_t TileStore::makeRoom(std::size_t bytes)
{
    evictDownTo(m_budget >= bytes ? m_budget - bytes : 0);
    return m_budget >= m_bytesHeld ? m_budget - m_bytesHeld : 0;
}

void TileStore::evictDownTo(std::size_t limit)
{
    if (m_bytesHeld <= limit)
        return;
    struct Candidate {
        std::uint32_t painted;
        TileKey key;
    };
    std::vector<Candidate> candidates;
    for (const auto& [key, painted] : m_lastPainted) {
        const TileKey tile = unpacked(key);
        // A tile the frame being painted looked at may be read again before it ends.
        if (tile.layer < m_firstKeptLayer && (painted != m_frame || m_frame == 0) &&
            m_marks[layer(tile)][index(tile)] != m_frameMark)
            candidates.push_back({painted, tile});
    }
    // Least recently painted first; among equals, finer layers, then by number, so
    // that the order does not depend on the hash table's.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.painted, a.key.layer, a.key.index) < std::tie(b.painted, b.key.layer, b.key.index);
    });
    for (const Candidate& candidate : candidates) {
        if (m_bytesHeld <= limit)
            break;
        releasePixels(candidate.key);
        setState(candidate.key, tsNotLoaded);
    }
}

} // namespace pano
