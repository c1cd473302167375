// Where the tiles and descriptors of a cut go, whatever its layout: the one seam
// between a cut and its files, so that the cut knows tiles by their level, column and
// row only, and the layout alone knows their names. A writer names the files, encodes
// the levels written whole, and writes through a Storage.
#pragma once

#include "folder_storage.h"
#include "jpeg/coefficient_codec.h"
#include "layout.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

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

    // Tiles built ahead of their turn (the own layout's upper tiles, made from their
    // children while the picture is read), so that the tiles under their names are
    // always a prefix of the cut's order:
    // Makes the place of the level's tiles (as a stopped cut still does for every
    // level); true when this call made it.
    virtual bool makeLevel(std::int32_t level) = 0;
    // Takes the place of the level made here away again when it holds nothing.
    virtual void removeLevelIfEmpty(std::int32_t level) = 0;
    // Writes a tile whole, not yet under its name. Any thread. False when it cannot.
    virtual bool writeTileAhead(std::int32_t level, std::int32_t column, std::int32_t row,
                                std::span<const std::uint8_t> jpeg) = 0;
    // Gives a tile written ahead its name, on the job's thread. False when it cannot.
    virtual bool publishTile(std::int32_t level, std::int32_t column, std::int32_t row) = 0;
    // Takes away a tile written ahead (or none, where its writing failed).
    virtual void discardTile(std::int32_t level, std::int32_t column, std::int32_t row) = 0;
    // Reads back a tile written (ahead: not yet published), at most limit bytes. Any
    // thread. False when it cannot be read.
    virtual bool readTile(std::int32_t level, std::int32_t column, std::int32_t row, bool ahead, std::size_t limit,
                          std::vector<std::uint8_t>& bytes) const = 0;
    // The name of a tile as messages give it (ahead: where it waits).
    virtual std::string tileName(std::int32_t level, std::int32_t column, std::int32_t row, bool ahead) const = 0;
};

// Names the files by the layout and writes them into the folder, making its
// directories as its files need them, whole levels at the JPEG quality; descriptors:
// the texts written last (the layout's, and the own layout's pano.txt).
std::unique_ptr<LayoutWriter> layoutFiles(const Layout& layout, FolderStorage& storage, int quality,
                                          std::vector<TextFile> descriptors);

} // namespace pano
