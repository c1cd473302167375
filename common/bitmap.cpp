// Drawing one bitmap onto another.
#include "bitmap.h"

#include <algorithm>
#include <cstring>

namespace pano {

void drawBitmap(Bitmap& target, const Bitmap& source, int x, int y)
{
    // Only the right and bottom edges are clipped, so x and y must not be negative.
    if (source.format() != target.format() || x >= target.width() || y >= target.height())
        return;
    const int bytes = source.channels();
    // A source 20 wide at x = 90 in a target 100 wide copies 10 columns.
    const int columns = std::min(source.width(), target.width() - x);
    const int rows = std::min(source.height(), target.height() - y);
    for (int row = 0; row < rows; ++row)
        std::memcpy(target.row(y + row) + static_cast<std::size_t>(x) * bytes, source.row(row),
                    static_cast<std::size_t>(columns) * bytes);
}

} // namespace pano
