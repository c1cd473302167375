// The one table of layouts, a row per layout.
#include "layouts/layout_unit.h"

#include "layouts/deep_zoom.h"
#include "errors.h"
#include "layouts/iiif.h"
#include "layouts/own.h"
#include "layouts/zoomify.h"

#include <array>

namespace pano {

// Keeps one constant table with a row for each layout and finds rows in it by enum value or by
// name. A row holds the layout's default settings, flags for the settings it takes and pointers to
// its functions, so callers reach a layout's code through its row. Lookup by kind uses the enum
// value as an index, so the rows must stand in LayoutKind's order. The two level numbering
// functions at the end are themselves entries in the rows. The table is a local static, so
// references and pointers to its rows stay good while the program runs.
std::span<const LayoutUnit> layoutUnits()
{
    // vips dzsave's defaults: Deep Zoom 254 with an overlap of 1, IIIF 512, Zoomify 256,
    // both without overlap, IIIF at Default_iiif_base_url. Own takes the cutter's
    // default tile of 256 (cut_settings.h, a cutter test holds them equal). Made on
    // first use, so that it is there for whatever asks while the program starts.
    static const std::array<LayoutUnit, 5> table = {{
        {.kind = LayoutKind::Own,
         .name = "own",
         .caption = "Own (pano.txt)",
         .panoTxt = true,
         .takesOverlap = false,
         .takesBaseUrl = false,
         .defaults = {256, 0, {}},
         .checkSettings = nullptr,
         .grid = ownGrid,
         .levelNumber = levelNumberFromFinest,
         .tilePaths = ownTilePaths,
         .wholeLevelFiles = nullptr,
         .textFiles = ownTextFiles,
         .tileAddress = nullptr},
        {.kind = LayoutKind::DeepZoom,
         .name = "dz",
         .caption = "Deep Zoom",
         .panoTxt = false,
         .takesOverlap = true,
         .takesBaseUrl = false,
         .defaults = {254, 1, {}},
         .checkSettings = nullptr,
         .grid = deepZoomGrid,
         .levelNumber = levelNumberFromCoarsest,
         .tilePaths = deepZoomTilePaths,
         .wholeLevelFiles = nullptr,
         .textFiles = deepZoomTextFiles,
         .tileAddress = deepZoomTileAddress},
        {.kind = LayoutKind::Iiif2,
         .name = "iiif",
         .caption = "IIIF 2.1",
         .panoTxt = false,
         .takesOverlap = false,
         .takesBaseUrl = true,
         .defaults = {512, 0, std::string(Default_iiif_base_url)},
         .checkSettings = checkIiifSettings,
         .grid = iiifGrid,
         .levelNumber = levelNumberFromFinest,
         .tilePaths = iiifTilePaths,
         .wholeLevelFiles = iiifWholeLevelFiles,
         .textFiles = iiifTextFiles,
         .tileAddress = iiifTileAddress},
        {.kind = LayoutKind::Iiif3,
         .name = "iiif3",
         .caption = "IIIF 3.0",
         .panoTxt = false,
         .takesOverlap = false,
         .takesBaseUrl = true,
         .defaults = {512, 0, std::string(Default_iiif_base_url)},
         .checkSettings = checkIiifSettings,
         .grid = iiifGrid,
         .levelNumber = levelNumberFromFinest,
         .tilePaths = iiifTilePaths,
         .wholeLevelFiles = iiifWholeLevelFiles,
         .textFiles = iiifTextFiles,
         .tileAddress = iiifTileAddress},
        {.kind = LayoutKind::Zoomify,
         .name = "zoomify",
         .caption = "Zoomify",
         .panoTxt = false,
         .takesOverlap = false,
         .takesBaseUrl = false,
         .defaults = {256, 0, {}},
         .checkSettings = nullptr,
         .grid = zoomifyGrid,
         .levelNumber = levelNumberFromCoarsest,
         .tilePaths = zoomifyTilePaths,
         .wholeLevelFiles = nullptr,
         .textFiles = zoomifyTextFiles,
         .tileAddress = zoomifyTileAddress},
    }};
    // The span takes its length from the array's type, so a further row needs the 5 raised as
    // well.
    return table;
}

const LayoutUnit& layoutUnit(LayoutKind kind)
{
    const auto units = layoutUnits();
    const auto index = static_cast<std::size_t>(kind);
    // The size test must come first, as it guards the indexing after it. The second half notices
    // rows that are out of the enum's order, where the index is in range but finds another layout.
    PANO_ASSERT(index < units.size() && units[index].kind == kind, "No such layout");
    return units[index];
}

const LayoutUnit* layoutUnitNamed(std::string_view name)
{
    // The loop takes rows by reference, so the address returned is the table's own row and not a
    // copy's. The comparison is exact: "dz" is found and "DZ" is not.
    for (const LayoutUnit& unit : layoutUnits())
        if (unit.name == name)
            return &unit;
    return nullptr;
}

std::int32_t levelNumberFromCoarsest(const PyramidGeometry& geometry, std::int32_t level)
{
    // With 11 levels, the finest, level 0, is numbered 10 and the coarsest, level 10, is numbered
    // 0.
    return geometry.layerCount() - 1 - level;
}

std::int32_t levelNumberFromFinest(const PyramidGeometry&, std::int32_t level)
{
    // The geometry is not needed here, but the parameter stays so that the function fits
    // LayoutUnit::levelNumber.
    return level;
}

} // namespace pano
