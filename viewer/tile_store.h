// The open pyramid's tiles as the viewer holds them: one state per tile of every
// layer, and pixels only for the tiles that have been loaded, so that memory follows
// what was viewed rather than the size of the pyramid.
//
// The pixels are held to a byte budget. Each frame notes the tiles it looks at; when
// the pixels held grow past the budget, the tiles painted least recently go first and
// become tsNotLoaded again, to be loaded anew when a frame needs them, also while a
// frame paints. Never evicted are the tiles the latest frame painted or the frame
// being painted looks at (the renderer paints a frame from layers whose tiles fit the
// budget; should one need more, it still paints whole, and the excess goes once they
// leave the view) and the coarse layers that each take at most an eighth of the
// budget, so that there is always something to fall back to.
//
// Frames read it from several threads at once, and note the tiles they need as they
// go; everything else changes it only on the owner's thread while no frame is being
// painted in parallel.
#pragma once

#include "pyramid_geometry.h"
#include "tile_key.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pano {

enum tThumbnailState : std::uint8_t { tsNotLoaded = 0, tsLoading = 1, tsLoaded = 2, tsError = 3 };

// One tile's pixels: 3 x bufferWidth x bufferHeight bytes of its geometry (side x side
// for the own layout), rows from the top, blue, green, red.
using tThumbnail = std::vector<std::uint8_t>;

class TileStore {
public:
    static constexpr std::size_t Default_budget = std::size_t{512} << 20;

    // Tables for every tile of the pyramid, all tsNotLoaded but those of absent layers,
    // which stay tsError (and count as no failure); the pixels of the previous pyramid
    // are released.
    void reset(const PyramidGeometry& geometry);

    // Bytes of tile pixels to hold at most, beyond what the latest frame painted.
    void setBudget(std::size_t bytes);
    std::size_t budget() const { return m_budget; }
    // Bytes of tile pixels held now, and the most held at once since the last reset.
    std::size_t bytesHeld() const { return m_bytesHeld; }
    std::size_t mostBytesHeld() const { return m_mostBytesHeld; }
    // Bytes the layers never evicted may hold: every tile of them.
    std::size_t keptLayerBytes() const;
    // The coarsest layers, from this one up, are never evicted.
    std::int32_t firstKeptLayer() const { return m_firstKeptLayer; }

    tThumbnailState state(TileKey key) const { return m_states[layer(key)][index(key)]; }
    // A tile whose request has gone out.
    void markLoading(TileKey key) { m_states[layer(key)][index(key)] = tsLoading; }
    // Keeps the tile's pixels; the tile is loaded from now on.
    void storeTile(TileKey key, tThumbnail pixels);
    // The tile could not be had: it stays so, without pixels, until the next reset or
    // until failed tiles are given another chance.
    void failTile(TileKey key);
    // The tile is not loaded and not asked for: the next frame that needs it asks again.
    void forgetTile(TileKey key);
    // Every failed tile of a layer present becomes tsNotLoaded, to be asked for again.
    void retryFailed();
    // Tiles in tsError now.
    std::int64_t failedTiles() const { return m_failed; }

    // A frame is about to be painted: from now on, noteNeeded counts for it.
    void beginFrame();
    // The frame painted since beginFrame notes the tiles it looked at, including those
    // it could not paint from. Safe from several threads at once.
    void noteNeeded(TileKey key) const
    {
        std::atomic_ref<std::uint8_t> mark(m_marks[layer(key)][index(key)]);
        if (mark.load(std::memory_order_relaxed) != m_frameMark)
            mark.store(m_frameMark, std::memory_order_relaxed);
    }
    // The frame is painted: its tiles count as painted now, and tiles beyond the
    // budget are evicted.
    void endFrame();
    // Whether the latest frame or the one before looked at the tile.
    bool neededLately(TileKey key) const;
    // Whether a tile arriving now can be kept: a recent frame needs it, or there is room
    // for it once tiles the latest frame did not paint are evicted.
    bool makeRoomFor(TileKey key);
    // Evicts what makeRoomFor may until bytes more fit within the budget, or nothing
    // more may go, and returns the bytes that fit now.
    std::size_t makeRoom(std::size_t bytes);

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
    static std::uint64_t packed(TileKey key)
    {
        return (std::uint64_t(std::uint32_t(key.layer)) << 32) | std::uint32_t(key.index);
    }
    static TileKey unpacked(std::uint64_t packed)
    {
        return {static_cast<std::int32_t>(packed >> 32), static_cast<std::int32_t>(packed & 0xffffffffu)};
    }
    // The mark noted for frame number frame: 1 to 255, never 0, which no frame notes.
    static std::uint8_t markOf(std::uint32_t frame) { return static_cast<std::uint8_t>(1 + frame % 255); }
    void setState(TileKey key, tThumbnailState state);
    void releasePixels(TileKey key);
    // Evicts tiles the latest frame did not paint, least recently painted first, until
    // at most `limit` bytes are held or nothing more may go.
    void evictDownTo(std::size_t limit);
    void chooseKeptLayers();

    PyramidGeometry m_geometry;
    std::vector<std::vector<tThumbnailState>> m_states;
    // Only a tile in tsLoaded is sure to have pixels here; tiles never loaded have none.
    std::vector<std::unordered_map<std::int32_t, tThumbnail>> m_tiles;
    // Per tile, the mark of the frame that needed it last, or 0. Marks of loaded tiles
    // move into m_lastPainted at the end of each frame and are cleared, so that a mark
    // repeating after 255 frames never makes an old tile look painted.
    mutable std::vector<std::vector<std::uint8_t>> m_marks;
    // Per loaded tile, the number of the frame that painted it last (0: none yet).
    std::unordered_map<std::uint64_t, std::uint32_t> m_lastPainted;
    std::uint32_t m_frame = 0;
    std::uint8_t m_frameMark = markOf(0);
    std::size_t m_budget = Default_budget;
    std::size_t m_bytesHeld = 0;
    std::size_t m_mostBytesHeld = 0;
    std::int32_t m_firstKeptLayer = 0;
    std::int64_t m_failed = 0;
};

} // namespace pano
