// Which code a loop over many pixels or coefficients runs: plain code that every
// processor runs, or the x86 vectors of AVX2 or AVX-512. Every way gives the same
// bytes. Each unit with vector paths says which ways it has and what it checks for
// them; a way asked for that it lacks, or that this build (PANO_PORTABLE_ONLY, or
// another processor) or this processor lacks, runs the widest below it.
#pragma once

#include <cstdint>

namespace pano {

// In order of width: a way asked for stands for every narrower one.
enum class VectorPath : std::uint8_t { Portable, Avx2, Avx512, Widest };

} // namespace pano
