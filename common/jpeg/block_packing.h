// The packing of a block's quantised coefficients as the coefficient codec keeps them
// (a 64-bit mask of its non-zero coefficients, bit k for the k-th in natural order,
// then those coefficients as 16-bit values in the machine's order), and their
// unpacking, with plain code, with AVX2 shuffles or with AVX-512 masked compress and
// expand. The bytes and blocks are the same every way.
#pragma once

#include "vector_path.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// The x86 vector paths, unless the build leaves them out (PANO_PORTABLE_ONLY) or the
// processor is another; the plain code stands in for them then.
#if defined(__x86_64__) && !defined(PANO_PORTABLE_ONLY)
#define PANO_BLOCK_VECTORS_X86 1
#include <immintrin.h>
#endif

namespace pano {

// Whether this build and this processor have a way; Portable and Widest always.
bool hasBlockVectors(VectorPath vectors);

// The way Widest stands for: the widest the processor has, no wider than the one the
// environment variable PANO_BLOCK_VECTORS names (portable, avx2 or avx512), so that a
// narrower way can be measured on a processor that has a wider one. A way asked for
// that the processor lacks falls back to the widest below it.
VectorPath availableBlockVectors(VectorPath asked);

// The most bytes one block takes packed (its mask and all 64 coefficients); a way may
// write that many whatever the block.
inline constexpr std::size_t Packed_block_bytes = 8 + 2 * 64;

// The ways themselves, for the codec's calls for each group of blocks, which take them
// as template arguments.

// The blocks kept for a picture and how far a decode has taken them.
struct KeptBlocks {
    std::span<const std::uint8_t> bytes;
    std::size_t next = 0;
    bool fits = true; // the kept blocks match the picture's so far
};

// Packs the count blocks of one group of blocks as the codec hands them (blocks[b]),
// one after another at out, and returns the end of them: one call a group, within
// which each block's packing is compiled in.
using BlockGroup = std::int16_t (*const*)[64];
using PackGroup = std::uint8_t* (*)(BlockGroup blocks, int count, std::uint8_t* out);
// Unpacks the next block into a zeroed block (the vector ways write every coefficient,
// the plain code only those kept); false when the kept bytes end first.
using UnpackBlock = bool (*)(KeptBlocks& kept, std::int16_t* coefficients);

// The plain code is here, where the codec's per-block calls take it in: a call per
// block would cost the plain code more than its own work does.
inline constexpr int Block_coefficients = 64;
static_assert(Packed_block_bytes == sizeof(std::uint64_t) + 2 * Block_coefficients);

// Takes the next block from the kept bytes: its mask, and where its values start;
// null when the kept bytes end first.
[[gnu::always_inline]] inline const std::uint8_t* takeBlock(KeptBlocks& kept, std::uint64_t& mask)
{
    if (kept.bytes.size() - kept.next < sizeof mask)
        return nullptr;
    std::memcpy(&mask, kept.bytes.data() + kept.next, sizeof mask);
    const auto values = static_cast<std::size_t>(__builtin_popcountll(mask));
    if (kept.bytes.size() - kept.next - sizeof mask < 2 * values)
        return nullptr;
    const std::uint8_t* start = kept.bytes.data() + kept.next + sizeof mask;
    kept.next += sizeof mask + 2 * values;
    return start;
}

inline std::uint8_t* packBlockPortable(const std::int16_t* coefficients, std::uint8_t* out)
{
    std::uint64_t mask = 0;
#if defined(PANO_BLOCK_VECTORS_X86)
    // Every x86-64 processor has SSE2, and the compiler does not find this on its own.
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < Block_coefficients; k += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + k));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + k + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
        mask |= std::uint64_t{static_cast<std::uint16_t>(~_mm_movemask_epi8(zeros))} << k;
    }
#else
    for (int k = 0; k < Block_coefficients; ++k)
        mask |= std::uint64_t{coefficients[k] != 0} << k;
#endif
    std::memcpy(out, &mask, sizeof mask);
    out += sizeof mask;
    for (std::uint64_t bits = mask; bits != 0; bits &= bits - 1, out += 2) {
        const std::int16_t value = coefficients[__builtin_ctzll(bits)];
        std::memcpy(out, &value, 2);
    }
    return out;
}

inline std::uint8_t* packGroupPortable(BlockGroup blocks, int count, std::uint8_t* out)
{
    for (int b = 0; b < count; ++b)
        out = packBlockPortable(blocks[b][0], out);
    return out;
}

inline bool unpackBlockPortable(KeptBlocks& kept, std::int16_t* coefficients)
{
    std::uint64_t mask = 0;
    const std::uint8_t* in = takeBlock(kept, mask);
    if (!in)
        return false;
    for (std::uint64_t bits = mask; bits != 0; bits &= bits - 1, in += 2) {
        std::int16_t value;
        std::memcpy(&value, in, 2);
        coefficients[__builtin_ctzll(bits)] = value;
    }
    return true;
}

#if defined(PANO_BLOCK_VECTORS_X86)
std::uint8_t* packGroupAvx2(BlockGroup blocks, int count, std::uint8_t* out);
bool unpackBlockAvx2(KeptBlocks& kept, std::int16_t* coefficients);
std::uint8_t* packGroupAvx512(BlockGroup blocks, int count, std::uint8_t* out);
bool unpackBlockAvx512(KeptBlocks& kept, std::int16_t* coefficients);
#else
// Nothing but the plain code in this build.
constexpr PackGroup packGroupAvx2 = packGroupPortable;
constexpr PackGroup packGroupAvx512 = packGroupPortable;
constexpr UnpackBlock unpackBlockAvx2 = unpackBlockPortable;
constexpr UnpackBlock unpackBlockAvx512 = unpackBlockPortable;
#endif

// The way of an available path (as availableBlockVectors gives it).
UnpackBlock blockUnpacker(VectorPath available);

} // namespace pano
