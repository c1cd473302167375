// The IIIF info.json's reader.
#include "descriptors/iiif_info.h"

#include "errors.h"
#include "outside_text.h"
#include "pano_common.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace pano {

namespace {

// Reads a IIIF info.json of Image API 2 or 3 into a grid whose level k is the picture halved k
// times. The version is settled first, since it decides which member is the id and how the profile
// may be spelled. The lists of tiles and sizes are then matched to levels, and the tile size comes
// from the listed tiles, from the largest listed size of a level 0 service without tiles, or else
// from the picture's shorter side. A last pass over the levels bounds the number of tiles and
// marks as absent the levels that are not served or that the limits forbid.
std::string number(std::int64_t n)
{
    return std::to_string(n);
}

constexpr std::string_view Iiif2_context = "http://iiif.io/api/image/2/context.json";
constexpr std::string_view Iiif3_context = "http://iiif.io/api/image/3/context.json";

// The context may be one string or a list. The first entry naming an Image API decides, even when
// a later one names another version; entries that are not strings or name something else are
// passed over.
int iiifVersion(const Json& context)
{
    std::vector<const Json*> entries;
    if (context.type == Json::Type::Array)
        for (const Json& item : context.items)
            entries.push_back(&item);
    else
        entries.push_back(&context);
    for (const Json* entry : entries) {
        if (entry->type != Json::Type::String)
            continue;
        if (entry->text == Iiif2_context)
            return 2;
        if (entry->text == Iiif3_context)
            return 3;
        if (entry->text == "http://iiif.io/api/image/1/context.json" ||
            entry->text == "http://library.stanford.edu/iiif/image-api/1.1/context.json")
            throw Error("IIIF Image API 1 services are not read: only 2.x and 3.0");
    }
    throw Error(std::string("The @context names no IIIF Image API: ") + std::string(Iiif2_context) + " or " +
                std::string(Iiif3_context) + " was expected");
}

// The level is named by the profile itself or by the first entry of a list. Both versions accept
// an address ending in /level2.json, but the bare word level2 counts in version 3 only. A null
// profile or an empty list throws.
std::int32_t complianceLevel(const Json* profile, int version)
{
    const Json* first = profile;
    if (profile && profile->type == Json::Type::Array)
        first = profile->items.empty() ? nullptr : &profile->items.front();
    if (!first || first->type != Json::Type::String)
        throw Error("The profile names no compliance level");
    const std::string& name = first->text;
    for (std::int32_t level = 0; level <= 2; ++level) {
        const std::string short_ = "level" + number(level);
        if ((version == 3 && name == short_) || name.ends_with("/" + short_ + ".json"))
            return level;
    }
    throw Error("The profile names no compliance level: '" + escapeOutsideText(name.substr(0, 200)) + "'");
}

struct IiifLimits {
    std::optional<std::int64_t> width, height, area;
};

// Called for the info itself and then for further entries of the profile, so a limit found later
// replaces an earlier one. What is not an object is passed over without an error.
void readLimits(const Json& object, IiifLimits& limits)
{
    if (object.type != Json::Type::Object)
        return;
    if (object.member("maxWidth"))
        limits.width = wholeNumber(object.member("maxWidth"), "maxWidth");
    if (object.member("maxHeight"))
        limits.height = wholeNumber(object.member("maxHeight"), "maxHeight");
    // wholeNumber would refuse anything above 2^31 - 1, so the tests are made here. The bound of
    // 9e15 lies below 2^53, up to which a double holds each whole number exactly.
    if (const Json* area = object.member("maxArea")) {
        // An area may pass 2^31.
        if (area->type != Json::Type::Number || area->value != std::floor(area->value) || area->value < 1 ||
            area->value > 9e15)
            throw Error("maxArea is not a whole number from 1");
        limits.area = static_cast<std::int64_t>(area->value);
    }
}

} // namespace

DescriptorRead readIiifInfo(const Json& info, const std::string& location, bool local)
{
    DescriptorRead d;
    const int version = iiifVersion(*info.member("@context"));
    d.kind = version == 3 ? LayoutKind::Iiif3 : LayoutKind::Iiif2;
    const Json* id = info.member(version == 3 ? "id" : "@id");
    // The other version's spelling of the member is taken when the version's own is missing.
    if (!id)
        id = info.member(version == 3 ? "@id" : "id");
    if (!id || id->type != Json::Type::String)
        throw Error(std::string(version == 3 ? "id" : "@id") + " is missing or not a string");
    checkServiceUrl(id->text, location, local, "The service's id");
    d.width = wholeNumber(info.member("width"), "width");
    d.height = wholeNumber(info.member("height"), "height");
    const Json* profile = info.member("profile");
    // This throws on a null profile, which is why the pointer can be followed below without a
    // test.
    d.base.complianceLevel = complianceLevel(profile, version);

    IiifLimits limits;
    readLimits(info, limits);
    // Entry 0 was the compliance level, so the limits are looked for from entry 1 on.
    if (profile->type == Json::Type::Array)
        for (std::size_t i = 1; i < profile->items.size(); ++i)
            readLimits(profile->items[i], limits);
    // This goes one way only: a maxHeight without a maxWidth leaves the width unlimited.
    if (limits.width && !limits.height)
        limits.height = limits.width; // as the Image API says a client is to take it
    d.maxWidth = limits.width;
    d.maxHeight = limits.height;
    d.maxArea = limits.area;

    // Levels down to 1 x 1 at most, and their sizes, rounded up unless the sizes listed
    // say otherwise (below).
    LevelRounding rounding = LevelRounding::Up;
    // Counted with rounding up, whatever the sizes show later. It bounds both the scale factors
    // accepted and the levels a listed size is compared with.
    const std::int32_t levelTotal = PyramidGeometry::levelsToFit(d.width, d.height, 1, 1, LevelRounding::Up);
    // rounding is captured by reference, so calls made after it is switched to Down below give the
    // sizes rounded down.
    const auto levelSize = [&](std::int32_t k) {
        return std::pair{PyramidGeometry::levelDimension(d.width, k, rounding),
                         PyramidGeometry::levelDimension(d.height, k, rounding)};
    };
    std::int32_t tileWidth = 0;
    std::int32_t tileHeight = 0;
    // The level a size names: the picture halved k times, rounding up as the levels
    // here do, or else rounding down, as iipsrv lists the levels of a TIFF that vips
    // made (a size that would be both is taken as rounded up).
    const auto sizeLevel = [&](std::int64_t w, std::int64_t h, bool& roundedDown) -> std::int32_t {
        // For a picture of 1001 x 701, the size 501 x 351 is found in the first round and 500 x
        // 350 in the second, both as level 1. 501 x 350 mixes the two roundings and matches
        // neither.
        for (const bool down : {false, true})
            for (std::int32_t k = 0; k < levelTotal; ++k) {
                // Rounded down, the short side of a long picture can reach 0. That matches
                // nothing, since the sizes passed in are at least 1.
                const std::int64_t levelW =
                    down ? d.width >> k : PyramidGeometry::levelDimension(d.width, k, LevelRounding::Up);
                const std::int64_t levelH =
                    down ? d.height >> k : PyramidGeometry::levelDimension(d.height, k, LevelRounding::Up);
                if (levelW == w && levelH == h) {
                    roundedDown = down;
                    return k;
                }
            }
        return -1;
    };

    // Scale factors, all tiles of one size.
    std::vector<std::int32_t> factorLevels;
    if (const Json* tiles = info.member("tiles")) {
        if (tiles->type != Json::Type::Array)
            throw Error("tiles is not an array");
        for (const Json& t : tiles->items) {
            if (t.type != Json::Type::Object)
                throw Error("An entry of tiles is not an object");
            const std::int32_t w = wholeNumber(t.member("width"), "A tile width");
            // An entry without a height has square tiles.
            const std::int32_t h = t.member("height") ? wholeNumber(t.member("height"), "A tile height") : w;
            checkTileSide(w, "A tile width");
            checkTileSide(h, "A tile height");
            // A tileWidth of 0 means that no entry has been read yet, as checkTileSide lets no 0
            // through. Several entries may share one size and list different factors, but the grid
            // has room for one tile size only.
            if (tileWidth != 0 && (w != tileWidth || h != tileHeight))
                throw Error("Tiles of several sizes (" + number(tileWidth) + " x " + number(tileHeight) + " and " +
                            number(w) + " x " + number(h) + ") are not read");
            tileWidth = w;
            tileHeight = h;
            const Json* factors = t.member("scaleFactors");
            if (!factors || factors->type != Json::Type::Array || factors->items.empty())
                throw Error("A tiles entry has no scaleFactors");
            for (const Json& f : factors->items) {
                const std::int32_t factor = wholeNumber(&f, "A scale factor");
                // A factor of 2^k stands for level k: 8 has a single bit with three zeros below
                // it, so it is level 3, while 6 has two bits set and is refused.
                if (!std::has_single_bit(static_cast<std::uint32_t>(factor)))
                    throw Error("The scale factor " + number(factor) + " is not a power of two");
                const std::int32_t level = std::countr_zero(static_cast<std::uint32_t>(factor));
                if (level >= levelTotal)
                    throw Error("The scale factor " + number(factor) + " shrinks the picture below one pixel");
                // factorLevels gathers the factors of all entries, so one repeated in another
                // entry is refused as well.
                if (std::find(factorLevels.begin(), factorLevels.end(), level) != factorLevels.end())
                    throw Error("The scale factor " + number(factor) + " is listed twice");
                factorLevels.push_back(level);
            }
        }
    }
    std::vector<std::int32_t> sizeLevels;
    std::optional<std::string> roundedDown; // the first size rounded down, in words
    // Each size must match a level even when tiles are listed too, although the list then serves
    // only to settle the rounding.
    if (const Json* sizes = info.member("sizes")) {
        if (sizes->type != Json::Type::Array)
            throw Error("sizes is not an array");
        for (const Json& s : sizes->items) {
            if (s.type != Json::Type::Object)
                throw Error("An entry of sizes is not an object");
            const std::int32_t w = wholeNumber(s.member("width"), "A size's width");
            const std::int32_t h = wholeNumber(s.member("height"), "A size's height");
            bool down = false;
            const std::int32_t level = sizeLevel(w, h, down);
            if (level < 0)
                throw Error("The size " + number(w) + " x " + number(h) + " is no level of a picture of " +
                            number(d.width) + " x " + number(d.height) +
                            " (each halves the one before, rounding up or down)");
            if (down && !roundedDown)
                roundedDown = number(w) + " x " + number(h);
            // Levels are compared, not sizes: 501 x 351 and 500 x 350 are both level 1 of a 1001 x
            // 701 picture, so listing both is refused.
            if (std::find(sizeLevels.begin(), sizeLevels.end(), level) != sizeLevels.end())
                throw Error("The size " + number(w) + " x " + number(h) + " is listed twice");
            sizeLevels.push_back(level);
        }
    }

    // 0 means not yet known. Only the branch for whole levels sets it; otherwise it is worked out
    // further down, once the tile size and the rounding are settled.
    std::int32_t levelCount = 0;
    std::vector<std::int32_t> served; // level 0: the levels it serves
    // An empty tiles list leaves tileWidth at 0 and so counts as no tiles at all.
    if (tileWidth != 0) {
        served = factorLevels;
        // Levels rounded down, as its sizes are: a tile at the edge of a level rounded
        // up would ask for a column or row the server does not have.
        if (roundedDown)
            rounding = LevelRounding::Down;
    } else if (d.base.complianceLevel == 0) {
        // No tiles: each listed size is a level of one picture, at full/SIZE.
        if (sizeLevels.empty())
            throw Error("A level 0 service with neither tiles nor sizes gives no picture to show");
        // Elsewhere the sizes only tell which levels there are; here each is the name
        // of a file, asked for at its level's width, which is rounded up.
        if (roundedDown)
            throw Error("The size " + *roundedDown +
                        " is its level rounded down: a service without tiles is asked for each level at its size "
                        "rounded up");
        d.base.wholeLevels = true;
        // Level numbers grow as the picture shrinks, so the smallest is the largest picture
        // listed. With its size as the tile size, each listed level fits in a single tile.
        const std::int32_t finest = *std::min_element(sizeLevels.begin(), sizeLevels.end());
        std::tie(tileWidth, tileHeight) = levelSize(finest);
        if (tileWidth > Largest_jpeg_side || tileHeight > Largest_jpeg_side)
            throw Error("The largest size, " + number(tileWidth) + " x " + number(tileHeight) +
                        ", is more than a JPEG picture holds");
        served = sizeLevels;
        // The coarsest listed level ends the pyramid: with levels 1 and 3 listed the count is 4,
        // and the last loop marks 0 and 2 as absent.
        levelCount = *std::max_element(sizeLevels.begin(), sizeLevels.end()) + 1;
    } else {
        // Tiles of any size can be asked: those OpenSeadragon would choose, the
        // largest of 256, 512 and 1024 within the shorter side.
        const std::int32_t shorter = std::min(d.width, d.height);
        // This stays when the shorter side is below 256. Otherwise the loop, going upwards, leaves
        // the largest side that fits: 700 x 3000 gets tiles of 512.
        tileWidth = shorter;
        for (const std::int32_t side : {256, 512, 1024})
            if (side <= shorter)
                tileWidth = side;
        tileHeight = tileWidth;
    }
    // Down to the level one tile holds, or to the coarsest level served.
    if (levelCount == 0) {
        levelCount = PyramidGeometry::levelsToFit(d.width, d.height, tileWidth, tileHeight, rounding);
        // A service may list factors coarser than the level one tile holds. A factor of 32 is
        // level 5, so the count becomes at least 6.
        for (const std::int32_t level : served)
            levelCount = std::max(levelCount, level + 1);
    }
    std::int64_t tiles = 0;
    for (std::int32_t k = 0; k < levelCount; ++k) {
        const auto [w, h] = levelSize(k);
        // Both divisions round up, in 64 bits because the sum before each may pass 2^31: 1001 x
        // 701 in tiles of 256 takes 4 x 3 = 12. Levels marked absent below are counted too, and
        // the test after each level ends the loop as soon as the limit is passed.
        tiles += (std::int64_t{w} + tileWidth - 1) / tileWidth * ((std::int64_t{h} + tileHeight - 1) / tileHeight);
        if (tiles > Most_tiles_in_pyramid)
            throw Error("A picture of " + number(d.width) + " x " + number(d.height) + " in tiles of " +
                        number(tileWidth) + " x " + number(tileHeight) + " has more than the " +
                        number(Most_tiles_in_pyramid) + " tiles a pyramid may hold");
        // Only a level 0 service is held to its list. For levels 1 and 2 the limits alone decide,
        // so a level that the scale factors leave out still counts as present.
        if (d.base.complianceLevel == 0) {
            // Files: the levels listed, whatever the limits say of other requests.
            if (std::find(served.begin(), served.end(), k) == served.end())
                d.grid.absentLevels.push_back(k);
        } else {
            // A tile's picture is at most a tile, or the level where it is smaller.
            const std::int64_t tileW = std::min(w, tileWidth);
            const std::int64_t tileH = std::min(h, tileHeight);
            // With tiles of 512 x 512 and a maxWidth of 300, a level of 1000 x 800 is absent
            // because its tiles are 512 wide, while one of 250 x 200 is present, being smaller
            // than a tile. The area is multiplied in 64 bits.
            if ((d.maxWidth && tileW > *d.maxWidth) || (d.maxHeight && tileH > *d.maxHeight) ||
                (d.maxArea && tileW * tileH > *d.maxArea))
                d.grid.absentLevels.push_back(k);
        }
    }
    // The loop adds a level at most once, so equal counts mean that none is left to show.
    if (static_cast<std::int32_t>(d.grid.absentLevels.size()) == levelCount)
        throw Error("The service gives no level of tiles: none of its scale factors or sizes is within its maxWidth, "
                    "maxHeight and maxArea");
    d.grid.tileWidth = tileWidth;
    d.grid.tileHeight = tileHeight;
    d.grid.rounding = rounding;
    d.grid.levelCount = levelCount;
    d.base.format = "jpg";
    d.base.quality = "default";
    // An info.json on disk leaves the address empty, though its id had to pass the same check
    // above. Otherwise the tiles lie below the service's id, which need not be the address the
    // file came from.
    d.base.url = local ? std::string() : id->text + "/";
    return d;
}

} // namespace pano
