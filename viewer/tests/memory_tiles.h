// A pyramid held in memory, for the tests of the sampler and the renderer: no
// description and no tile files, only a geometry, a tile store and the pattern tiles
// (see pattern_tiles.h), filed as a frame requests them; or, for a pyramid of any
// grid, the tiles of the one picture (pictureTile), overlap included. Every request is recorded;
// a tile may be made to fail, and tiles may be held back, as a remote panorama's are,
// until the test lets them arrive.
#pragma once

#include "frame_tiles.h"
#include "pattern_tiles.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pano::testing {

// What the tiles are made of: a base of its own, so that it exists before the
// FrameTiles that refers to it.
// Its names are not FrameTiles', whose accessors would otherwise be ambiguous.
struct MemoryPyramid {
    PyramidGeometry m_shape;
    pano::Projection m_seenAs;
    std::int32_t m_horizonRow;
    TileStore m_held;
};

class MemoryTiles final : private MemoryPyramid, public FrameTiles {
public:
    // Tiles 64 pixels wide, none loaded.
    MemoryTiles(std::int32_t width, std::int32_t height, pano::Projection projection = Planar, std::int32_t horizon = 0)
        : MemoryPyramid{PyramidGeometry(width, height, 6), projection, horizon, {}},
          FrameTiles(m_shape, m_seenAs, m_horizonRow, m_held)
    {
        m_held.reset(m_shape);
    }

    // The picture of picturePixel cut into the geometry's grid, none loaded.
    explicit MemoryTiles(const PyramidGeometry& geometry, pano::Projection projection = Planar,
                         std::int32_t horizon = 0)
        : MemoryPyramid{geometry, projection, horizon, {}}, FrameTiles(m_shape, m_seenAs, m_horizonRow, m_held),
          m_picture(true)
    {
        m_held.reset(m_shape);
    }

    // Requested tiles wait in tsLoading for arrive() rather than load at once.
    bool holdBack = false;
    // Tiles that fail when they would load: tsError.
    std::vector<TileKey> failing;
    // Every request, in order.
    std::vector<TileKey> requests;

    void request(TileKey key) override
    {
        requests.push_back(key);
        m_held.markLoading(key);
        if (!holdBack)
            load(key);
    }

    // Every tile still loading arrives.
    void arrive()
    {
        for (std::int32_t k = 0; k < m_shape.layerCount(); ++k)
            for (std::int32_t t = 0; t < m_shape.tilesInLayer(k); ++t)
                if (m_held.state({k, t}) == tsLoading)
                    load({k, t});
    }

private:
    bool m_picture = false;

    void load(TileKey key)
    {
        if (std::find(failing.begin(), failing.end(), key) != failing.end()) {
            m_held.failTile(key);
            return;
        }
        tThumbnail pixels;
        if (m_picture)
            pictureTile(m_shape, key, pixels);
        else
            patternTile(key.layer, key.index, m_shape.side(), pixels);
        m_held.storeTile(key, std::move(pixels));
    }
};

} // namespace pano::testing
