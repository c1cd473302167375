// Frames of the same picture from pyramids cut by different cutters: they differ by
// their JPEG's losses only, which a share of samples close to each other measures.
#pragma once

#include "bitmap.h"

#include <cstddef>
#include <cstdlib>

namespace pano::testing {

// The share of the samples of a within 8 levels of b's (frames of one size).
inline double closeShare(const Bitmap& a, const Bitmap& b)
{
    std::size_t close = 0, all = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < 3 * a.width(); ++x, ++all)
            close += std::abs(int{a.row(y)[x]} - int{b.row(y)[x]}) <= 8;
    return static_cast<double>(close) / static_cast<double>(all);
}

} // namespace pano::testing
