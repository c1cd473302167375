// The packing of a block's quantised coefficients as the coefficient codec keeps them
// (a 64-bit mask of its non-zero coefficients, bit k for the k-th in natural order,
// then those coefficients as 16-bit values in the machine's order), and their
// unpacking, with plain code, with AVX2 shuffles or with AVX-512 masked compress and
// expand. The bytes and blocks are the same every way.
#pragma once

#include "vector_path.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The x86 vector paths, unless the build leaves them out (PANO_PORTABLE_ONLY) or the
// processor is another; the plain code stands in for them then.
#if defined(__x86_64__) && !defined(PANO_PORTABLE_ONLY)
#define PANO_BLOCK_VECTORS_X86 1
#endif

namespace pano {

// Whether this build and this processor have a way; Portable and Widest always.
bool hasBlockVectors(VectorPath vectors);

// The way Widest stands for: the widest the processor has, no wider than the one the
// environment variable PANO_BLOCK_VECTORS names (portable, avx2 or avx512), so that a
// narrower way can be measured on a processor that has a wider one. A way asked for
// that the processor lacks falls back to the widest below it.
VectorPath widestBlockVectors();
VectorPath availableBlockVectors(VectorPath asked);

// The most bytes one block takes packed (its mask and all 64 coefficients); packBlock
// may write that many whatever the block.
inline constexpr std::size_t Packed_block_bytes = 8 + 2 * 64;

// One block of coefficients in natural order, packed as the kept coefficients hold it;
// returns the bytes it takes. For the tests, which compare the ways.
std::size_t packBlock(VectorPath vectors, const std::int16_t (&block)[64], std::uint8_t* out);
// The block packed at the start of bytes, back into block; the bytes it took, 0 when
// bytes end before the block does. Reads no byte past bytes.
std::size_t unpackBlock(VectorPath vectors, std::span<const std::uint8_t> bytes, std::int16_t (&block)[64]);

// The ways themselves, for the codec's per-block calls, which take them as template
// arguments.

// The blocks kept for a picture and how far a decode has taken them.
struct KeptBlocks {
    std::span<const std::uint8_t> bytes;
    std::size_t next = 0;
    bool fits = true; // the kept blocks match the picture's so far
};

// Packs one block at out and returns the end of it.
using PackBlock = std::uint8_t* (*)(const std::int16_t* coefficients, std::uint8_t* out);
// Unpacks the next block into a zeroed block (the vector ways write every coefficient,
// the plain code only those kept); false when the kept bytes end first.
using UnpackBlock = bool (*)(KeptBlocks& kept, std::int16_t* coefficients);

std::uint8_t* packBlockPortable(const std::int16_t* coefficients, std::uint8_t* out);
bool unpackBlockPortable(KeptBlocks& kept, std::int16_t* coefficients);
#if defined(PANO_BLOCK_VECTORS_X86)
std::uint8_t* packBlockAvx2(const std::int16_t* coefficients, std::uint8_t* out);
bool unpackBlockAvx2(KeptBlocks& kept, std::int16_t* coefficients);
std::uint8_t* packBlockAvx512(const std::int16_t* coefficients, std::uint8_t* out);
bool unpackBlockAvx512(KeptBlocks& kept, std::int16_t* coefficients);
#else
// Nothing but the plain code in this build.
constexpr PackBlock packBlockAvx2 = packBlockPortable;
constexpr PackBlock packBlockAvx512 = packBlockPortable;
constexpr UnpackBlock unpackBlockAvx2 = unpackBlockPortable;
constexpr UnpackBlock unpackBlockAvx512 = unpackBlockPortable;
#endif

// The way of an available path (as availableBlockVectors gives it).
PackBlock blockPacker(VectorPath available);
UnpackBlock blockUnpacker(VectorPath available);

} // namespace pano
