/*
 * Fills buffers of odd sizes to the last byte, then follows the allocation by address through move
 * construction and swap, and by content through move assignment. A buffer moved from by
 * construction must be empty and null, and size 0 makes an empty buffer.
 */
#include "page_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace pano {
namespace {

TEST(PageBuffer, everyByteOfAnOddSizeIsWritableAndOwnershipMoves)
{
    for (const std::size_t size : {std::size_t{1}, std::size_t{4097}, (std::size_t{2} << 20) + 3}) {
        PageBuffer buffer(size);
        ASSERT_EQ(buffer.size(), size);
        std::memset(buffer.data(), 0xA5, size);
        EXPECT_EQ(buffer.data()[size - 1], 0xA5);

        std::uint8_t* const bytes = buffer.data();
        PageBuffer moved(std::move(buffer));
        EXPECT_EQ(moved.data(), bytes);
        EXPECT_TRUE(buffer.empty());
        EXPECT_EQ(buffer.data(), nullptr);

        PageBuffer other(7);
        other.swap(moved);
        EXPECT_EQ(other.data(), bytes);
        EXPECT_EQ(moved.size(), 7u);
        // The target still owns the 7 bytes from the swap.
        moved = std::move(other);
        EXPECT_EQ(moved.data()[0], 0xA5);
    }
    EXPECT_TRUE(PageBuffer(0).empty());
}

} // namespace
} // namespace pano
