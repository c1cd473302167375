// The pyramid as a frame sees it: its shape, the projection it is seen through, the
// tiles held, read-only, and one way to change them, asking for a tile never requested.
// The sampler and the renderer take only this, so that they know nothing of where
// tiles come from, of opening panoramas or of the front that does both; and a test can
// paint from tiles it made in memory.
//
// It holds references to what its owner keeps, read when a sampler is made, never per
// pixel; the one virtual call, request, is made at most once per tile and frame.
#pragma once

#include "pano_common.h"
#include "pyramid_geometry.h"
#include "tile_key.h"
#include "tile_store.h"

#include <cstdint>

namespace pano {

// What a frame shows where no layer has the pixel, and beyond the panorama.
inline constexpr std::uint8_t MidGray = 128;

// How a panorama position between pixels is read: from the nearest pixel, or blended
// from its four neighbours.
enum class Sampling : std::uint8_t { Nearest = 0, Bilinear = 1 };

class FrameTiles {
public:
    const PyramidGeometry& geometry() const { return m_geometry; }
    pano::Projection projection() const { return m_projection; }
    std::int32_t horizon() const { return m_horizon; }
    const TileStore& store() const { return m_store; }

    // Asks for a tile in tsNotLoaded; its state in the store tells, on return, how far
    // it has come. Only on the owner's thread, while no other thread samples.
    virtual void request(TileKey key) = 0;

protected:
    // The owner keeps the panorama's shape, projection, horizon and tiles here, and
    // changes them only between frames.
    FrameTiles(const PyramidGeometry& geometry, const pano::Projection& projection, const std::int32_t& horizon,
               const TileStore& store)
        : m_geometry(geometry), m_projection(projection), m_horizon(horizon), m_store(store)
    {
    }
    ~FrameTiles() = default;
    FrameTiles(const FrameTiles&) = delete;
    FrameTiles& operator=(const FrameTiles&) = delete;

private:
    const PyramidGeometry& m_geometry;
    const pano::Projection& m_projection;
    const std::int32_t& m_horizon;
    const TileStore& m_store;
};

} // namespace pano
