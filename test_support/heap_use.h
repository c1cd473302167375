// The heap a test sees: the bytes it holds now, and whether this build's allocations
// show in that count at all.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pano::testing {

// Bytes the heap holds now, small blocks and mapped ones.
inline std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Whether malloc's count sees what is allocated (not so under a sanitizer's allocator).
inline bool heapIsCounted()
{
    malloc_trim(0);
    const std::size_t before = heapInUse();
    const auto block = std::make_unique<std::uint8_t[]>(std::size_t{1} << 20);
    asm volatile("" : : "g"(block.get()) : "memory"); // kept: the compiler may leave out an unused allocation
    return heapInUse() >= before + (std::size_t{1} << 20);
}

} // namespace pano::testing
