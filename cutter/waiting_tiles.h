// The memory in which tiles wait for their parent, as the coefficients they were
// encoded with: bounded, in chunks of whole pages used again from layer to layer.
#pragma once

#include "page_buffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace pano {

// Memory for kept tiles in chunks of whole pages, apart from the heap: there the
// codecs' own buffers, freed after every tile, would be scattered among tiles kept
// for a while, and the heap would keep growing a page at a time. The chunks, used or
// free, never take more than the limit: a tile that finds no room is not kept. A chunk
// whose tiles are all released is used again, by any layer.
class TileChunks {
public:
    struct Chunk {
        PageBuffer memory;
        std::size_t used = 0;
        std::size_t tiles = 0; // kept and not yet released
    };
    TileChunks(std::size_t chunkBytes, std::size_t limit) : m_chunkBytes(chunkBytes), m_limit(limit) {}

    // A chunk of at least the given size: a free one when it fits, else a new one;
    // none when the limit does not allow a new one.
    std::unique_ptr<Chunk> take(std::size_t atLeast);
    // A chunk of the usual size waits, emptied, for the next take; a larger one, made
    // for a single large tile, is freed.
    void giveBack(std::unique_ptr<Chunk> chunk);

private:
    const std::size_t m_chunkBytes;
    const std::size_t m_limit;
    std::mutex m_mutex;
    std::size_t m_mapped = 0; // chunks used or free
    std::vector<std::unique_ptr<Chunk>> m_free;
};

// The tiles of one layer that wait for their parent, as their packed coefficients,
// as long as there is room for them; a parent reads the others back from their files.
// Only kept tiles take memory, however many tiles the layer has.
//
// Workers keep tiles and look them up while the job's thread releases others; a tile
// is released only once the task that read it has ended, and kept bytes do not move.
class WaitingTiles {
public:
    explicit WaitingTiles(TileChunks& chunks) : m_chunks(chunks) {}
    WaitingTiles(const WaitingTiles&) = delete;
    WaitingTiles& operator=(const WaitingTiles&) = delete;
    ~WaitingTiles(); // gives every chunk back

    // Copies a tile's bytes in, after the last tile kept, or into a new chunk when
    // they do not fit there; nothing is kept when no chunk can be had.
    void keep(std::int64_t index, std::span<const std::uint8_t> bytes);
    // The kept bytes of a tile; empty when it was not kept.
    std::span<const std::uint8_t> find(std::int64_t index) const;
    // Lets a tile go; its chunk goes back once none of its tiles is kept, unless new
    // tiles are still being put in it.
    void release(std::int64_t index);

private:
    void giveBack(TileChunks::Chunk* chunk);

    struct Kept {
        std::span<const std::uint8_t> bytes;
        TileChunks::Chunk* chunk;
    };
    TileChunks& m_chunks;
    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::int64_t, Kept> m_tiles;
    std::unordered_map<const std::uint8_t*, std::unique_ptr<TileChunks::Chunk>> m_held; // by their memory
    TileChunks::Chunk* m_filling = nullptr;                                             // the chunk new tiles go to
};

} // namespace pano
