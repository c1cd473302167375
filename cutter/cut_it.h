// The cutter's job: from one picture (TIFF, JPEG or PNG) to a whole pyramid of JPEG tiles and its pano.txt.
// It reaches whoever runs it (a window, a terminal) only through CutProgress.
#pragma once

#include "cut_settings.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace pano {

// What the job needs of its caller. Called on the job's thread only.
class CutProgress {
public:
    virtual ~CutProgress() = default;
    // Asked before every tile; false once the user has asked to stop. From then on no
    // tile is written (tiles of upper layers built ahead are removed), but the job still
    // reads the whole picture, creates every layer directory and writes a complete
    // description.
    virtual bool keepGoing() = 0;
    // The number of tiles of the whole pyramid, set once before the first tile.
    virtual void setMaximum(std::int64_t total) = 0;
    // Tiles written so far, after every tile.
    virtual void setPosition(std::int64_t written) = 0;
};

struct CutOptions {
    // Directory that receives the layer directories and pano.txt, ending with "/";
    // empty for the directory of the source picture.
    std::string root;
    // Worker threads that encode and decode tiles; 0 for one per processor the process
    // may run on (usableProcessors).
    unsigned threads = 0;
    // Upper bound of the memory, all layers together, that keeps the tiles waiting for
    // their parent (their coefficients); children that find no room are read back
    // from their files.
    std::size_t childCacheBytes = std::size_t{40} << 20;
    // That memory comes in chunks of this many bytes, each used again once all its
    // tiles are released; a chunk takes whole huge pages (2 MiB) where the system has them.
    std::size_t childChunkBytes = std::size_t{2} << 20;
    // Bytes the cut's buffers may take (its rows of tiles, the tiles' JPEGs and codecs,
    // the tiles kept for the layers above, the readers' own buffers); 0 for the memory
    // the system has available when the job starts.
    std::size_t memoryLimit = 0;
    // The run that names the job's temporary files and hidden tiles, "<process>-<16 hex
    // digits>"; empty for a new one. Given by tests, to know the names.
    std::string run = {};
    // The version the loaded JPEG library gives itself, as loadedJpegVersion() gives it;
    // 0 to ask the library (the tests give another). Upper tiles are built from their
    // children's kept coefficients only when it is the version the build saw, else
    // from the children's files, into the same tiles.
    int loadedJpegVersion = 0;
};

struct CutResult {
    std::int64_t tilesWritten = 0;
    std::int64_t tilesTotal = 0;
    // Reads of children from their files: those that found no room among the kept tiles.
    std::int64_t childrenReadBack = 0;
    // Whole levels (IIIF's full/ files) encoded again from their rows: those whose tiles'
    // coefficients could not be put together into them.
    std::int64_t levelsEncodedAgain = 0;
    bool complete() const { return tilesWritten == tilesTotal; }
};

// Cuts the source TIFF into tiles of 2^sizeExponent pixels at the JPEG quality, then
// writes pano.txt with the projection and, for a cylindrical panorama, the horizon
// row. Raises an Error whose text is meant for the user, "Unknown projection" for a
// projection outside the enumeration.
CutResult cutPyramid(const CutSettings& settings, CutProgress& progress, const CutOptions& options = {});

// The cut into a layout the web's viewers read (settings.layout, not LayoutKind::Own),
// the job cutPyramid runs for such settings (layout_cut.h): the same checks, messages,
// progress and Stop; on Stop no more tiles are written, and the descriptors are
// still written whole. Raises Error for settings the layout refuses (its own messages).
CutResult cutLayout(const CutSettings& settings, CutProgress& progress, const CutOptions& options = {});

// cutPyramid with the settings as separate arguments, the projection as its index.
CutResult Cut_picture(const std::string& fileName, int size, int quality, std::uint8_t projection, std::int32_t horizon,
                      CutProgress& progress, const CutOptions& options = {});

} // namespace pano
