// Opening a panorama from disk or HTTP, filing its tiles as they come, and the
// engine's entry points for sampling and painting.
#include "pano_content.h"

#include "description.h"
#include "descriptors/pyramid_descriptor.h"
#include "errors.h"
#include "file_io.h"
#include "frame_sampler.h"
#include "outside_text.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace pano {

struct TPanoContent::Description {
    PanoDescription values;
    bool isLocal = false;
    std::string basePath;
    ProxySettings proxy;
    // A pyramid of another layout than the own: its shape and its tiles' addresses.
    std::optional<PyramidGeometry> grid;
    TileAddress address;
};

namespace {

void checkSize(const PanoDescription& d)
{
    if (d.Size < 1 || d.Size > Largest_size_exponent)
        throw Error("Size = " + std::to_string(d.Size) + " is not a tile size exponent from 1 to " +
                    std::to_string(Largest_size_exponent));
}

void checkTileCount(const PyramidGeometry& geometry)
{
    if (geometry.tileCount() > Most_tiles_in_pyramid)
        throw Error("The panorama has " + std::to_string(geometry.tileCount()) + " tiles, more than the " +
                    std::to_string(Most_tiles_in_pyramid) + " a viewer can hold");
}

// A view of the whole panorama paints from its coarsest layer, and every other view
// falls back on it, so all of that layer's tiles must fit the budget at once. Where it
// does not, a grid's coarsest level is decoded smaller, down to an eighth, as reduced
// layers; a panorama whose coarsest layer does not fit even so is refused, since no
// frame of the whole could keep within the budget.
void fitCoarsestLayer(PyramidGeometry& geometry, bool mayReduce, std::size_t budget)
{
    while (mayReduce && geometry.layerBytes(geometry.layerCount() - 1) > budget && geometry.canAddReducedLayer())
        geometry.addReducedLayer();
    const std::int32_t coarsest = geometry.layerCount() - 1;
    if (geometry.layerBytes(coarsest) > budget)
        throw Error("The panorama's coarsest level takes " + std::to_string(geometry.layerBytes(coarsest)) +
                    " bytes decoded, " + std::to_string(geometry.tilesInLayer(coarsest)) +
                    (geometry.tilesInLayer(coarsest) == 1 ? " tile of " : " tiles of ") +
                    std::to_string(geometry.layerTileWidth(coarsest)) + " x " +
                    std::to_string(geometry.layerTileHeight(coarsest)) + " pixels" +
                    (geometry.layerReduction(coarsest) > 0 ? " at the smallest size they decode to" : "") +
                    ", more than the " + std::to_string(budget) + " bytes of decoded tiles the viewer may keep");
}

// The engine's pyramid for a descriptor's: its shape but for the levels coarser than
// the coarsest served, and each tile's address (below the descriptor's folder when
// read from disk). Planar: these carry no projection.
GridPyramid gridPyramidOf(const PyramidDescriptor& d, const std::string& location, bool local)
{
    // Coarser levels than the coarsest served are left out: a level absent stands in
    // for nothing, while the coarsest there is stands in for every view further out
    // (vips writes the one-tile level of IIIF but leaves it out of the scale factors).
    TileGrid grid = d.geometry.grid();
    while (grid.levelCount > 1 && d.geometry.layerAbsent(grid.levelCount - 1))
        --grid.levelCount;
    std::erase_if(grid.absentLevels, [&](std::int32_t k) { return k >= grid.levelCount; });
    GridPyramid pyramid{
        PyramidGeometry(d.geometry.width(), d.geometry.height(), grid), Planar, 0, {}, directoryOf(location)};
    // A descriptor on disk names its tiles from its own folder, whatever address it
    // holds: opening a file never asks the network.
    const std::string prefix = local ? directoryOf(location) : std::string();
    PANO_ASSERT(!local || !isHttpUrl(d.tileAddress(grid.levelCount - 1, 0, 0)),
                "A descriptor on disk names its tiles by URL");
    pyramid.address = [d, prefix](std::int32_t level, std::int32_t column, std::int32_t row) {
        return prefix + d.tileAddress(level, column, row);
    };
    return pyramid;
}

std::span<const std::uint8_t> asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

TPanoContent::TPanoContent(HttpClient* http, std::unique_ptr<TileDecoder> decoder, Clock* clock)
    : m_http(http), m_clock(clock), m_decoder(decoder ? std::move(decoder) : std::make_unique<JpegTileDecoder>())
{
}

TPanoContent::~TPanoContent() = default;

void TPanoContent::OpenLocal(const std::string& FileName)
{
    // The web's pyramids are told from a pano.txt by their content, whatever their name.
    std::vector<std::uint8_t> bytes;
    const FileRead read = readRegularFile(FileName, Largest_pyramid_descriptor + 1, bytes, BeyondLimit::Cut);
    // A pipe or a device is never read: it could hold the open for ever.
    if (read.irregular)
        throw Error("Cannot read " + escapeOutsideText(FileName) + ": " + read.why);
    if (read.ok && looksLikePyramidDescriptor(bytes)) {
        if (read.size > Largest_pyramid_descriptor)
            throw Error("The pyramid descriptor has " + beyondLimitText(read.size, Largest_pyramid_descriptor));
        OpenGrid(gridPyramidOf(parsePyramidDescriptor(bytes, FileName, true), FileName, true));
        return;
    }
    Description description;
    description.values = {Width(), Height(), Size(), m_projection, m_horizon};
    description.isLocal = true;
    description.basePath = directoryOf(FileName);
    readDescriptionFile(FileName, description.values);
    adopt(description);
}

void TPanoContent::OpenRemote(const std::string& URL, const std::string& ProxyServer,
                              const std::string& ProxyServerPort)
{
    if (!isHttpUrl(URL))
        throw Error("Only http:// and https:// addresses can be opened: " + escapeOutsideText(URL));
    if (!m_http)
        throw Error("This viewer cannot open remote panoramas");
    Description description;
    description.values = {Width(), Height(), Size(), m_projection, m_horizon};
    description.basePath = directoryOf(URL);
    description.proxy = {ProxyServer, ProxyServerPort};
    // The current panorama's transfers would hold the connections to their server,
    // maybe this one, for as long as they last: the description would wait behind
    // them. The panorama stays whole while the description is awaited: frames painted
    // meanwhile still show it, and ask again for the tiles they need; should the open
    // fail, it goes on as before.
    cancelTransfers();
    // As large as the web's descriptors may be; a pano.txt keeps its own bound.
    const HttpResponse response = m_http->get(URL, description.proxy, Largest_pyramid_descriptor);
    if (!response.ok)
        throw Error("Cannot read " + escapeOutsideText(URL) + ": " + escapeOutsideText(response.error));
    if (looksLikePyramidDescriptor(asBytes(response.body))) {
        const PyramidDescriptor descriptor = parsePyramidDescriptor(asBytes(response.body), URL, false);
        OpenGrid(gridPyramidOf(descriptor, URL, false), ProxyServer, ProxyServerPort);
        return;
    }
    if (response.body.size() > Largest_description)
        throw Error("Cannot read " + escapeOutsideText(URL) + ": response larger than " +
                    std::to_string(Largest_description) + " bytes");
    parseDescriptionStream(response.body, description.values);
    adopt(description);
}

void TPanoContent::OpenGrid(const GridPyramid& pyramid, const std::string& ProxyServer,
                            const std::string& ProxyServerPort)
{
    if (!pyramid.address)
        throw Error("A pyramid of another layout needs the addresses of its tiles");
    Description description;
    description.values = {pyramid.geometry.width(), pyramid.geometry.height(), pyramid.geometry.size(),
                          static_cast<std::uint8_t>(pyramid.projection), pyramid.horizon};
    description.isLocal = !isHttpUrl(pyramid.basePath);
    description.basePath = pyramid.basePath;
    description.grid = pyramid.geometry;
    description.address = pyramid.address;
    if (!description.isLocal) {
        if (!m_http)
            throw Error("This viewer cannot open remote panoramas");
        description.proxy = {ProxyServer, ProxyServerPort};
        cancelTransfers(); // as OpenRemote, though nothing waits here
    }
    adopt(description);
}

// twin: web/src/pyramid_geometry.js:pyramidGeometry (its refusals)
void TPanoContent::adopt(const Description& description)
{
    // Refuses what the tables could not be made for, before anything is allocated.
    if (!description.grid)
        checkSize(description.values);
    PyramidGeometry geometry = description.grid ? *description.grid
                                                : PyramidGeometry(description.values.Width, description.values.Height,
                                                                  description.values.Size);
    checkTileCount(geometry);
    checkViewedDimensions(description.values);
    // The own layout's coarsest layer is one tile: a budget too small for that is too
    // small for any of its tiles.
    fitCoarsestLayer(geometry, description.grid.has_value(), m_store.budget());
    checkTileCount(geometry);

    auto deliver = [this](TileKey key, bool ok, std::span<const std::uint8_t> bytes) { tileDelivered(key, ok, bytes); };
    if (description.isLocal)
        m_source = std::make_unique<LocalTileSource>(description.basePath, Largest_tile_file, deliver);
    else
        m_source = std::make_unique<HttpTileSource>(*m_http, description.basePath, description.proxy, Largest_tile_file,
                                                    m_clock, deliver);
    m_source->setDistance([this](TileKey key) { return distanceFromView(key); });
    m_source->setArrivals([this](std::span<const TileSource::Arrival> arrivals) { decodeAhead(arrivals); });
    m_decodedAhead.clear();
    if (description.grid) {
        std::vector<std::int32_t> columns;
        for (std::int32_t k = 0; k < geometry.layerCount(); ++k)
            columns.push_back(geometry.columns(k));
        // A reduced layer's tiles are the files of the level it is reduced from.
        std::vector<std::int32_t> fileLayers;
        for (std::int32_t k = 0; k < geometry.layerCount(); ++k)
            fileLayers.push_back(geometry.fileLayer(k));
        m_source->setAddress([address = description.address, columns = std::move(columns),
                              fileLayers = std::move(fileLayers)](TileKey key) {
            const std::int32_t perRow = columns[static_cast<std::size_t>(key.layer)];
            return address(fileLayers[static_cast<std::size_t>(key.layer)], key.index % perRow, key.index / perRow);
        });
    }
    m_gridTiles = description.grid.has_value();
    m_isLocal = description.isLocal;
    m_basePath = description.basePath;
    m_proxy = description.proxy;
    m_geometry = std::move(geometry);
    m_projection = static_cast<pano::Projection>(description.values.Projection);
    m_horizon = description.values.Horizon;
    m_store.reset(m_geometry);
    m_viewX = m_geometry.width() / 2;
    m_viewY = m_geometry.height() / 2;
    std::int32_t top = m_geometry.layerCount() - 1;
    while (m_geometry.layerAbsent(top)) // some layer is present
        --top;
    LoadTile(0, top);
}

void TPanoContent::setProjection(pano::Projection projection, std::int32_t horizon)
{
    if (horizon < 0 || horizon >= Height())
        throw Error("Horizon = " + std::to_string(horizon) + " is not a row from 0 to " + std::to_string(Height() - 1));
    checkViewedDimensions({Width(), Height(), Size(), projection, horizon});
    m_projection = projection;
    m_horizon = horizon;
}

void TPanoContent::LoadTile(std::int32_t TileIndex, std::int32_t Layer)
{
    const TileKey key{Layer, TileIndex};
    m_store.markLoading(key);
    m_requesting = true;
    struct EndOfRequest {
        bool& requesting;
        ~EndOfRequest() { requesting = false; }
    } endOfRequest{m_requesting};
    m_source->request(key);
}

void TPanoContent::frameRequest(TileKey key)
{
    if (!m_gathered) {
        LoadTile(key.index, key.layer);
        return;
    }
    m_store.markLoading(key);
    m_gathered->push_back(key);
}

void TPanoContent::askForView(const std::function<void()>& ask)
{
    if (m_isLocal) {
        m_gathered.emplace();
        try {
            ask();
        } catch (...) {
            for (const TileKey key : *m_gathered)
                m_store.forgetTile(key); // never requested
            m_gathered.reset();
            throw;
        }
        const std::vector<TileKey> gathered = std::move(*m_gathered);
        m_gathered.reset();
        m_requesting = true;
        struct EndOfRequest {
            bool& requesting;
            ~EndOfRequest() { requesting = false; }
        } endOfRequest{m_requesting};
        m_source->requestAll(gathered);
    }
    ask();
}

void TPanoContent::tileDelivered(TileKey key, bool ok, std::span<const std::uint8_t> bytes)
{
    // A tile read while a frame asks for it is painted by that frame; one that
    // arrives later may change what the view shows.
    const bool later = !m_requesting && !m_painting;
    const auto changed = [&] {
        if (later && m_tilesChanged)
            m_tilesChanged();
    };
    const auto ahead = std::find_if(m_decodedAhead.begin(), m_decodedAhead.end(),
                                    [key](const DecodedAhead& d) { return d.key == key; });
    // While a frame paints, the tiles it looked at stay: its samplers hold on to their
    // pixels; the others may go, so that the frame keeps within the budget.
    if (ok && !m_store.makeRoomFor(key)) {
        if (ahead != m_decodedAhead.end())
            m_decodedAhead.erase(ahead);
        // The view has moved on and the budget is spent: the tile is left for later.
        m_store.forgetTile(key);
        changed();
        return;
    }
    tThumbnail pixels;
    bool decoded = false;
    if (ahead != m_decodedAhead.end()) {
        decoded = ok && ahead->ok;
        pixels = std::move(ahead->pixels);
        m_decodedAhead.erase(ahead);
    } else if (ok) {
        TileFile file = tileFile(key, bytes);
        m_decoder->decodeAll(std::span(&file, 1));
        decoded = file.ok;
        pixels = std::move(file.tile);
    }
    if (!decoded || pixels.size() != m_geometry.layerBufferBytes(key.layer)) {
        m_store.failTile(key);
        changed();
        return;
    }
    m_store.storeTile(key, std::move(pixels));
    if (later && m_tileArrived)
        m_tileArrived();
    changed();
}

TileFile TPanoContent::tileFile(TileKey key, std::span<const std::uint8_t> bytes) const
{
    // The sampler reads every tile as a whole buffer of the grid's (side x side pixels
    // for the own layout), a few bytes at a time.
    TileFile file;
    file.bytes = bytes;
    if (m_gridTiles)
        file.placement = tilePlacement(m_geometry, key);
    file.side = m_geometry.side();
    return file;
}

void TPanoContent::decodeAhead(std::span<const TileSource::Arrival> arrivals)
{
    m_decodedAhead.clear();
    std::vector<TileFile> files;
    std::vector<TileKey> keys;
    // The tiles decoded ahead are to be stored: room is made for them first, and those
    // beyond it are decoded at their deliveries, which make room in turn.
    std::size_t bytes = 0;
    for (const TileSource::Arrival& arrival : arrivals)
        if (arrival.ok)
            bytes += m_geometry.layerBufferBytes(arrival.key.layer);
    const std::size_t room = m_store.makeRoom(bytes);
    bytes = 0;
    for (const TileSource::Arrival& arrival : arrivals) {
        if (!arrival.ok || files.size() == Most_decoded_ahead ||
            bytes + m_geometry.layerBufferBytes(arrival.key.layer) > room)
            continue;
        bytes += m_geometry.layerBufferBytes(arrival.key.layer);
        files.push_back(tileFile(arrival.key, arrival.bytes));
        keys.push_back(arrival.key);
    }
    if (files.size() < 2)
        return;
    m_decoder->decodeAll(files);
    for (std::size_t k = 0; k < files.size(); ++k)
        m_decodedAhead.push_back({keys[k], files[k].ok, std::move(files[k].tile)});
}

void TPanoContent::forgetDropped(TileKey key)
{
    m_store.forgetTile(key);
    std::erase_if(m_decodedAhead, [key](const DecodedAhead& d) { return d.key == key; });
}

void TPanoContent::cancelTransfers()
{
    if (!m_source)
        return;
    for (const TileKey key : m_source->drop([](TileKey) { return false; }))
        forgetDropped(key);
}

void TPanoContent::Reload()
{
    cancelTransfers();
    m_store.retryFailed();
    if (m_tilesChanged)
        m_tilesChanged();
}

double TPanoContent::distanceFromView(TileKey key) const
{
    const TileRect rect = m_geometry.tileRect(key.layer, key.index);
    const double toLayer0 = static_cast<double>(std::int64_t{1} << key.layer);
    double dx = std::abs((rect.x + rect.width / 2.0) * toLayer0 - m_viewX);
    const double dy = (rect.y + rect.height / 2.0) * toLayer0 - m_viewY;
    if (wrapsAround(m_projection)) {
        // Around the seam the other way may be shorter.
        const double width = m_geometry.width();
        dx = std::fmod(dx, width);
        dx = std::min(dx, width - dx);
    }
    return dx * dx + dy * dy;
}

void TPanoContent::Render(Bitmap& bitmap, Sampling Refine, double CentreX, double CentreY, double Scale, ViewKind View)
{
    inFrame(CentreX, CentreY, [&] { m_renderer.render(m_frameTiles, bitmap, Refine, CentreX, CentreY, Scale, View); });
}

void TPanoContent::AskForView(int Width, int Height, Sampling Refine, double CentreX, double CentreY, double Scale,
                              ViewKind View)
{
    inFrame(CentreX, CentreY, [&] {
        askForView([&] { m_renderer.ask(m_frameTiles, Width, Height, Refine, CentreX, CentreY, Scale, View); });
    });
}

void TPanoContent::inFrame(double CentreX, double CentreY, const std::function<void()>& frame)
{
    if (!m_source) {
        frame(); // raises: no panorama is open
        return;
    }
    m_store.beginFrame();
    m_viewX = CentreX;
    m_viewY = CentreY;
    m_painting = true;
    m_source->holdRequests(true);
    try {
        frame();
    } catch (...) {
        try {
            endFrame();
        } catch (...) {
            // The frame's own error is the one to tell.
        }
        throw;
    }
    endFrame();
}

void TPanoContent::endFrame()
{
    m_painting = false;
    m_store.endFrame();
    for (const TileKey key : m_source->drop([this](TileKey key) { return m_store.neededLately(key); }))
        forgetDropped(key);
    m_source->holdRequests(false); // may raise what starting a request raises
}

bool TPanoContent::SamplePixel(std::int32_t Layer, float X, float Y, Sampling Refine, std::uint8_t& red,
                               std::uint8_t& green, std::uint8_t& blue)
{
    Colour colour{};
    if (!withFrameSampler(m_frameTiles, true,
                          [&](auto& sampler) { return sampler.samplePixel(Layer, X, Y, Refine, colour); }))
        return false;
    red = colour.red, green = colour.green, blue = colour.blue;
    return true;
}

bool TPanoContent::TilePixel(std::int32_t X, std::int32_t Y, std::int32_t Layer, std::uint8_t& red, std::uint8_t& green,
                             std::uint8_t& blue)
{
    Colour colour{};
    if (!withFrameSampler(m_frameTiles, true, [&](auto& sampler) { return sampler.tilePixel(X, Y, Layer, colour); }))
        return false;
    red = colour.red, green = colour.green, blue = colour.blue;
    return true;
}

} // namespace pano
