// Where the open pyramid's tile files come from: a directory, read at once, or an
// HTTP base address, fetched in the background. The content asks for tiles by key
// and gets each file's bytes back through one delivery, whichever the source.
//
// Each open makes its own source. A source's deliveries stop when it is destroyed, so
// the files of a pyramid that has been replaced, or of a content that is gone, never
// land in the tables of another.
#pragma once

#include "http_client.h"
#include "tile_key.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pano {

class TileSource {
public:
    // One tile's file: ok with its bytes (valid during the call only), or not ok when
    // it could not be had (missing, unreadable, over the size limit, refused by the
    // server, or the connection failed).
    using Delivery = std::function<void(TileKey key, bool ok, std::span<const std::uint8_t> bytes)>;

    explicit TileSource(Delivery deliver) : m_deliver(std::move(deliver)) {}
    virtual ~TileSource() = default;
    TileSource(const TileSource&) = delete;
    TileSource& operator=(const TileSource&) = delete;

    // Fetches one tile's file and delivers it exactly once, unless the source is
    // destroyed first: before request returns when the source reads at once, later
    // (on the owner's thread, from its event loop) when it does not.
    virtual void request(TileKey key) = 0;
    // Tiles requested and not delivered yet.
    virtual std::int64_t inFlight() const = 0;

protected:
    void deliver(TileKey key, bool ok, std::span<const std::uint8_t> bytes) { m_deliver(key, ok, bytes); }

private:
    Delivery m_deliver;
};

// Tile files below a directory (ending with "/", or empty for the current one).
class LocalTileSource final : public TileSource {
public:
    LocalTileSource(std::string directory, std::size_t largestFile, Delivery deliver);

    void request(TileKey key) override;
    std::int64_t inFlight() const override { return 0; }

private:
    std::string m_directory;
    std::size_t m_largestFile;
};

// Tile files below an HTTP base address (ending with "/"), each fetched through the
// client with the given proxy settings.
class HttpTileSource final : public TileSource {
public:
    // http must outlive the requests made here, or at least their completions.
    HttpTileSource(HttpClient& http, std::string baseUrl, ProxySettings proxy, std::size_t largestFile,
                   Delivery deliver);

    void request(TileKey key) override;
    std::int64_t inFlight() const override { return m_inFlight; }

private:
    void completed(TileKey key, HttpResponse response);

    HttpClient& m_http;
    std::string m_baseUrl;
    ProxySettings m_proxy;
    std::size_t m_largestFile;
    std::int64_t m_inFlight = 0;
    // Held by this source alone; a completion reaches the source through a weak
    // reference to it, so it finds out whether the source still exists.
    struct Liveness {
        HttpTileSource* source;
    };
    std::shared_ptr<Liveness> m_liveness;
};

} // namespace pano
