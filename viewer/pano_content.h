// The viewer's model of the open panorama and the front of its engine: its
// description, where its tiles come from (a directory or an HTTP base URL, optionally
// through a proxy), the tiles held, and the operations on them: opening, tile
// loading, sampling and rendering a view. It is made of the pyramid's geometry, a
// tile source, a tile store and a renderer, each of which it hands out for reading.
//
// Everything runs on the owner's thread. Remote tiles arrive through the HTTP
// client's completions, which run from the owner's event loop between frames.
#pragma once

#include "bitmap.h"
#include "http_client.h"
#include "pano_common.h"
#include "pyramid_geometry.h"
#include "renderer.h"
#include "tile_decoder.h"
#include "tile_source.h"
#include "tile_store.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace pano {

// Limits on what a description or a server can make the viewer allocate.
inline constexpr std::int64_t Most_tiles_in_pyramid = std::int64_t{1} << 26; // 64 Mi tiles, one state byte each
inline constexpr std::size_t Largest_tile_file = 16 * 1024 * 1024;

inline constexpr std::uint8_t MidGray = 128;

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

    // Paints one frame of the view with the content's renderer (see Renderer::render).
    void Render(Bitmap& bitmap, Sampling Refine, double CentreX, double CentreY, double Scale,
                ViewKind View = ViewKind::Flat);

    // One panorama position (layer-0 pixels) sampled from one layer; false when the
    // layer has no data there yet. Outside the layer: found, mid-gray.
    bool SamplePixel(std::int32_t Layer, float X, float Y, Sampling Refine, std::uint8_t& red, std::uint8_t& green,
                     std::uint8_t& blue);
    // One pixel of one layer, requesting its tile the first time it is met.
    bool TilePixel(std::int32_t X, std::int32_t Y, std::int32_t Layer, std::uint8_t& red, std::uint8_t& green,
                   std::uint8_t& blue);

    // Called after a remote tile has been stored (the window restarts its refine timer).
    void setTileArrived(std::function<void()> tileArrived) { m_tileArrived = std::move(tileArrived); }
    // Remote tiles of the open panorama still downloading.
    std::int64_t tilesLoading() const { return m_source ? m_source->inFlight() : 0; }

    const PyramidGeometry& geometry() const { return m_geometry; }
    const TileStore& store() const { return m_store; }
    Renderer& renderer() { return m_renderer; }

    std::int32_t LayerCount() const { return m_geometry.layerCount(); }
    const std::vector<std::vector<tThumbnailState>>& TileStates() const { return m_store.states(); }
    const std::vector<std::unordered_map<std::int32_t, tThumbnail>>& Tiles() const { return m_store.tiles(); }
    pano::Projection Projection() const { return m_projection; }
    std::int32_t Horizon() const { return m_horizon; }
    std::int32_t Size() const { return m_geometry.size(); }
    std::int32_t Height() const { return m_geometry.height(); }
    std::int32_t Width() const { return m_geometry.width(); }
    const std::string& BasePath() const { return m_basePath; }
    bool IsLocal() const { return m_isLocal; }
    const std::string& ProxyServer() const { return m_proxy.host; }
    const std::string& ProxyServerPort() const { return m_proxy.port; }

private:
    struct Description;
    void adopt(const Description& description);
    void tileDelivered(TileKey key, bool ok, std::span<const std::uint8_t> bytes);

    HttpClient* m_http;
    std::unique_ptr<TileDecoder> m_decoder;
    std::function<void()> m_tileArrived;

    PyramidGeometry m_geometry;
    pano::Projection m_projection = Planar;
    std::int32_t m_horizon = 0;
    std::string m_basePath;
    bool m_isLocal = false;
    ProxySettings m_proxy;

    TileStore m_store;
    // The open panorama's own source: replacing it on the next open drops what the
    // previous one still had under way. Null while no panorama is open.
    std::unique_ptr<TileSource> m_source;
    bool m_requesting = false; // inside m_source->request
    Renderer m_renderer;
};

} // namespace pano
