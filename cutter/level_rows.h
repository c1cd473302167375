// The levels of a pyramid made in the pixel domain, for the layouts whose upper tiles
// are not the quadrants of the tiles below (overlapping tiles, level sizes halved
// rounding up): each level from the one below by averaging squares of 2x2 pixels,
// as the rows of the picture arrive, keeping one row per level waiting for the row
// under it, never the picture.
//
// The averages are those of the pyramids that vips dzsave writes, byte for byte:
// (a + b + c + d + 2) >> 2 on each 8-bit sample, and a level of odd width or height
// extended by a copy of its last column or row before it is halved, so that the last
// pixel of the level above averages the edge pixels with themselves. Level k + 1 is
// ceil(w / 2) x ceil(h / 2) when level k is w x h, down to a single pixel.
#pragma once

#include "vector_path.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pano {

// Levels are halved in portable code or, for any wider path, with AVX2 where the
// processor has it; both give the same bytes. Whether VectorPath::Widest runs vector
// code in this build on this processor:
bool levelVectorsWiden();

// The row of the level above from two rows of a level width pixels wide (red, green,
// blue, a byte each): ceil(width / 2) pixels into out. upper and lower are the same
// row at the bottom of a level of odd height; out overlaps neither.
void halveRow(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t width, std::uint8_t* out,
              VectorPath vectors = VectorPath::Widest);

// The size of every level of a picture, from the picture's own (level 0) to 1 x 1.
struct LevelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::vector<LevelSize> levelSizes(std::uint32_t width, std::uint32_t height);

// Receives every row of every level, each once, each level's from the top down, a row
// of level k + 1 as soon as the two rows of level k under it have arrived.
class LevelRowSink {
public:
    virtual ~LevelRowSink() = default;
    // Row row of level level (0: the picture's rows as pushed), 3 bytes a pixel. The
    // bytes last only for the call.
    virtual void onRow(int level, std::uint32_t row, std::span<const std::uint8_t> pixels) = 0;
};

// Takes the picture's rows from the top, in strips of any height, and gives the rows
// of its levels to a sink. Memory: two rows of each level.
class LevelRows {
public:
    // levels: how many levels to make, level 0 included; 0, or more than there are,
    // makes all of them, down to 1 x 1.
    LevelRows(std::uint32_t width, std::uint32_t height, LevelRowSink& sink, int levels = 0,
              VectorPath vectors = VectorPath::Widest);
    LevelRows(const LevelRows&) = delete;
    LevelRows& operator=(const LevelRows&) = delete;

    int levels() const { return static_cast<int>(m_levels.size()); }
    LevelSize size(int level) const { return m_levels[static_cast<std::size_t>(level)].size; }

    // The next count rows of the picture, pitch bytes apart. Raises std::out_of_range,
    // pushing nothing, when they would go past the picture's last row.
    void pushRows(const std::uint8_t* rows, std::size_t pitch, std::uint32_t count);
    // Whether every row of every level has gone to the sink.
    bool complete() const { return m_levels[0].arrived == m_levels[0].size.height; }

private:
    struct Level {
        LevelSize size;
        std::uint32_t arrived = 0;
        const std::uint8_t* upper = nullptr; // the even row waiting for the row under it
        std::vector<std::uint8_t> waiting;   // where it waits: made there, or kept from the caller's strip
        std::vector<std::uint8_t> odd;       // an odd row made here, reduced at once
    };
    void arrive(std::size_t level, const std::uint8_t* row);

    LevelRowSink& m_sink;
    const VectorPath m_vectors;
    std::vector<Level> m_levels;
};

} // namespace pano
