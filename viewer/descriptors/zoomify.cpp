// The Zoomify descriptor's reader.
#include "descriptors/zoomify.h"

#include "errors.h"

namespace pano {

namespace {

std::string number(std::int64_t n)
{
    return std::to_string(n);
}

} // namespace

// The layout is computed from the size and tile side alone; NUMTILES serves only as a cross-check
// and is not stored in the result.
DescriptorRead readZoomify(const XmlElement& root, const std::string& location, bool local)
{
    DescriptorRead d;
    d.kind = LayoutKind::Zoomify;
    d.width = wholeAttribute(root, "WIDTH");
    d.height = wholeAttribute(root, "HEIGHT");
    const std::int32_t side = wholeAttribute(root, "TILESIZE");
    checkTileSide(side, "TILESIZE");
    const std::int32_t said = wholeAttribute(root, "NUMTILES");
    const Layout layout = layoutOf(LayoutKind::Zoomify, d.width, d.height, {side, 0, {}});
    // NUMTILES counts the tiles of every zoom level, not just the largest: 512 x 512 in tiles of
    // 256 gives 4 + 1 = 5.
    if (said != layout.tileCount())
        throw Error("NUMTILES says " + number(said) + " tiles where a picture of " + number(d.width) + " x " +
                    number(d.height) + " in tiles of " + number(side) + " has " + number(layout.tileCount()));
    d.grid = layout.geometry().grid();
    d.base.format = "jpg";
    // A local descriptor leaves the base URL empty; otherwise it is the descriptor's own folder.
    d.base.url = local ? std::string() : folderOf(location);
    return d;
}

} // namespace pano
