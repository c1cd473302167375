// The pyramid's conventions, shared by the cutter and the viewer: how many layers
// and tiles a picture of W x H pixels has for a tile side of 2^Size, how the
// layer directories and tile files are named, and the projection names.
// Both programs derive everything from Width, Height and Size alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pano {

// twin: web/src/pano_common.js:ProjectionNames
inline constexpr std::array<std::string_view, 3> Projection_names = {"Planar", "Cylindrical", "Spherical"};
enum Projection : std::uint8_t { Planar = 0, Cylindrical = 1, Spherical = 2 };

inline constexpr std::string_view Description_file_name = "pano.txt";

// Limits on what a description, a tile file or a server can make a program allocate.
// twin: web/src/pano_common.js:LargestSizeExponent
inline constexpr std::int32_t Largest_size_exponent = 12; // 4096-pixel tiles
// The five lines are short; a huge file or body must not be loaded whole.
// twin: web/src/pano_common.js:LargestDescription
inline constexpr std::size_t Largest_description = 64 * 1024;
// The widest and highest panorama a viewer shows. Its frames place pixels at
// single-precision positions, which are exact to a pixel up to 2^24. A panorama that
// wraps around is also seen past its ends, a cylinder's view reaching a quarter of its
// width beyond them and a sphere's its height: positions run up to its width and
// height together, so each is held to 2^23.
// twin: web/src/pano_common.js:LargestViewedDimension
inline constexpr std::int32_t Largest_viewed_dimension = std::int32_t{1} << 24;
// twin: web/src/pano_common.js:LargestViewedTurnDimension
inline constexpr std::int32_t Largest_viewed_turn_dimension = std::int32_t{1} << 23;
// The most tiles a pyramid may have, every level together: what a viewer allocates a
// state byte and a frame mark for, and so the most a cut may write in any layout.
// twin: web/src/pano_common.js:MostTilesInPyramid
inline constexpr std::int64_t Most_tiles_in_pyramid = std::int64_t{1} << 26;

// Number of layers: the smallest n >= 1 with max(width, height) <= 2^(size + n - 1).
std::int32_t Number_of_layer(std::int32_t width, std::int32_t height, std::int32_t size);

// Tiles along one dimension of a layer; dimension is the full picture's (layer 0).
std::int32_t Number_of_thumbnail(std::int32_t dimension, std::int32_t size, std::int32_t layer);

// Tiles of a layer, columns times rows.
std::int32_t Number_of_thumbnail_in_layer(std::int32_t width, std::int32_t height, std::int32_t size,
                                          std::int32_t layer);

// A full-picture dimension shifted to a layer. Held at one pixel at least, so that a
// picture far wider than high still has a tile row in every layer and a one-tile top.
std::int32_t layerDimension(std::int32_t dimension, std::int32_t layer);

// Width of a layer's last tile column (or height of its last row): side unless the
// layer's dimension leaves less.
std::int32_t lastTileExtent(std::int32_t dimension, std::int32_t size, std::int32_t layer);

// "layerNN/" below root (root ends with "/" or is empty); at least two digits.
std::string layerDirectory(std::string_view root, std::int32_t layer);

// "squareK.jpg" in a layer directory that ends with "/".
std::string tileFileName(std::string_view layer_directory, std::int64_t index);

// The directory part of a path, with its trailing "/"; empty when there is none.
std::string directoryOf(std::string_view path);

} // namespace pano
