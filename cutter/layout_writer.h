// Where the tiles and descriptors of a layout the web's viewers read go: the one seam
// between the cut of such a layout and the files, so that the cut knows tiles by their
// level, column and row only, and the layout alone knows their names.
#pragma once

#include "cut_folder.h"
#include "jpeg/coefficient_codec.h"
#include "layout.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pano {

class LayoutWriter {
public:
    virtual ~LayoutWriter() = default;
    // Writes a tile's JPEG to every place the layout gives it (none, one or two),
    // each whole or not at all. False when one cannot be written.
    virtual bool writeTile(std::int32_t level, std::int32_t column, std::int32_t row,
                           std::span<const std::uint8_t> jpeg) = 0;
    // A row of a level the layout also writes whole as one JPEG (IIIF's full/ files),
    // each of the level's rows once, from the top: the level's files take their names
    // with its last row, and are left out when the writer goes before it. False when
    // they cannot be written. It may be called on another thread than the other calls,
    // never for one level on two threads at once.
    virtual bool writeWholeLevelRow(std::int32_t level, std::span<const std::uint8_t> row) = 0;
    // The same level's next row of tiles instead of its rows of pixels, as the
    // coefficients the tiles were encoded with, left to right: the same files, for the
    // entropy coding's work alone. Only for tiles of whole groups of blocks (a side a
    // multiple of 16, no overlap); a level is given one way or the other throughout.
    virtual bool writeWholeLevelTiles(std::int32_t level, std::span<const PackedCoefficients> tiles) = 0;
    // Writes the layout's descriptors, last, each whole and on the disk before its name
    // is taken. False when one cannot be written.
    virtual bool writeDescriptors() = 0;
};

// Writes into the folder, making the layout's directories as its files need them,
// whole levels at the JPEG quality; temporary files carry the folder's run.
std::unique_ptr<LayoutWriter> Layout_files(const Layout& layout, const CutFolder& folder, int quality);

} // namespace pano
