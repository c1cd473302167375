// The viewer's model of the open panorama and the front of its engine: its
// description, where its tiles come from (a directory or an HTTP base URL, optionally
// through a proxy), the tiles held, and the operations on them: opening, tile
// loading, sampling and rendering a view. It is made of the pyramid's geometry, a
// tile source, a tile store and a renderer, each of which it hands out for reading.
//
// The parts below it do not know it, so that they are tried without a description or
// a tile source: the sampler and the renderer see the pyramid through a FrameTiles
// that the front owns, whose requests are the front's LoadTile. Render adds only what
// the store and the source must know of a frame; SamplePixel and TilePixel are the
// sampler's answers.
//
// Everything runs on the owner's thread. Remote tiles arrive through the HTTP
// client's completions, which run from the owner's event loop between frames.
//
// Each frame tells the engine what the view needs: the tile store keeps the tiles
// painted lately within its budget, and the requests a frame makes leave after it,
// coarser layers first and the tiles nearest the view's centre next, while requests
// that the last two frames no longer needed are dropped, and their transfers
// cancelled when under way, so that their connections serve the view.
#pragma once

#include "bitmap.h"
#include "clock.h"
#include "frame_tiles.h"
#include "http_client.h"
#include "pano_common.h"
#include "pyramid_geometry.h"
#include "renderer.h"
#include "tile_decoder.h"
#include "tile_source.h"
#include "tile_store.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace pano {

// Limits on what a description or a server can make the viewer allocate, beside
// Most_tiles_in_pyramid (pano_common.h).
// twin: web/src/tile_loader.js:LargestTileFile
inline constexpr std::size_t Largest_tile_file = 16 * 1024 * 1024;

// Where tile (column, row) of a level (0 the finest) of a pyramid of any tile grid
// lies: a path, or an http(s) URL.
using TileAddress = std::function<std::string(std::int32_t level, std::int32_t column, std::int32_t row)>;

// A pyramid of any tile grid, as a reader of its descriptor gives it.
struct GridPyramid {
    PyramidGeometry geometry;
    pano::Projection projection = Planar;
    std::int32_t horizon = 0;
    TileAddress address;
    // Where the descriptor came from (BasePath()): the pyramid is remote when this is
    // an http(s) URL, its tiles then fetched through the HTTP client.
    std::string basePath;
};

class TPanoContent {
public:
    // http may be null for a viewer of local panoramas only; completions that arrive
    // after this content is gone are dropped. decoder defaults to the JPEG decoder.
    // clock times the further tries of remote tiles that failed in a way that may pass;
    // without one such failures are final at once. http and clock must outlive the
    // content.
    explicit TPanoContent(HttpClient* http = nullptr, std::unique_ptr<TileDecoder> decoder = nullptr,
                          Clock* clock = nullptr);
    ~TPanoContent();
    TPanoContent(const TPanoContent&) = delete;
    TPanoContent& operator=(const TPanoContent&) = delete;

    // Opening. On failure an Error is raised and the content keeps the panorama it
    // had (the window then shows none). A new panorama replaces the old one at once
    // and whole, once its description has been read. Before a remote description is
    // asked for, the transfers of the current panorama are cancelled and its tiles
    // still loading become tsNotLoaded.
    void OpenLocal(const std::string& FileName);
    void OpenRemote(const std::string& URL, const std::string& ProxyServer, const std::string& ProxyServerPort);
    // A pyramid of any tile grid whose descriptor has been read, opened as the two
    // above open theirs once the description is read; its tiles are read from the
    // pyramid's addresses, remote ones through the proxy. Each tile file must be
    // exactly the size the grid gives it (overlap included), or the tile fails.
    void OpenGrid(const GridPyramid& pyramid, const std::string& ProxyServer = {},
                  const std::string& ProxyServerPort = {});

    // Sees the open panorama through another projection, a cylinder's horizon on row
    // horizon, for pictures whose description tells none or tells another. Raises an
    // Error, and changes nothing, for a horizon outside the panorama's rows, or for a
    // panorama too large to wrap around exactly seen as one that does. Only between
    // frames; the view shown may then lie beyond the new projection's bounds.
    void setProjection(pano::Projection projection, std::int32_t horizon);

    // Starts loading one tile: a local one is read before this returns (tsLoaded or
    // tsError), a remote one becomes tsLoading until its download completes.
    void LoadTile(std::int32_t TileIndex, std::int32_t Layer);

    // Paints one frame of the view with the content's renderer (see Renderer::render).
    void Render(Bitmap& bitmap, Sampling Refine, double CentreX, double CentreY, double Scale,
                ViewKind View = ViewKind::Flat);
    // Asks for the tiles a frame of Width x Height of the view paints from, without
    // painting it (see Renderer::ask), for a program that paints only once they are
    // all there: a remote panorama's tiles then come while it waits.
    void AskForView(int Width, int Height, Sampling Refine, double CentreX, double CentreY, double Scale,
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
    // Called, outside frames, whenever the counts of tiles loading or failed may have
    // changed (the window shows them).
    void setTilesChanged(std::function<void()> tilesChanged) { m_tilesChanged = std::move(tilesChanged); }
    // Remote tiles of the open panorama requested and not there yet: queued,
    // downloading, or waiting to be tried again.
    std::int64_t tilesLoading() const { return m_source ? m_source->inFlight() : 0; }
    // Tiles of the open panorama that could not be had.
    std::int64_t tilesFailed() const { return m_store.failedTiles(); }
    // Gives every tile that could not be had, or is still loading, another chance:
    // the transfers under way are cancelled, the tries that wait are dropped, and the
    // next frame that needs one of these tiles requests it afresh.
    void Reload();
    // Drops every request of the open panorama, cancelling its transfers: the tiles
    // become tsNotLoaded, and the next frame that needs one requests it afresh. For
    // an open into another content, whose description must not wait behind them.
    void cancelTransfers();

    // Bytes of decoded tiles to keep at most (see TileStore); TileStore::Default_budget
    // until set. Every frame keeps within it, painting from coarser layers where the
    // view's tiles would not fit. The panoramas opened after it are fitted to it: a
    // grid's coarsest level too large for it is also decoded smaller (reduced layers,
    // see PyramidGeometry), and a panorama whose coarsest level does not fit even so
    // is refused.
    void setTileBudget(std::size_t bytes) { m_store.setBudget(bytes); }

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
    // The pyramid as the sampler and the renderer see it; what they request is loaded
    // as any other tile.
    class ContentTiles final : public FrameTiles {
    public:
        explicit ContentTiles(TPanoContent& content)
            : FrameTiles(content.m_geometry, content.m_projection, content.m_horizon, content.m_store),
              m_content(content)
        {
        }
        void request(TileKey key) override { m_content.frameRequest(key); }

    private:
        TPanoContent& m_content;
    };

    struct Description;
    void adopt(const Description& description);
    // A frame's request: loaded at once, or gathered while the tiles a view needs are.
    void frameRequest(TileKey key);
    // Asks for the tiles of a view with the renderer, a local panorama's read together:
    // those the asking meets are gathered first, then read and decoded on every core,
    // and asking again requests, one by one, only those it could not meet before
    // (neighbours of a bilinear sample in a tile beyond the one gathered).
    void askForView(const std::function<void()>& ask);
    void tileDelivered(TileKey key, bool ok, std::span<const std::uint8_t> bytes);
    // Decodes files that came together at once, ahead of their deliveries.
    void decodeAhead(std::span<const TileSource::Arrival> arrivals);
    // A request dropped before its delivery is as if never made.
    void forgetDropped(TileKey key);
    // What decoding the tile's file takes.
    TileFile tileFile(TileKey key, std::span<const std::uint8_t> bytes) const;
    // Distance of a tile's centre from the view's centre, in layer-0 pixels squared.
    double distanceFromView(TileKey key) const;
    // Runs frame, which paints a frame of the view centred on (CentreX, CentreY) or
    // asks for its tiles, with the tile store's bookkeeping around it.
    void inFrame(double CentreX, double CentreY, const std::function<void()>& frame);
    void endFrame();

    HttpClient* m_http;
    Clock* m_clock;
    std::unique_ptr<TileDecoder> m_decoder;
    std::function<void()> m_tileArrived;
    std::function<void()> m_tilesChanged;

    PyramidGeometry m_geometry;
    pano::Projection m_projection = Planar;
    std::int32_t m_horizon = 0;
    std::string m_basePath;
    bool m_isLocal = false;
    ProxySettings m_proxy;
    // Tile files decoded to the grid's size and placed in its buffers, not the own layout's.
    bool m_gridTiles = false;

    TileStore m_store;
    // The open panorama's own source: replacing it on the next open cancels what the
    // previous one still had under way. Null while no panorama is open.
    std::unique_ptr<TileSource> m_source;
    // Tiles decoded ahead of their deliveries, taken by them. At most
    // Most_decoded_ahead, kept until the next files that come together at the latest,
    // outside the tile budget meanwhile.
    struct DecodedAhead {
        TileKey key;
        bool ok;
        tThumbnail pixels;
    };
    static constexpr std::size_t Most_decoded_ahead =
        std::max<std::size_t>(HttpTileSource::Most_requests_under_way_over_http2, LocalTileSource::Most_read_together);
    std::vector<DecodedAhead> m_decodedAhead;
    bool m_requesting = false; // inside m_source->request
    bool m_painting = false;   // inside Render
    double m_viewX = 0;        // the centre of the latest frame, layer-0 pixels
    double m_viewY = 0;
    // While a view's tiles are gathered, the tiles requested, tsLoading.
    std::optional<std::vector<TileKey>> m_gathered;
    ContentTiles m_frameTiles{*this};
    Renderer m_renderer;
};

} // namespace pano
