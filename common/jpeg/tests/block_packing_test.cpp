// Every way of packing blocks gives the plain code's bytes, and every way of unpacking
// gives back the block.
#include "jpeg/block_packing.h"
#include "test_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pano {
namespace {

// One block of coefficients in natural order through a way, as the codec packs its
// groups of blocks; the bytes it takes.
std::size_t packBlock(VectorPath vectors, const std::int16_t (&block)[64], std::uint8_t* out)
{
    const VectorPath way = availableBlockVectors(vectors);
    const PackGroup pack = way == VectorPath::Avx512 ? packGroupAvx512
                           : way == VectorPath::Avx2 ? packGroupAvx2
                                                     : packGroupPortable;
    std::int16_t copy[64];
    std::copy(std::begin(block), std::end(block), copy);
    std::int16_t(*const group[1])[64] = {&copy};
    return static_cast<std::size_t>(pack(group, 1, out) - out);
}

// The block packed at the start of bytes, back into block, as the codec hands its
// blocks (zeroed first); the bytes it took, 0 when bytes end before the block does.
std::size_t unpackBlock(VectorPath vectors, std::span<const std::uint8_t> bytes, std::int16_t (&block)[64])
{
    const UnpackBlock unpack = blockUnpacker(availableBlockVectors(vectors));
    std::fill(std::begin(block), std::end(block), std::int16_t{0});
    KeptBlocks kept{bytes};
    return unpack(kept, block) ? kept.next : 0;
}

class BlockPacking : public testing::EveryBlockVectors {};

// Every way packs a block into the plain code's bytes and unpacks them into the same
// block, whatever its coefficients: none or all non-zero, the extremes, one at either
// end, and blocks as sparse as tiles give, at random.
TEST_P(BlockPacking, packsAndUnpacksThePlainCodesBytesAndBlocks)
{
    const VectorPath way = GetParam();
    using Block = std::array<std::int16_t, 64>;
    std::vector<std::pair<std::string, Block>> blocks;
    blocks.emplace_back("all zero", Block{});
    Block all{}, extremes{}, first{}, last{}, halves{};
    for (int k = 0; k < 64; ++k) {
        all[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(k % 2 ? -1 - k : 1 + 7 * k);
        extremes[static_cast<std::size_t>(k)] = k % 3 == 0 ? INT16_MIN : k % 3 == 1 ? INT16_MAX : 0;
        halves[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(k < 32 ? 0 : -3 * k);
    }
    first[0] = -1024;
    last[63] = 1;
    blocks.emplace_back("all non-zero", all);
    blocks.emplace_back("extreme values", extremes);
    blocks.emplace_back("the first coefficient only", first);
    blocks.emplace_back("the last coefficient only", last);
    blocks.emplace_back("the second half only", halves);
    std::mt19937 random(5);
    for (const unsigned percent : {2u, 10u, 30u, 50u, 70u, 90u, 98u})
        for (int n = 0; n < 20; ++n) {
            Block b{};
            for (std::int16_t& value : b)
                if (random() % 100 < percent)
                    value = static_cast<std::int16_t>(static_cast<int>(random() % 65535) - 32767);
            blocks.emplace_back(std::to_string(percent) + " % non-zero, " + std::to_string(n), b);
        }

    for (const auto& [what, block] : blocks) {
        SCOPED_TRACE(what);
        const std::int16_t(&values)[64] = *reinterpret_cast<const std::int16_t(*)[64]>(block.data());
        // Marked bytes around, so that a byte written too far or left out shows.
        std::vector<std::uint8_t> want(Packed_block_bytes, 0xA5), got(Packed_block_bytes, 0xA5);
        const std::size_t wantBytes = packBlock(VectorPath::Portable, values, want.data());
        const std::size_t gotBytes = packBlock(way, values, got.data());
        ASSERT_EQ(gotBytes, wantBytes);
        EXPECT_EQ(wantBytes,
                  8 + 2 * static_cast<std::size_t>(std::ranges::count_if(block, [](auto v) { return v != 0; })));
        ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(wantBytes), got.begin()));

        // Unpacked from bytes that end with the block, and from the middle of longer ones.
        want.resize(wantBytes);
        for (const std::size_t after : {std::size_t{0}, std::size_t{40}}) {
            std::vector<std::uint8_t> bytes = want;
            bytes.insert(bytes.end(), after, 0x5A);
            std::int16_t plain[64], vector[64];
            std::fill(std::begin(vector), std::end(vector), std::int16_t{99});
            EXPECT_EQ(unpackBlock(VectorPath::Portable, bytes, plain), wantBytes);
            EXPECT_EQ(unpackBlock(way, bytes, vector), wantBytes);
            EXPECT_TRUE(std::equal(block.begin(), block.end(), plain)) << "bytes after: " << after;
            EXPECT_TRUE(std::equal(block.begin(), block.end(), vector)) << "bytes after: " << after;
        }
        // Bytes that end before the block does.
        std::int16_t cut[64];
        EXPECT_EQ(unpackBlock(way, std::span(want).first(wantBytes - 1), cut), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(VectorPaths, BlockPacking, testing::Every_block_vectors, testing::wayName);

} // namespace
} // namespace pano
