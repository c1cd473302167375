// Opening a panorama from disk or HTTP, sizing its tables, and loading its tiles.
#include "pano_object.h"

#include "description.h"
#include "errors.h"
#include "pano_common.h"

#include <algorithm>
#include <fstream>

namespace pano {

struct TPanoContent::Description {
    PanoDescription values;
    bool isLocal = false;
    std::string basePath;
    ProxySettings proxy;
};

namespace {

// Refuses what the tables could not be made for, before anything is allocated.
void checkValues(const PanoDescription& d)
{
    if (d.Size < 1 || d.Size > Largest_size_exponent)
        throw Error("Size = " + std::to_string(d.Size) + " is not a tile size exponent from 1 to " +
                    std::to_string(Largest_size_exponent));
    const std::int64_t tiles = Number_of_thumbnail_in_pyramid(d.Width, d.Height, d.Size);
    if (tiles > Most_tiles_in_pyramid)
        throw Error("The panorama has " + std::to_string(tiles) + " tiles, more than the " +
                    std::to_string(Most_tiles_in_pyramid) + " a viewer can hold");
}

bool readFileUpTo(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return false;
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > limit)
        return false;
    bytes.resize(static_cast<std::size_t>(size));
    file.seekg(0);
    return static_cast<bool>(file.read(reinterpret_cast<char*>(bytes.data()), size));
}

} // namespace

TPanoContent::TPanoContent(HttpClient* http, std::unique_ptr<TileDecoder> decoder)
    : m_http(http), m_decoder(decoder ? std::move(decoder) : std::make_unique<JpegTileDecoder>()),
      m_liveness(std::make_shared<Liveness>(Liveness{this}))
{
}

TPanoContent::~TPanoContent() = default;

void TPanoContent::OpenLocal(const std::string& FileName)
{
    Description description;
    description.values = {m_width, m_height, m_size, m_projection, m_horizon};
    description.isLocal = true;
    description.basePath = Directory_of(FileName);
    Read_description_file(FileName, description.values);
    adopt(description);
}

void TPanoContent::OpenRemote(const std::string& URL, const std::string& ProxyServer,
                              const std::string& ProxyServerPort)
{
    if (!isHttpUrl(URL))
        throw Error("Only http:// and https:// addresses can be opened: " + URL);
    if (!m_http)
        throw Error("This viewer cannot open remote panoramas");
    Description description;
    description.values = {m_width, m_height, m_size, m_projection, m_horizon};
    description.basePath = URL.substr(0, URL.find_last_of('/') + 1);
    description.proxy = {ProxyServer, ProxyServerPort};
    // The current panorama stays whole while the description is awaited: frames
    // painted meanwhile still show it, and its tiles still land in its own tables.
    const HttpResponse response = m_http->get(URL, description.proxy, Largest_description);
    if (!response.ok)
        throw Error("Cannot read " + URL + ": " + response.error);
    Parse_description_stream(response.body, description.values);
    adopt(description);
}

void TPanoContent::adopt(const Description& description)
{
    checkValues(description.values);
    m_isLocal = description.isLocal;
    m_basePath = description.basePath;
    m_proxy = description.proxy;
    m_width = description.values.Width;
    m_height = description.values.Height;
    m_size = description.values.Size;
    m_projection = description.values.Projection;
    m_horizon = description.values.Horizon;
    ++m_generation;
    m_tilesLoading = 0;
    AllocateLayers();
}

void TPanoContent::AllocateLayers()
{
    m_layerCount = Number_of_layer(m_width, m_height, m_size);
    const auto layers = static_cast<std::size_t>(m_layerCount);
    m_tileStates.resize(layers);
    m_tiles.assign(layers, {}); // the previous panorama's pixels are released
    m_layerWidths.resize(layers);
    m_layerHeights.resize(layers);
    m_tilesPerRow.resize(layers);
    for (std::int32_t k = 0; k < m_layerCount; ++k) {
        m_layerWidths[k] = Layer_dimension(m_width, k);
        m_layerHeights[k] = Layer_dimension(m_height, k);
        m_tilesPerRow[k] = Number_of_thumbnail(m_width, m_size, k);
        m_tileStates[k].assign(static_cast<std::size_t>(Number_of_thumbnail_in_layer(m_width, m_height, m_size, k)),
                               tsNotLoaded);
    }
    LoadTile(0, m_layerCount - 1);
}

void TPanoContent::LoadTile(std::int32_t TileIndex, std::int32_t Layer)
{
    const std::string location = Thumbnail_file(Layer_directory(m_basePath, Layer), TileIndex);
    tThumbnailState& state = m_tileStates[Layer][TileIndex];
    if (m_isLocal) {
        std::vector<std::uint8_t> jpeg;
        state =
            readFileUpTo(location, Largest_tile_file, jpeg) && decodeInto(TileIndex, Layer, jpeg) ? tsLoaded : tsError;
        return;
    }
    std::weak_ptr<Liveness> alive = m_liveness;
    const std::uint64_t generation = m_generation;
    const std::int64_t tag = tileTag(TileIndex, Layer);
    m_http->getAsync(location, m_proxy, Largest_tile_file, [alive, generation, tag](HttpResponse response) {
        if (const auto liveness = alive.lock())
            liveness->content->TileRequestDone(generation, tag, std::move(response));
    });
    state = tsLoading;
    ++m_tilesLoading;
}

void TPanoContent::TileRequestDone(std::uint64_t generation, std::int64_t tag, HttpResponse response)
{
    if (generation != m_generation)
        return; // a tile of a panorama that is no longer open
    const auto layer = static_cast<std::int32_t>(tag % 100);
    const auto tileIndex = static_cast<std::int32_t>(tag / 100);
    --m_tilesLoading;
    // A status of 400 or more fails the tile even when its body is a picture: some
    // servers answer a missing tile with a placeholder image.
    const bool stored = response.ok && decodeInto(tileIndex, layer,
                                                  std::span(reinterpret_cast<const std::uint8_t*>(response.body.data()),
                                                            response.body.size()));
    m_tileStates[layer][tileIndex] = stored ? tsLoaded : tsError;
    if (stored && m_tileArrived)
        m_tileArrived();
}

bool TPanoContent::decodeInto(std::int32_t tileIndex, std::int32_t layer, std::span<const std::uint8_t> jpeg)
{
    tThumbnail& tile = m_tiles[layer][tileIndex];
    if (m_decoder->decode(jpeg, 1 << m_size, tile))
        return true;
    m_tiles[layer].erase(tileIndex);
    return false;
}

} // namespace pano
