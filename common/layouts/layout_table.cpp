// The one table of layouts, a row per layout.
#include "layout_unit.h"

#include "deep_zoom.h"
#include "errors.h"
#include "iiif.h"
#include "own.h"
#include "zoomify.h"

#include <array>

namespace pano {

namespace {

// vips dzsave's defaults: Deep Zoom 254 with an overlap of 1, IIIF 512, Zoomify 256,
// both without overlap, IIIF at Default_iiif_base_url. Own takes the cutter's default
// tile of 256 (cut_settings.h, a cutter test holds them equal).
const std::array<LayoutUnit, 5> Layout_table = {{
    {LayoutKind::Own,
     "own",
     "Own (pano.txt)",
     true,
     false,
     false,
     {256, 0, {}},
     nullptr,
     ownGrid,
     levelNumberFromFinest,
     ownTilePaths,
     nullptr,
     ownTextFiles,
     nullptr},
    {LayoutKind::DeepZoom,
     "dz",
     "Deep Zoom",
     false,
     true,
     false,
     {254, 1, {}},
     nullptr,
     deepZoomGrid,
     levelNumberFromCoarsest,
     deepZoomTilePaths,
     nullptr,
     deepZoomTextFiles,
     deepZoomTileAddress},
    {LayoutKind::Iiif2,
     "iiif",
     "IIIF 2.1",
     false,
     false,
     true,
     {512, 0, std::string(Default_iiif_base_url)},
     checkIiifSettings,
     iiifGrid,
     levelNumberFromFinest,
     iiifTilePaths,
     iiifWholeLevelFiles,
     iiifTextFiles,
     iiifTileAddress},
    {LayoutKind::Iiif3,
     "iiif3",
     "IIIF 3.0",
     false,
     false,
     true,
     {512, 0, std::string(Default_iiif_base_url)},
     checkIiifSettings,
     iiifGrid,
     levelNumberFromFinest,
     iiifTilePaths,
     iiifWholeLevelFiles,
     iiifTextFiles,
     iiifTileAddress},
    {LayoutKind::Zoomify,
     "zoomify",
     "Zoomify",
     false,
     false,
     false,
     {256, 0, {}},
     nullptr,
     zoomifyGrid,
     levelNumberFromCoarsest,
     zoomifyTilePaths,
     nullptr,
     zoomifyTextFiles,
     zoomifyTileAddress},
}};

} // namespace

std::span<const LayoutUnit> layoutUnits()
{
    return Layout_table;
}

const LayoutUnit& layoutUnit(LayoutKind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    PANO_ASSERT(index < Layout_table.size() && Layout_table[index].kind == kind, "No such layout");
    return Layout_table[index];
}

const LayoutUnit* layoutUnitNamed(std::string_view name)
{
    for (const LayoutUnit& unit : Layout_table)
        if (unit.name == name)
            return &unit;
    return nullptr;
}

std::int32_t levelNumberFromCoarsest(const PyramidGeometry& geometry, std::int32_t level)
{
    return geometry.layerCount() - 1 - level;
}

std::int32_t levelNumberFromFinest(const PyramidGeometry&, std::int32_t level)
{
    return level;
}

} // namespace pano
