// The memory of the tiles that wait for their parent: the bound it never passes, the
// tiles it does not keep at that bound, and the chunks it hands on once they empty.
#include "waiting_tiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pano {
namespace {

constexpr std::size_t Chunk = 4096;

// A tile's bytes, different from those of any other tile of the test.
std::vector<std::uint8_t> tileBytes(std::size_t size, std::uint8_t first)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i * 7);
    return bytes;
}

bool keptAs(const WaitingTiles& tiles, std::int64_t index, const std::vector<std::uint8_t>& bytes)
{
    const std::span<const std::uint8_t> kept = tiles.find(index);
    return std::vector<std::uint8_t>(kept.begin(), kept.end()) == bytes;
}

TEST(TileChunks, everyChunkMadeCountsAgainstTheLimitFreeOrUsedAndAFreeOneIsTakenAgain)
{
    TileChunks chunks(Chunk, 2 * Chunk);
    auto first = chunks.take(100);
    auto second = chunks.take(Chunk);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->memory.size(), Chunk); // a small tile takes a whole chunk
    EXPECT_FALSE(chunks.take(1)) << "a third chunk passes the limit";

    first->used = 100;
    first->tiles = 1;
    const std::uint8_t* memory = first->memory.data();
    chunks.giveBack(std::move(first));
    EXPECT_FALSE(chunks.take(Chunk + 1)) << "the free chunk still counts: a larger one would pass the limit";
    auto again = chunks.take(10);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->memory.data(), memory);
    EXPECT_EQ(again->used, 0u);
    EXPECT_EQ(again->tiles, 0u);
}

TEST(TileChunks, aTileLargerThanAChunkHasOneOfItsOwnFreedWhenGivenBack)
{
    TileChunks chunks(Chunk, 3 * Chunk);
    auto large = chunks.take(2 * Chunk);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->memory.size(), 2 * Chunk);
    chunks.giveBack(std::move(large));

    // Its memory went back to the system, not to the free chunks: a small tile gets a
    // chunk of the usual size, and a large one of its own fits beside it.
    auto usual = chunks.take(1);
    ASSERT_TRUE(usual);
    EXPECT_EQ(usual->memory.size(), Chunk);
    EXPECT_TRUE(chunks.take(2 * Chunk));
    EXPECT_FALSE(chunks.take(1));
}

TEST(WaitingTiles, tilesArePackedOneAfterAnotherAndFoundUntilReleased)
{
    TileChunks chunks(Chunk, Chunk);
    WaitingTiles tiles(chunks);
    const auto a = tileBytes(1000, 1), b = tileBytes(2000, 2);
    tiles.keep(4, a);
    tiles.keep(9, b);
    tiles.keep(11, {}); // nothing to keep
    EXPECT_TRUE(keptAs(tiles, 4, a));
    EXPECT_TRUE(keptAs(tiles, 9, b));
    EXPECT_EQ(tiles.find(9).data(), tiles.find(4).data() + a.size());
    EXPECT_TRUE(tiles.find(11).empty());
    EXPECT_TRUE(tiles.find(5).empty());

    tiles.release(4);
    EXPECT_TRUE(tiles.find(4).empty());
    EXPECT_TRUE(keptAs(tiles, 9, b)) << "a release moves no other tile";
    tiles.release(4); // released twice, or never kept: nothing happens
    tiles.release(5);
    EXPECT_TRUE(keptAs(tiles, 9, b));
}

TEST(WaitingTiles, atTheLimitATileIsNotKeptAndOnceAChunkEmptiesTilesAreKeptInItAgain)
{
    TileChunks chunks(Chunk, Chunk);
    WaitingTiles tiles(chunks);
    const auto a = tileBytes(3000, 1), b = tileBytes(3000, 2), c = tileBytes(3000, 3);
    tiles.keep(0, a);
    tiles.keep(1, b); // does not fit beside a, and no second chunk may be made
    EXPECT_TRUE(keptAs(tiles, 0, a));
    EXPECT_TRUE(tiles.find(1).empty()) << "its parent reads it back from its file";

    const std::uint8_t* memory = tiles.find(0).data();
    tiles.release(0);
    tiles.keep(2, c);
    EXPECT_TRUE(keptAs(tiles, 2, c));
    EXPECT_EQ(tiles.find(2).data(), memory);
}

TEST(WaitingTiles, anEmptiedChunkPassesToAnotherLayerButNotWhileItsLayerStillFillsIt)
{
    TileChunks chunks(Chunk, 2 * Chunk);
    WaitingTiles lower(chunks), upper(chunks);
    const auto a = tileBytes(3000, 1), b = tileBytes(3000, 2), c = tileBytes(3000, 3);
    lower.keep(0, a);
    lower.keep(1, b); // a second chunk: the limit is reached
    const std::uint8_t* first = lower.find(0).data();
    const std::uint8_t* second = lower.find(1).data();

    lower.release(1);
    upper.keep(0, c);
    EXPECT_TRUE(upper.find(0).empty()) << "the chunk new tiles of the lower layer go to stays with it";

    lower.release(0);
    upper.keep(0, c);
    EXPECT_TRUE(keptAs(upper, 0, c));
    EXPECT_EQ(upper.find(0).data(), first);
    EXPECT_NE(upper.find(0).data(), second);
}

TEST(WaitingTiles, theChunkBeingFilledGoesBackEmptyWhenATileNeedsAnother)
{
    // A chunk whose tiles are all released while new tiles still go to it is not
    // handed on at once; it is when the next tile does not fit in what is left of it.
    TileChunks chunks(Chunk, 2 * Chunk);
    WaitingTiles tiles(chunks);
    const auto small = tileBytes(100, 1), large = tileBytes(4000, 2);
    tiles.keep(0, small);
    const std::uint8_t* memory = tiles.find(0).data();
    tiles.release(0);
    tiles.keep(1, large);
    EXPECT_TRUE(keptAs(tiles, 1, large));
    EXPECT_EQ(tiles.find(1).data(), memory) << "the emptied chunk is taken again, from its start";
    // So the second chunk the limit allows is still to be had.
    auto spare = chunks.take(1);
    EXPECT_TRUE(spare);
    chunks.giveBack(std::move(spare));
}

TEST(WaitingTiles, aLayerGivesEveryChunkBackWhenItEnds)
{
    TileChunks chunks(Chunk, 4 * Chunk);
    {
        WaitingTiles tiles(chunks);
        tiles.keep(0, tileBytes(3000, 1));
        tiles.keep(1, tileBytes(3000, 2));
        tiles.keep(2, tileBytes(2 * Chunk - 1000, 3)); // too large to share: the limit is reached
        EXPECT_FALSE(chunks.take(1));
    }
    auto large = chunks.take(2 * Chunk);
    auto usual = chunks.take(1);
    EXPECT_TRUE(large && usual) << "the three chunks' memory is back under the limit";
    chunks.giveBack(std::move(large));
    chunks.giveBack(std::move(usual));
}

} // namespace
} // namespace pano
