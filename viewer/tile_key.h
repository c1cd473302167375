// The name of one tile of the open pyramid: its layer and its number in that layer,
// row by row from the top-left tile. The tile source fetches by it, the tile store
// files by it.
#pragma once

#include <cstdint>

namespace pano {

struct TileKey {
    std::int32_t layer = 0;
    std::int32_t index = 0;
    bool operator==(const TileKey&) const = default;
};

} // namespace pano
