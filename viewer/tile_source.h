// Where the open pyramid's tile files come from: a directory, read at once, or an
// HTTP base address, fetched in the background. The content asks for tiles by key
// and gets each file's bytes back through one delivery, whichever the source.
//
// The HTTP source keeps a few requests under way, many once its server has answered
// over HTTP/2, and queues the rest, coarser layers first, then the tiles nearest to
// where the view looks: what the view needs most arrives first. It tries again, a few
// times and with growing pauses, what failed in a way that may pass, and delivers only
// the final outcome.
//
// Each open makes its own source. Destroying a source cancels its transfers and stops
// its deliveries, so the files of a pyramid that has been replaced, or of a content
// that is gone, neither hold connections the next open needs nor land in the tables of
// another.
#pragma once

#include "clock.h"
#include "http_client.h"
#include "tile_key.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
    // server, or the connection failed every time it was tried).
    using Delivery = std::function<void(TileKey key, bool ok, std::span<const std::uint8_t> bytes)>;
    // How far a tile lies from where the view looks, in any unit: smaller goes first.
    using Distance = std::function<double(TileKey key)>;
    // Where a tile's file lies, a path or a URL, for a pyramid of another layout than
    // the own; without one, layerNN/squareK.jpg below the directory or base address.
    using Address = std::function<std::string(TileKey key)>;

    // One of the files that came together, before they are delivered one by one:
    // valid during the call only, as a delivery's.
    struct Arrival {
        TileKey key;
        bool ok;
        std::span<const std::uint8_t> bytes;
    };
    // Told of files that came together before their deliveries, so that their receiver
    // may decode them at once. It must neither request nor drop anything.
    using Arrivals = std::function<void(std::span<const Arrival> arrivals)>;

    explicit TileSource(Delivery deliver) : m_deliver(std::move(deliver)) {}
    virtual ~TileSource() = default;
    TileSource(const TileSource&) = delete;
    TileSource& operator=(const TileSource&) = delete;

    // Fetches one tile's file and delivers it exactly once, unless the source is
    // destroyed or the request dropped first: before request returns when the source
    // reads at once, later (on the owner's thread, from its event loop) when it does not.
    virtual void request(TileKey key) = 0;
    // Requests each tile in turn, as request does, but a source that reads at once may
    // read them all before delivering the first, telling them as arrivals together.
    virtual void requestAll(std::span<const TileKey> keys)
    {
        for (const TileKey key : keys)
            request(key);
    }
    // Tiles requested and not delivered yet: queued, under way, or waiting to be
    // tried again.
    virtual std::int64_t inFlight() const = 0;

    // While held, requests only queue; releasing sends the queue in its order. A
    // frame holds them, so that they leave by need rather than in the order its rows
    // are painted.
    virtual void holdRequests(bool hold) { (void)hold; }
    // The order of queued requests within a layer.
    virtual void setDistance(Distance distance) { (void)distance; }
    // Drops the requests for tiles that needed() turns down, and returns their keys:
    // they are never delivered, not even as failed. Those queued or waiting to be tried
    // again are forgotten, those under way cancelled (their connections closed). Sends
    // nothing: the places freed go to the queue when requests are next released or made.
    virtual std::vector<TileKey> drop(const std::function<bool(TileKey)>& needed)
    {
        (void)needed;
        return {};
    }

    void setAddress(Address address) { m_address = std::move(address); }
    void setArrivals(Arrivals arrivals) { m_arrivals = std::move(arrivals); }

protected:
    void deliver(TileKey key, bool ok, std::span<const std::uint8_t> bytes) { m_deliver(key, ok, bytes); }
    void tellArrivals(std::span<const Arrival> arrivals)
    {
        if (m_arrivals)
            m_arrivals(arrivals);
    }
    std::string tileLocation(const std::string& base, TileKey key) const;

private:
    Delivery m_deliver;
    Address m_address;
    Arrivals m_arrivals;
};

// Tile files below a directory (ending with "/", or empty for the current one).
class LocalTileSource final : public TileSource {
public:
    // The files requestAll reads before their deliveries, at most: what their receiver
    // may decode together, outside its budget of decoded tiles.
    static constexpr std::size_t Most_read_together = 32;

    LocalTileSource(std::string directory, std::size_t largestFile, Delivery deliver);

    void request(TileKey key) override;
    void requestAll(std::span<const TileKey> keys) override;
    std::int64_t inFlight() const override { return 0; }

private:
    std::string m_directory;
    std::size_t m_largestFile;
};

// Whether a failed answer may pass when asked again: a connection refused, reset or
// timed out, or a status saying the server is busy or briefly unwell.
bool isTransientFailure(const HttpResponse& response);

// Tile files below an HTTP base address (ending with "/"), each fetched through the
// client with the given proxy settings.
class HttpTileSource final : public TileSource {
public:
    // Over HTTP/1.1, one request per connection: browsers keep as many connections to
    // one server, and more would only queue inside the client.
    // twin: web/src/tile_loader.js:MostRequests
    static constexpr int Most_requests_under_way = 6;
    // Over HTTP/2, which carries them all on one connection, once an answer of this
    // source's server came over it: enough to keep a distant server busy while each
    // answer is on its way. (The page leaves this to the browser.)
    static constexpr int Most_requests_under_way_over_http2 = 32;
    // Pauses before each further try of a transient failure; the failure is final after the last.
    // twin: web/src/tile_loader.js:RetryDelays
    static constexpr std::chrono::seconds Retry_pauses[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                            std::chrono::seconds(4)};
    // A longer wait a server asks for is not waited for: the failure is final.
    static constexpr int Longest_retry_after_seconds = 30;

    // http must outlive the source; clock must outlive its wakes. Without a clock,
    // failures are final at once.
    HttpTileSource(HttpClient& http, std::string baseUrl, ProxySettings proxy, std::size_t largestFile, Clock* clock,
                   Delivery deliver);
    // Cancels the requests under way.
    ~HttpTileSource() override;

    void request(TileKey key) override;
    std::int64_t inFlight() const override
    {
        return static_cast<std::int64_t>(m_underWay.size() + m_queue.size() + m_arrived.size());
    }
    void holdRequests(bool hold) override;
    void setDistance(Distance distance) override { m_distance = std::move(distance); }
    std::vector<TileKey> drop(const std::function<bool(TileKey)>& needed) override;

private:
    struct Queued {
        TileKey key;
        int tries = 0;            // made so far
        Clock::Time notBefore{0}; // a retry waits until then
    };
    struct UnderWay {
        std::uint64_t ticket; // this source's own name for the request, known to its completion
        RequestId id;         // the client's
        TileKey key;
    };
    struct Arrived {
        TileKey key;
        bool ok;
        std::string body;
    };
    // Sends the best queued requests that may go now, while there is room.
    void send();
    void completed(std::uint64_t ticket, int tries, HttpResponse response);
    // Delivers the answers that have arrived, oldest first.
    void deliverArrived();

    HttpClient& m_http;
    std::string m_baseUrl;
    ProxySettings m_proxy;
    std::size_t m_largestFile;
    Clock* m_clock;
    Distance m_distance;
    bool m_held = false;
    bool m_http2 = false;             // an answer came over HTTP/2
    std::vector<UnderWay> m_underWay; // at most Most_requests_under_way, or _over_http2
    std::uint64_t m_lastTicket = 0;
    std::vector<Queued> m_queue;
    // Final answers not delivered yet: those that arrive together are delivered after
    // the requests they free have all been sent, so that decoding one does not hold
    // back the requests of the others.
    std::deque<Arrived> m_arrived;
    // Held by this source alone; a completion or a wake reaches the source through a
    // weak reference to it, so it finds out whether the source still exists.
    struct Liveness {
        HttpTileSource* source;
    };
    std::shared_ptr<Liveness> m_liveness;
};

} // namespace pano
