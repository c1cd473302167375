// Pattern pyramids for the viewer's tests: every tile file holds its own address, and
// the pattern decoder turns it into pixels that say which tile and pixel they are, so
// a sampled colour tells where it came from. On disk, or served by the fake HTTP client.
#pragma once

#include "description.h"
#include "fake_http_client.h"
#include "pano_common.h"
#include "pano_content.h"
#include "pattern_tiles.h"
#include "pyramid_geometry.h"
#include "temp_dir.h"
#include "tile_decoder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace pano::testing {

// The body of a tile is its own address "layer index", decoded into the tile's
// pattern (see patternTile). A body that is not such an address fails the decode.
class PatternDecoder : public TileDecoder {
public:
    bool decode(std::span<const std::uint8_t> bytes, int side, std::vector<std::uint8_t>& tile) override
    {
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        int layer = -1, index = -1;
        if (!(in >> layer >> index) || layer < 0 || index < 0)
            return false;
        patternTile(layer, index, side, tile);
        return true;
    }

    // A grid's tile file is "layer x y width height", its rectangle in its layer,
    // decoded into the picture's pixels there (see pictureFile), or, reduced, into
    // those of the layer as many times coarser; refused when it is not the
    // placement's size.
    bool decodePlaced(std::span<const std::uint8_t> bytes, const TilePlacement& placement,
                      std::vector<std::uint8_t>& tile) override
    {
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        int layer = -1;
        TileRect rect;
        if (!(in >> layer >> rect.x >> rect.y >> rect.width >> rect.height) || layer < 0 ||
            rect.width != placement.width || rect.height != placement.height)
            return false;
        const int d = placement.reduction;
        const TileRect reduced{rect.x >> d, rect.y >> d, scaledDimension(rect.width, d),
                               scaledDimension(rect.height, d)};
        pictureFile(layer + d, reduced, placement.x, placement.y, placement.bufferWidth, placement.bufferHeight, tile);
        return true;
    }
};

// Every tile file holds its own address, for the pattern decoder.
inline void writePatternPyramid(const std::string& root, std::int32_t width, std::int32_t height, std::int32_t size,
                                std::uint8_t projection = 0, std::int32_t horizon = 0)
{
    writeFile(root + "pano.txt", descriptionText(width, height, size, projection, horizon));
    const PyramidGeometry geometry(width, height, size);
    for (std::int32_t k = 0; k < geometry.layerCount(); ++k)
        for (std::int64_t t = 0; t < geometry.tilesInLayer(k); ++t)
            writeFile(tileFileName(layerDirectory(root, k), t), std::to_string(k) + " " + std::to_string(t));
}

// A local pattern panorama, opened.
struct LocalPanorama {
    LocalPanorama(std::int32_t width, std::int32_t height, std::uint8_t projection = 0, std::int32_t horizon = 0)
    {
        writePatternPyramid(dir.root(), width, height, 6, projection, horizon);
        content.OpenLocal(dir.root() + "pano.txt");
    }
    TempDir dir;
    TPanoContent content{nullptr, std::make_unique<PatternDecoder>()};
};

inline std::optional<Origin> originOf(const TPanoContent& content, std::uint8_t red, std::uint8_t green,
                                      std::uint8_t blue)
{
    return originOf(content.geometry(), red, green, blue);
}

} // namespace pano::testing
