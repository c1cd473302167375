// Fetching tile files from a directory or over HTTP.
#include "tile_source.h"

#include "file_io.h"
#include "pano_common.h"

namespace pano {

namespace {

std::string tileLocation(const std::string& base, TileKey key)
{
    return Thumbnail_file(Layer_directory(base, key.layer), key.index);
}

} // namespace

LocalTileSource::LocalTileSource(std::string directory, std::size_t largestFile, Delivery deliver)
    : TileSource(std::move(deliver)), m_directory(std::move(directory)), m_largestFile(largestFile)
{
}

void LocalTileSource::request(TileKey key)
{
    std::vector<std::uint8_t> bytes;
    const bool ok = readFile(tileLocation(m_directory, key), m_largestFile, bytes);
    deliver(key, ok, bytes);
}

HttpTileSource::HttpTileSource(HttpClient& http, std::string baseUrl, ProxySettings proxy, std::size_t largestFile,
                               Delivery deliver)
    : TileSource(std::move(deliver)), m_http(http), m_baseUrl(std::move(baseUrl)), m_proxy(std::move(proxy)),
      m_largestFile(largestFile), m_liveness(std::make_shared<Liveness>(Liveness{this}))
{
}

void HttpTileSource::request(TileKey key)
{
    std::weak_ptr<Liveness> alive = m_liveness;
    m_http.getAsync(tileLocation(m_baseUrl, key), m_proxy, m_largestFile, [alive, key](HttpResponse response) {
        if (const auto liveness = alive.lock())
            liveness->source->completed(key, std::move(response));
    });
    ++m_inFlight;
}

void HttpTileSource::completed(TileKey key, HttpResponse response)
{
    --m_inFlight;
    // A status of 400 or more fails the tile even when its body is a picture: some
    // servers answer a missing tile with a placeholder image.
    deliver(key, response.ok,
            std::span(reinterpret_cast<const std::uint8_t*>(response.body.data()), response.body.size()));
}

} // namespace pano
