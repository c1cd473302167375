// A deterministic, natural-looking RGB picture of any size, produced row by row
// in bounded memory: terrain-like colours from value noise at many scales, relief
// shading, film grain and a scattering of sharp-edged shapes. Compressing it
// costs about what compressing a photograph costs, which a flat or smooth
// picture would not, so it stands in for real panoramas in benchmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pano::tools {

class NoisePicture {
public:
    NoisePicture(std::uint32_t width, std::uint32_t height, std::uint64_t pattern);

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }

    // Fills rgb (width * 3 bytes) with row y. The same pattern gives the same row
    // whatever the order of the calls; increasing order is the fast one.
    void fillRow(std::uint32_t y, std::span<std::uint8_t> rgb);

private:
    struct Octave {
        std::uint32_t cell = 0;
        float amplitude = 0;
        std::uint32_t salt = 0;
        std::vector<std::uint32_t> column; // lattice column left of each x
        std::vector<float> weight;         // eased distance of each x from that column
    };

    enum class ShapeKind { Rectangle, Disc, Stripe };
    struct Shape {
        ShapeKind kind = ShapeKind::Rectangle;
        std::int64_t left = 0, top = 0, width = 0, height = 0; // bounding box
        float red = 0, green = 0, blue = 0;
    };

    std::vector<Octave> makeOctaves(std::uint32_t smallestCell, std::uint32_t largestCell, float exponent,
                                    std::uint32_t salt) const;
    void noiseRow(std::vector<Octave>& octaves, std::uint32_t y, std::vector<float>& out);
    void paintShapes(std::uint32_t y);

    std::uint32_t m_width;
    std::uint32_t m_height;
    std::uint32_t m_grainSalt;
    std::vector<Octave> m_elevationOctaves;
    std::vector<Octave> m_moistureOctaves;
    std::vector<Shape> m_shapes;

    // Scratch rows, kept to avoid an allocation per row.
    std::vector<float> m_elevation;
    std::vector<float> m_previousElevation;
    std::vector<float> m_moisture;
    std::vector<float> m_columnValues;
    std::vector<float> m_red, m_green, m_blue;
    std::optional<std::uint32_t> m_lastRow;
};

} // namespace pano::tools
