// Written by carvell: a later cut with its web page overwrites this file, and no other vistrane.js.
// The panorama page: reads pano.txt beside it and shows the pyramid of tiles with the
// desktop viewer's arithmetic. The view is CentreX, CentreY and Scale in layer-0
// pixels (Scale per device pixel); the layer is chosen by the scale; every screen pixel
// is mapped onto the panorama in a WebGL2 fragment shader, sampled from the chosen
// layer and, where its tile is not there yet, from the coarser ones; mid-gray where
// there is no data. Plain script, nothing fetched but the pyramid's own files.
//
// The arithmetic at the top has no browser in it, so that node can test it too.
(function (global) {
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
  const LargestTileFile = 16 * 1024 * 1024; // twin: viewer/pano_content.h:Largest_tile_file
  const MaxLayers = 32; // a 32-bit dimension with tiles of 2 pixels at least

  // ---- The description, read by the rules of a description fetched from a server ----

  // twin: common/int_conversion.cpp:hexDigit
  function hexDigit(c) {
    const d = '0123456789abcdef'.indexOf(c.toLowerCase());
    return c.length === 1 ? d : -1;
  }

  // twin: common/int_conversion.cpp:parseHex
  function parseHex(digits) {
    if (digits.length === 0) return null;
    let value = 0;
    for (const c of digits) {
      const d = hexDigit(c);
      if (d < 0 || value > 0x0fffffff) return null;
      value = value * 16 + d;
    }
    return value | 0; // the 32-bit pattern: eight digits F give -1
  }

  // twin: common/int_conversion.cpp:parseDecimal
  function parseDecimal(digits, negative) {
    if (digits.length === 0) return null;
    const limit = negative ? 0x80000000 : 0x7fffffff;
    let value = 0;
    for (const c of digits) {
      if (c < '0' || c > '9') return null;
      const d = c.charCodeAt(0) - 48;
      if (value > Math.floor((limit - d) / 10)) return null;
      value = value * 10 + d;
    }
    return negative ? -value : value;
  }

  // A signed 32-bit integer: blanks before it, then decimal with an optional sign, or
  // hexadecimal after "$", "x", "X", "0x" or "0X"; null for anything else.
  // twin: common/int_conversion.cpp:tryStrToInt
  function tryStrToInt(text) {
    let i = 0;
    while (i < text.length && text[i] === ' ') ++i;
    const rest = text.slice(i);
    if (rest.startsWith('0x') || rest.startsWith('0X')) return parseHex(rest.slice(2));
    if (rest.startsWith('$') || rest.startsWith('x') || rest.startsWith('X')) return parseHex(rest.slice(1));
    if (rest.startsWith('-')) return parseDecimal(rest.slice(1), true);
    if (rest.startsWith('+')) return parseDecimal(rest.slice(1), false);
    return parseDecimal(rest, false);
  }

  // twin: common/int_conversion.cpp:strToInt
  function strToInt(text) {
    const value = tryStrToInt(text);
    if (value === null) throw new Error(`'${text}' n'est pas une valeur enti\u00e8re correcte`);
    return value;
  }

  // Lines of a body end at CR, and the byte after the CR is skipped whatever it is; an
  // LF alone is an ordinary character. Past the end every line is empty.
  // twin: common/description.cpp:StreamLines
  function bodyLines(body) {
    let pos = 0;
    return () => {
      let line = '';
      while (pos < body.length) {
        const c = body[pos++];
        if (c === '\r') {
          if (pos < body.length) ++pos;
          break;
        }
        line += c;
      }
      return line;
    };
  }

  // twin: common/description.cpp:valueAfter
  function valueAfter(line, skip) {
    return skip < line.length ? line.slice(skip) : '';
  }

  // The five values of pano.txt from its body, one byte a character. Each line is
  // taken by its position: the keys are never compared.
  // twin: common/description.cpp:Parse_description_stream
  function parseDescription(body) {
    const next = bodyLines(body.slice(0, LargestDescription));
    const width = strToInt(valueAfter(next(), 8)); // "Width = "
    const height = strToInt(valueAfter(next(), 9)); // "Height = "
    const size = strToInt(valueAfter(next(), 7)); // "Size = "
    const name = valueAfter(next(), 13); // "Projection = "
    const projection = name === ProjectionNames[Cylindrical] ? Cylindrical : name === ProjectionNames[Spherical] ? Spherical : Planar;
    const horizon = projection === Cylindrical ? strToInt(valueAfter(next(), 10)) : 0; // "Horizon = "
    return { width, height, size, projection, horizon };
  }

  // ---- The pyramid's shape ----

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
  // twin: common/pano_common.cpp:Layer_dimension
  function layerDimension(dimension, layer) {
    return Math.max(1, shiftRight(dimension, layer));
  }

  // twin: common/pano_common.cpp:Number_of_thumbnail
  function numberOfTiles(dimension, size, layer) {
    return shiftRight(layerDimension(dimension, layer) - 1, size) + 1;
  }

  // The shader places pixels at single-precision positions, exact to a pixel up to 2^24;
  // a panorama that wraps around is seen past its ends, so each of its sides is held to 2^23.
  // twin: common/description.cpp:Check_viewed_dimensions
  function checkViewedDimensions({ width, height, projection }) {
    const wraps = projection !== Planar;
    const largest = wraps ? LargestViewedTurnDimension : LargestViewedDimension;
    for (const [key, value] of [['Width', width], ['Height', height]])
      if (value > largest)
        throw new Error(`${key} = ${value} is more than the ${largest} pixels a viewer places exactly` +
          (wraps ? ' in a panorama that wraps around' : ''));
  }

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

  // twin: viewer/tile_source.cpp:tileLocation
  function tileUrl(layer, index) {
    return `layer${String(layer).padStart(2, '0')}/square${index}.jpg`;
  }

  // ---- The view ----

  // twin: viewer/view_projection.cpp:wrapsAround
  function wrapsAround(projection) {
    return projection !== Planar;
  }

  // ---- The views of a sphere ----

  // How a view bends what it sees onto the flat screen: the flat view for every
  // panorama, the others for a sphere only. Names as in the address and on the command
  // line, captions as in the menu.
  // twin: viewer/view_projection.cpp:View_kind_names
  const ViewKinds = ['flat', 'stereographic', 'fisheye', 'pannini'];
  const ViewCaptions = { flat: 'Flat', stereographic: 'Stereographic', fisheye: 'Fisheye', pannini: 'Pannini' };

  // twin: viewer/view_projection.cpp:viewFits
  function viewFits(projection, kind) {
    return kind === 'flat' || projection === Spherical;
  }

  // twin: viewer/view_projection.cpp:requireViewFits
  function viewRefusal(kind) {
    return `The view "${ViewCaptions[kind]}" needs a spherical panorama`;
  }

  // The scale at which a stereographic view straight down a sphere shows its horizon as
  // a circle whose radius is 0.4 of the view's smaller side.
  // twin: viewer/view_steps.cpp:littlePlanetScale
  function littlePlanetScale(panoramaHeight, viewWidth, viewHeight) {
    if (viewWidth <= 0 || viewHeight <= 0) throw new Error('The view has no width or no height');
    // The horizon lies 90 degrees from the axis, where the stereographic rho is 2:
    // 2 R / scale screen pixels from the centre.
    const R = panoramaHeight / Math.PI;
    return (5 * R) / Math.min(viewWidth, viewHeight);
  }

  // The direction a pixel at (u, v) of a bent view sees, in the view's own frame (x to
  // the right, y down, z along the axis), up to a positive factor; exact, in double
  // precision. A fisheye's pixel beyond the point behind sees that point.
  // twin: viewer/view_projection.cpp:bentColumn (in single precision there)
  function bentDirection(kind, u, v) {
    if (kind === 'stereographic') return [u, v, 1 - 0.25 * (u * u + v * v)];
    if (kind === 'pannini') return [u, v, 1 - 0.25 * (u * u)];
    const rho = Math.min(Math.hypot(u, v), Math.PI);
    const sinc = rho > 0 ? Math.sin(rho) / rho : 1;
    return [u * sinc, v * sinc, Math.cos(rho)];
  }

  // Layer k serves 2^k <= scale < 2^(k+1); layer 0 every scale below 2.
  // twin: viewer/view_steps.cpp:startLayer
  function startLayer(scale, layerCount) {
    return Math.min(Math.max(Math.trunc(Math.log2(scale)), 0), layerCount - 1);
  }

  // The panorama's height across the view's width, halved for a sphere.
  // twin: viewer/view_steps.cpp:initialScale
  function initialScale(projection, panoramaHeight, viewWidth) {
    const scale = panoramaHeight / viewWidth;
    return projection === Spherical ? scale / 2 : scale;
  }

  // twin: viewer/view_steps.cpp:initialView
  function initialView(pano, viewWidth) {
    return {
      centreX: Math.trunc(pano.width / 2),
      centreY: Math.trunc(pano.height / 2),
      scale: initialScale(pano.projection, pano.height, viewWidth),
      kind: 'flat',
    };
  }

  // Straight down a sphere, stereographically, its horizon a circle across most of the view.
  // twin: viewer/view_steps.cpp:littlePlanet
  function littlePlanet(view, pano, viewWidth, viewHeight) {
    if (!viewFits(pano.projection, 'stereographic')) throw new Error(viewRefusal('stereographic'));
    return { ...view, kind: 'stereographic', centreY: pano.height, scale: littlePlanetScale(pano.height, viewWidth, viewHeight) };
  }

  const ZoomInLimit = 0.5; // twin: viewer/view_steps.h:Zoom_in_limit

  // twin: viewer/view_steps.cpp:zoomIn
  function zoomIn(view) {
    return { ...view, scale: Math.max(view.scale / Math.SQRT2, ZoomInLimit) };
  }

  // Beyond twice the scale at which the whole panorama fits in one pixel there is
  // nothing more to see.
  // twin: viewer/view_steps.cpp:zoomOut
  function zoomOut(view, pano) {
    return { ...view, scale: Math.min(view.scale * Math.SQRT2, 2 * Math.max(pano.width, pano.height)) };
  }

  // The pointer moved from (lastX, lastY) to (x, y) with the button held, in CSS
  // pixels; ratio device pixels to one CSS pixel. The panorama follows the pointer.
  // twin: viewer/view_steps.cpp:drag
  function drag(view, pano, ratio, lastX, lastY, x, y) {
    let centreX = view.centreX + view.scale * ratio * (lastX - x);
    let centreY = view.centreY + view.scale * ratio * (lastY - y);
    // Once each way per move: one step never spans more than a turn.
    if (wrapsAround(pano.projection)) {
      if (centreX < 0) centreX = centreX + pano.width;
      if (centreX > pano.width) centreX = centreX - pano.width;
    }
    if (centreY < 0) centreY = 0;
    if (centreY > pano.height) centreY = pano.height;
    return { ...view, centreX, centreY };
  }

  // An arrow key: a step of dx, dy CSS pixels, which may span more than a turn.
  // twin: viewer/view_steps.cpp:pan
  function pan(view, pano, ratio, dx, dy) {
    let centreX = view.centreX + view.scale * ratio * dx;
    const centreY = Math.min(Math.max(view.centreY + view.scale * ratio * dy, 0), pano.height);
    if (wrapsAround(pano.projection)) {
      centreX = centreX % pano.width;
      if (centreX < 0) centreX = centreX + pano.width;
    }
    return { ...view, centreX, centreY };
  }

  // ---- The address's fragment: #x=2000&y=500&scale=1.5&view=fisheye ----

  const NumberPattern = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

  // The parts of a view that a fragment gives; anything malformed is left out.
  function parseFragment(hash) {
    const view = {};
    const text = hash.startsWith('#') ? hash.slice(1) : hash;
    for (const part of text.split('&')) {
      const equals = part.indexOf('=');
      if (equals < 0) continue;
      const key = part.slice(0, equals);
      const value = part.slice(equals + 1);
      if (key === 'view') {
        if (ViewKinds.includes(value)) view.kind = value;
        continue;
      }
      if (value.length > 64 || !NumberPattern.test(value)) continue;
      const number = Number(value);
      if (!Number.isFinite(number)) continue;
      if (key === 'x') view.centreX = number;
      else if (key === 'y') view.centreY = number;
      else if (key === 'scale' && number > 0) view.scale = number;
    }
    return view;
  }

  // Every digit of each number, so that the fragment opens exactly the view it came
  // from; the flat view is not named, so that its fragments stay as they were.
  function formatFragment(view) {
    const kind = view.kind && view.kind !== 'flat' ? `&view=${view.kind}` : '';
    return `#x=${view.centreX}&y=${view.centreY}&scale=${view.scale}${kind}`;
  }

  // Why the fragment's view cannot be shown on this panorama, or '' when it can.
  function fragmentRefusal(hash, pano) {
    const { kind } = parseFragment(hash);
    return kind && !viewFits(pano.projection, kind) ? viewRefusal(kind) : '';
  }

  // The view a fragment opens: its parts over the initial view, the centre's column
  // brought into the panorama for a projection that wraps around; a view that needs a
  // sphere stays flat on any other panorama.
  function viewFromFragment(hash, pano, viewWidth) {
    const view = { ...initialView(pano, viewWidth), ...parseFragment(hash) };
    if (!viewFits(pano.projection, view.kind)) view.kind = 'flat';
    if (wrapsAround(pano.projection)) {
      view.centreX = view.centreX % pano.width;
      if (view.centreX < 0) view.centreX += pano.width;
    }
    return view;
  }

  // ---- Which tiles a view needs ----

  // Position on the panorama (layer-0 pixels) of screen point (du, dv) from the centre,
  // in double precision: only used to find tiles, with a margin.
  // twin: viewer/view_projection.cpp:ViewProjection::mapRowBody (in single precision there)
  function mapper(pano, view) {
    const { width: W, height: H, projection, horizon } = pano;
    const { centreX, centreY, scale } = view;
    if (projection === Cylindrical)
      return (du, dv) => {
        const angle = Math.atan((du * scale * 2 * Math.PI) / W);
        return [(W * angle) / (2 * Math.PI) + centreX, (dv * scale + centreY - horizon) * Math.cos(angle) + horizon];
      };
    if (projection === Spherical) {
      const R = H / Math.PI;
      const phi0 = (centreY - H / 2) / R;
      const cos0 = Math.cos(phi0);
      const sin0 = Math.sin(phi0);
      const kind = view.kind || 'flat';
      if (kind !== 'flat')
        return (du, dv) => {
          const [X, Y, Z] = bentDirection(kind, (du * scale) / R, (dv * scale) / R);
          const b = Z * cos0 - Y * sin0;
          const h = Z * sin0 + Y * cos0;
          return [Math.atan2(X, b) * R + centreX, Math.atan2(h, Math.hypot(X, b)) * R + H * 0.5];
        };
      return (du, dv) => {
        const a = du * scale;
        const b = R * cos0 - dv * scale * sin0;
        const h = R * sin0 + dv * scale * cos0;
        return [Math.atan2(a, b) * R + centreX, Math.atan2(h, Math.hypot(a, b)) * R + H * 0.5];
      };
    }
    return (du, dv) => [du * scale + centreX, dv * scale + centreY];
  }

  // The tiles a view of viewWidth x viewHeight device pixels shows, in the order they
  // should load: coarser layers first, then nearest to the centre. Each entry is
  // { layer, index, key }, key numbering the whole pyramid's tiles. The screen is
  // walked in cells of a few pixels whose corners are mapped; every tile that a
  // cell's corners reach, with a margin of a pixel and more where the mapping bends,
  // is taken.
  function tilesForView(geometry, pano, view, viewWidth, viewHeight, cellSize = 32) {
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
          if (!Number.isFinite(minX + maxX + minY + maxY)) continue;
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
          if (rowFirst > rowLast) continue;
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
          // How near the centre: the cell's distance on the screen, plus how far the
          // tile's middle lies from the cell's, in screen pixels.
          const du = (xs[i] + xs[iEnd]) / 2 - sx0;
          const dv = (ys[j] + ys[jEnd]) / 2 - sy0;
          const cellDistance = Math.sqrt(du * du + dv * dv);
          const cellX = (minX + maxX) / 2;
          const cellY = (minY + maxY) / 2;
          const toScreen = 2 ** k / view.scale;
          for (let row = rowFirst; row <= rowLast; ++row) {
            for (const [columnFirst, columnLast] of columnRanges) {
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

  // ---- Room for decoded tiles ----

  // Which tile holds which of a fixed number of slots. When all are taken, the tile
  // drawn least recently gives its slot up, unless it is pinned (the coarsest layers,
  // which every view falls back on) or the current view needs it.
  class SlotCache {
    constructor(capacity) {
      this.capacity = capacity;
      this.slots = new Map(); // key -> { slot, lastDrawn, pinned }
      this.free = [];
      for (let s = capacity - 1; s >= 0; --s) this.free.push(s);
    }

    has(key) {
      return this.slots.has(key);
    }

    markDrawn(key, frame) {
      const entry = this.slots.get(key);
      if (entry) entry.lastDrawn = frame;
    }

    // A slot for key: { slot, evicted } (evicted the key that gave it up, or null), or
    // null when every slot holds a pinned tile or one that inUse says is needed.
    // twin: viewer/tile_store.cpp:TileStore::makeRoomFor
    take(key, pinned, frame, inUse) {
      let evicted = null;
      if (this.free.length === 0) {
        let oldest = null;
        for (const [k, entry] of this.slots) {
          if (entry.pinned || inUse(k)) continue;
          if (!oldest || entry.lastDrawn < oldest[1].lastDrawn) oldest = [k, entry];
        }
        if (!oldest) return null;
        this.slots.delete(oldest[0]);
        this.free.push(oldest[1].slot);
        evicted = oldest[0];
      }
      const slot = this.free.pop();
      this.slots.set(key, { slot, lastDrawn: frame, pinned });
      return { slot, evicted };
    }
  }

  // The coarsest layers, kept whatever the view, so that there is always something to
  // fall back to: from the top layer down, each layer that takes at most an eighth of
  // the capacity in slots, as the desktop viewer keeps those that take at most an
  // eighth of its budget in bytes. Layers shrink upwards, so the ones small enough are
  // the top ones; the first layer down too large for an eighth ends them.
  // twin: viewer/tile_store.cpp:TileStore::chooseKeptLayers
  function pinnedLayers(geometry, capacity) {
    const tilesIn = (k) => geometry.layers[k].columns * geometry.layers[k].rows;
    let first = geometry.layers.length;
    while (first > 0 && 8 * tilesIn(first - 1) <= capacity) --first;
    return first;
  }

  const BudgetBytes = 192 * 1024 * 1024; // the page's tile table and decoded tiles on the GPU

  // How the page's GPU memory is shared out: the tile table, 4 bytes for each tile of
  // the pyramid in rows of a power-of-two width, then as many tile slots as the rest
  // of the budget holds, within the browser's limits. A pyramid whose table leaves no
  // room for a tile is refused.
  function gpuRoom(geometry, maxTextureSize, maxArrayLayers) {
    const tableShift = Math.min(Math.floor(Math.log2(maxTextureSize)), 13);
    const tableWidth = 2 ** tableShift;
    const tableRows = Math.ceil(geometry.tileCount / tableWidth);
    if (tableRows > maxTextureSize) throw new Error(`This browser cannot hold the ${geometry.tileCount} tiles of this panorama`);
    const tableBytes = 4 * tableWidth * tableRows;
    const tileBytes = 4 * geometry.side * geometry.side;
    const slots = Math.min(maxArrayLayers, Math.floor((BudgetBytes - tableBytes) / tileBytes));
    if (slots < 1) {
      const mebibytes = (bytes) => Math.ceil(bytes / 2 ** 20);
      throw new Error(`The table of this panorama's ${geometry.tileCount} tiles and one tile take ` +
        `${mebibytes(tableBytes + tileBytes)} MiB, more than the ${mebibytes(BudgetBytes)} MiB this page keeps on the GPU`);
    }
    return { tableShift, tableWidth, tableRows, slots };
  }

  // ---- Loading ----

  const MostRequests = 6; // twin: viewer/tile_source.h:HttpTileSource::Most_requests_under_way
  const RetryDelays = [1000, 2000, 4000]; // twin: viewer/tile_source.h:HttpTileSource::Retry_pauses

  // Answers that a server may give once and not again.
  // twin: viewer/tile_source.cpp:isTransientFailure
  function isTransient(status) {
    return status === 408 || status === 429 || status === 500 || status === 502 || status === 503 || status === 504;
  }

  // Fetches and decodes a tile and hands the picture to onTile, which says whether it
  // found room for it: 'loaded', 'no room', 'again' when another try may pass, or
  // 'failed'. What onTile throws goes to the caller.
  function tileFetcher(geometry, onTile) {
    return async (tile, signal) => {
      let decoding = false;
      let bitmap = null;
      try {
        const response = await fetch(tileUrl(tile.layer, tile.index), { signal });
        if (!response.ok) return isTransient(response.status) ? 'again' : 'failed';
        const blob = await response.blob();
        if (blob.size > LargestTileFile) return 'failed';
        decoding = true;
        bitmap = await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
        const side = geometry.side;
        // As in the desktop viewer: a picture a little larger than a tile is cropped
        // to its top-left tile; one more than twice as wide or high is no tile.
        // twin: common/jpeg_io.cpp:JpegDecoder::decodeTile
        if (bitmap.width > 2 * side || bitmap.height > 2 * side) {
          bitmap.close();
          return 'failed';
        }
        if (bitmap.width > side || bitmap.height > side) {
          const whole = bitmap;
          bitmap = await createImageBitmap(whole, 0, 0, Math.min(whole.width, side), Math.min(whole.height, side));
          whole.close();
        }
      } catch (error) {
        // A connection that failed is worth another try; a body that is no picture is not.
        if (bitmap) bitmap.close();
        return decoding ? 'failed' : 'again';
      }
      try {
        if (signal.aborted) return 'failed';
        return onTile(tile, bitmap) ? 'loaded' : 'no room';
      } finally {
        bitmap.close();
      }
    };
  }

  const browserTimers = {
    set: (callback, ms) => setTimeout(callback, ms),
    clear: (timer) => clearTimeout(timer),
  };

  // Loads the tiles a view needs, at most MostRequests at once, through load (see
  // tileFetcher). Requests for tiles that left the view are aborted; transient
  // failures are tried again after 1, 2 and 4 s; other failures are final, and the
  // coarser layer stays in their place. Each request of a tile counts its own tries,
  // as the desktop viewer's do: a tile asked for again, after it gave its room up or
  // left the view while it waited, has every try again.
  class TileLoader {
    constructor(load, onChange, timers = browserTimers) {
      this.load = load;
      this.onChange = onChange;
      this.timers = timers;
      this.wanted = [];
      this.wantedKeys = new Set();
      this.active = new Map(); // key -> AbortController
      this.retrying = new Map(); // key -> { timer }
      this.attempts = new Map(); // key -> transient failures of its request so far
      this.done = new Set(); // loaded (and still held), or failed for good, or no room
      this.failed = new Set();
      this.noRoom = new Set(); // loaded while every slot was needed: tried again for the next view
      this.stopped = false;
    }

    // twin: viewer/tile_source.cpp:HttpTileSource::drop
    want(tiles) {
      if (this.stopped) return;
      for (const key of this.noRoom) this.done.delete(key);
      this.noRoom.clear();
      this.wanted = tiles;
      this.wantedKeys = new Set(tiles.map((t) => t.key));
      for (const [key, controller] of this.active) {
        if (!this.wantedKeys.has(key)) {
          controller.abort();
          this.active.delete(key);
          this.attempts.delete(key);
        }
      }
      for (const [key, retry] of this.retrying) {
        if (!this.wantedKeys.has(key)) {
          this.timers.clear(retry.timer);
          this.retrying.delete(key);
          this.attempts.delete(key);
        }
      }
      this.pump();
    }

    // The tile gave its room up: the next view that needs it asks for it anew.
    forget(key) {
      this.done.delete(key);
    }

    // Nothing more is asked for, and what is under way is given up.
    stop() {
      this.stopped = true;
      for (const controller of this.active.values()) controller.abort();
      this.active.clear();
      for (const retry of this.retrying.values()) this.timers.clear(retry.timer);
      this.retrying.clear();
      this.wanted = [];
      this.wantedKeys = new Set();
    }

    pending() {
      let count = 0;
      for (const tile of this.wanted) if (!this.done.has(tile.key)) ++count;
      return count;
    }

    // twin: viewer/tile_source.cpp:HttpTileSource::send
    pump() {
      if (this.stopped) return;
      for (const tile of this.wanted) {
        if (this.active.size >= MostRequests) break;
        if (this.done.has(tile.key) || this.active.has(tile.key) || this.retrying.has(tile.key)) continue;
        this.fetchTile(tile);
      }
      this.onChange();
    }

    // twin: viewer/tile_source.cpp:HttpTileSource::completed
    async fetchTile(tile) {
      const controller = new AbortController();
      this.active.set(tile.key, controller);
      let outcome;
      try {
        outcome = await this.load(tile, controller.signal);
      } finally {
        if (this.active.get(tile.key) === controller) this.active.delete(tile.key);
      }
      if (controller.signal.aborted) return;
      const attempt = this.attempts.get(tile.key) || 0;
      if (outcome === 'again' && attempt < RetryDelays.length) {
        this.attempts.set(tile.key, attempt + 1);
        const timer = this.timers.set(() => {
          this.retrying.delete(tile.key);
          this.pump();
        }, RetryDelays[attempt]);
        this.retrying.set(tile.key, { timer });
      } else {
        this.attempts.delete(tile.key);
        if (outcome === 'no room') this.noRoom.add(tile.key);
        else if (outcome !== 'loaded') this.failed.add(tile.key);
        this.done.add(tile.key);
      }
      this.pump();
    }
  }

  const api = {
    Planar,
    Cylindrical,
    Spherical,
    tryStrToInt,
    strToInt,
    parseDescription,
    numberOfLayers,
    pyramidGeometry,
    tileUrl,
    startLayer,
    initialScale,
    initialView,
    ViewKinds,
    viewFits,
    littlePlanetScale,
    littlePlanet,
    bentDirection,
    fragmentRefusal,
    zoomIn,
    zoomOut,
    drag,
    pan,
    parseFragment,
    formatFragment,
    viewFromFragment,
    tilesForView,
    SlotCache,
    pinnedLayers,
    gpuRoom,
    isTransient,
    TileLoader,
  };

  if (typeof module !== 'undefined' && module.exports) {
    module.exports = api;
    return;
  }
  global.vistrane = api;

  // ======== In the browser ========

  const vertexShader = `#version 300 es
void main() {
  // One triangle that covers the whole canvas.
  vec2 corner = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
  gl_Position = vec4(corner, 0.0, 1.0);
}`;

  // How far, in radians, the shader's fastAtan2 strays from the library's arc tangent,
  // and its fastSincCosine from the library's sine and cosine: the bounds by which
  // GlFrame.draw chooses them.
  const FastAtanError = 5e-7; // twin: viewer/fast_atan.h:Fast_atan_error
  const FastSineError = 5e-7; // twin: viewer/fast_sine.h:Fast_sine_error

  // The desktop renderer's frame, pixel by pixel: the mapping in single precision, the
  // starting layer then the coarser ones, nearest or bilinear sampling of whole tile
  // pixels, mid-gray outside the panorama and where no layer has the pixel yet.
  const fragmentShader = `#version 300 es
precision highp float;
precision highp int;
precision highp sampler2D;
precision highp usampler2D;
precision highp sampler2DArray;

uniform sampler2D uColumns;    // per screen column: x (or a for the sphere, u for a bent view), the cylinder's cosine
uniform sampler2D uRows;       // per screen row: v of a bent view
uniform usampler2D uTable;     // per tile of the pyramid: its slot in uTiles plus one, 0 when absent
uniform sampler2DArray uTiles; // one decoded tile per slot, from its top-left corner
uniform ivec4 uLayers[${MaxLayers}]; // width, height, tile columns, first table entry
uniform int uProjection, uKind, uViewHeight, uSy0, uStartLayer, uLayerCount, uShift, uTableShift;
uniform float uScale, uCentreX, uCentreY, uHorizon, uWidth, uHeight, uR, uCosPhi0, uSinPhi0, uPiSquared;
uniform bool uFastAtan, uFastFisheye, uRefine;
out vec4 colour;

// The desktop viewer's arc tangent, step by step, so that both land on the same pixels.
// twin: viewer/fast_atan.h:fastAtan2
float fastAtan2(float y, float x) {
  const float pi = 3.14159265358979, halfPi = 1.57079632679490, quarterPi = 0.78539816339745;
  float ax = abs(x), ay = abs(y);
  float larger = max(ax, ay), smaller = min(ax, ay);
  float t = smaller / (larger > 0.0 ? larger : 1.0);
  float reduced = (t - 1.0) / (t + 1.0);
  bool reduce = t > 0.41421356;
  float offset = reduce ? quarterPi : 0.0;
  t = reduce ? reduced : t;
  float z = t * t;
  float angle = ((((8.05374449538e-2 * z - 1.38776856032e-1) * z + 1.99777106478e-1) * z - 3.33329491539e-1) * z * t + t) + offset;
  angle = ay > ax ? halfPi - angle : angle;
  angle = x < 0.0 ? pi - angle : angle;
  return (floatBitsToUint(y) >> 31) != 0u ? -angle : angle;
}

// The desktop viewer's sine and cosine of rho, given rho squared (0 to pi squared), for
// the fisheye: (sin(rho) / rho, cos(rho)). A quarter of the angle by short polynomials,
// then two doublings.
// twin: viewer/fast_sine.h:fastSincCosine
vec2 fastSincCosine(float rhoSquared) {
  float q2 = rhoSquared * 0.0625;
  float sq = ((-1.9515295891e-4 * q2 + 8.3321608736e-3) * q2 - 1.6666654611e-1) * q2 + 1.0;
  float cq = ((2.443315711809948e-5 * q2 - 1.388731625493765e-3) * q2 + 4.166664568298827e-2) * q2 * q2 -
             0.5 * q2 + 1.0;
  float cos2q = 1.0 - 2.0 * q2 * sq * sq;
  return vec2(sq * cq * cos2q, 2.0 * cos2q * cos2q - 1.0);
}

// A bent view of a sphere: the direction the pixel at (u, v) sees, up to a positive
// factor, turned by the pitch into a heading and a height as in the flat view.
// twin: viewer/view_projection.cpp:bentColumn
vec2 bentPosition(float u, float v) {
  float X = u, Y = v, Z = 1.0;
  bool outside = false, fast = uFastAtan;
  if (uKind == 1) {
    Z = 1.0 - 0.25 * (u * u + v * v);
  } else if (uKind == 3) {
    Z = 1.0 - 0.25 * (u * u);
  } else {
    float rhoSquared = u * u + v * v;
    vec2 rho;
    fast = uFastFisheye;
    if (fast) {
      rho = fastSincCosine(rhoSquared);
    } else {
      float len = sqrt(rhoSquared);
      rho = vec2(len > 0.0 ? sin(len) / len : 1.0, cos(len));
    }
    X = u * rho.x;
    Y = v * rho.x;
    Z = rho.y;
    outside = rhoSquared > uPiSquared;
  }
  float a = X, b = Z * uCosPhi0 - Y * uSinPhi0, h = Z * uSinPhi0 + Y * uCosPhi0;
  float heading, height;
  if (fast) {
    heading = fastAtan2(a, b);
    height = fastAtan2(h, sqrt(a * a + b * b));
  } else {
    heading = atan(a, b);
    height = atan(h, sqrt(a * a + b * b));
  }
  return vec2(heading * uR + uCentreX, outside ? -1.0 : height * uR + uHeight * 0.5); // row -1 lies outside
}

// Far outside any layer, or not a number: held where it still converts to an integer
// and still lies outside every layer (2^24 pixels at most). The desktop viewer holds
// positions at 1e12, since it converts them to 64-bit integers; here int has 32 bits,
// and a float beyond 2^31 converts to no defined int, so 1e9, which leaves room for a
// layer's width or one pixel more to be added. The two bounds part only past the
// billionth column of a panorama that wraps around, where a float's steps are 64
// pixels and more.
// twin: viewer/frame_sampler.h:FrameSampler::held
float held(float v) {
  if (!(v > -1e9)) return -1e9;
  return v < 1e9 ? v : 1e9;
}

// Pixel (px, py) of layer k; false when its tile is not there.
// twin: viewer/frame_sampler.h:FrameSampler::tilePixel
bool tilePixel(int k, int px, int py, out vec3 c) {
  ivec4 layer = uLayers[k];
  if (px < 0 || px >= layer.x || py < 0 || py >= layer.y) {
    c = vec3(128.0);
    return true;
  }
  int entry = layer.w + (py >> uShift) * layer.z + (px >> uShift);
  // The table's width is a power of two: no division per pixel.
  uint slot = texelFetch(uTable, ivec2(entry & ((1 << uTableShift) - 1), entry >> uTableShift), 0).r;
  if (slot == 0u) return false;
  int mask = (1 << uShift) - 1;
  c = round(texelFetch(uTiles, ivec3(px & mask, py & mask, int(slot) - 1), 0).rgb * 255.0);
  return true;
}

// A layer-0 position sampled from layer k.
// twin: viewer/frame_sampler.h:FrameSampler::samplePixel and viewer/row_kernels.h:blendPixels (its batches)
bool samplePixel(int k, float X, float Y, out vec3 c) {
  float toLayer = uintBitsToFloat(uint(127 - k) << 23); // 2^-k, exactly
  float x = held(X * toLayer);
  float y = held(Y * toLayer);
  int width = uLayers[k].x;
  bool wraps = uProjection != 0;
  if (!uRefine) {
    int xi = int(roundEven(x));
    int yi = int(roundEven(y));
    if (wraps) {
      if (xi < 0) xi += width;
      if (xi >= width) xi = xi % width;
    }
    return tilePixel(k, xi, yi, c);
  }
  if (wraps && x < 0.0) x += float(width);
  float xt = trunc(x), yt = trunc(y);
  int x0 = int(xt), x1 = x0 + 1;
  if (wraps) {
    if (x0 >= 0) x0 = x0 % width;
    if (x1 >= 0) x1 = x1 % width;
  }
  float fx = x - xt, fy = y - yt;
  int y0 = int(yt), y1 = y0 + 1;
  vec3 c00, c01, c10, c11;
  if (!tilePixel(k, x0, y0, c00) || !tilePixel(k, x0, y1, c01) || !tilePixel(k, x1, y0, c10) ||
      !tilePixel(k, x1, y1, c11))
    return false;
  float w00 = (1.0 - fx) * (1.0 - fy), w01 = (1.0 - fx) * fy, w10 = fx * (1.0 - fy), w11 = fx * fy;
  c = roundEven(w00 * c00 + w01 * c01 + w10 * c10 + w11 * c11);
  return true;
}

// twin: viewer/view_projection.cpp:ViewProjection::mapRowBody and viewer/frame_sampler.h:FrameSampler::paintPixel
void main() {
  int column = int(gl_FragCoord.x);
  int row = uViewHeight - 1 - int(gl_FragCoord.y);
  vec2 perColumn = texelFetch(uColumns, ivec2(column, 0), 0).rg;
  float dv = float(row - uSy0);
  float x, y;
  if (uKind != 0) {
    vec2 position = bentPosition(perColumn.r, texelFetch(uRows, ivec2(row, 0), 0).r);
    x = position.x;
    y = position.y;
  } else if (uProjection == 1) {
    float y1 = dv * uScale + uCentreY;
    x = perColumn.r;
    y = (y1 - uHorizon) * perColumn.g + uHorizon;
  } else if (uProjection == 2) {
    float b = uR * uCosPhi0 - dv * uScale * uSinPhi0;
    float h = uR * uSinPhi0 + dv * uScale * uCosPhi0;
    float a = perColumn.r;
    float halfH = uHeight * 0.5;
    if (uFastAtan) {
      x = fastAtan2(a, b) * uR + uCentreX;
      y = fastAtan2(h, sqrt(a * a + b * b)) * uR + halfH;
    } else {
      x = atan(a, b) * uR + uCentreX;
      y = atan(h, sqrt(a * a + b * b)) * uR + halfH;
    }
  } else {
    x = perColumn.r;
    y = dv * uScale + uCentreY;
  }
  vec3 c = vec3(128.0);
  if (y >= 0.0 && y < uHeight && (uProjection != 0 || (x >= 0.0 && x < uWidth))) {
    for (int k = uStartLayer; k < uLayerCount; ++k)
      if (samplePixel(k, x, y, c)) break;
  }
  colour = vec4(c / 255.0, 1.0);
}`;

  const RestDelay = 100; // ms without a change of view before the bilinear frame

  class NoWebGL2 extends Error {}

  // The GPU side: the program, the column table, the tile table and the tile slots.
  class GlFrame {
    constructor(canvas, geometry) {
      const gl = canvas.getContext('webgl2', {
        alpha: false,
        antialias: false,
        depth: false,
        stencil: false,
        premultipliedAlpha: false,
        preserveDrawingBuffer: false,
      });
      if (!gl) throw new NoWebGL2();
      this.gl = gl;
      this.geometry = geometry;
      this.program = this.link(vertexShader, fragmentShader);
      this.uniforms = {};
      const count = gl.getProgramParameter(this.program, gl.ACTIVE_UNIFORMS);
      for (let i = 0; i < count; ++i) {
        const name = gl.getActiveUniform(this.program, i).name.replace(/\[0\]$/, '');
        this.uniforms[name] = gl.getUniformLocation(this.program, name);
      }
      gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);

      const maxTexture = gl.getParameter(gl.MAX_TEXTURE_SIZE);
      const room = gpuRoom(geometry, maxTexture, gl.getParameter(gl.MAX_ARRAY_TEXTURE_LAYERS));
      this.tableShift = room.tableShift;
      this.tableWidth = room.tableWidth;
      this.table = this.texture(gl.TEXTURE_2D);
      gl.texStorage2D(gl.TEXTURE_2D, 1, gl.R32UI, this.tableWidth, room.tableRows);
      this.check('the table of tiles');
      this.columns = this.texture(gl.TEXTURE_2D);
      this.columnsWidth = 0;
      this.rows = this.texture(gl.TEXTURE_2D);
      this.rowsWidth = 0;

      this.side = geometry.side;
      this.maxSlots = room.slots;
      this.tiles = null;
      this.slotCount = 0;
      this.blank = null; // black pixels of a whole tile, once a picture short of one comes
      this.framebuffer = gl.createFramebuffer();
      this.growSlots(Math.min(this.maxSlots, 16));
      this.maxViewSize = maxTexture;
    }

    // A texture the GPU could not allocate leaves it empty, and the page would go on
    // drawing mid-gray or black: said instead, as an error.
    check(what) {
      const gl = this.gl;
      const error = gl.getError();
      if (error === gl.NO_ERROR) return;
      const names = { [gl.OUT_OF_MEMORY]: 'out of memory', [gl.CONTEXT_LOST_WEBGL]: 'context lost', [gl.INVALID_VALUE]: 'invalid value',
        [gl.INVALID_OPERATION]: 'invalid operation', [gl.INVALID_ENUM]: 'invalid enum' };
      throw new Error(`The browser could not make room on the GPU for ${what} (WebGL: ${names[error] || `error 0x${error.toString(16)}`})`);
    }

    link(vertexSource, fragmentSource) {
      const gl = this.gl;
      const program = gl.createProgram();
      for (const [type, source] of [[gl.VERTEX_SHADER, vertexSource], [gl.FRAGMENT_SHADER, fragmentSource]]) {
        const shader = gl.createShader(type);
        gl.shaderSource(shader, source);
        gl.compileShader(shader);
        if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
        gl.attachShader(program, shader);
      }
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
      return program;
    }

    texture(target) {
      const gl = this.gl;
      const texture = gl.createTexture();
      gl.bindTexture(target, texture);
      gl.texParameteri(target, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(target, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texParameteri(target, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(target, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      return texture;
    }

    // More slots, up to the budget: a larger array, the tiles held so far copied over.
    growSlots(count) {
      const gl = this.gl;
      const tiles = this.texture(gl.TEXTURE_2D_ARRAY);
      gl.texStorage3D(gl.TEXTURE_2D_ARRAY, 1, gl.RGBA8, this.side, this.side, count);
      this.check(`${count} tiles`);
      if (this.tiles) {
        gl.bindFramebuffer(gl.READ_FRAMEBUFFER, this.framebuffer);
        for (let s = 0; s < this.slotCount; ++s) {
          gl.framebufferTextureLayer(gl.READ_FRAMEBUFFER, gl.COLOR_ATTACHMENT0, this.tiles, 0, s);
          gl.copyTexSubImage3D(gl.TEXTURE_2D_ARRAY, 0, 0, 0, s, 0, 0, this.side, this.side);
        }
        gl.bindFramebuffer(gl.READ_FRAMEBUFFER, null);
        gl.deleteTexture(this.tiles);
      }
      this.tiles = tiles;
      this.slotCount = count;
    }

    // A picture short of a tile fills its top-left corner, the rest black, as the
    // desktop viewer decodes it, and never the pixels of the slot's previous tile.
    // twin: common/jpeg_io.cpp:JpegDecoder::decodeTile
    upload(slot, bitmap) {
      const gl = this.gl;
      gl.bindTexture(gl.TEXTURE_2D_ARRAY, this.tiles);
      if (bitmap.width < this.side || bitmap.height < this.side) {
        if (!this.blank) this.blank = new Uint8Array(4 * this.side * this.side);
        gl.texSubImage3D(gl.TEXTURE_2D_ARRAY, 0, 0, 0, slot, this.side, this.side, 1, gl.RGBA, gl.UNSIGNED_BYTE, this.blank);
      }
      gl.texSubImage3D(gl.TEXTURE_2D_ARRAY, 0, 0, 0, slot, bitmap.width, bitmap.height, 1, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
    }

    setTableEntry(key, value) {
      const gl = this.gl;
      gl.bindTexture(gl.TEXTURE_2D, this.table);
      gl.texSubImage2D(gl.TEXTURE_2D, 0, key % this.tableWidth, Math.floor(key / this.tableWidth), 1, 1,
        gl.RED_INTEGER, gl.UNSIGNED_INT, new Uint32Array([value]));
    }

    // A one-row float texture of length texels, allocated anew only when its length
    // changes; gives the length it now has.
    uploadLine(texture, length0, internalFormat, format, data, length) {
      const gl = this.gl;
      gl.bindTexture(gl.TEXTURE_2D, texture);
      if (length0 !== length) {
        gl.texImage2D(gl.TEXTURE_2D, 0, internalFormat, length, 1, 0, format, gl.FLOAT, data);
        this.check(`a row of ${length} values`);
      } else gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, length, 1, format, gl.FLOAT, data);
      return length;
    }

    // One frame of width x height device pixels.
    // twin: viewer/view_projection.h:ViewProjection::ViewProjection
    draw(pano, view, width, height, refine) {
      const gl = this.gl;
      const f = Math.fround;
      const { width: W, height: H, projection } = pano;
      const { centreX, centreY, scale } = view;
      const kind = projection === Spherical ? ViewKinds.indexOf(view.kind || 'flat') : 0;
      const sx0 = Math.floor(width / 2);
      const sy0 = Math.floor(height / 2);
      // Set up in double precision, then the per-column values in single precision,
      // one rounding per operation, as the desktop renderer computes them.
      const R = H / Math.PI;
      const phi0 = (centreY - H / 2) / R;
      const scaleF = f(scale);
      const centreXF = f(centreX);
      const WF = f(W);
      const twoPiF = f(2 * Math.PI);
      // A bent view's u per column and v per row: screen pixels times scale / R.
      const unitsPerPixel = scale / R;
      const perColumn = new Float32Array(2 * width);
      for (let c = 0; c < width; ++c) {
        const angle = Math.atan2((((c - sx0) * scale * 2) * Math.PI) / W, 1.0);
        const du = f(c - sx0);
        let value;
        if (projection === Cylindrical) value = f(f(f(WF * f(angle)) / twoPiF) + centreXF);
        else if (projection === Spherical) value = f(du * scaleF);
        else value = f(f(du * scaleF) + centreXF);
        if (kind !== 0) value = f((c - sx0) * unitsPerPixel);
        perColumn[2 * c] = value;
        perColumn[2 * c + 1] = Math.cos(angle);
      }
      this.columnsWidth = this.uploadLine(this.columns, this.columnsWidth, gl.RG32F, gl.RG, perColumn, width);
      const perRow = new Float32Array(height);
      if (kind !== 0) for (let r = 0; r < height; ++r) perRow[r] = (r - sy0) * unitsPerPixel;
      this.rowsWidth = this.uploadLine(this.rows, this.rowsWidth, gl.R32F, gl.RED, perRow, height);

      gl.useProgram(this.program);
      const u = this.uniforms;
      const layers = new Int32Array(4 * MaxLayers);
      this.geometry.layers.forEach((layer, k) => layers.set([layer.width, layer.height, layer.columns, layer.offset], 4 * k));
      gl.uniform4iv(u.uLayers, layers);
      gl.uniform1i(u.uProjection, projection);
      gl.uniform1i(u.uKind, kind);
      gl.uniform1i(u.uViewHeight, height);
      gl.uniform1i(u.uSy0, sy0);
      gl.uniform1i(u.uStartLayer, startLayer(scale, this.geometry.layers.length));
      gl.uniform1i(u.uLayerCount, this.geometry.layers.length);
      gl.uniform1i(u.uShift, this.geometry.size);
      gl.uniform1i(u.uTableShift, this.tableShift);
      gl.uniform1f(u.uScale, scaleF);
      gl.uniform1f(u.uCentreX, centreXF);
      gl.uniform1f(u.uCentreY, f(centreY));
      gl.uniform1f(u.uHorizon, f(pano.horizon));
      gl.uniform1f(u.uWidth, WF);
      gl.uniform1f(u.uHeight, f(H));
      const RF = f(R);
      gl.uniform1f(u.uR, RF);
      gl.uniform1f(u.uCosPhi0, f(Math.cos(phi0)));
      gl.uniform1f(u.uSinPhi0, f(Math.sin(phi0)));
      // The fast arc tangent keeps a position within a hundredth of a pixel of the exact one.
      gl.uniform1i(u.uFastAtan, f(RF * f(FastAtanError)) < f(0.01) ? 1 : 0);
      // The fisheye's direction may be off by the sine's error in each of two components.
      gl.uniform1i(u.uFastFisheye, f(RF * f(f(FastAtanError) + f(2 * f(FastSineError)))) < f(0.01) ? 1 : 0);
      gl.uniform1f(u.uPiSquared, f(Math.PI * Math.PI));
      gl.uniform1i(u.uRefine, refine ? 1 : 0);
      gl.uniform1i(u.uColumns, 0);
      gl.uniform1i(u.uTable, 1);
      gl.uniform1i(u.uTiles, 2);
      gl.uniform1i(u.uRows, 3);
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, this.columns);
      gl.activeTexture(gl.TEXTURE1);
      gl.bindTexture(gl.TEXTURE_2D, this.table);
      gl.activeTexture(gl.TEXTURE2);
      gl.bindTexture(gl.TEXTURE_2D_ARRAY, this.tiles);
      gl.activeTexture(gl.TEXTURE3);
      gl.bindTexture(gl.TEXTURE_2D, this.rows);
      gl.activeTexture(gl.TEXTURE0);
      gl.viewport(0, 0, width, height);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
    }
  }

  async function fetchDescription(url) {
    let attempt = 0;
    for (;;) {
      let response;
      try {
        response = await fetch(url, { cache: 'no-cache' });
      } catch (error) {
        if (attempt >= RetryDelays.length) throw new Error(`Cannot read ${url}: ${error.message}`);
      }
      if (response && (response.ok || !isTransient(response.status) || attempt >= RetryDelays.length)) {
        if (!response.ok) throw new Error(`Cannot read ${url}: HTTP ${response.status} ${response.statusText}`.trim());
        const bytes = new Uint8Array(await response.arrayBuffer()).subarray(0, LargestDescription);
        let text = '';
        for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
        return text;
      }
      await new Promise((resolve) => setTimeout(resolve, RetryDelays[attempt++]));
    }
  }

  function showMessage(canvas, state, text) {
    canvas.dataset.state = state;
    const message = document.getElementById('message');
    message.textContent = text;
    message.style.display = 'flex';
    document.getElementById('status').style.display = 'none';
    document.getElementById('views').style.display = 'none';
  }

  const NoWebGL2Message =
    'This page shows the panorama with WebGL2, which this browser does not offer or has switched off. ' +
    'Open the page in a current browser, or turn on its hardware acceleration, and load it again.';

  async function start() {
    const canvas = document.getElementById('view');
    const status = document.getElementById('status');
    // Said at once, before anything is fetched; the probe's context is let go.
    const probe = document.createElement('canvas').getContext('webgl2');
    if (!probe) {
      showMessage(canvas, 'no-webgl2', NoWebGL2Message);
      return;
    }
    const loseContext = probe.getExtension('WEBGL_lose_context');
    if (loseContext) loseContext.loseContext();
    let pano;
    let geometry;
    const url = new URL('pano.txt', document.baseURI).href;
    try {
      pano = parseDescription(await fetchDescription(url));
      geometry = pyramidGeometry(pano);
    } catch (error) {
      showMessage(canvas, 'error', `This panorama cannot be shown: ${error.message}`);
      return;
    }
    let frame;
    try {
      frame = new GlFrame(canvas, geometry);
    } catch (error) {
      showMessage(canvas, error instanceof NoWebGL2 ? 'no-webgl2' : 'error', error instanceof NoWebGL2 ? NoWebGL2Message : error.message);
      return;
    }

    const firstPinned = pinnedLayers(geometry, frame.maxSlots);
    const cache = new SlotCache(frame.maxSlots);
    let frameNumber = 0;
    let loader;
    let failed = false;
    // The GPU refused room the page needs: said in words, and nothing more is loaded or drawn.
    const fail = (error) => {
      failed = true;
      loader.stop();
      clearTimeout(restTimer);
      showMessage(canvas, 'error', `This panorama cannot be shown: ${error.message}`);
    };
    const onTile = (tile, bitmap) => {
      if (failed) return false;
      try {
        const place = cache.take(tile.key, tile.layer >= firstPinned, frameNumber, (key) => loader.wantedKeys.has(key));
        if (!place) return false;
        if (place.slot >= frame.slotCount) frame.growSlots(Math.min(frame.maxSlots, Math.max(2 * frame.slotCount, place.slot + 1)));
        if (place.evicted !== null) {
          frame.setTableEntry(place.evicted, 0);
          loader.forget(place.evicted);
        }
        frame.upload(place.slot, bitmap);
        frame.setTableEntry(tile.key, place.slot + 1);
      } catch (error) {
        fail(error);
        return false;
      }
      requestDraw();
      return true;
    };
    loader = new TileLoader(tileFetcher(geometry, onTile), () => updateStatus());

    let deviceWidth = 1;
    let deviceHeight = 1;
    let ratio = 1;
    const measure = () => {
      ratio = window.devicePixelRatio || 1;
      deviceWidth = Math.max(1, Math.min(frame.maxViewSize, Math.round(canvas.clientWidth * ratio)));
      deviceHeight = Math.max(1, Math.min(frame.maxViewSize, Math.round(canvas.clientHeight * ratio)));
      canvas.width = deviceWidth;
      canvas.height = deviceHeight;
    };
    measure();

    let view = viewFromFragment(location.hash, pano, deviceWidth);
    // A view the fragment asks for that this panorama cannot show: said in the status corner.
    let refusal = fragmentRefusal(location.hash, pano);
    let resting = false;
    let restTimer = 0;
    let drawQueued = false;
    let lastFrameRefined = false;
    let fragmentWritten = location.hash;

    function updateStatus() {
      if (failed) return;
      const loading = loader.active.size + loader.retrying.size;
      const complete = loader.pending() === 0 && lastFrameRefined && !drawQueued;
      canvas.dataset.state = complete ? 'complete' : 'loading';
      const zoom = `zoom ${Math.round(100 / view.scale)} %`;
      const text = loading > 0 ? `${loading} tile${loading > 1 ? 's' : ''} loading \u00b7 ${zoom}` : zoom;
      status.textContent = refusal ? `${refusal} \u00b7 ${text}` : text;
    }

    function requestDraw() {
      if (drawQueued || failed) return;
      drawQueued = true;
      canvas.dataset.state = 'loading';
      requestAnimationFrame(drawNow);
    }

    function drawNow() {
      drawQueued = false;
      ++frameNumber;
      for (const tile of loader.wanted) cache.markDrawn(tile.key, frameNumber);
      try {
        frame.draw(pano, view, deviceWidth, deviceHeight, resting);
      } catch (error) {
        fail(error);
        return;
      }
      lastFrameRefined = resting;
      updateStatus();
    }

    // Every change of view: a nearest frame now, the bilinear one once the view rests.
    function viewChanged(next, fromUser) {
      if (failed) return;
      view = next;
      viewKind.value = view.kind;
      resting = false;
      clearTimeout(restTimer);
      restTimer = setTimeout(() => {
        resting = true;
        requestDraw();
      }, RestDelay);
      loader.want(tilesForView(geometry, pano, view, deviceWidth, deviceHeight));
      if (fromUser) {
        fragmentWritten = formatFragment(view);
        history.replaceState(history.state, '', fragmentWritten);
      }
      requestDraw();
    }

    // ---- Navigation ----
    // The views of a sphere, offered for spheres only.
    const viewKind = document.getElementById('view-kind');
    if (viewFits(pano.projection, 'stereographic')) document.getElementById('views').style.display = 'flex';
    viewKind.addEventListener('change', () => {
      if (viewFits(pano.projection, viewKind.value)) viewChanged({ ...view, kind: viewKind.value }, true);
      canvas.focus();
    });
    document.getElementById('little-planet').addEventListener('click', () => {
      viewChanged(littlePlanet(view, pano, deviceWidth, deviceHeight), true);
      canvas.focus();
    });

    const pointers = new Map(); // pointerId -> last { x, y }
    let pinch = null;
    canvas.addEventListener('pointerdown', (event) => {
      if (event.pointerType === 'mouse' && event.button !== 0) return;
      canvas.setPointerCapture(event.pointerId);
      canvas.focus();
      pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
      pinch = null;
    });
    canvas.addEventListener('pointermove', (event) => {
      const last = pointers.get(event.pointerId);
      if (!last) return;
      const now = { x: event.clientX, y: event.clientY };
      pointers.set(event.pointerId, now);
      if (pointers.size === 1) {
        viewChanged(drag(view, pano, ratio, last.x, last.y, now.x, now.y), true);
      } else if (pointers.size === 2) {
        const [p, q] = [...pointers.values()];
        const distance = Math.hypot(p.x - q.x, p.y - q.y);
        if (!pinch) pinch = { distance, scale: view.scale };
        else if (distance > 0) {
          const scale = Math.min(Math.max((pinch.scale * pinch.distance) / distance, ZoomInLimit), 2 * Math.max(pano.width, pano.height));
          viewChanged({ ...view, scale }, true);
        }
      }
    });
    const release = (event) => {
      pointers.delete(event.pointerId);
      pinch = null;
    };
    canvas.addEventListener('pointerup', release);
    canvas.addEventListener('pointercancel', release);

    // A notch of the wheel is one zoom step; finer wheels and touchpads add up to notches.
    let wheel = 0;
    canvas.addEventListener('wheel', (event) => {
      event.preventDefault();
      const notch = event.deltaMode === 1 ? 3 : event.deltaMode === 2 ? 1 : event.ctrlKey ? 25 : 100;
      wheel += event.deltaY / notch;
      let next = view;
      for (; wheel >= 1; wheel -= 1) next = zoomIn(next); // towards the user
      for (; wheel <= -1; wheel += 1) next = zoomOut(next, pano);
      if (next !== view) viewChanged(next, true);
    }, { passive: false });

    window.addEventListener('keydown', (event) => {
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
      let next = null;
      if (event.key === '+' || event.key === '=') next = zoomIn(view);
      else if (event.key === '-') next = zoomOut(view, pano);
      else if (arrows[event.key]) {
        // A tenth of the view a step.
        const [dx, dy] = arrows[event.key];
        next = pan(view, pano, ratio, dx * Math.trunc(canvas.clientWidth / 10), dy * Math.trunc(canvas.clientHeight / 10));
      }
      if (next) {
        event.preventDefault();
        viewChanged(next, true);
      }
    });

    const toggleFullScreen = () => {
      if (document.fullscreenElement) document.exitFullscreen();
      else if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen().catch(() => {});
    };
    canvas.addEventListener('dblclick', toggleFullScreen);
    document.getElementById('fullscreen').addEventListener('click', toggleFullScreen);

    window.addEventListener('resize', () => {
      measure();
      viewChanged(view, false);
    });
    // An address typed or pasted: its view, unless it is the one this page wrote.
    window.addEventListener('hashchange', () => {
      if (location.hash === fragmentWritten) return;
      fragmentWritten = location.hash;
      refusal = fragmentRefusal(location.hash, pano);
      viewChanged(viewFromFragment(location.hash, pano, deviceWidth), false);
    });
    canvas.focus();
    viewChanged(view, false);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})(typeof window !== 'undefined' ? window : globalThis);
