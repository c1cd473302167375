// Pyramid arithmetic and naming. The checks are assertions: their text reaches the user.
#include "pano_common.h"

#include "errors.h"

#include <algorithm>

namespace pano {

namespace {
// Logical right shift of the 32-bit pattern; counts outside 0..31 give 0 instead of
// undefined behaviour (a description can carry any Size).
// twin: web/src/pano_common.js:shiftRight
std::uint32_t shiftRight(std::uint32_t value, std::int32_t count)
{
    return (count < 0 || count > 31) ? 0u : value >> count;
}
} // namespace

// twin: web/src/pano_common.js:numberOfLayers
std::int32_t Number_of_layer(std::int32_t width, std::int32_t height, std::int32_t size)
{
    // The check comes before the subtraction below: a largest side of 0 would give -1, which the
    // cast turns into 4294967295 and so into a tall stack of layers.
    PANO_ASSERT(width > 0 && height > 0, "Picture size null or negative in Number_of_layer");
    // Taking one off first lets an exact fit stay in one layer. At size 8, 256 gives 255 >> 8 = 0
    // and one layer, while 257 gives 1 and two. A picture of 800 x 600 gives 799 >> 8 = 3, then 1,
    // then 0: three layers.
    std::uint32_t c = shiftRight(static_cast<std::uint32_t>(std::max(width, height) - 1), size);
    std::int32_t n = 1;
    while (c != 0) {
        ++n;
        c /= 2;
    }
    return n;
}

// twin: web/src/pano_common.js:layerDimension
std::int32_t layerDimension(std::int32_t dimension, std::int32_t layer)
{
    return std::max<std::int32_t>(1,
                                  static_cast<std::int32_t>(shiftRight(static_cast<std::uint32_t>(dimension), layer)));
}

// twin: web/src/pano_common.js:numberOfTiles
std::int32_t Number_of_thumbnail(std::int32_t dimension, std::int32_t size, std::int32_t layer)
{
    PANO_ASSERT(dimension > 0, "Picture size null or negative in Number_of_thumbnail");
    // Division rounded up, by shift: 800 pixels at layer 1 are 400, and (399 >> 8) + 1 = 2 tiles
    // of 256. The layer's dimension is at least 1, so the subtraction cannot go below 0.
    return static_cast<std::int32_t>(
               shiftRight(static_cast<std::uint32_t>(layerDimension(dimension, layer) - 1), size)) +
           1;
}

std::int32_t Number_of_thumbnail_in_layer(std::int32_t width, std::int32_t height, std::int32_t size,
                                          std::int32_t layer)
{
    PANO_ASSERT(width >= 1 && height >= 1, "Picture size null or negative in Number_of_thumbnail_in_layer");
    return Number_of_thumbnail(width, size, layer) * Number_of_thumbnail(height, size, layer);
}

std::int32_t lastTileExtent(std::int32_t dimension, std::int32_t size, std::int32_t layer)
{
    // A plain shift, without shiftRight's guard: size has to lie in 0..30 for the side to be a
    // positive 32-bit number.
    const std::int32_t side = std::int32_t{1} << size;
    // Taking one off before the remainder and adding it back makes an exact multiple give a whole
    // side instead of 0: 512 gives 511 % 256 + 1 = 256, and 800 gives 799 % 256 + 1 = 32.
    return (layerDimension(dimension, layer) - 1) % side + 1;
}

std::string layerDirectory(std::string_view root, std::int32_t layer)
{
    std::string number = std::to_string(layer);
    // Layer 3 becomes "03"; 12 and 100 stay as they are.
    if (number.size() < 2)
        number.insert(0, 2 - number.size(), '0');
    std::string path(root);
    path.append("layer").append(number).append("/");
    return path;
}

std::string tileFileName(std::string_view layer_directory, std::int64_t index)
{
    std::string path(layer_directory);
    path.append("square").append(std::to_string(index)).append(".jpg");
    return path;
}

std::string directoryOf(std::string_view path)
{
    // The slash itself is kept, so the result can be put straight before a file name: "a/b.txt"
    // gives "a/" and "/b.txt" gives "/".
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

} // namespace pano
