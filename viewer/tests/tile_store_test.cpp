// The tile store: tables sized by the pyramid, pixels only for loaded tiles, released
// by a failure and by a reset, and pixels that stay where they are while others come.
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

} // namespace
} // namespace pano
