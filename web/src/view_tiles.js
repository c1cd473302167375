// Which tiles a view needs, in the order they should load.
'use strict';
const { mapper, wrapsAround } = require('./view_projection.js');
const { startLayer } = require('./view_steps.js');

// The screen's cell corners (xs across, ys down, screen pixels) and the panorama
// positions they show (px, py, layer-0 pixels, row by row).
function cellCorners(pano, view, viewWidth, viewHeight, cellSize) {
  const map = mapper(pano, view);
  const sx0 = Math.floor(viewWidth / 2);
  const sy0 = Math.floor(viewHeight / 2);
  const xs = [];
  for (let c = 0; c < viewWidth; c += cellSize) xs.push(c);
  xs.push(viewWidth);
  const ys = [];
  for (let r = 0; r < viewHeight; r += cellSize) ys.push(r);
  ys.push(viewHeight);
  const nx = xs.length;
  const ny = ys.length;
  const px = new Float64Array(nx * ny);
  const py = new Float64Array(nx * ny);
  for (let j = 0; j < ny; ++j) {
    for (let i = 0; i < nx; ++i) {
      const [x, y] = map(xs[i] - 0.5 - sx0, ys[j] - 0.5 - sy0);
      px[j * nx + i] = x;
      py[j * nx + i] = y;
    }
  }
  return { sx0, sy0, xs, ys, nx, ny, px, py };
}

// The box, in pixels of a layer toLayer times as large as layer 0, of the corners from
// (i, j) to (iEnd, jEnd); the columns of a panorama that wraps around taken within half
// a turn of the first corner's.
function cellBox(corners, layer, toLayer, wraps, i, j, iEnd, jEnd) {
  const { nx, px, py } = corners;
  const x0 = px[j * nx + i] * toLayer;
  let minX = x0;
  let maxX = x0;
  let minY = Infinity;
  let maxY = -Infinity;
  for (let b = j; b <= jEnd; ++b) {
    for (let a = i; a <= iEnd; ++a) {
      let x = px[b * nx + a] * toLayer;
      if (wraps) x = x0 + (((((x - x0) % layer.width) + 1.5 * layer.width) % layer.width) - 0.5 * layer.width);
      const y = py[b * nx + a] * toLayer;
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    }
  }
  return { minX, maxX, minY, maxY };
}

// The tiles that a cell's box reaches, with its margins: the rows [rowFirst, rowLast]
// and the column ranges [first, last], or null where it reaches none.
function boxTiles(box, layer, side, wraps) {
  let { minY, maxY } = box;
  const { minX, maxX } = box;
  const spanX = maxX - minX;
  // Column ranges of tiles [first, last]; a range that passes the layer's
  // right edge goes on from its column 0, as the sampler wraps pixels.
  let columnRanges;
  if (wraps && spanX > layer.width / 4) {
    // Round a pole: every column, and the rows up to the panorama's edge.
    columnRanges = [[0, layer.columns - 1]];
    if (minY + maxY < layer.height) minY = 0;
    else maxY = layer.height;
  }
  const marginX = 1 + spanX / 4;
  const marginY = 1 + (maxY - minY) / 4;
  const rowFirst = Math.max(0, Math.floor((minY - marginY) / side));
  const rowLast = Math.min(layer.rows - 1, Math.floor((maxY + marginY) / side));
  if (rowFirst > rowLast) return null;
  if (!columnRanges) {
    const first = Math.floor(minX - marginX);
    const last = Math.floor(maxX + marginX);
    if (!wraps) {
      columnRanges = [[Math.max(0, Math.floor(first / side)), Math.min(layer.columns - 1, Math.floor(last / side))]];
    } else if (last - first + 1 >= layer.width) {
      columnRanges = [[0, layer.columns - 1]];
    } else {
      const start = ((first % layer.width) + layer.width) % layer.width;
      const end = start + (last - first);
      if (end < layer.width) columnRanges = [[Math.floor(start / side), Math.floor(end / side)]];
      else columnRanges = [[Math.floor(start / side), layer.columns - 1], [0, Math.floor((end - layer.width) / side)]];
    }
  }
  // The cell's middle, its rows taken to the panorama's edge round a pole.
  return { rowFirst, rowLast, columnRanges, cellX: (minX + maxX) / 2, cellY: (minY + maxY) / 2 };
}

// The tiles a view of viewWidth x viewHeight device pixels shows, in the order they
// should load: coarser layers first, then nearest to the centre. Each entry is
// { layer, index, key }, key numbering the whole pyramid's tiles. The screen is
// walked in cells of a few pixels whose corners are mapped; every tile that a
// cell's corners reach, with a margin of a pixel and more where the mapping bends,
// is taken.
function tilesForView(geometry, pano, view, viewWidth, viewHeight, cellSize = 32) {
  const corners = cellCorners(pano, view, viewWidth, viewHeight, cellSize);
  const { sx0, sy0, xs, ys, nx, ny } = corners;
  const wraps = wrapsAround(pano.projection);
  const first = startLayer(view.scale, geometry.layers.length);
  const nearest = new Map(); // key -> [layer, index, distance to the centre]
  for (let k = first; k < geometry.layers.length; ++k) {
    const layer = geometry.layers[k];
    const toLayer = 1 / 2 ** k;
    const side = geometry.side;
    // A coarser layer's tiles cover more of the screen: its cells are as much larger.
    const stride = Math.min(2 ** (k - first), 8);
    for (let j = 0; j + 1 < ny; j += stride) {
      const jEnd = Math.min(j + stride, ny - 1);
      for (let i = 0; i + 1 < nx; i += stride) {
        const iEnd = Math.min(i + stride, nx - 1);
        const box = cellBox(corners, layer, toLayer, wraps, i, j, iEnd, jEnd);
        if (!Number.isFinite(box.minX + box.maxX + box.minY + box.maxY)) continue;
        const tiles = boxTiles(box, layer, side, wraps);
        if (!tiles) continue;
        // How near the centre: the cell's distance on the screen, plus how far the
        // tile's middle lies from the cell's, in screen pixels.
        const du = (xs[i] + xs[iEnd]) / 2 - sx0;
        const dv = (ys[j] + ys[jEnd]) / 2 - sy0;
        const cellDistance = Math.sqrt(du * du + dv * dv);
        const { cellX, cellY } = tiles;
        const toScreen = 2 ** k / view.scale;
        for (let row = tiles.rowFirst; row <= tiles.rowLast; ++row) {
          for (const [columnFirst, columnLast] of tiles.columnRanges) {
            for (let column = columnFirst; column <= columnLast; ++column) {
              const index = row * layer.columns + column;
              const key = layer.offset + index;
              let dx = (column + 0.5) * side - cellX;
              if (wraps) dx = ((((dx % layer.width) + 1.5 * layer.width) % layer.width) - 0.5 * layer.width);
              const dy = (row + 0.5) * side - cellY;
              const distance = cellDistance + Math.sqrt(dx * dx + dy * dy) * toScreen;
              const seen = nearest.get(key);
              if (!seen) nearest.set(key, [k, index, distance]);
              else if (distance < seen[2]) seen[2] = distance;
            }
          }
        }
      }
    }
  }
  return [...nearest.entries()]
    .sort((a, b) => b[1][0] - a[1][0] || a[1][2] - b[1][2] || a[0] - b[0])
    .map(([key, [layer, index]]) => ({ layer, index, key }));
}

module.exports = { tilesForView };
