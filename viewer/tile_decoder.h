// Decoding of one downloaded or read tile into its buffer: side x side pixels of
// blue, green, red, rows from the top, for the own layout; for any other tile grid,
// the buffer of PyramidGeometry::bufferWidth x bufferHeight pixels with the file
// placed so that the tile's own rectangle lies at (overlap, overlap). The engine
// decodes through this interface so that its tests can give tiles whose pixels say
// where they came from.
#pragma once

#include "jpeg/tile_codec.h"
#include "pyramid_geometry.h"
#include "thread_pool.h"
#include "tile_key.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace pano {

// Where one tile file of a grid goes in its buffer: the file is exactly width x height
// pixels, decoded reduction times halved (scaledDimension), its top-left pixel at
// (x, y) of a buffer of bufferWidth x bufferHeight.
struct TilePlacement {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    int bufferWidth = 0;
    int bufferHeight = 0;
    int reduction = 0;
    bool operator==(const TilePlacement&) const = default;
};

// A reduced layer's tile is the file of the layer it is reduced from.
inline TilePlacement tilePlacement(const PyramidGeometry& geometry, TileKey key)
{
    const std::int32_t fileLayer = geometry.fileLayer(key.layer);
    const TileRect owned = geometry.tileRect(fileLayer, key.index);
    const TileRect file = geometry.fileRect(fileLayer, key.index);
    return {file.width,
            file.height,
            geometry.overlap() - (owned.x - file.x),
            geometry.overlap() - (owned.y - file.y),
            geometry.layerBufferWidth(key.layer),
            geometry.layerBufferHeight(key.layer),
            geometry.layerReduction(key.layer)};
}

// One tile file of several decoded together: decoded as decodePlaced does when it has a
// placement, else as decode does into side x side pixels.
struct TileFile {
    std::span<const std::uint8_t> bytes;
    std::optional<TilePlacement> placement;
    int side = 0;
    // What decoding gives.
    bool ok = false;
    std::vector<std::uint8_t> tile;
};

class TileDecoder {
public:
    virtual ~TileDecoder() = default;
    // Decodes the bytes of a tile file into tile (resized to 3 x side x side bytes).
    // False when the bytes are not a tile picture; tile is then unspecified.
    virtual bool decode(std::span<const std::uint8_t> bytes, int side, std::vector<std::uint8_t>& tile) = 0;
    // Decodes the bytes of a grid's tile file into tile (resized to 3 x bufferWidth x
    // bufferHeight bytes, black beyond the file) at its placement, reduced as it says.
    // False when the bytes are not a picture of exactly the placement's size; tile is
    // then unspecified.
    virtual bool decodePlaced(std::span<const std::uint8_t> bytes, const TilePlacement& placement,
                              std::vector<std::uint8_t>& tile) = 0;
    // Decodes every file, each as decode or decodePlaced would; a decoder may decode
    // them at the same time.
    virtual void decodeAll(std::span<TileFile> files)
    {
        for (TileFile& file : files)
            decodeOne(*this, file);
    }

protected:
    static void decodeOne(TileDecoder& decoder, TileFile& file)
    {
        file.ok = file.placement ? decoder.decodePlaced(file.bytes, *file.placement, file.tile)
                                 : decoder.decode(file.bytes, file.side, file.tile);
    }
};

// Tile files as the cutter writes them: JPEG pictures. A smaller picture fills the
// top-left corner, a larger one is cropped to its top-left tile, a grey one becomes
// colour; anything else (not a JPEG, truncated, CMYK, or far larger than a tile) is
// refused without decoding more than its header. A grid's tile file must be exactly
// the size its place in the grid gives it.
class JpegTileDecoder : public TileDecoder {
public:
    // A picture wider or higher than this many tile sides is not a tile.
    static constexpr int Largest_picture_in_sides = 2;

    bool decode(std::span<const std::uint8_t> jpeg, int side, std::vector<std::uint8_t>& tile) override
    {
        return m_decoder.decodeTile(jpeg, side, Largest_picture_in_sides, tile);
    }

    bool decodePlaced(std::span<const std::uint8_t> jpeg, const TilePlacement& placement,
                      std::vector<std::uint8_t>& tile) override
    {
        const std::size_t pitch = 3 * static_cast<std::size_t>(placement.bufferWidth);
        tile.assign(pitch * static_cast<std::size_t>(placement.bufferHeight), 0);
        return m_decoder.decodeExact(jpeg, placement.width, placement.height, placement.reduction,
                                     tile.data() + pitch * static_cast<std::size_t>(placement.y) +
                                         3 * static_cast<std::size_t>(placement.x),
                                     pitch);
    }

    // Decodes the files on the cores the process may run on, this thread's included.
    void decodeAll(std::span<TileFile> files) override
    {
        if (files.size() > 1 && !m_pool) {
            const unsigned helpers = std::min(usableProcessors(), 8u) - 1;
            if (helpers > 0)
                m_pool = std::make_unique<ThreadPool>(helpers);
            for (unsigned i = 0; i < helpers; ++i)
                m_helperDecoders.push_back(std::make_unique<JpegTileDecoder>());
        }
        const std::size_t helpers =
            std::min(m_helperDecoders.size(), files.size() - std::min<std::size_t>(files.size(), 1));
        if (helpers == 0) {
            TileDecoder::decodeAll(files);
            return;
        }
        std::atomic<std::size_t> next{0};
        const auto work = [&](JpegTileDecoder& decoder) {
            for (std::size_t k; (k = next.fetch_add(1)) < files.size();)
                decodeOne(decoder, files[k]);
        };
        runTogether(
            m_pool.get(), static_cast<unsigned>(helpers),
            [&](unsigned i) { work(i == 0 ? *this : *m_helperDecoders[i - 1]); }, [&] { next = files.size(); });
    }

private:
    JpegDecoder m_decoder;
    // Started by the first files decoded together, one helper fewer than the machine
    // has cores, each with a decoder of its own.
    std::unique_ptr<ThreadPool> m_pool;
    std::vector<std::unique_ptr<JpegTileDecoder>> m_helperDecoders;
};

} // namespace pano
