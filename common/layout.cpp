// The layouts' front: the checks all layouts share, the geometry, and the rest asked of
// each layout's unit.
#include "layout.h"

#include "errors.h"
#include "layouts/deep_zoom.h"
#include "layouts/iiif.h"
#include "layouts/layout_unit.h"
#include "layouts/zoomify.h"
#include "outside_text.h"
#include "pano_common.h"

#include <algorithm>
#include <bit>

namespace pano {

namespace {

std::string number(std::int64_t n)
{
    return std::to_string(n);
}

// Refuses a name that could not stand as a single path component, throwing Error with the name
// escaped so that odd bytes do not reach the message raw. The empty name is caught first, along
// with the two directory names.
void checkName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        throw Error("A layout's name must be a file name, not '" + escapeOutsideText(name) + "'");
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
    // compare below 0x20 and make every non-ASCII name fail as a control character.
    for (const char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw Error("A layout's name holds '/', '\\' or a control character: '" + escapeOutsideText(name) + "'");
    // The name is a IIIF manifest's label, and a part of URLs: text, as JSON and URLs carry it.
    if (!isWellFormedUtf8(name))
        throw Error("A layout's name is not UTF-8 text: '" + escapeOutsideText(name) + "'");
}

} // namespace

std::string_view layoutName(LayoutKind kind)
{
    return layoutUnit(kind).name;
}

LayoutSettings defaultLayoutSettings(LayoutKind kind)
{
    return layoutUnit(kind).defaults;
}

// Throws Error for any setting the layout cannot take, so a constructed Layout has passed every
// check here. The parameters name and settings are already moved from when the body runs: checks
// must read m_name and m_settings.
Layout::Layout(LayoutKind kind, std::int32_t width, std::int32_t height, std::string name, LayoutSettings settings)
    : m_unit(&layoutUnit(kind)), m_kind(kind), m_width(width), m_height(height), m_name(std::move(name)),
      m_settings(std::move(settings))
{
    const std::int32_t side = m_settings.tileSide;
    const std::int32_t overlap = m_settings.overlap;
    if (width < 1 || height < 1)
        throw Error("A picture of " + number(width) + " x " + number(height) + " pixels cannot be laid out");
    // The own layout needs a power of two, so 256 passes and 300 is refused; its name is not
    // checked. The other layouts take any side within the limit.
    if (m_unit->panoTxt) {
        if (side < 2 || side > (1 << Largest_size_exponent) || !std::has_single_bit(static_cast<std::uint32_t>(side)))
            throw Error("The own layout's tile side must be a power of two from 2 to " +
                        number(1 << Largest_size_exponent) + ", not " + number(side));
    } else {
        if (side < 1 || side > Largest_layout_tile_side)
            throw Error("The tile side must be 1 to " + number(Largest_layout_tile_side) + ", not " + number(side));
        checkName(m_name);
    }
    if (overlap < 0 || overlap > Largest_layout_overlap)
        throw Error("The tile overlap must be 0 to " + number(Largest_layout_overlap) + ", not " + number(overlap));
    if (overlap != 0 && !m_unit->takesOverlap)
        throw Error("Only Deep Zoom tiles overlap: the " + std::string(m_unit->name) +
                    " layout takes an overlap of 0, not " + number(overlap));
    // A side of 4 takes an overlap of 3 but not 4. An overlap of 0 always passes, as the side is
    // at least 1 by now.
    if (overlap >= side)
        throw Error("The tile overlap (" + number(overlap) + ") must be less than the tile side (" + number(side) +
                    ")");
    // Optional for a unit, and run after the shared checks, so it sees a side and an overlap
    // already in range.
    if (m_unit->checkSettings)
        m_unit->checkSettings(m_settings);

    // Must follow the checks, since the grid is worked out from the settings, and precede the tile
    // limit, which counts the geometry's tiles.
    m_geometry = PyramidGeometry(width, height, m_unit->grid(width, height, m_settings));
    // The own layout has always been cut whatever its tile count: its readers weigh it.
    if (!m_unit->panoTxt && tileCount() > Most_tiles_in_pyramid)
        throw Error("A picture of " + number(width) + " x " + number(height) + " pixels in tiles of " + number(side) +
                    " makes " + number(tileCount()) + " tiles, more than the " + number(Most_tiles_in_pyramid) +
                    " a pyramid may hold: choose larger tiles");
}

std::int32_t Layout::levelNumber(std::int32_t level) const
{
    return m_unit->levelNumber(m_geometry, level);
}

// Tiles are indexed row by row within a level: with 5 columns, row 2 and column 3 give 2 * 5 + 3 =
// 13. The row is widened before multiplying, as 40000 rows of 70000 columns exceed 32 bits.
TileRect Layout::tileRect(std::int32_t level, std::int32_t column, std::int32_t row) const
{
    return m_geometry.fileRect(level, std::int64_t{row} * m_geometry.columns(level) + column);
}

std::vector<std::string> Layout::tilePaths(std::int32_t level, std::int32_t column, std::int32_t row) const
{
    return m_unit->tilePaths(*this, level, column, row);
}

// A unit may leave this function unset, which means no such files; tilePaths and textFiles are
// called without that test.
std::vector<WholeLevelFile> Layout::wholeLevelFiles() const
{
    return m_unit->wholeLevelFiles ? m_unit->wholeLevelFiles(*this) : std::vector<WholeLevelFile>{};
}

std::vector<TextFile> Layout::textFiles() const
{
    return m_unit->textFiles(*this);
}

// Lists every file of the layout with its pixel size, 0 x 0 for those that are not pictures.
std::vector<LayoutFile> Layout::files() const
{
    std::vector<LayoutFile> files;
    if (m_unit->panoTxt)
        files.push_back({std::string(Description_file_name), 0, 0});
    for (TextFile& t : textFiles())
        files.push_back({std::move(t.path), 0, 0});
    for (std::int32_t k = 0; k < levelCount(); ++k)
        for (std::int32_t row = 0; row < level(k).rows; ++row)
            for (std::int32_t column = 0; column < level(k).columns; ++column) {
                // One tile may have several paths; each gets its own entry with the same size.
                const TileRect r = tileRect(k, column, row);
                for (std::string& p : tilePaths(k, column, row))
                    files.push_back({std::move(p), r.width, r.height});
            }
    for (WholeLevelFile& w : wholeLevelFiles())
        files.push_back({std::move(w.path), level(w.level).width, level(w.level).height});
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace pano
