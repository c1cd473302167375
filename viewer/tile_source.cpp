// Fetching tile files from a directory or over HTTP, and the HTTP source's queue and
// retries.
#include "tile_source.h"

#include "file_io.h"
#include "pano_common.h"

#include <algorithm>
#include <iterator>

namespace pano {

// twin: web/src/tile_loader.js:tileUrl
std::string TileSource::tileLocation(const std::string& base, TileKey key) const
{
    // An address function, when set, decides the whole location by itself and base is ignored.
    return m_address ? m_address(key) : tileFileName(layerDirectory(base, key.layer), key.index);
}

LocalTileSource::LocalTileSource(std::string directory, std::size_t largestFile, Delivery deliver)
    : TileSource(std::move(deliver)), m_directory(std::move(directory)), m_largestFile(largestFile)
{
}

// The file is read and delivered before this returns, from a local buffer, so the receiver must
// copy any bytes it wants to keep.
void LocalTileSource::request(TileKey key)
{
    std::vector<std::uint8_t> bytes;
    const bool ok = readFile(tileLocation(m_directory, key), m_largestFile, bytes);
    deliver(key, ok, bytes);
}

// Works in rounds of at most Most_read_together files: 70 keys are read and delivered as 32, 32
// and 6. A round's deliveries end before the next round's reading starts, which bounds the file
// bytes held at once.
void LocalTileSource::requestAll(std::span<const TileKey> keys)
{
    std::vector<std::vector<std::uint8_t>> files;
    std::vector<Arrival> arrivals;
    for (std::size_t first = 0; first < keys.size(); first += Most_read_together) {
        const std::span<const TileKey> together =
            keys.subspan(first, std::min(Most_read_together, keys.size() - first));
        // The arrivals below hold spans into these buffers, so files must stay untouched until the
        // round's deliveries are done; this assignment ends the spans of the round before.
        files.assign(together.size(), {});
        arrivals.clear();
        for (std::size_t k = 0; k < together.size(); ++k) {
            const bool ok = readFile(tileLocation(m_directory, together[k]), m_largestFile, files[k]);
            arrivals.push_back({together[k], ok, files[k]});
        }
        // A lone file has nothing to be decoded together with, so it goes straight to its
        // delivery.
        if (arrivals.size() > 1)
            tellArrivals(arrivals);
        for (const Arrival& arrival : arrivals)
            deliver(arrival.key, arrival.ok, arrival.bytes);
    }
}

// twin: web/src/tile_loader.js:isTransient
bool isTransientFailure(const HttpResponse& response)
{
    if (response.ok)
        return false;
    switch (response.status) {
    case 408: // request timeout
    case 429: // too many requests
    case 500:
    case 502:
    case 503:
    case 504: return true;
    // Without an error status, a broken connection may pass, even one that broke after a 200. With
    // any other status of 400 or more the server has given its answer: a 404 stays final even if
    // the connection failed too.
    default: return response.status < 400 && response.connectionFailed;
    }
}

HttpTileSource::HttpTileSource(HttpClient& http, std::string baseUrl, ProxySettings proxy, std::size_t largestFile,
                               Clock* clock, Delivery deliver)
    : TileSource(std::move(deliver)), m_http(http), m_baseUrl(std::move(baseUrl)), m_proxy(std::move(proxy)),
      m_largestFile(largestFile), m_clock(clock), m_liveness(std::make_shared<Liveness>(Liveness{this}))
{
}

HttpTileSource::~HttpTileSource()
{
    for (const UnderWay& transfer : m_underWay)
        m_http.cancel(transfer.id);
}

// Keys are not compared with those already requested: one requested twice is fetched and delivered
// twice.
void HttpTileSource::request(TileKey key)
{
    m_queue.push_back({key, 0, Clock::Time{0}});
    if (!m_held)
        send();
}

void HttpTileSource::holdRequests(bool hold)
{
    m_held = hold;
    if (!m_held)
        send();
}

// twin: web/src/tile_loader.js:TileLoader.want
std::vector<TileKey> HttpTileSource::drop(const std::function<bool(TileKey)>& needed)
{
    // A tile is in one of three places until its delivery: queued, under way or arrived. All three
    // are searched, and the keys are returned in that order.
    std::vector<TileKey> dropped;
    std::erase_if(m_queue, [&](const Queued& queued) {
        if (needed(queued.key))
            return false;
        dropped.push_back(queued.key);
        return true;
    });
    std::erase_if(m_underWay, [&](const UnderWay& transfer) {
        if (needed(transfer.key))
            return false;
        dropped.push_back(transfer.key);
        // Should the client still call back for this transfer, completed finds no entry with its
        // ticket and ignores the answer.
        m_http.cancel(transfer.id);
        return true;
    });
    std::erase_if(m_arrived, [&](const Arrived& arrived) {
        if (needed(arrived.key))
            return false;
        dropped.push_back(arrived.key);
        return true;
    });
    return dropped;
}

// twin: web/src/tile_loader.js:TileLoader.pump
void HttpTileSource::send()
{
    // Without a clock the time stays 0, which lets every entry go: their notBefore is 0 too, as
    // retries are queued only with a clock.
    const Clock::Time now = m_clock ? m_clock->now() : Clock::Time{0};
    const std::size_t most = m_http2 ? Most_requests_under_way_over_http2 : Most_requests_under_way;
    m_underWay.reserve(most); // noting a request made cannot fail
    while (m_underWay.size() < most) {
        // Coarser layers first: a coarse tile stands in for many fine ones while they load.
        auto best = m_queue.end();
        double bestDistance = 0;
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (it->notBefore > now)
                continue;
            // Asked anew on each pass, so a queued tile's place follows the view as it moves.
            const double distance = m_distance ? m_distance(it->key) : 0;
            // The comparison is strict, so among equals the one queued first wins. Layer 3 at
            // distance 9 goes before layer 1 at distance 0; within layer 1, distances 5, 2, 2 pick
            // the first 2. Without a distance function a layer goes in queue order.
            if (best == m_queue.end() || it->key.layer > best->key.layer ||
                (it->key.layer == best->key.layer && distance < bestDistance)) {
                best = it;
                bestDistance = distance;
            }
        }
        // The queue is empty or holds only retries not yet due; the wake set for each retry calls
        // send again.
        if (best == m_queue.end())
            return;
        // A copy, because the key is still needed after the entry is erased.
        const Queued next = *best;
        // The callback has to be built before getAsync returns the client's id, so it carries a
        // ticket drawn beforehand to find its entry in m_underWay.
        const std::uint64_t ticket = ++m_lastTicket;
        std::weak_ptr<Liveness> alive = m_liveness;
        // The request stays queued if it cannot be made; the error goes to the caller.
        const RequestId id = m_http.getAsync(tileLocation(m_baseUrl, next.key), m_proxy, m_largestFile,
                                             [alive, ticket, tries = next.tries + 1](HttpResponse response) {
                                                 if (const auto liveness = alive.lock())
                                                     liveness->source->completed(ticket, tries, std::move(response));
                                             });
        m_queue.erase(best);
        m_underWay.push_back({ticket, id, next.key});
    }
}

// twin: web/src/tile_loader.js:TileLoader.fetchTile
void HttpTileSource::completed(std::uint64_t ticket, int tries, HttpResponse response)
{
    const auto transfer = std::find_if(m_underWay.begin(), m_underWay.end(),
                                       [ticket](const UnderWay& underWay) { return underWay.ticket == ticket; });
    if (transfer == m_underWay.end())
        return; // cancelled, by a client that called back all the same
    const TileKey key = transfer->key;
    // Erased before any call to send, which counts the entries here to see whether there is room.
    m_underWay.erase(transfer);
    // Stays set once an answer came over HTTP/2, so the sends below already use the larger limit.
    m_http2 = m_http2 || response.http2;
    // With three pauses, tries 1, 2 and 3 may be followed by another and a failed fourth is final.
    // This also keeps the index tries - 1 below within the table.
    const bool triesLeft = tries <= static_cast<int>(std::size(Retry_pauses));
    // A server asking for 30 seconds is waited for, one asking for 31 makes the failure final;
    // without such a request the value counts as 0.
    if (m_clock && triesLeft && isTransientFailure(response) &&
        response.retryAfterSeconds.value_or(0) <= Longest_retry_after_seconds) {
        // The server's wait replaces the table's pause, even when shorter, and a negative one
        // becomes 0.
        const Clock::Time pause = response.retryAfterSeconds
                                      ? Clock::Time(std::chrono::seconds(std::max(*response.retryAfterSeconds, 0)))
                                      : Clock::Time(Retry_pauses[tries - 1]);
        const Clock::Time due = m_clock->now() + pause;
        m_queue.push_back({key, tries, due});
        std::weak_ptr<Liveness> alive = m_liveness;
        // If requests are held when the wake comes, nothing is sent; the retry stays queued and
        // leaves when they are released.
        m_clock->wakeAt(due, [alive] {
            if (const auto liveness = alive.lock(); liveness && !liveness->source->m_held)
                liveness->source->send();
        });
        // The retry gives up its place while it waits, so another queued tile can use it.
        send();
        return;
    }
    // The freed place goes to the next request before the delivery, which may end
    // with this source destroyed.
    send();
    // A status of 400 or more fails the tile even when its body is a picture: some
    // servers answer a missing tile with a placeholder image.
    m_arrived.push_back({key, response.ok, std::move(response.body)});
    // The first answer in the empty queue has already asked for the call to deliverArrived, which
    // empties the whole queue.
    if (m_arrived.size() > 1)
        return; // delivered with the first
    std::weak_ptr<Liveness> alive = m_liveness;
    m_http.afterArrivedAnswers([alive] {
        if (const auto liveness = alive.lock())
            liveness->source->deliverArrived();
    });
}

void HttpTileSource::deliverArrived()
{
    const std::weak_ptr<Liveness> alive = m_liveness;
    // These spans point into m_arrived itself, so the receiver must not cause a change to it
    // during the call.
    if (m_arrived.size() > 1) {
        std::vector<Arrival> arrivals;
        arrivals.reserve(m_arrived.size());
        for (const Arrived& arrived : m_arrived)
            arrivals.push_back(
                {arrived.key, arrived.ok,
                 std::span(reinterpret_cast<const std::uint8_t*>(arrived.body.data()), arrived.body.size())});
        tellArrivals(arrivals);
    }
    while (!m_arrived.empty()) {
        // Taken out of the queue before the delivery, which may itself call drop and change
        // m_arrived; the bytes delivered belong to this local copy.
        const Arrived arrived = std::move(m_arrived.front());
        m_arrived.pop_front();
        deliver(arrived.key, arrived.ok,
                std::span(reinterpret_cast<const std::uint8_t*>(arrived.body.data()), arrived.body.size()));
        if (alive.expired())
            return; // the delivery ended with this source destroyed
    }
}

} // namespace pano
