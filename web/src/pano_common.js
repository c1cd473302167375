// What the description and the pyramid's shape share: the projections and their names,
// the limits both programs hold a panorama to, and the layers' and tile grids' arithmetic.
'use strict';

const Planar = 0;
const Cylindrical = 1;
const Spherical = 2;
const ProjectionNames = ['Planar', 'Cylindrical', 'Spherical']; // twin: common/pano_common.h:Projection_names
const LargestSizeExponent = 12; // twin: common/pano_common.h:Largest_size_exponent
const MostTilesInPyramid = 2 ** 26; // twin: common/pano_common.h:Most_tiles_in_pyramid
const LargestViewedDimension = 2 ** 24; // twin: common/pano_common.h:Largest_viewed_dimension
const LargestViewedTurnDimension = 2 ** 23; // twin: common/pano_common.h:Largest_viewed_turn_dimension
const LargestDescription = 64 * 1024; // twin: common/pano_common.h:Largest_description

// Logical right shift of a 32-bit value; counts outside 0..31 give 0.
// twin: common/pano_common.cpp:shiftRight
function shiftRight(value, count) {
  return count < 0 || count > 31 ? 0 : value >>> count;
}

// twin: common/pano_common.cpp:Number_of_layer
function numberOfLayers(width, height, size) {
  if (!(width > 0 && height > 0)) throw new Error('Picture size null or negative in Number_of_layer');
  let c = shiftRight(Math.max(width, height) - 1, size);
  let n = 1;
  while (c !== 0) {
    ++n;
    c = Math.floor(c / 2);
  }
  return n;
}

// Held at one pixel at least, so that every layer has a tile row and column.
// twin: common/pano_common.cpp:layerDimension
function layerDimension(dimension, layer) {
  return Math.max(1, shiftRight(dimension, layer));
}

// twin: common/pano_common.cpp:Number_of_thumbnail
function numberOfTiles(dimension, size, layer) {
  return shiftRight(layerDimension(dimension, layer) - 1, size) + 1;
}


module.exports = {
  Planar,
  Cylindrical,
  Spherical,
  ProjectionNames,
  LargestSizeExponent,
  MostTilesInPyramid,
  LargestViewedDimension,
  LargestViewedTurnDimension,
  LargestDescription,
  shiftRight,
  numberOfLayers,
  layerDimension,
  numberOfTiles,
};
