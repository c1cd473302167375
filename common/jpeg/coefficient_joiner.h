// Whole pictures put together from the coefficients their tiles were encoded with,
// for the layouts that hold a level as one JPEG beside its tiles.
#pragma once

#include "coefficient_codec.h"
#include "vector_path.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pano {

// A JPEG put together from the coefficients of the tiles it is cut into, a row of
// tiles at a time, as CoefficientEncoder kept them: the bytes an encode of the whole
// picture with the same settings writes, for the work of the entropy coding alone. The
// tiles must be whole groups of blocks: a multiple of 16 pixels each way, but for the
// last column and row, which end where the picture does. The file appears, whole, with
// the last row; nothing is left of it on failure. Not shareable between threads.
class CoefficientJoiner {
public:
    // A picture of width x height pixels at quality, in tiles of tileWidth x tileHeight,
    // for path; temporary files carry run.
    CoefficientJoiner(const std::string& path, int width, int height, int quality, int tileWidth, int tileHeight,
                      std::string_view run, VectorPath vectors = VectorPath::Widest);
    ~CoefficientJoiner();
    CoefficientJoiner(const CoefficientJoiner&) = delete;
    CoefficientJoiner& operator=(const CoefficientJoiner&) = delete;

    // Codes the next row of tiles, left to right, and after the last row completes the
    // file. False on failure (tiles that are not whole groups of blocks, coefficients
    // that do not fill their tiles exactly, a file that cannot be written), with the
    // reason in lastError(); every call after a failure fails.
    bool writeTileRow(std::span<const PackedCoefficients> tiles);
    bool complete() const { return m_complete; }
    const std::string& lastError() const { return m_error; }

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_failed = false;
    bool m_complete = false;
    std::string m_error;
};

} // namespace pano
