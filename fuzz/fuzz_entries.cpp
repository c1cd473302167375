// The fuzzed entry points over the real code of both programs.
#include "fuzz_entries.h"

#include "annotations.h"
#include "description.h"
#include "descriptors/pyramid_descriptor.h"
#include "errors.h"
#include "int_conversion.h"
#include "open_source.h"
#include "pano_content.h"
#include "retry_after.h"
#include "tile_decoder.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pano::fuzzing {

namespace {

// Answers the description request with the given body and keeps tile requests
// until the entry completes them.
class ScriptedHttp : public HttpClient {
public:
    HttpResponse description;
    // Callbacks wait here until the entry runs them. Ids rise and the map is sorted, so they run
    // in the order of the requests.
    std::map<RequestId, std::function<void(HttpResponse)>> pending;
    RequestId lastId = 0;

    // Applies the maxBody limit itself, answering with a failed response and no body, so that an
    // oversized input takes the caller's failure path.
    HttpResponse get(const std::string&, const ProxySettings&, std::size_t maxBody) override
    {
        HttpResponse response = description;
        if (response.body.size() > maxBody)
            return HttpResponse{false, 200, "", "response larger than the limit"};
        return response;
    }
    // Does not call done itself, so the caller has its id before an answer arrives.
    RequestId getAsync(const std::string&, const ProxySettings&, std::size_t,
                       std::function<void(HttpResponse)> done) override
    {
        pending.emplace(++lastId, std::move(done));
        return lastId;
    }
    void cancel(RequestId id) override { pending.erase(id); }
};

std::string text(std::span<const std::uint8_t> bytes)
{
    return {bytes.begin(), bytes.end()};
}

// A refusal's message reaches a terminal: whatever it quotes of the input shows
// escaped, never as a control byte.
void checkShown(const std::exception& refusal)
{
    const std::string_view message = refusal.what();
    if (std::any_of(message.begin(), message.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        throw std::logic_error("a message holds a control byte of its input");
}

} // namespace

bool description(std::span<const std::uint8_t> bytes)
{
    const std::string body = text(bytes);
    tryStrToInt(body);
    PanoDescription values;
    bool fileParsed = true;
    try {
        parseDescriptionFileText(body, values);
    } catch (const ConvertError& refusal) {
        checkShown(refusal);
        fileParsed = false;
    }
    // The stream splitting, as far as the tables a server's description would make.
    ScriptedHttp http;
    http.description = HttpResponse{true, 200, body, ""};
    TPanoContent content(&http);
    try {
        content.OpenRemote("http://fuzz.test/pano.txt", "", "");
    } catch (const Error& refusal) {
        checkShown(refusal);
        return false;
    }
    return fileParsed || content.LayerCount() > 0;
}

bool tileDecoder(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return false;
    // The remainder repeats every five values: 2 gives 256, 4 gives 1024 and 5 gives 64 again.
    const int side = 1 << (6 + bytes[0] % 5); // 64 to 1024
    JpegTileDecoder decoder;
    std::vector<std::uint8_t> tile;
    if (bytes[0] & 0x80) {
        // A grid's tile of 254 + 1 overlap, interior or at an edge, placed in its buffer.
        const int edge = bytes[0] & 0x40 ? 1 : 0;
        const TilePlacement placement{255 + edge, 256 - edge, 1 - edge, 0, 256, 256};
        return decoder.decodePlaced(bytes.subspan(1), placement, tile);
    }
    return decoder.decode(bytes.subspan(1), side, tile);
}

namespace {
// A source picture held in memory opened, checked and read row by row as the cutter
// reads it, for pictures of at most 4096 x 4096 pixels, with or without its rows
// decoded ahead.
bool sourcePicture(std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t memoryLimit = std::size_t{64} << 20;
    try {
        OpenSource source = openSource(bytes, memoryLimit);
        const SourcePicture& picture = source.picture;
        if (picture.width <= 0 || picture.height <= 0 || picture.width > 4096 || picture.height > 4096)
            return false;
        constexpr std::uint32_t rowsAtATime = 64;
        const std::size_t pitch = static_cast<std::size_t>(picture.width) * picture.samples;
        std::vector<std::uint8_t> rows(pitch * rowsAtATime);
        // Decoded ahead, as in a cut: a TIFF of many strips on two threads for half the
        // inputs (as a cut on several workers), a format of one decoder on a thread of
        // its own, or in bands on several.
        source.rows->decodeAhead(bytes.size() % 2 == 1 ? 2 : 1, rowsAtATime, memoryLimit);
        for (std::uint32_t row = 0; row < static_cast<std::uint32_t>(picture.height); row += rowsAtATime)
            source.rows->readRows(row, std::min(rowsAtATime, static_cast<std::uint32_t>(picture.height) - row),
                                  rows.data(), pitch);
        return true;
    } catch (const Error&) {
        return false;
    }
}

bool startsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> signature)
{
    // The length test comes first because std::equal would read past the end of a shorter input.
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}
} // namespace

bool tiffSource(std::span<const std::uint8_t> bytes)
{
    // Inputs that another reader would take are left to that reader's target.
    if (startsWith(bytes, {0xFF, 0xD8, 0xFF}) || startsWith(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}))
        return false;
    return sourcePicture(bytes);
}

bool jpegSource(std::span<const std::uint8_t> bytes)
{
    return startsWith(bytes, {0xFF, 0xD8, 0xFF}) && sourcePicture(bytes);
}

bool pngSource(std::span<const std::uint8_t> bytes)
{
    return startsWith(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}) && sourcePicture(bytes);
}

bool tileCompletion(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return false;
    ScriptedHttp http;
    http.description = HttpResponse{true, 200, descriptionText(300, 200, 6, bytes[0] % 3, 50), ""};
    TPanoContent content(&http);
    content.OpenRemote("http://fuzz.test/pano.txt", "", "");
    const bool ok = (bytes[0] & 0x80) == 0;
    const std::string body = text(bytes.subspan(1));
    for (auto& [id, done] : std::exchange(http.pending, {}))
        done(HttpResponse{ok, ok ? 200 : 404, body, ok ? "" : "HTTP 404 Not Found"});
    Bitmap frame(48, 32, PixelFormat::pf24bit);
    content.Render(frame, (bytes[0] & 1) != 0 ? Sampling::Bilinear : Sampling::Nearest, 150, 100, 8);
    return content.TileStates().back()[0] == tsLoaded;
}

bool retryAfter(std::span<const std::uint8_t> bytes)
{
    // The second argument is a constant rather than a clock reading, so that the corpus can hold a
    // dated entry with a fixed expected outcome.
    const auto wait = retryAfterSeconds(text(bytes), 784111777);
    return wait.has_value() && *wait >= 0;
}

bool pyramidDescriptor(std::span<const std::uint8_t> bytes)
{
    looksLikePyramidDescriptor(bytes);
    bool accepted = false;
    for (const bool local : {false, true}) {
        try {
            const PyramidDescriptor d = parsePyramidDescriptor(
                bytes, local ? "/fuzz/pic/descriptor" : "https://fuzz.test/pic/descriptor", local);
            // Every level's corners: a descriptor may name millions of tiles. From disk,
            // each is below the descriptor's folder, whatever address the descriptor holds.
            for (std::int32_t k = 0; k < d.geometry.layerCount(); ++k) {
                for (const std::string& address :
                     {d.tileAddress(k, 0, 0), d.tileAddress(k, d.geometry.columns(k) - 1, d.geometry.rows(k) - 1)})
                    if (local && (address.find("://") != std::string::npos || address.starts_with('/')))
                        throw std::logic_error("a descriptor on disk names a tile outside its folder: " + address);
            }
            accepted = true;
        } catch (const Error& refusal) {
            checkShown(refusal);
        }
    }
    return accepted;
}

bool annotations(std::span<const std::uint8_t> bytes)
{
    bool accepted = false;
    for (const bool remote : {false, true}) {
        AnnotationPage page;
        try {
            page = parseAnnotations(bytes, remote);
        } catch (const Error& refusal) {
            checkShown(refusal);
            continue;
        }
        try {
            checkAnnotations(page, 4000, 2000);
            accepted = true;
        } catch (const Error&) {
        }
        for (const Annotation& a : page.items)
            if (a.kind == Annotation::Kind::Link)
                resolveLink(remote ? "https://fuzz.test/tour/annotations.json" : "/fuzz/tour/annotations.json", a.url);
        for (const Projection projection : {Planar, Cylindrical, Spherical}) {
            const std::string written = annotationsJson(page, 4000, 2000, projection, 700);
            const std::span<const std::uint8_t> writtenBytes(reinterpret_cast<const std::uint8_t*>(written.data()),
                                                             written.size());
            // What fits the bounds when read may grow past them when written (indents,
            // fresh ids, directions), and is then refused as any page that large.
            if (written.size() <= Largest_annotation_page &&
                annotationsJson(parseAnnotations(writtenBytes, remote), 4000, 2000, projection, 700) != written)
                throw std::logic_error("annotations written do not read back to the same text");
        }
    }
    return accepted;
}

} // namespace pano::fuzzing
