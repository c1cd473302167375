// What the user chooses for one cut, in the window or on the command line. These
// settings alone decide the tiles and the description; where they are written and
// how the work is spread over threads and memory are CutOptions.
#pragma once

#include "layout.h"
#include "pano_common.h"

#include <array>
#include <cstdint>
#include <string>

namespace pano {

// The tile sides the window and the command line offer: 2^6 to 2^10 pixels, 64 to
// 1024. The engine itself takes any exponent up to Largest_size_exponent.
inline constexpr int Smallest_offered_size_exponent = 6;
inline constexpr int Largest_offered_size_exponent = 10;
inline constexpr auto Offered_tile_sides = [] {
    std::array<int, Largest_offered_size_exponent - Smallest_offered_size_exponent + 1> sides{};
    for (std::size_t i = 0; i < sides.size(); ++i)
        sides[i] = 1 << (Smallest_offered_size_exponent + static_cast<int>(i));
    return sides;
}();
// JPEG's own scale of quality.
inline constexpr int Lowest_quality = 0;
inline constexpr int Highest_quality = 100;

// What a cut gets where the user chooses nothing: the window as it opens, the command
// line without the option.
inline constexpr int Default_size_exponent = 8; // 256-pixel tiles
inline constexpr int Default_quality = 80;
inline constexpr Projection Default_projection = Planar;
inline constexpr std::int32_t Default_horizon = 0;

struct CutSettings {
    std::string source;                       // path of the source picture (TIFF, JPEG or PNG)
    int sizeExponent = Default_size_exponent; // tiles of 2^sizeExponent pixels
    int quality = Default_quality;            // JPEG quality, Lowest_quality to Highest_quality
    Projection projection = Default_projection;
    std::int32_t horizon = Default_horizon; // horizon row; pano.txt carries it for a cylindrical panorama only
    bool webPage = false;                   // also index.html and vistrane.js beside pano.txt, to view it in a browser
    // The layout of the tiles: the program's own (the settings above), or one the web's
    // viewers read, written as NAME's descriptors and tiles (layout.h).
    LayoutKind layout = LayoutKind::Own;
    std::string name = {};    // NAME; empty for the source's file name without its extension
    std::int32_t tileSide = 0; // 1 to Largest_layout_tile_side; 0 for the layout's default
    std::int32_t overlap = -1; // Deep Zoom's, 0 to Largest_layout_overlap; negative for the layout's default
    std::string baseUrl = {}; // IIIF's, where NAME/info.json is served from minus "/NAME"; empty for the default
};

} // namespace pano
