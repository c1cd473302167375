// The viewer's model of the open panorama: its description, one table of tile states
// and one of tile buffers per layer, where the tiles come from (a directory or an
// HTTP base URL, optionally through a proxy), and the operations that fill and read
// those tables: opening, tile loading, sampling and rendering a view.
//
// Everything runs on the owner's thread. Remote tiles arrive through the HTTP
// client's completions, which run from the owner's event loop between frames.
#pragma once

#include "bitmap.h"
#include "http_client.h"
#include "tile_decoder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace pano {

enum tThumbnailState : std::uint8_t { tsNotLoaded = 0, tsLoading = 1, tsLoaded = 2, tsError = 3 };

// One tile's pixels: 3 x side x side bytes, rows from the top, blue, green, red.
using tThumbnail = std::vector<std::uint8_t>;

// Limits on what a description or a server can make the viewer allocate.
inline constexpr std::int64_t Most_tiles_in_pyramid = std::int64_t{1} << 26; // 64 Mi tiles, one state byte each
inline constexpr std::size_t Largest_tile_file = 16 * 1024 * 1024;

inline constexpr std::uint8_t MidGray = 128;

// The number a tile download carries to find its table entry again.
inline std::int64_t tileTag(std::int32_t tileIndex, std::int32_t layer)
{
    return std::int64_t{tileIndex} * 100 + layer;
}

class TPanoContent {
public:
    // http may be null for a viewer of local panoramas only; completions that arrive
    // after this content is gone are dropped. decoder defaults to the JPEG decoder.
    explicit TPanoContent(HttpClient* http = nullptr, std::unique_ptr<TileDecoder> decoder = nullptr);
    ~TPanoContent();
    TPanoContent(const TPanoContent&) = delete;
    TPanoContent& operator=(const TPanoContent&) = delete;

    // Opening. On failure an Error is raised and the content keeps the panorama it
    // had (the window then shows none). A new panorama replaces the old one at once
    // and whole, once its description has been read.
    void OpenLocal(const std::string& FileName);
    void OpenRemote(const std::string& URL, const std::string& ProxyServer, const std::string& ProxyServerPort);

    // Starts loading one tile: a local one is read before this returns (tsLoaded or
    // tsError), a remote one becomes tsLoading until its download completes.
    void LoadTile(std::int32_t TileIndex, std::int32_t Layer);

    // Paints one frame of the view into bitmap (24 bits): Refine 0 nearest, 1 bilinear;
    // the panorama position (CentreX, CentreY) at the screen centre, Scale layer-0
    // pixels per screen pixel. Raises an Error for a Scale that is not above 0.
    void Render(Bitmap& bitmap, std::uint8_t Refine, double CentreX, double CentreY, double Scale);

    // One panorama position (layer-0 pixels) sampled from one layer; false when the
    // layer has no data there yet. Outside the layer: found, mid-gray.
    bool SamplePixel(std::int32_t Layer, float X, float Y, std::uint8_t Refine, std::uint8_t& red, std::uint8_t& green,
                     std::uint8_t& blue);
    // One pixel of one layer, requesting its tile the first time it is met.
    bool TilePixel(std::int32_t X, std::int32_t Y, std::int32_t Layer, std::uint8_t& red, std::uint8_t& green,
                   std::uint8_t& blue);

    // Called after a remote tile has been stored (the window restarts its refine timer).
    void setTileArrived(std::function<void()> tileArrived) { m_tileArrived = std::move(tileArrived); }
    // Remote tiles of the open panorama still downloading.
    std::int64_t tilesLoading() const { return m_tilesLoading; }

    std::int32_t LayerCount() const { return m_layerCount; }
    const std::vector<std::vector<tThumbnailState>>& TileStates() const { return m_tileStates; }
    const std::vector<std::unordered_map<std::int32_t, tThumbnail>>& Tiles() const { return m_tiles; }
    const std::vector<std::int32_t>& LayerWidths() const { return m_layerWidths; }
    const std::vector<std::int32_t>& LayerHeights() const { return m_layerHeights; }
    const std::vector<std::int32_t>& TilesPerRow() const { return m_tilesPerRow; }
    std::uint8_t Projection() const { return m_projection; }
    std::int32_t Horizon() const { return m_horizon; }
    std::int32_t Size() const { return m_size; }
    std::int32_t Height() const { return m_height; }
    std::int32_t Width() const { return m_width; }
    const std::string& BasePath() const { return m_basePath; }
    bool IsLocal() const { return m_isLocal; }
    const std::string& ProxyServer() const { return m_proxy.host; }
    const std::string& ProxyServerPort() const { return m_proxy.port; }

private:
    struct Description;
    void adopt(const Description& description);
    void AllocateLayers();
    void TileRequestDone(std::uint64_t generation, std::int64_t tag, HttpResponse response);
    bool decodeInto(std::int32_t tileIndex, std::int32_t layer, std::span<const std::uint8_t> jpeg);

    friend class FrameSampler;

    HttpClient* m_http;
    std::unique_ptr<TileDecoder> m_decoder;
    std::function<void()> m_tileArrived;

    std::int32_t m_layerCount = 0;
    std::vector<std::vector<tThumbnailState>> m_tileStates;
    // Buffers only for tiles whose load has started: memory follows what was viewed.
    std::vector<std::unordered_map<std::int32_t, tThumbnail>> m_tiles;
    std::vector<std::int32_t> m_layerWidths;
    std::vector<std::int32_t> m_layerHeights;
    std::vector<std::int32_t> m_tilesPerRow;
    std::uint8_t m_projection = 0;
    std::int32_t m_horizon = 0;
    std::int32_t m_size = 0;
    std::int32_t m_height = 0;
    std::int32_t m_width = 0;
    std::string m_basePath;
    bool m_isLocal = false;
    ProxySettings m_proxy;

    // Each open starts a new generation; a completion of another generation, or one
    // that arrives once this content is gone, stores nothing.
    std::uint64_t m_generation = 0;
    std::int64_t m_tilesLoading = 0;
    struct Liveness {
        TPanoContent* content;
    };
    std::shared_ptr<Liveness> m_liveness;
};

} // namespace pano
