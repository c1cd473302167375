// The vector ways of packing blocks, AVX2 and AVX-512, and the choice among the ways
// (the plain code is the header's). The vector ways are compiled for their
// instruction sets function by function (their target attributes), and run only where
// hasBlockVectors finds them.
#include "block_packing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace pano {

#if defined(PANO_BLOCK_VECTORS_X86)
namespace {

// For each mask of eight 16-bit lanes, the byte shuffle that moves the lanes it sets
// to the front in their order (compress), and the one that moves them back to their
// places with zeros between (expand).
struct LaneShuffles {
    alignas(16) std::int8_t compress[256][16];
    alignas(16) std::int8_t expand[256][16];
    constexpr LaneShuffles() : compress{}, expand{}
    {
        for (int mask = 0; mask < 256; ++mask) {
            int taken = 0;
            for (int lane = 0; lane < 8; ++lane) {
                compress[mask][2 * lane] = compress[mask][2 * lane + 1] = -128;
                expand[mask][2 * lane] = expand[mask][2 * lane + 1] = -128;
            }
            for (int lane = 0; lane < 8; ++lane)
                if (mask >> lane & 1) {
                    compress[mask][2 * taken] = static_cast<std::int8_t>(2 * lane);
                    compress[mask][2 * taken + 1] = static_cast<std::int8_t>(2 * lane + 1);
                    expand[mask][2 * lane] = static_cast<std::int8_t>(2 * taken);
                    expand[mask][2 * lane + 1] = static_cast<std::int8_t>(2 * taken + 1);
                    ++taken;
                }
        }
    }
};
constexpr LaneShuffles Lane_shuffles;

// Packed with AVX2: the mask from comparisons of sixteen lanes at a time, then each
// eight lanes compressed by a shuffle and written as a whole vector, which never
// reaches past the block's largest packed size.
[[gnu::always_inline]] inline __attribute__((target("avx2,popcnt"))) std::uint8_t* packBlockAvx2(
    const std::int16_t* coefficients, std::uint8_t* out)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i lanes[4];
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; k += 2) {
        lanes[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 16 * k));
        lanes[k + 1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 16 * k + 16));
        // Packing works within each half: lanes 0-7, 16-23, 8-15, 24-31, put back in order.
        const __m256i zeros = _mm256_permute4x64_epi64(
            _mm256_packs_epi16(_mm256_cmpeq_epi16(lanes[k], zero), _mm256_cmpeq_epi16(lanes[k + 1], zero)), 0xD8);
        mask |= std::uint64_t{~static_cast<std::uint32_t>(_mm256_movemask_epi8(zeros))} << 16 * k;
    }
    std::memcpy(out, &mask, sizeof mask);
    out += sizeof mask;
    for (int k = 0; k < 4; ++k)
        for (int half = 0; half < 2; ++half) {
            const auto bits = static_cast<unsigned>(mask >> (16 * k + 8 * half) & 0xFF);
            const __m128i eight = half == 0 ? _mm256_castsi256_si128(lanes[k]) : _mm256_extracti128_si256(lanes[k], 1);
            const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(Lane_shuffles.compress[bits]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(eight, shuffle));
            out += 2 * _mm_popcnt_u32(bits);
        }
    return out;
}

// The same in two masked compressions of 32 coefficients each. Each writes a whole
// vector, which never reaches past the block's largest packed size.
[[gnu::always_inline]] inline __attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) std::uint8_t*
packBlockAvx512(const std::int16_t* coefficients, std::uint8_t* out)
{
    const __m512i low = _mm512_loadu_si512(coefficients);
    const __m512i high = _mm512_loadu_si512(coefficients + 32);
    const __mmask32 lowMask = _mm512_test_epi16_mask(low, low);
    const __mmask32 highMask = _mm512_test_epi16_mask(high, high);
    const std::uint64_t mask = std::uint64_t{lowMask} | std::uint64_t{highMask} << 32;
    std::memcpy(out, &mask, sizeof mask);
    out += sizeof mask;
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(lowMask, low));
    out += 2 * _mm_popcnt_u32(lowMask);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(highMask, high));
    return out + 2 * _mm_popcnt_u32(highMask);
}

} // namespace

// A group of blocks at a time, each block's packing compiled into the loop for the
// way's instruction set.
__attribute__((target("avx2,popcnt"))) std::uint8_t* packGroupAvx2(BlockGroup blocks, int count, std::uint8_t* out)
{
    for (int b = 0; b < count; ++b)
        out = packBlockAvx2(blocks[b][0], out);
    return out;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) std::uint8_t* packGroupAvx512(BlockGroup blocks,
                                                                                             int count,
                                                                                             std::uint8_t* out)
{
    for (int b = 0; b < count; ++b)
        out = packBlockAvx512(blocks[b][0], out);
    return out;
}

// Each eight lanes expanded by a shuffle of the sixteen bytes that start at their
// values; a block near the end of the kept bytes is copied first, so that no read
// passes their end.
__attribute__((target("avx2,popcnt"))) bool unpackBlockAvx2(KeptBlocks& kept, std::int16_t* coefficients)
{
    std::uint64_t mask = 0;
    const std::uint8_t* in = takeBlock(kept, mask);
    if (!in)
        return false;
    alignas(16) std::uint8_t padded[2 * Block_coefficients + 16];
    const std::size_t values = 2 * static_cast<std::size_t>(_mm_popcnt_u64(mask));
    if (static_cast<std::size_t>(kept.bytes.data() + kept.bytes.size() - in) < values + 16) {
        std::memcpy(padded, in, values);
        in = padded;
    }
    for (int group = 0; group < 8; ++group) {
        const auto bits = static_cast<unsigned>(mask >> 8 * group & 0xFF);
        const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(Lane_shuffles.expand[bits]));
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 8 * group), _mm_shuffle_epi8(packed, shuffle));
        in += 2 * _mm_popcnt_u32(bits);
    }
    return true;
}

// Unpacked in two masked expansions, which read no byte past the block.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) bool unpackBlockAvx512(KeptBlocks& kept,
                                                                                      std::int16_t* coefficients)
{
    std::uint64_t mask = 0;
    const std::uint8_t* in = takeBlock(kept, mask);
    if (!in)
        return false;
    const auto lowMask = static_cast<__mmask32>(mask), highMask = static_cast<__mmask32>(mask >> 32);
    _mm512_storeu_si512(coefficients, _mm512_maskz_expandloadu_epi16(lowMask, in));
    _mm512_storeu_si512(coefficients + 32, _mm512_maskz_expandloadu_epi16(highMask, in + 2 * _mm_popcnt_u32(lowMask)));
    return true;
}
#endif

bool hasBlockVectors(VectorPath vectors)
{
    switch (vectors) {
#if defined(PANO_BLOCK_VECTORS_X86)
    case VectorPath::Avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case VectorPath::Avx512:
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
               __builtin_cpu_supports("popcnt");
#else
    case VectorPath::Avx2:
    case VectorPath::Avx512: return false;
#endif
    case VectorPath::Portable:
    case VectorPath::Widest: break;
    }
    return true;
}

VectorPath availableBlockVectors(VectorPath asked)
{
    if (asked == VectorPath::Widest) {
        // Read at every call: codecs are made once per thread, and the engines hold no state of their own.
        const char* cap = std::getenv("PANO_BLOCK_VECTORS");
        const std::string_view named = cap ? cap : "";
        asked = named == "portable" ? VectorPath::Portable
                : named == "avx2"   ? VectorPath::Avx2
                                    : VectorPath::Avx512;
    }
    for (const VectorPath way : {VectorPath::Avx512, VectorPath::Avx2})
        if (asked >= way && hasBlockVectors(way))
            return way;
    return VectorPath::Portable;
}

UnpackBlock blockUnpacker(VectorPath available)
{
    return available == VectorPath::Avx512 ? unpackBlockAvx512
           : available == VectorPath::Avx2 ? unpackBlockAvx2
                                           : unpackBlockPortable;
}

} // namespace pano
