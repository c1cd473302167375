// The tile store: tables sized by the pyramid, pixels only for loaded tiles, released
// by a failure and by a reset, and pixels that stay where they are while others come;
// the budget: what is evicted, in which order, and what never is.
#include "tile_store.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pano {

namespace {

tThumbnail pixelsOf(std::uint8_t value)
{
    return tThumbnail(3 * 4 * 4, value);
}

std::size_t heldTiles(const TileStore& store)
{
    std::size_t held = 0;
    for (const auto& layer : store.tiles())
        held += layer.size();
    return held;
}

TEST(TileStore, tablesFollowThePyramidAndAResetForgetsEverything)
{
    TileStore store;
    store.reset(PyramidGeometry(900, 300, 6)); // 15 x 5, 8 x 3, 4 x 2, 2 x 1, 1 x 1 tiles
    std::vector<std::size_t> sizes;
    for (const auto& layer : store.states()) {
        sizes.push_back(layer.size());
        EXPECT_TRUE(std::all_of(layer.begin(), layer.end(), [](auto s) { return s == tsNotLoaded; }));
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{75, 24, 8, 2, 1}));
    EXPECT_EQ(heldTiles(store), 0u) << "no pixels before a tile is loaded";

    store.storeTile({0, 74}, pixelsOf(1));
    store.markLoading({4, 0});
    store.failTile({1, 23});
    store.reset(PyramidGeometry(100, 50, 6)); // 2 x 1, 1 x 1
    ASSERT_EQ(store.states().size(), 2u);
    EXPECT_EQ(store.states()[0], (std::vector<tThumbnailState>{tsNotLoaded, tsNotLoaded}));
    EXPECT_EQ(store.states()[1], (std::vector<tThumbnailState>{tsNotLoaded}));
    EXPECT_EQ(store.tiles().size(), 2u);
    EXPECT_EQ(heldTiles(store), 0u) << "no pixels of the previous pyramid are kept";
}

TEST(TileStore, onlyLoadedTilesHoldPixels)
{
    TileStore store;
    store.reset(PyramidGeometry(640, 320, 6));
    const TileKey loaded{0, 12}, failed{0, 13}, reloadedBadly{2, 1}, loading{1, 0};
    store.storeTile(loaded, pixelsOf(7));
    store.failTile(failed);
    store.storeTile(reloadedBadly, pixelsOf(9));
    store.failTile(reloadedBadly); // its pixels go with the failure
    store.markLoading(loading);

    EXPECT_EQ(store.state(loaded), tsLoaded);
    EXPECT_EQ(store.state(failed), tsError);
    EXPECT_EQ(store.state(reloadedBadly), tsError);
    EXPECT_EQ(store.state(loading), tsLoading);
    EXPECT_EQ(store.state({0, 14}), tsNotLoaded);
    ASSERT_NE(store.pixels(loaded), nullptr);
    EXPECT_EQ(store.pixels(loaded)[47], 7);
    for (TileKey key : {failed, reloadedBadly, loading, TileKey{0, 14}})
        EXPECT_EQ(store.pixels(key), nullptr) << key.layer << " " << key.index;
    EXPECT_EQ(heldTiles(store), 1u);
}

TEST(TileStore, pixelsStayPutWhileOtherTilesAreStored)
{
    // A frame keeps the pixels of the tile it read last while it loads others.
    TileStore store;
    store.reset(PyramidGeometry(4096, 2048, 4)); // 256 x 128 tiles in layer 0
    store.storeTile({0, 0}, pixelsOf(5));
    const std::uint8_t* first = store.pixels({0, 0});
    for (std::int32_t index = 1; index < 2000; ++index)
        store.storeTile({0, index}, pixelsOf(6));
    EXPECT_EQ(store.pixels({0, 0}), first);
    EXPECT_EQ(first[0], 5);
}

// A store of a 640 x 320 pyramid of 64-pixel tiles (50, 15, 6, 2 and 1 tiles, 12 KiB
// each) held to a budget of a given number of tiles.
class BudgetedStore {
public:
    static constexpr std::size_t Tile_bytes = 3 * 64 * 64;

    explicit BudgetedStore(std::size_t budgetInTiles)
    {
        store.reset(PyramidGeometry(640, 320, 6));
        store.setBudget(budgetInTiles * Tile_bytes);
    }
    // One frame that looks at keys, loading those it finds without pixels, as a frame
    // of a local panorama does.
    void paint(const std::vector<TileKey>& keys)
    {
        store.beginFrame();
        for (const TileKey key : keys) {
            store.noteNeeded(key);
            if (store.state(key) != tsLoaded)
                store.storeTile(key, tThumbnail(Tile_bytes, 1));
        }
        store.endFrame();
    }
    std::vector<TileKey> loaded() const
    {
        std::vector<TileKey> keys;
        for (std::int32_t k = 0; k < static_cast<std::int32_t>(store.states().size()); ++k)
            for (std::int32_t t = 0; t < static_cast<std::int32_t>(store.states()[k].size()); ++t)
                if (store.state({k, t}) == tsLoaded)
                    keys.push_back({k, t});
        return keys;
    }

    TileStore store;
};

TEST(TileBudget, leastRecentlyPaintedTilesGoFirstAndBecomeNotLoaded)
{
    BudgetedStore budgeted(4);
    budgeted.paint({{0, 1}, {0, 2}});
    budgeted.paint({{0, 3}});
    budgeted.paint({{0, 1}, {0, 4}}); // 0 1 painted again: now 0 2 is the oldest
    EXPECT_EQ(budgeted.loaded(), (std::vector<TileKey>{{0, 1}, {0, 2}, {0, 3}, {0, 4}})) << "within the budget";
    budgeted.paint({{0, 5}, {1, 0}});
    EXPECT_EQ(budgeted.loaded(), (std::vector<TileKey>{{0, 1}, {0, 4}, {0, 5}, {1, 0}}));
    EXPECT_EQ(budgeted.store.state({0, 2}), tsNotLoaded);
    EXPECT_EQ(budgeted.store.pixels({0, 2}), nullptr);
    EXPECT_EQ(budgeted.store.bytesHeld(), 4 * BudgetedStore::Tile_bytes);
    EXPECT_EQ(budgeted.store.tiles()[0].size(), 3u) << "evicted pixels are released";
}

TEST(TileBudget, coarseLayersSmallEnoughAreNeverEvicted)
{
    struct Case {
        std::size_t budgetInTiles;
        std::int32_t firstKeptLayer; // layers of 50, 15, 6, 2 and 1 tiles
    };
    // Each layer by itself, not the layers together, against an eighth of the budget:
    // 15 tiles are kept within 120, 15 + 6 + 2 + 1 would not be. The same cases as the
    // page's pinned layers in slots (web/tests/page_logic_test.cjs).
    const Case cases[] = {{4, 5},  {7, 5},   {8, 4},   {15, 4},  {16, 3}, {47, 3},
                          {48, 2}, {119, 2}, {120, 1}, {399, 1}, {400, 0}};
    for (const Case& c : cases) {
        BudgetedStore budgeted(c.budgetInTiles);
        EXPECT_EQ(budgeted.store.firstKeptLayer(), c.firstKeptLayer) << c.budgetInTiles;
    }

    // A budget of 16 tiles keeps layers 3 and 4 whatever the frames look at since.
    BudgetedStore budgeted(16);
    budgeted.paint({{4, 0}, {3, 0}, {3, 1}, {2, 0}});
    const auto layer0 = [](std::int32_t from, std::int32_t to) {
        std::vector<TileKey> keys;
        for (std::int32_t t = from; t < to; ++t)
            keys.push_back({0, t});
        return keys;
    };
    budgeted.paint(layer0(0, 20)); // a frame larger than the budget
    budgeted.paint(layer0(20, 36));
    std::vector<TileKey> expected = layer0(20, 36);
    expected.insert(expected.end(), {{3, 0}, {3, 1}, {4, 0}});
    EXPECT_EQ(budgeted.loaded(), expected);
}

TEST(TileBudget, aFrameLargerThanTheBudgetKeepsEveryTileUntilTheyLeaveTheView)
{
    BudgetedStore budgeted(3);
    const std::vector<TileKey> view = {{0, 10}, {0, 11}, {0, 12}, {0, 13}, {0, 14}, {0, 15}};
    budgeted.paint(view);
    EXPECT_EQ(budgeted.loaded(), view);
    budgeted.paint(view); // the same view again loads nothing and evicts nothing
    EXPECT_EQ(budgeted.loaded(), view);
    budgeted.paint({{0, 12}, {0, 13}});
    EXPECT_EQ(budgeted.loaded(), (std::vector<TileKey>{{0, 12}, {0, 13}, {0, 15}})) << "among equals, by number";
    EXPECT_EQ(budgeted.store.bytesHeld(), 3 * BudgetedStore::Tile_bytes);
}

TEST(TileBudget, aTileArrivingBetweenFramesIsKeptWhenNeededOrWhenThereIsRoom)
{
    BudgetedStore budgeted(2);
    budgeted.paint({{0, 0}, {0, 1}});
    // Asked for by the frame before last or the last one: kept even over the budget,
    // the tiles painted least recently going to make room.
    budgeted.store.beginFrame();
    budgeted.store.noteNeeded({0, 7});
    budgeted.store.noteNeeded({0, 1});
    budgeted.store.endFrame();
    budgeted.store.beginFrame();
    budgeted.store.noteNeeded({0, 8});
    budgeted.store.noteNeeded({0, 1});
    budgeted.store.endFrame();
    struct Case {
        TileKey key;
        bool kept;
    };
    const Case cases[] = {{{0, 7}, true}, {{0, 8}, true}, {{0, 9}, false}};
    for (const Case& c : cases) {
        const bool kept = budgeted.store.makeRoomFor(c.key);
        EXPECT_EQ(kept, c.kept) << c.key.index;
        if (kept)
            budgeted.store.storeTile(c.key, tThumbnail(BudgetedStore::Tile_bytes, 1));
    }
    // 0 0 went for 0 7, and 0 7, needed only by the frame before last, for 0 8; 0 1 was
    // painted by the latest frame and stays.
    EXPECT_EQ(budgeted.loaded(), (std::vector<TileKey>{{0, 1}, {0, 8}}));

    // Once the view has moved on, the one painted longest ago goes first.
    budgeted.paint({{0, 20}});
    EXPECT_EQ(budgeted.loaded(), (std::vector<TileKey>{{0, 8}, {0, 20}}));
}

TEST(TileBudget, failedTilesAreCountedAndGivenAnotherChance)
{
    BudgetedStore budgeted(100);
    budgeted.store.failTile({0, 3});
    budgeted.store.failTile({1, 2});
    budgeted.store.failTile({1, 2}); // once only
    budgeted.store.markLoading({0, 4});
    budgeted.store.storeTile({0, 5}, tThumbnail(BudgetedStore::Tile_bytes, 1));
    EXPECT_EQ(budgeted.store.failedTiles(), 2);
    budgeted.store.retryFailed();
    EXPECT_EQ(budgeted.store.failedTiles(), 0);
    EXPECT_EQ(budgeted.store.state({0, 3}), tsNotLoaded);
    EXPECT_EQ(budgeted.store.state({1, 2}), tsNotLoaded);
    EXPECT_EQ(budgeted.store.state({0, 4}), tsLoading) << "requests under way are left alone";
    EXPECT_EQ(budgeted.store.state({0, 5}), tsLoaded);
    budgeted.store.failTile({0, 5});
    EXPECT_EQ(budgeted.store.failedTiles(), 1);
    EXPECT_EQ(budgeted.store.bytesHeld(), 0u);
}

// A grid's tiles are held in buffers with room for their overlap on every side; an
// absent layer's tiles are as failed ones but count as no failure, and stay so.
TEST(TileStore, gridTilesTakeTheirBuffersAndAbsentLayersStayFailed)
{
    const PyramidGeometry grid(1000, 600, TileGrid{254, 254, 1, LevelRounding::Up, 4, {1}});
    ASSERT_EQ(grid.bufferBytes(), 3u * 256 * 256);
    TileStore store;
    store.setBudget(2 * grid.bufferBytes());
    store.reset(grid);
    EXPECT_TRUE(std::all_of(store.states()[1].begin(), store.states()[1].end(), [](auto s) { return s == tsError; }));
    EXPECT_EQ(store.state({0, 0}), tsNotLoaded);
    EXPECT_EQ(store.failedTiles(), 0);
    store.failTile({2, 0});
    store.retryFailed();
    EXPECT_EQ(store.state({2, 0}), tsNotLoaded);
    EXPECT_EQ(store.state({1, 0}), tsError) << "an absent layer is never asked for";
    EXPECT_EQ(store.failedTiles(), 0);

    for (std::int32_t t = 0; t < 2; ++t) {
        ASSERT_TRUE(store.makeRoomFor({0, t}));
        store.storeTile({0, t}, tThumbnail(grid.bufferBytes(), 1));
    }
    // Two buffers fill the budget: a third makes one go.
    EXPECT_TRUE(store.makeRoomFor({0, 2}));
    EXPECT_EQ(store.bytesHeld(), grid.bufferBytes());
}

} // namespace
} // namespace pano
