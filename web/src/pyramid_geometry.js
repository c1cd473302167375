// The pyramid's shape: its layers, their tile grids and one numbering of all its tiles.
'use strict';
const { LargestSizeExponent, MostTilesInPyramid, numberOfLayers, layerDimension, numberOfTiles } = require('./pano_common.js');
const { checkViewedDimensions } = require('./description.js');

// Layers, their tile grids and where each layer's tiles start in one numbering of
// all the pyramid's tiles. Refuses what the desktop viewer refuses to open.
// twin: common/pyramid_geometry.cpp:PyramidGeometry::PyramidGeometry and viewer/pano_content.cpp:TPanoContent::adopt
function pyramidGeometry(description) {
  const { width, height, size } = description;
  if (size < 1 || size > LargestSizeExponent)
    throw new Error(`Size = ${size} is not a tile size exponent from 1 to ${LargestSizeExponent}`);
  const count = numberOfLayers(width, height, size);
  const layers = [];
  let tileCount = 0;
  for (let k = 0; k < count; ++k) {
    const layer = {
      width: layerDimension(width, k),
      height: layerDimension(height, k),
      columns: numberOfTiles(width, size, k),
      rows: numberOfTiles(height, size, k),
      offset: tileCount,
    };
    tileCount += layer.columns * layer.rows;
    layers.push(layer);
  }
  if (tileCount > MostTilesInPyramid)
    throw new Error(`The panorama has ${tileCount} tiles, more than the ${MostTilesInPyramid} a viewer can hold`);
  checkViewedDimensions(description);
  return { width, height, size, side: 2 ** size, layers, tileCount };
}

module.exports = {
  pyramidGeometry,
};
