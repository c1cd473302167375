// Chunks taken within the bound and handed from layer to layer; tiles packed into them.
#include "waiting_tiles.h"

#include <algorithm>

namespace pano {

// Free chunks are all exactly m_chunkBytes long, so any of them serves a request up to that size;
// a larger one gets a chunk of its own.
std::unique_ptr<TileChunks::Chunk> TileChunks::take(std::size_t atLeast)
{
    std::lock_guard lock(m_mutex);
    if (atLeast <= m_chunkBytes && !m_free.empty()) {
        std::unique_ptr<Chunk> chunk = std::move(m_free.back());
        m_free.pop_back();
        return chunk;
    }
    const std::size_t size = std::max(atLeast, m_chunkBytes);
    // Subtracting cannot wrap, since m_mapped never exceeds m_limit: with a limit of 100 and 90
    // mapped, a chunk of 16 is refused because only 10 remain.
    if (size > m_limit - m_mapped)
        return nullptr;
    auto chunk = std::make_unique<Chunk>();
    chunk->memory = PageBuffer(size);
    // Counted only after the allocation, so one that throws leaves the total unchanged.
    m_mapped += size;
    return chunk;
}

void TileChunks::giveBack(std::unique_ptr<Chunk> chunk)
{
    std::lock_guard lock(m_mutex);
    if (chunk->memory.size() == m_chunkBytes) {
        chunk->used = 0;
        chunk->tiles = 0;
        m_free.push_back(std::move(chunk));
    } else
        m_mapped -= chunk->memory.size(); // a tile larger than a chunk had one of its own
}

WaitingTiles::~WaitingTiles()
{
    for (auto& [address, chunk] : m_held)
        m_chunks.giveBack(std::move(chunk));
}

void WaitingTiles::keep(std::int64_t index, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    std::unique_lock lock(m_mutex);
    if (!m_filling || m_filling->memory.size() - m_filling->used < bytes.size()) {
        // release() leaves the filling chunk alone even when its last tile goes, so it must be
        // returned here before m_filling moves on.
        if (m_filling && m_filling->tiles == 0)
            giveBack(m_filling);
        std::unique_ptr<TileChunks::Chunk> chunk = m_chunks.take(bytes.size());
        m_filling = chunk.get();
        // m_filling is now null, so the next tile asks for a chunk again.
        if (!chunk)
            return;
        // std::move is only a cast here: data() is read before emplace takes the chunk over.
        m_held.emplace(chunk->memory.data(), std::move(chunk));
    }
    std::uint8_t* at = m_filling->memory.data() + m_filling->used;
    std::copy(bytes.begin(), bytes.end(), at);
    m_filling->used += bytes.size();
    ++m_filling->tiles;
    m_tiles[index] = Kept{{at, bytes.size()}, m_filling};
}

std::span<const std::uint8_t> WaitingTiles::find(std::int64_t index) const
{
    std::shared_lock lock(m_mutex);
    const auto found = m_tiles.find(index);
    return found == m_tiles.end() ? std::span<const std::uint8_t>() : found->second.bytes;
}

void WaitingTiles::release(std::int64_t index)
{
    std::unique_lock lock(m_mutex);
    const auto found = m_tiles.find(index);
    if (found == m_tiles.end())
        return;
    TileChunks::Chunk* chunk = found->second.chunk;
    m_tiles.erase(found);
    if (--chunk->tiles == 0 && chunk != m_filling)
        giveBack(chunk);
}

// Both callers already hold m_mutex exclusively; locking it again here would deadlock.
void WaitingTiles::giveBack(TileChunks::Chunk* chunk)
{
    const auto held = m_held.find(chunk->memory.data());
    m_chunks.giveBack(std::move(held->second));
    m_held.erase(held);
}

} // namespace pano
