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
    if (value === null) throw new Error(`'${escapeOutsideText(text)}' n'est pas une valeur enti\u00e8re correcte`);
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
  // twin: common/description.cpp:parseDescriptionStream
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
  // twin: common/pano_common.cpp:layerDimension
  function layerDimension(dimension, layer) {
    return Math.max(1, shiftRight(dimension, layer));
  }

  // twin: common/pano_common.cpp:Number_of_thumbnail
  function numberOfTiles(dimension, size, layer) {
    return shiftRight(layerDimension(dimension, layer) - 1, size) + 1;
  }

  // The shader places pixels at single-precision positions, exact to a pixel up to 2^24;
  // a panorama that wraps around is seen past its ends, so each of its sides is held to 2^23.
  // twin: common/description.cpp:checkViewedDimensions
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

  // A scale from outside (the address, a link's view) held within the zoom steps'
  // limits; any other paints one flat colour or nothing at all.
  // twin: viewer/view_steps.cpp:clampScale
  function clampScale(scale, pano) {
    return Math.min(Math.max(scale, ZoomInLimit), 2 * Math.max(pano.width, pano.height));
  }

  // Home, as the window's Zoom initial: the scale that shows the panorama's height
  // across the view, the centre and the view's kind kept.
  function zoomInitial(view, pano, viewWidth) {
    return { ...view, scale: initialScale(pano.projection, pano.height, viewWidth) };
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

  // The view a fragment opens: its parts over the initial view, a scale it gives held
  // within the zoom limits, its centre's row within the panorama and its column
  // brought into the panorama for a projection that wraps around; a view that needs a
  // sphere stays flat on any other panorama. A link's view opens through here too.
  function viewFromFragment(hash, pano, viewWidth) {
    const parts = parseFragment(hash);
    if (parts.scale !== undefined) parts.scale = clampScale(parts.scale, pano);
    const view = { ...initialView(pano, viewWidth), ...parts };
    if (!viewFits(pano.projection, view.kind)) view.kind = 'flat';
    view.centreY = Math.min(Math.max(view.centreY, 0), pano.height);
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

  // ---- Where a view shows a panorama position ----

  // The point of a view's plane, in radians (u right, v down), whose pixel sees the
  // direction (X, Y, Z) of the view's own frame (a unit vector): bentDirection undone;
  // null where the view shows the direction at no finite point, or within a millionth
  // of a radian of one.
  // twin: viewer/view_projection.cpp:viewPlanePoint
  function viewPlanePoint(kind, X, Y, Z) {
    const nearly = 1e-12; // of 1 + cos, the rounding's own scale being 1e-16
    if (kind === 'stereographic') {
      const onePlusZ = 1 + Z;
      if (!(onePlusZ > nearly)) return null;
      return { sx: (2 * X) / onePlusZ, sy: (2 * Y) / onePlusZ };
    }
    if (kind === 'fisheye') {
      const sine = Math.hypot(X, Y);
      if (Z < 0 && !(sine > 1e-6)) return null; // straight behind: the whole rim
      if (sine === 0) return { sx: 0, sy: 0 };
      const rho = Math.atan2(sine, Z);
      return { sx: (X * rho) / sine, sy: (Y * rho) / sine };
    }
    if (kind === 'pannini') {
      const across = Math.hypot(X, Z);
      if (!(across + Z > nearly)) return null;
      const u = (2 * X) / (across + Z);
      return { sx: u, sy: (Y / across) * (1 + (u * u) / 4) };
    }
    if (!(Z > nearly)) return null;
    return { sx: X / Z, sy: Y / Z };
  }

  // Every position of a view of viewWidth x viewHeight device pixels that shows the
  // panorama position (x, y), in layer-0 pixels, nearest the centre pixel first: (c, r)
  // is the centre of column c of row r. Worked in double precision, the inverse of the
  // mapping of the frame's pixels: none behind a flat view of a sphere or beyond a
  // quarter turn aside on a cylinder, nor where a bent view shows nothing; a panorama
  // that wraps around shows x, x + width, x - width... as one column, where the view
  // reaches; a sphere not twice as wide as high may show a position twice.
  // twin: viewer/view_projection.cpp:ViewProjection::toScreenUnwrapped and viewer/view_projection.cpp:ViewProjection::screenPositions
  function screenPositions(pano, view, viewWidth, viewHeight, x, y) {
    return screenMapping(pano, view, viewWidth, viewHeight)(x, y);
  }

  // screenPositions of one view, its set-up done once for many positions.
  function screenMapping(pano, view, viewWidth, viewHeight) {
    const { width: W, height: H, projection, horizon } = pano;
    const { centreX, centreY, scale } = view;
    const kind = projection === Spherical ? view.kind || 'flat' : 'flat';
    const sx0 = Math.floor(viewWidth / 2);
    const sy0 = Math.floor(viewHeight / 2);
    const R = H / Math.PI;
    const phi0 = (centreY - H / 2) / R;
    const cosPhi0 = Math.cos(phi0);
    const sinPhi0 = Math.sin(phi0);
    const unitsPerPixel = scale / R;
    const unwrapped = (ux, y) => {
      const dx = ux - centreX;
      if (projection === Planar) return { sx: sx0 + dx / scale, sy: sy0 + (y - centreY) / scale };
      if (projection === Cylindrical) {
        const angle = (dx * 2 * Math.PI) / W;
        if (!(Math.abs(angle) < Math.PI / 2) || !(Math.cos(angle) > 1e-12)) return null;
        const y1 = (y - horizon) / Math.cos(angle) + horizon;
        return { sx: sx0 + (Math.tan(angle) * W) / (2 * Math.PI * scale), sy: sy0 + (y1 - centreY) / scale };
      }
      const heading = dx / R;
      const height = (y - H / 2) / R;
      if (!(Math.abs(height) <= Math.PI / 2)) return null;
      const a = Math.cos(height) * Math.sin(heading);
      const b = Math.cos(height) * Math.cos(heading);
      const h = Math.sin(height);
      const plane = viewPlanePoint(kind, a, h * cosPhi0 - b * sinPhi0, b * cosPhi0 + h * sinPhi0);
      return plane && { sx: sx0 + plane.sx / unitsPerPixel, sy: sy0 + plane.sy / unitsPerPixel };
    };
    // How far aside of the centre column the view reaches, the ends taken in with the
    // rounding of single-precision positions; on a sphere twice as wide as high, or as
    // some number of turns, heading +pi is -pi: its occurrence is left out.
    const reach = projection === Cylindrical ? W / 4 : H;
    const rounding = 1e-6 * (Math.abs(centreX) + W + H);
    const backRepeats = projection === Spherical && Math.abs(2 * reach - W * Math.round((2 * reach) / W)) <= 2 * rounding;
    const turns = Math.floor((2 * reach + 2 * rounding) / W) + 1;
    const distance = (p) => Math.hypot(p.sx - sx0, p.sy - sy0);
    // Calls visit with each unwrapped column of x the view reaches.
    const forEachColumn = (x, y, visit) => {
      if (!Number.isFinite(x) || !Number.isFinite(y)) return;
      if (!wrapsAround(projection)) {
        visit(x);
        return;
      }
      const first = Math.ceil((centreX - reach - rounding - x) / W);
      for (let turn = 0; turn <= turns; ++turn) {
        const ux = x + (first + turn) * W;
        const dx = ux - centreX;
        if (dx >= -reach - rounding && dx <= reach + rounding && !(backRepeats && dx > reach - rounding)) visit(ux);
      }
    };
    const positionsOf = (x, y) => {
      const positions = [];
      forEachColumn(x, y, (ux) => {
        const at = unwrapped(ux, y);
        if (at) positions.push(at);
      });
      // A stable sort: of two as near, the one met first, as toScreen keeps it.
      return positions.length > 1 ? positions.sort((p, q) => distance(p) - distance(q)) : positions;
    };
    // The first of positionsOf, or null, without sorting them all.
    positionsOf.nearest = (x, y) => {
      let nearest = null;
      let nearestDistance = -1; // measured once a second position is met
      forEachColumn(x, y, (ux) => {
        const at = unwrapped(ux, y);
        if (!at) return;
        if (!nearest) {
          nearest = at;
          return;
        }
        if (nearestDistance < 0) nearestDistance = distance(nearest);
        const d = distance(at);
        if (d < nearestDistance) {
          nearest = at;
          nearestDistance = d;
        }
      });
      return nearest;
    };
    return positionsOf;
  }

  // The largest height towards the pole [0, 0, pole] of the directions [a, b, h] within
  // the spherical quadrilateral of the corners (in order around it), the pole not within
  // it: a corner's, or that of the point of an edge's great circle nearest the pole.
  function highestTowards(corners, pole) {
    const dot = (p, q) => p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
    const cross = (p, q) => [p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]];
    const unit = (p) => {
      const length = Math.sqrt(dot(p, p));
      return [p[0] / length, p[1] / length, p[2] / length];
    };
    const up = [0, 0, pole];
    let highest = -1;
    for (let k = 0; k < 4; ++k) {
      const from = corners[k];
      const to = corners[(k + 1) % 4];
      highest = Math.max(highest, from[2] * pole);
      const normal = cross(from, to);
      if (dot(normal, normal) < 1e-30) continue;
      const n = unit(normal);
      const along = dot(up, n);
      const foot = [up[0] - along * n[0], up[1] - along * n[1], up[2] - along * n[2]];
      if (dot(foot, foot) < 1e-30) continue;
      const nearest = unit(foot);
      if (dot(cross(from, nearest), n) >= 0 && dot(cross(nearest, to), n) >= 0) highest = Math.max(highest, nearest[2] * pole);
    }
    return Math.asin(Math.min(highest, 1));
  }

  // The box of panorama positions a flat view of a sphere shows within the plane's
  // rectangle [u0, u1] x [v0, v1] (radians of the view's plane).
  // twin: viewer/view_projection.cpp:ViewProjection::flatSphereBox
  function flatSphereBox(pano, view, u0, u1, v0, v1) {
    const slack = 1e-9;
    const H = pano.height;
    const R = H / Math.PI;
    const phi0 = (view.centreY - H / 2) / R;
    const cosPhi0 = Math.cos(phi0);
    const sinPhi0 = Math.sin(phi0);
    // The rays through the frame's corners, turned by the pitch as toScreen turns them back.
    const corners = [[u0, v0], [u1, v0], [u1, v1], [u0, v1]].map(([u, v]) => {
      const d = [u, cosPhi0 - v * sinPhi0, sinPhi0 + v * cosPhi0];
      const length = Math.sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      return [d[0] / length, d[1] / length, d[2] / length];
    });
    // The pole the view faces shows at the plane's point (0, cot phi0), in front of it.
    const poleV = cosPhi0 / sinPhi0;
    const poleShown = u0 <= 0 && u1 >= 0 && sinPhi0 !== 0 && poleV >= v0 && poleV <= v1;
    const pole = sinPhi0 > 0 ? 1 : -1;
    // Headings grow along each edge of the frame, so the corners hold their extremes.
    let left = -H;
    let right = H;
    if (!poleShown) {
      const headings = corners.map(([a, b]) => Math.atan2(a, b));
      left = Math.max((Math.min(...headings) - slack) * R, -H);
      right = Math.min((Math.max(...headings) + slack) * R, H);
    }
    const lowest = poleShown && pole < 0 ? -Math.PI / 2 : -highestTowards(corners, -1);
    const highest = poleShown && pole > 0 ? Math.PI / 2 : highestTowards(corners, 1);
    return { left: view.centreX + left, top: Math.max(H / 2 + (lowest - slack) * R, 0), right: view.centreX + right,
      bottom: Math.min(H / 2 + (highest + slack) * R, H) };
  }

  // A box { left, top, right, bottom } of panorama positions that holds every one
  // toScreen puts within margin device pixels of the frame's pixel centres (and a pixel
  // more, for rounding), its columns unwrapped around the view's centre column; turn:
  // the panorama's width where it wraps around, else 0.
  // twin: viewer/view_projection.cpp:ViewProjection::shownBox
  function shownBox(pano, view, viewWidth, viewHeight, margin) {
    const { width: W, height: H, projection, horizon } = pano;
    const { centreX: cx, centreY: cy, scale: s } = view;
    const kind = projection === Spherical ? view.kind || 'flat' : 'flat';
    const reach = margin + 1;
    const sx0 = Math.floor(viewWidth / 2);
    const sy0 = Math.floor(viewHeight / 2);
    // The screen's reach from the centre pixel, left, right, up and down.
    const du0 = -reach - sx0;
    const du1 = viewWidth - 1 + reach - sx0;
    const dv0 = -reach - sy0;
    const dv1 = viewHeight - 1 + reach - sy0;
    const rounding = 1e-6 * (Math.abs(cx) + W + H);
    const turn = wrapsAround(projection) ? W : 0;
    if (projection === Planar) return { left: cx + du0 * s, top: cy + dv0 * s, right: cx + du1 * s, bottom: cy + dv1 * s, turn };
    if (projection === Cylindrical) {
      // A column's angle from the centre's grows with its screen column; rows are
      // stretched by 1 / cos of that angle, which lies between its ends' and 1.
      const k = (2 * Math.PI * s) / W;
      const a0 = Math.atan(du0 * k);
      const a1 = Math.atan(du1 * k);
      const lowest = Math.min(Math.cos(a0), Math.cos(a1));
      const t0 = dv0 * s + cy - horizon;
      const t1 = dv1 * s + cy - horizon;
      return { left: cx + (a0 * W) / (2 * Math.PI) - rounding, top: horizon + Math.min(t0, t0 * lowest) - rounding,
        right: cx + (a1 * W) / (2 * Math.PI) + rounding, bottom: horizon + Math.max(t1, t1 * lowest) + rounding, turn };
    }
    const R = H / Math.PI;
    if (kind === 'flat') {
      const box = flatSphereBox(pano, view, (du0 * s) / R, (du1 * s) / R, (dv0 * s) / R, (dv1 * s) / R);
      return { left: box.left - rounding, top: box.top - rounding, right: box.right + rounding, bottom: box.bottom + rounding, turn };
    }
    // Every view of a sphere sees no farther from its axis than at the frame's farthest
    // corner: the box around that cap of the sphere.
    const u = (Math.max(-du0, du1) * s) / R;
    const v = (Math.max(-dv0, dv1) * s) / R;
    const rho = Math.hypot(u, v);
    let angle = Math.PI;
    if (kind === 'flat') angle = Math.atan(rho);
    else if (kind === 'stereographic') angle = 2 * Math.atan(rho / 2);
    else if (kind === 'fisheye') angle = Math.min(rho, Math.PI);
    // The direction (u, v, 1 - u^2 / 4), in front of the viewer while u < 2.
    else if (u < 2) angle = Math.acos((1 - (u * u) / 4) / Math.hypot(1 + (u * u) / 4, v));
    angle += 1e-9;
    const phi0 = (cy - H / 2) / R;
    const top = Math.max(H / 2 + (phi0 - angle) * R, 0);
    const bottom = Math.min(H / 2 + (phi0 + angle) * R, H);
    // A cap holding a pole holds every heading, as far as toScreen looks aside.
    let aside = H;
    if (Math.abs(phi0) + angle < Math.PI / 2) aside = Math.min(Math.asin(Math.min(Math.sin(angle) / Math.cos(phi0), 1)) * R, H);
    return { left: cx - aside - rounding, top: top - rounding, right: cx + aside + rounding, bottom: bottom + rounding, turn };
  }

  // Whether some position of the box { left, top, right, bottom } lies within the shown
  // box, the box's columns taken in every turn of a panorama that wraps around.
  // twin: viewer/view_projection.cpp:ShownBox::meets
  function boxMeets(shown, box) {
    if (box.bottom < shown.top || box.top > shown.bottom) return false;
    if (shown.turn === 0) return !(box.right < shown.left || box.left > shown.right);
    if (shown.right - shown.left >= shown.turn) return true;
    // Some whole number of turns moves the box's columns onto the shown ones.
    return Math.ceil((shown.left - box.right) / shown.turn) <= Math.floor((shown.right - box.left) / shown.turn);
  }

  // The screen position that shows (x, y) nearest the view's centre, or null.
  // twin: viewer/view_projection.cpp:ViewProjection::toScreen
  function toScreen(pano, view, viewWidth, viewHeight, x, y) {
    return screenPositions(pano, view, viewWidth, viewHeight, x, y)[0] || null;
  }

  // ---- Notes and links: annotations.json beside pano.txt ----

  const LargestAnnotationPage = 2 ** 20; // twin: viewer/annotations.h:Largest_annotation_page
  const MostAnnotations = 10000; // twin: viewer/annotations.h:Most_annotations
  const LongestAnnotationText = 4096; // twin: viewer/annotations.h:Longest_annotation_text
  const DeepestJsonNesting = 64; // twin: viewer/json.h:Deepest_json_nesting

  // JSON text into plain values, RFC 8259 and nothing more, as the engine reads it:
  // duplicated member names and nesting deeper than DeepestJsonNesting refused, numbers
  // beyond a double's range too. Objects have no prototype, so that a member named
  // "__proto__" is a member like the others.
  // twin: viewer/json.cpp:JsonReader
  function parseJson(text, what) {
    let at = 0;
    const fail = (why) => {
      throw new Error(`${what} is not valid JSON: ${why} at character ${at}`);
    };
    const skipBlanks = () => {
      for (let c = text[at]; c === ' ' || c === '\t' || c === '\n' || c === '\r'; c = text[++at]);
    };
    const take = (c) => text[at] === c && ++at > 0;
    const expectWord = (word) => {
      if (!text.startsWith(word, at)) fail('an unknown word');
      at += word.length;
    };
    const digits = () => {
      const start = at;
      while (text[at] >= '0' && text[at] <= '9') ++at;
      return at - start;
    };
    const numberValue = () => {
      const from = at;
      take('-');
      if (take('0')) {
        if (text[at] >= '0' && text[at] <= '9') fail('a number with a leading zero');
      } else if (digits() === 0) fail('a value was expected');
      if (take('.') && digits() === 0) fail('a number without digits after its point');
      const mantissaEnd = at;
      if (take('e') || take('E')) {
        if (!take('+')) take('-');
        if (digits() === 0) fail('a number without digits in its exponent');
      }
      const value = Number(text.slice(from, at));
      // Beyond a double's range either way: the engine's conversion refuses both.
      if (!Number.isFinite(value) || (value === 0 && /[1-9]/.test(text.slice(from, mantissaEnd)))) fail('a number out of range');
      return value;
    };
    const hexDigits = () => {
      const hex = text.slice(at, at + 4);
      if (hex.length < 4) fail('a \\u escape cut short');
      if (!/^[0-9a-fA-F]{4}$/.test(hex)) fail('a \\u escape with a character that is not hexadecimal');
      at += 4;
      return parseInt(hex, 16);
    };
    const escapes = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' };
    const string = () => {
      ++at; // the opening quote
      let out = '';
      for (;;) {
        const start = at;
        while (at < text.length && text[at] !== '"' && text[at] !== '\\' && text.charCodeAt(at) >= 0x20) ++at;
        out += text.slice(start, at);
        if (at >= text.length) fail('a string that does not end');
        const c = text[at++];
        if (c === '"') return out;
        if (c !== '\\') {
          --at;
          fail('a control character in a string');
        }
        if (at >= text.length) fail('a string that does not end');
        const e = text[at++];
        if (e in escapes) out += escapes[e];
        else if (e === 'u') {
          let value = hexDigits();
          if (value >= 0xdc00 && value <= 0xdfff) fail('a lone low surrogate');
          if (value >= 0xd800 && value <= 0xdbff) {
            if (!take('\\') || !take('u')) fail('a high surrogate without its low one');
            const low = hexDigits();
            if (low < 0xdc00 || low > 0xdfff) fail('a high surrogate without its low one');
            value = 0x10000 + ((value - 0xd800) << 10) + (low - 0xdc00);
          }
          out += String.fromCodePoint(value);
        } else fail('an unknown escape');
      }
    };
    const value = (depth) => {
      if (depth >= DeepestJsonNesting) fail(`arrays and objects nested deeper than ${DeepestJsonNesting}`);
      skipBlanks();
      if (at >= text.length) fail('the document ends where a value was expected');
      const c = text[at];
      if (c === '{') {
        ++at;
        const object = Object.create(null);
        skipBlanks();
        if (take('}')) return object;
        do {
          skipBlanks();
          if (text[at] !== '"') fail('a member name was expected');
          const name = string();
          if (Object.prototype.hasOwnProperty.call(object, name)) fail(`the member "${escapeOutsideText(name)}" appears twice`);
          skipBlanks();
          if (!take(':')) fail("':' was expected");
          object[name] = value(depth + 1);
          skipBlanks();
        } while (take(','));
        if (!take('}')) fail("',' or '}' was expected");
        return object;
      }
      if (c === '[') {
        ++at;
        const array = [];
        skipBlanks();
        if (take(']')) return array;
        do {
          array.push(value(depth + 1));
          skipBlanks();
        } while (take(','));
        if (!take(']')) fail("',' or ']' was expected");
        return array;
      }
      if (c === '"') return string();
      for (const [word, literal] of [['true', true], ['false', false], ['null', null]]) {
        if (c === word[0]) {
          expectWord(word);
          return literal;
        }
      }
      return numberValue();
    };
    const root = value(0);
    skipBlanks();
    if (at !== text.length) fail('content after the end of the document');
    return root;
  }

  const isJsonObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  // The bytes of the text in UTF-8, as the engine counts a note's and a link's length.
  function utf8Length(text) {
    let n = 0;
    for (let i = 0; i < text.length; ++i) {
      const c = text.charCodeAt(i);
      n += c < 0x80 ? 1 : c < 0x800 ? 2 : c >= 0xd800 && c <= 0xdfff ? 2 : 3;
    }
    return n;
  }

  const lowerAscii = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());
  const endsWithNoCase = (text, suffix) => text.length >= suffix.length && lowerAscii(text.slice(text.length - suffix.length)) === lowerAscii(suffix);

  // Text from outside (a file, a server, an address) made safe to show in a message:
  // C0 controls and DEL as \xNN, a lone surrogate (bytes that are not UTF-8 once the text
  // is written out) as the \xNN of its three bytes, C1 controls and the marks that
  // reorder or hide text (bidi embeddings, overrides and isolates, line and paragraph
  // separators, zero-width spaces) as \u{NNNN}, and the backslash doubled so that an
  // escape is never forged. Other text, of any script, is kept as it is.
  // twin: common/outside_text.cpp:escapeOutsideText
  function escapeOutsideText(text) {
    const hex = (n, digits) => n.toString(16).padStart(digits, '0');
    const reordersOrHides = (c) => (c >= 0x80 && c <= 0x9f) || c === 0x61c || (c >= 0x200b && c <= 0x200f) ||
      (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c === 0xfeff;
    let out = '';
    // By code points: a lone surrogate comes as one of its own.
    for (const character of String(text)) {
      const c = character.codePointAt(0);
      if (c < 0x20 || c === 0x7f) out += `\\x${hex(c, 2)}`;
      else if (c === 0x5c) out += '\\\\';
      else if (c >= 0xd800 && c <= 0xdfff)
        out += [0xe0 | (c >> 12), 0x80 | ((c >> 6) & 0x3f), 0x80 | (c & 0x3f)].map((b) => `\\x${hex(b, 2)}`).join('');
      else if (reordersOrHides(c)) out += `\\u{${hex(c, 4).toUpperCase()}}`;
      else out += character;
    }
    return out;
  }

  // A part of a refusal's text quoting the input, cut short.
  // twin: viewer/annotations.cpp:quoted
  function quoted(text) {
    return `'${escapeOutsideText(text.slice(0, 80))}${text.length > 80 ? "...'" : "'"}`;
  }

  function objectMember(object, name, what) {
    const v = object[name];
    if (v === undefined) throw new Error(`${what} has no ${name}`);
    if (!isJsonObject(v)) throw new Error(`${what}'s ${name} is not an object`);
    return v;
  }

  function stringMember(object, name, what) {
    const v = object[name];
    if (v === undefined) throw new Error(`${what} has no ${name}`);
    if (typeof v !== 'string') throw new Error(`${what}'s ${name} is not a string`);
    return v;
  }

  // The scheme of an absolute URL ("http"), '' for a relative one.
  // twin: viewer/annotations.cpp:schemeOf
  function schemeOf(url) {
    const colon = url.indexOf(':');
    const separator = url.search(/[/?#]/);
    if (colon <= 0 || (separator >= 0 && separator < colon)) return '';
    const scheme = url.slice(0, colon);
    return /^[A-Za-z][A-Za-z0-9+.-]*$/.test(scheme) ? scheme : '';
  }

  // Whether the URL names a panorama: it ends (before its query or fragment) in
  // pano.txt, info.json, .dzi or ImageProperties.xml.
  // twin: viewer/annotations.cpp:linksPanorama
  function linksPanorama(url) {
    const path = url.split(/[?#]/)[0];
    for (const name of ['/pano.txt', '/info.json', '/ImageProperties.xml'])
      if (path === name.slice(1) || endsWithNoCase(path, name)) return true;
    return endsWithNoCase(path, '.dzi') && path.length > 4;
  }

  // Refuses a link that is neither absolute http(s) nor relative, too long, or holding a
  // blank or a control character; from a page on disk (remote false), a relative link
  // to a web page.
  // twin: viewer/annotations.cpp:checkAnnotationLink
  function checkAnnotationLink(url, panorama, remote) {
    if (url.length === 0) throw new Error('A link is empty');
    const bytes = utf8Length(url);
    if (bytes > LongestAnnotationText) throw new Error(`A link has ${bytes} bytes, more than ${LongestAnnotationText}`);
    if (/[\u0000-\u0020\u007f]/.test(url)) throw new Error('A link holds a blank or a control character');
    const scheme = schemeOf(url);
    if (!scheme) {
      if (!panorama && !remote)
        throw new Error(`The link ${quoted(url)} to a web page is relative, which from a page on disk would open a file of the disk`);
      return;
    }
    if (lowerAscii(scheme) !== 'http' && lowerAscii(scheme) !== 'https')
      throw new Error(`The link ${quoted(url)} is not an http:// or https:// URL: ${scheme}: is refused`);
  }

  // twin: viewer/annotations.cpp:readSelector
  function readSelector(value, a) {
    let rest = value;
    if (!rest.startsWith('xywh=')) throw new Error(`The selector ${quoted(value)} is not xywh=X,Y,W,H`);
    rest = rest.slice(5);
    if (rest.startsWith('pixel:')) rest = rest.slice(6);
    else if (rest.startsWith('percent:')) throw new Error(`The selector ${quoted(value)} is in percent: only pixels are read`);
    for (const field of ['x', 'y', 'w', 'h']) {
      const comma = field !== 'h' ? rest.indexOf(',') : rest.length;
      if (comma < 0) throw new Error(`The selector ${quoted(value)} does not have four numbers`);
      const digits = rest.slice(0, comma);
      if (digits.length === 0 || digits.length > 10 || !/^[0-9]+$/.test(digits))
        throw new Error(`The selector ${quoted(value)} holds something else than whole numbers of 0 or more`);
      const n = Number(digits);
      if (n > 0x7fffffff) throw new Error(`The selector ${quoted(value)} holds a number too large: ${digits}`);
      a[field] = n;
      rest = rest.slice(Math.min(rest.length, comma + 1));
    }
  }

  // twin: viewer/annotations.cpp:readView
  function readView(v) {
    if (v === undefined) return null;
    if (!isJsonObject(v)) throw new Error('pano:view is not an object');
    const { centre, scale } = v;
    if (!Array.isArray(centre) || centre.length !== 2 || typeof centre[0] !== 'number' || typeof centre[1] !== 'number')
      throw new Error("pano:view's centre is not two numbers");
    if (typeof scale !== 'number' || !(scale > 0)) throw new Error("pano:view's scale is not a number above 0");
    return { centreX: centre[0], centreY: centre[1], scale };
  }

  // twin: viewer/annotations.cpp:readAnnotation
  function readAnnotation(item, remote) {
    if (!isJsonObject(item)) throw new Error('it is not an object');
    const a = { id: '', kind: 'note', x: 0, y: 0, w: 0, h: 0, text: '', url: '', linksPanorama: false, view: null };
    if (item.type !== 'Annotation') throw new Error('its type is not Annotation');
    if (item.id !== undefined) {
      if (typeof item.id !== 'string') throw new Error('its id is not a string');
      a.id = item.id;
    }
    const motivation = stringMember(item, 'motivation', 'The annotation');
    const body = objectMember(item, 'body', 'The annotation');
    if (motivation === 'commenting') {
      if (body.type !== 'TextualBody') throw new Error("a note's body is not a TextualBody");
      if (body.format !== undefined && body.format !== 'text/plain')
        throw new Error("a note's body is not text/plain: only plain text is read");
      a.text = stringMember(body, 'value', "The note's body");
      const bytes = utf8Length(a.text);
      if (bytes > LongestAnnotationText) throw new Error(`a note's text has ${bytes} bytes, more than ${LongestAnnotationText}`);
    } else if (motivation === 'linking') {
      a.kind = 'link';
      a.url = stringMember(body, 'id', "The link's body");
      a.linksPanorama = linksPanorama(a.url);
      checkAnnotationLink(a.url, a.linksPanorama, remote);
    } else {
      throw new Error(`its motivation ${quoted(motivation)} is neither commenting nor linking`);
    }
    a.view = readView(item['pano:view']);
    const target = objectMember(item, 'target', 'The annotation');
    stringMember(target, 'source', 'The target');
    const selector = objectMember(target, 'selector', 'The target');
    if (stringMember(selector, 'type', 'The selector') !== 'FragmentSelector') throw new Error('the selector is not a FragmentSelector');
    readSelector(stringMember(selector, 'value', 'The selector'), a);
    return a;
  }

  // annotations.json's bytes (remote: it came from a server, as it always does here) as
  // { items }: each item { id, kind ('note' or 'link'), x, y, w, h (layer-0 pixels, w = h
  // = 0 a point), text, url, linksPanorama, view ({ centreX, centreY, scale } or null) }.
  // Refused with the reason, as the engine refuses it: more than LargestAnnotationPage
  // bytes, not UTF-8, not JSON (nesting deeper than 64 included), not an AnnotationPage,
  // more than MostAnnotations items, an item that is no note or link as the engine reads
  // them, a refused link, a selector other than xywh=[pixel:]X,Y,W,H, two of one id.
  // twin: viewer/annotations.cpp:parseAnnotations
  function parseAnnotations(bytes, remote) {
    if (bytes.length > LargestAnnotationPage)
      throw new Error(`The annotations have ${bytes.length} bytes, more than the ${LargestAnnotationPage} read`);
    let text;
    try {
      // A byte order mark at the start is dropped, as the engine drops it.
      text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch (error) {
      throw new Error('The annotations are not UTF-8 text');
    }
    const root = parseJson(text, 'The annotations');
    if (!isJsonObject(root)) throw new Error('The annotations are not an AnnotationPage: not a JSON object');
    if (root.type !== 'AnnotationPage') throw new Error('The annotations are not an AnnotationPage: their type is not AnnotationPage');
    const { items } = root;
    if (!Array.isArray(items)) throw new Error('The AnnotationPage has no array of items');
    if (items.length > MostAnnotations)
      throw new Error(`The AnnotationPage has ${items.length} annotations, more than the ${MostAnnotations} read`);
    const page = { items: [] };
    const ids = new Set();
    items.forEach((item, k) => {
      try {
        page.items.push(readAnnotation(item, remote));
      } catch (error) {
        throw new Error(`Annotation ${k + 1} is refused: ${error.message}`);
      }
      const { id } = page.items[k];
      if (id && ids.has(id)) throw new Error(`Two annotations have the id ${quoted(id)}`);
      ids.add(id);
    });
    return page;
  }

  // Refuses a page whose area of an annotation reaches outside the panorama.
  // twin: viewer/annotations.cpp:checkAnnotations
  function checkAnnotations(page, width, height) {
    page.items.forEach((a, k) => {
      const point = a.w === 0 && a.h === 0;
      const inside = a.x >= 0 && a.y >= 0 && a.w >= 0 && a.h >= 0 &&
        (point ? a.x < width && a.y < height : a.x + a.w <= width && a.y + a.h <= height);
      if (!inside)
        throw new Error(`Annotation ${k + 1} (xywh=${a.x},${a.y},${a.w},${a.h}) reaches outside the panorama of ${width} x ${height}`);
    });
  }

  // ---- Markers over the frame ----

  // A link's pins and borders blue, a note's amber; a pin a disc of PinRadius screen
  // pixels with a rim one pixel wide; a border covers BorderReach pixels either side.
  const LinkColour = 'rgb(30, 144, 255)'; // twin: viewer/view_markers.h:Link_colour
  const NoteColour = 'rgb(255, 176, 0)'; // twin: viewer/view_markers.h:Note_colour
  const PinRimColour = 'rgb(24, 24, 24)'; // twin: viewer/view_markers.h:Pin_rim_colour
  const PinRadius = 6; // twin: viewer/view_markers.h:Pin_radius
  const BorderReach = 0.75; // twin: viewer/view_markers.h:Border_reach

  // Whether a piece from p to q lies this far beyond the frame's pixel centres.
  function beyondFrame(viewWidth, viewHeight, p, q, margin) {
    const right = viewWidth - 1 + margin;
    const bottom = viewHeight - 1 + margin;
    return (p.sx < -margin && q.sx < -margin) || (p.sy < -margin && q.sy < -margin) ||
      (p.sx > right && q.sx > right) || (p.sy > bottom && q.sy > bottom);
  }

  // An area's border as lines of screen points: each edge in pieces, each halved until
  // it is as straight on the screen as a line through its middle, where the view shows
  // it; a piece with a hidden end is halved down to where the view stops showing the
  // edge, one with both ends hidden is taken as hidden, the first pieces being at most
  // firstPiece panorama pixels long (0 where the view hides no position).
  // twin: viewer/view_markers.cpp:BorderTracer
  function borderLines(toScreenAt, viewWidth, viewHeight, a, firstPiece) {
    const Deepest = 24;
    const ShortestLine = 1; // screen pixels
    const Flatness = 0.125; // screen pixels
    const lines = [];
    let line = null;
    const draw = (p, q) => {
      if (line && line[line.length - 1] === p) line.push(q);
      else lines.push((line = [p, q]));
    };
    // How far the middle m lies aside of the chord from p to q, or Infinity outside the
    // chord's middle half (a piece that jumps across where the view stops showing it).
    const aside = (p, m, q, chord) => {
      const dx = q.sx - p.sx;
      const dy = q.sy - p.sy;
      const mx = m.sx - p.sx;
      const my = m.sy - p.sy;
      const along = (mx * dx + my * dy) / chord - chord / 2;
      return Math.abs(along) <= chord / 4 ? Math.abs(mx * dy - my * dx) / chord : Infinity;
    };
    const piece = (p, atP, q, atQ, depth) => {
      if (!atP && !atQ) return;
      let chord = 0;
      if (atP && atQ) {
        chord = Math.hypot(atQ.sx - atP.sx, atQ.sy - atP.sy);
        if (beyondFrame(viewWidth, viewHeight, atP, atQ, chord + BorderReach)) return;
        if (chord <= ShortestLine) return draw(atP, atQ);
      }
      if (depth === Deepest) return;
      const middle = { x: (p.x + q.x) / 2, y: (p.y + q.y) / 2 };
      const atMiddle = toScreenAt(middle.x, middle.y);
      if (atP && atQ && atMiddle) {
        const off = aside(atP, atMiddle, atQ, chord);
        if (off <= Flatness / 4) return draw(atP, atQ);
        if (off <= Flatness) {
          draw(atP, atMiddle);
          return draw(atMiddle, atQ);
        }
      }
      piece(p, atP, middle, atMiddle, depth + 1);
      piece(middle, atMiddle, q, atQ, depth + 1);
    };
    const corners = [{ x: a.x, y: a.y }, { x: a.x + a.w, y: a.y }, { x: a.x + a.w, y: a.y + a.h }, { x: a.x, y: a.y + a.h }];
    const cornersAt = corners.map((c) => toScreenAt(c.x, c.y));
    for (let i = 0; i < 4; ++i) {
      const from = corners[i];
      const to = corners[(i + 1) % 4];
      const length = Math.max(Math.abs(to.x - from.x), Math.abs(to.y - from.y));
      const pieces = firstPiece > 0 ? Math.max(1, Math.ceil(length / firstPiece)) : 1;
      let p = from;
      let atP = cornersAt[i];
      for (let k = 1; k <= pieces; ++k) {
        const t = k / pieces;
        const q = k === pieces ? to : { x: from.x + (to.x - from.x) * t, y: from.y + (to.y - from.y) * t };
        const atQ = k === pieces ? cornersAt[(i + 1) % 4] : toScreenAt(q.x, q.y);
        piece(p, atP, q, atQ, 0);
        p = q;
        atP = atQ;
      }
    }
    // A border seen whole is one closed line.
    if (lines.length > 1 && lines[lines.length - 1][lines[lines.length - 1].length - 1] === lines[0][0])
      lines[0] = lines.pop().concat(lines[0].slice(1));
    return lines;
  }

  // The markers of a page's annotations over a view of viewWidth x viewHeight device
  // pixels, in the annotations' order (later ones drawn over earlier ones): { index,
  // pin: { sx, sy } } for each place a point is shown, { index, lines } for an area's
  // border where it is shown. An annotation whose bounds lie beyond what the view shows
  // near the frame is left out before it is traced; counts.traced, if given, adds up
  // the panorama positions traced through the view.
  // twin: viewer/view_markers.cpp:drawMarkers
  function markerShapes(pano, view, viewWidth, viewHeight, items, counts = { traced: 0 }) {
    const shapes = [];
    const positionsOf = screenMapping(pano, view, viewWidth, viewHeight);
    const toScreenAt = (x, y) => {
      ++counts.traced;
      return positionsOf.nearest(x, y);
    };
    // A pin reaches farther beyond its point than a border beyond its edge.
    const shown = shownBox(pano, view, viewWidth, viewHeight, PinRadius + 1);
    const firstPiece = pano.projection === Planar ? 0 : pano.width / 64;
    items.forEach((a, index) => {
      if (!boxMeets(shown, { left: a.x, top: a.y, right: a.x + a.w, bottom: a.y + a.h })) return;
      if (a.w === 0 && a.h === 0) {
        ++counts.traced;
        for (const at of positionsOf(a.x, a.y))
          if (!beyondFrame(viewWidth, viewHeight, at, at, PinRadius + 1)) shapes.push({ index, pin: at });
        return;
      }
      const lines = borderLines(toScreenAt, viewWidth, viewHeight, a, firstPiece);
      if (lines.length) shapes.push({ index, lines });
    });
    return shapes;
  }

  // The points of a line that it cannot do without: those farther than tolerance from
  // the chord between the points kept on either side (Douglas and Peucker's rule), its
  // ends always. A border traced in pieces of a pixel or less is drawn through a few.
  function keptPoints(line, tolerance) {
    const keep = new Uint8Array(line.length);
    keep[0] = 1;
    keep[line.length - 1] = 1;
    const stack = [[0, line.length - 1]];
    while (stack.length) {
      const [first, last] = stack.pop();
      const p = line[first];
      const q = line[last];
      const dx = q.sx - p.sx;
      const dy = q.sy - p.sy;
      const length = Math.hypot(dx, dy);
      let farthest = -1;
      let distance = tolerance;
      for (let k = first + 1; k < last; ++k) {
        const r = line[k];
        const d = length > 0 ? Math.abs((r.sx - p.sx) * dy - (r.sy - p.sy) * dx) / length : Math.hypot(r.sx - p.sx, r.sy - p.sy);
        if (d > distance) {
          farthest = k;
          distance = d;
        }
      }
      if (farthest < 0) continue;
      keep[farthest] = 1;
      stack.push([first, farthest], [farthest, last]);
    }
    return line.filter((_, k) => keep[k]);
  }

  // The annotation under the device pixel position (sx, sy) of the view, or null: a pin
  // within 8 CSS pixels of it, or an area that holds the panorama position there, the
  // last one first, as the desktop window finds it. Only the pins near what the view
  // shows are traced.
  // twin: viewer/view_markers.cpp:markerAt
  function annotationAt(pano, view, viewWidth, viewHeight, ratio, items, sx, sy) {
    if (!(sx >= 0 && sy >= 0 && sx < viewWidth && sy < viewHeight)) return null;
    const [x, y] = mapper(pano, view)(Math.floor(sx) - Math.floor(viewWidth / 2), Math.floor(sy) - Math.floor(viewHeight / 2));
    const px = pano.projection === Planar ? x : x - Math.floor(x / pano.width) * pano.width;
    const positionsOf = screenMapping(pano, view, viewWidth, viewHeight);
    const shown = shownBox(pano, view, viewWidth, viewHeight, 8 * ratio);
    for (let k = items.length - 1; k >= 0; --k) {
      const a = items[k];
      const under = a.w === 0 && a.h === 0
        ? boxMeets(shown, { left: a.x, top: a.y, right: a.x, bottom: a.y }) &&
          positionsOf(a.x, a.y).some((at) => Math.hypot(at.sx + 0.5 - sx, at.sy + 0.5 - sy) <= 8 * ratio)
        : px >= a.x && px <= a.x + a.w && y >= a.y && y <= a.y + a.h;
      if (under) return a;
    }
    return null;
  }

  // ---- Panoramas linked from a panorama ----

  // The panorama a link of an annotation, or the address's pano parameter, names,
  // resolved against base: { url, parameter }, parameter its address relative to the
  // page's folder ('' for the page's own pano.txt), or { refusal }. Outside input both:
  // only a relative address of a pano.txt of the page's own server is opened.
  function panoramaTarget(link, base, pageFolder, origin) {
    try {
      checkAnnotationLink(link, true, true);
    } catch (error) {
      return { refusal: error.message };
    }
    if (schemeOf(link) || link.startsWith('//'))
      return { refusal: `The panorama ${quoted(link)} is not named by a relative address: this page opens only those of its own server` };
    const path = link.split(/[?#]/)[0];
    if (!(path === 'pano.txt' || endsWithNoCase(path, '/pano.txt')))
      return { refusal: `The panorama ${quoted(link)} is not a pano.txt: this page opens only those` };
    const url = new URL(link, base);
    url.hash = '';
    if (url.origin !== origin) return { refusal: `The panorama ${quoted(link)} is not on this page's server` };
    return { url: url.href, parameter: relativeAddress(pageFolder, url.href) };
  }

  // The address of url relative to the folder (both of one origin, the folder's ending
  // in '/'); '' for the folder's own pano.txt.
  function relativeAddress(folder, url) {
    const to = new URL(url);
    const from = new URL(folder).pathname.split('/').slice(1, -1);
    const segments = to.pathname.split('/').slice(1);
    const name = segments.pop();
    let common = 0;
    while (common < from.length && common < segments.length && from[common] === segments[common]) ++common;
    const relative = '../'.repeat(from.length - common) + [...segments.slice(common), name].join('/') + to.search;
    return relative === 'pano.txt' ? '' : relative;
  }

  // The pano parameter of a fragment as written, or null without one.
  function fragmentPanorama(hash) {
    let value = null;
    for (const part of (hash.startsWith('#') ? hash.slice(1) : hash).split('&'))
      if (part.startsWith('pano=')) value = part.slice(5);
    return value;
  }

  // The panorama that the fragment's pano parameter names, as panoramaTarget gives it,
  // relative to the page's folder; null when the fragment has none.
  function panoramaOfFragment(hash, pageFolder, origin) {
    const value = fragmentPanorama(hash);
    if (value === null) return null;
    let link;
    try {
      link = decodeURIComponent(value);
    } catch (error) {
      return { refusal: `The address's panorama ${quoted(value)} is not a well-formed address` };
    }
    return panoramaTarget(link, pageFolder, pageFolder, origin);
  }

  // A view's fragment in a linked panorama: that of formatFragment, then the
  // panorama's address relative to the page, slashes kept as they are.
  function formatFragmentIn(view, parameter) {
    const fragment = formatFragment(view);
    return parameter ? `${fragment}&pano=${encodeURIComponent(parameter).replace(/%2F/g, '/')}` : fragment;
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
  // 'failed'. What onTile throws goes to the caller. The tiles' addresses are resolved
  // against the panorama's, that of its pano.txt.
  function tileFetcher(geometry, onTile, panoramaUrl) {
    return async (tile, signal) => {
      let decoding = false;
      let bitmap = null;
      try {
        const response = await fetch(new URL(tileUrl(tile.layer, tile.index), panoramaUrl), { signal });
        if (!response.ok) return isTransient(response.status) ? 'again' : 'failed';
        const blob = await response.blob();
        if (blob.size > LargestTileFile) return 'failed';
        decoding = true;
        bitmap = await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
        const side = geometry.side;
        // As in the desktop viewer: a picture a little larger than a tile is cropped
        // to its top-left tile; one more than twice as wide or high is no tile.
        // twin: common/jpeg/tile_codec.cpp:JpegDecoder::decodeTile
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
    escapeOutsideText,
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
    clampScale,
    zoomInitial,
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
    parseJson,
    parseAnnotations,
    checkAnnotations,
    linksPanorama,
    screenPositions,
    toScreen,
    shownBox,
    boxMeets,
    markerShapes,
    keptPoints,
    annotationAt,
    panoramaTarget,
    relativeAddress,
    fragmentPanorama,
    panoramaOfFragment,
    formatFragmentIn,
    mapper,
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
        gl.deleteShader(shader); // goes with the program
      }
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
      return program;
    }

    // Lets the GPU's room go, when another panorama takes the canvas over.
    release() {
      const gl = this.gl;
      for (const texture of [this.table, this.columns, this.rows, this.tiles]) gl.deleteTexture(texture);
      gl.deleteFramebuffer(this.framebuffer);
      gl.deleteProgram(this.program);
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
    // twin: common/jpeg/tile_codec.cpp:JpegDecoder::decodeTile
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
        if (attempt >= RetryDelays.length) throw new Error(`Cannot read ${escapeOutsideText(url)}: ${error.message}`);
      }
      if (response && (response.ok || !isTransient(response.status) || attempt >= RetryDelays.length)) {
        if (!response.ok) throw new Error(`Cannot read ${escapeOutsideText(url)}: HTTP ${response.status} ${escapeOutsideText(response.statusText)}`.trim());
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

  // The description and the pyramid's shape of the panorama whose pano.txt is at url.
  async function loadPanorama(url) {
    const pano = parseDescription(await fetchDescription(url));
    return { url, pano, geometry: pyramidGeometry(pano) };
  }

  // The bytes of annotations.json at url, null when there is none (404 or 410): at most
  // one byte more than a page is read, so that a larger one is refused unread.
  async function fetchAnnotations(url) {
    const response = await fetch(url, { cache: 'no-cache' });
    if (response.status === 404 || response.status === 410) return null;
    if (!response.ok) throw new Error(`Cannot read ${escapeOutsideText(url)}: HTTP ${response.status} ${escapeOutsideText(response.statusText)}`.trim());
    const reader = response.body.getReader();
    const chunks = [];
    let length = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      length += value.length;
      if (length > LargestAnnotationPage) {
        reader.cancel().catch(() => {});
        break;
      }
    }
    const bytes = new Uint8Array(Math.min(length, LargestAnnotationPage + 1));
    let at = 0;
    for (const chunk of chunks) {
      const part = chunk.subarray(0, bytes.length - at);
      bytes.set(part, at);
      at += part.length;
    }
    return bytes;
  }

  const SvgNamespace = 'http://www.w3.org/2000/svg';

  function svgElement(name, attributes) {
    const element = document.createElementNS(SvgNamespace, name);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
    return element;
  }

  async function start() {
    const canvas = document.getElementById('view');
    const status = document.getElementById('status');
    const markers = document.getElementById('markers');
    const noteBox = document.getElementById('note');
    // Said at once, before anything is fetched; the probe's context is let go.
    const probe = document.createElement('canvas').getContext('webgl2');
    if (!probe) {
      showMessage(canvas, 'no-webgl2', NoWebGL2Message);
      return;
    }
    const loseContext = probe.getExtension('WEBGL_lose_context');
    if (loseContext) loseContext.loseContext();

    // The page's own panorama, or the linked one the address names; one it refuses
    // opens the page's own, and the status corner says why.
    const pageFolder = new URL('.', document.baseURI).href;
    const ownPanorama = { url: new URL('pano.txt', document.baseURI).href, parameter: '' };
    let notice = '';
    let target = ownPanorama;
    const named = panoramaOfFragment(location.hash, pageFolder, location.origin);
    if (named && named.refusal) notice = named.refusal;
    else if (named) target = named;
    let opened;
    try {
      opened = await loadPanorama(target.url);
    } catch (error) {
      showMessage(canvas, 'error', `This panorama cannot be shown: ${error.message}`);
      return;
    }

    // The panorama shown: its address and pano parameter, description, pyramid, frame,
    // tiles and notes. Another one linked from it takes their place.
    let panoUrl;
    let parameter;
    let pano;
    let geometry;
    let frame;
    let firstPinned;
    let cache;
    let loader;
    let shown = null; // a token of the panorama shown, which its own callbacks compare
    let annotations = [];
    let annotationsNotice = '';
    let frameNumber = 0;
    let failed = false;
    let restTimer = 0;
    // The GPU refused room the page needs: said in words, and nothing more is loaded or drawn.
    const fail = (error) => {
      failed = true;
      loader.stop();
      clearTimeout(restTimer);
      showMessage(canvas, 'error', `This panorama cannot be shown: ${error.message}`);
    };

    let deviceWidth = 1;
    let deviceHeight = 1;
    let ratio = 1;
    let measured = false;
    const measure = () => {
      ratio = window.devicePixelRatio || 1;
      deviceWidth = Math.max(1, Math.min(frame.maxViewSize, Math.round(canvas.clientWidth * ratio)));
      deviceHeight = Math.max(1, Math.min(frame.maxViewSize, Math.round(canvas.clientHeight * ratio)));
      canvas.width = deviceWidth;
      canvas.height = deviceHeight;
    };

    let view;
    // A view the fragment asks for that this panorama cannot show: said in the status corner.
    let refusal = '';
    let resting = false;
    let drawQueued = false;
    let lastFrameRefined = false;
    let fragmentWritten = location.hash;

    // Shows the panorama loaded (by loadPanorama) with the view of the fragment hash, its
    // pano parameter that given; raises what GlFrame raises, the panorama shown then
    // staying.
    function adopt(next, nextParameter, hash) {
      const nextFrame = new GlFrame(canvas, next.geometry);
      if (frame) {
        loader.stop();
        frame.release();
      }
      clearTimeout(restTimer);
      frame = nextFrame;
      ({ pano, geometry } = next);
      panoUrl = next.url;
      parameter = nextParameter;
      const token = {};
      shown = token;
      firstPinned = pinnedLayers(geometry, frame.maxSlots);
      cache = new SlotCache(frame.maxSlots);
      const onTile = (tile, bitmap) => {
        if (failed || shown !== token) return false;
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
      loader = new TileLoader(tileFetcher(geometry, onTile, panoUrl), () => {
        if (shown === token) updateStatus();
      });
      if (!measured) {
        measure();
        measured = true;
      }
      view = viewFromFragment(hash, pano, deviceWidth);
      refusal = fragmentRefusal(hash, pano);
      document.getElementById('views').style.display = viewFits(pano.projection, 'stereographic') ? 'flex' : 'none';
      readAnnotations(token);
      viewChanged(view, false);
    }

    // The notes and links beside the panorama shown, read as the engine reads a remote
    // page; none without a file, and none, said in the status corner and the console,
    // for a file refused.
    function readAnnotations(token) {
      annotations = [];
      annotationsNotice = '';
      markersPlaced = null; // those of the panorama shown before go at the next frame
      showNote(null);
      markers.dataset.state = 'loading';
      const url = new URL('annotations.json', panoUrl).href;
      const { width, height } = pano;
      fetchAnnotations(url)
        .then((bytes) => {
          if (shown !== token) return;
          if (bytes === null) {
            markers.dataset.state = 'none';
            return;
          }
          const page = parseAnnotations(bytes, true);
          checkAnnotations(page, width, height);
          annotations = page.items;
          markers.dataset.state = 'shown';
        })
        .catch((error) => {
          if (shown !== token) return;
          console.warn(`The notes and links of ${escapeOutsideText(url)} are not shown: ${error.message}`);
          annotationsNotice = `The notes and links are not shown: ${error.message}`;
          markers.dataset.state = 'refused';
        })
        .finally(() => {
          if (shown !== token) return;
          markersPlaced = null;
          requestDraw();
        });
    }

    // The markers over the canvas, in device pixels of the view, placed anew when the
    // view, its size or the notes change.
    let markersPlaced = null;
    function placeMarkers() {
      const placed = JSON.stringify([view, deviceWidth, deviceHeight]);
      if (placed === markersPlaced) return;
      markersPlaced = placed;
      markers.setAttribute('viewBox', `0 0 ${deviceWidth} ${deviceHeight}`);
      const elements = document.createDocumentFragment();
      // A screen position's pixel centre: (c, r) is the centre of pixel c of row r.
      const point = (p) => `${p.sx + 0.5},${p.sy + 0.5}`;
      for (const shape of markerShapes(pano, view, deviceWidth, deviceHeight, annotations)) {
        const colour = annotations[shape.index].kind === 'link' ? LinkColour : NoteColour;
        if (shape.pin) {
          // A disc of PinRadius and a rim one pixel wide around it.
          const pin = svgElement('circle', { cx: shape.pin.sx + 0.5, cy: shape.pin.sy + 0.5, r: PinRadius + 0.5,
            fill: colour, stroke: PinRimColour, 'stroke-width': 1, 'data-index': shape.index });
          elements.appendChild(pin);
          continue;
        }
        for (const line of shape.lines) {
          // Within a tenth of a device pixel of every point traced.
          const points = keptPoints(line, 0.1).map(point).join(' ');
          elements.appendChild(svgElement('polyline', { points, fill: 'none', stroke: colour,
            'stroke-width': 2 * BorderReach, 'stroke-linejoin': 'round', 'data-index': shape.index }));
        }
      }
      markers.replaceChildren(elements);
    }

    // The annotation under the pointer, or null.
    function annotationUnder(event) {
      if (annotations.length === 0) return null;
      const box = canvas.getBoundingClientRect();
      return annotationAt(pano, view, deviceWidth, deviceHeight, ratio, annotations,
        (event.clientX - box.left) * ratio, (event.clientY - box.top) * ratio);
    }

    // The note's text, or the link's address, beside the pointer: as text, never as HTML;
    // within the view, which its box never outgrows (a longer text scrolls in it). It
    // stays where it appeared while the pointer stays on its marker; one that scrolls
    // appears against the pointer and takes the pointer, so that the pointer can reach it.
    let noteShown = null;
    function showNote(a, event) {
      canvas.style.cursor = a && a.kind === 'link' ? 'pointer' : '';
      if (!a) {
        noteBox.style.display = 'none';
        noteShown = null;
        return;
      }
      if (a === noteShown) return;
      noteShown = a;
      noteBox.textContent = a.kind === 'link' ? a.url : a.text;
      noteBox.style.display = 'block';
      noteBox.scrollTop = 0;
      const scrolls = noteBox.scrollHeight > noteBox.clientHeight || noteBox.scrollWidth > noteBox.clientWidth;
      noteBox.style.pointerEvents = scrolls ? 'auto' : 'none';
      const [dx, dy] = scrolls ? [2, 2] : [14, 18];
      const width = noteBox.offsetWidth;
      const height = noteBox.offsetHeight;
      const x = Math.min(event.clientX + dx, window.innerWidth - width - 4);
      const below = event.clientY + dy;
      const y = below + height <= window.innerHeight - 4 ? below : Math.min(event.clientY - 10 - height, window.innerHeight - height - 4);
      noteBox.style.left = `${Math.max(4, x)}px`;
      noteBox.style.top = `${Math.max(4, y)}px`;
    }
    // The pointer gone onto the note stays with it; gone off it elsewhere than onto the
    // panorama (where the marker under it decides), the note goes.
    noteBox.addEventListener('pointerleave', (event) => {
      if (event.relatedTarget !== canvas) showNote(null);
    });

    // A linked panorama opened in place of the one shown, at the view of the fragment
    // that hashOf gives once its description is read; push: as a new entry of the
    // browser's history, whose Back returns to the panorama shown. A panorama that
    // cannot be opened leaves the one shown, and the status corner says why.
    let opening = 0;
    let settled = 0; // the last open that ended: the page completes only once opening has
    let traversing = false;
    async function openLinked(linked, hashOf, push) {
      const mine = ++opening;
      traversing = !push;
      canvas.dataset.state = 'loading';
      let next;
      try {
        next = await loadPanorama(linked.url);
        if (mine !== opening) return;
        const hash = hashOf(next);
        adopt(next, linked.parameter, hash);
        if (push) history.pushState(null, '', hash);
        fragmentWritten = location.hash;
        notice = '';
      } catch (error) {
        if (mine !== opening) return;
        notice = `The panorama ${escapeOutsideText(linked.url)} cannot be opened: ${error.message}`;
      }
      traversing = false;
      settled = mine;
      updateStatus();
    }

    function followLink(a) {
      if (!a.linksPanorama) {
        // A web page, in a new tab that cannot reach back to this one, if the user agrees.
        const url = new URL(a.url, panoUrl).href;
        if (window.confirm(`Open ${escapeOutsideText(url)} in a new tab?`)) window.open(url, '_blank', 'noopener');
        return;
      }
      const linked = panoramaTarget(a.url, panoUrl, pageFolder, location.origin);
      if (linked.refusal) {
        notice = linked.refusal;
        updateStatus();
        return;
      }
      openLinked(linked, (next) => {
        const first = a.view ? { ...a.view, kind: 'flat' } : initialView(next.pano, deviceWidth);
        return formatFragmentIn(viewFromFragment(formatFragment(first), next.pano, deviceWidth), linked.parameter);
      }, true);
    }

    function updateStatus() {
      if (failed) return;
      const loading = loader.active.size + loader.retrying.size;
      const complete = loader.pending() === 0 && lastFrameRefined && !drawQueued && markers.dataset.state !== 'loading' &&
        settled === opening;
      canvas.dataset.state = complete ? 'complete' : 'loading';
      const zoom = `zoom ${Math.round(100 / view.scale)} %`;
      const text = loading > 0 ? `${loading} tile${loading > 1 ? 's' : ''} loading \u00b7 ${zoom}` : zoom;
      status.textContent = [refusal, notice, annotationsNotice, text].filter(Boolean).join(' \u00b7 ');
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
      placeMarkers();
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
      if (fromUser) showNote(null); // its marker has moved
      // While Back or Forward opens another panorama, the address is already its own.
      if (fromUser && !traversing) {
        history.replaceState(history.state, '', formatFragmentIn(view, parameter));
        fragmentWritten = location.hash;
      }
      requestDraw();
    }

    // ---- Navigation ----
    // The views of a sphere, offered for spheres only.
    const viewKind = document.getElementById('view-kind');
    viewKind.addEventListener('change', () => {
      if (viewFits(pano.projection, viewKind.value)) viewChanged({ ...view, kind: viewKind.value }, true);
      canvas.focus();
    });
    document.getElementById('little-planet').addEventListener('click', () => {
      viewChanged(littlePlanet(view, pano, deviceWidth, deviceHeight), true);
      canvas.focus();
    });

    try {
      adopt(opened, target.parameter, location.hash);
    } catch (error) {
      showMessage(canvas, error instanceof NoWebGL2 ? 'no-webgl2' : 'error', error instanceof NoWebGL2 ? NoWebGL2Message : error.message);
      return;
    }

    const pointers = new Map(); // pointerId -> last { x, y }
    let pinch = null;
    // A press that may be a click on a marker: where it started, and what lay under it.
    let press = null;
    canvas.addEventListener('pointerdown', (event) => {
      if (event.pointerType === 'mouse' && event.button !== 0) return;
      canvas.setPointerCapture(event.pointerId);
      canvas.focus();
      pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
      pinch = null;
      press = pointers.size === 1 ? { id: event.pointerId, x: event.clientX, y: event.clientY, annotation: annotationUnder(event) } : null;
    });
    canvas.addEventListener('pointermove', (event) => {
      const last = pointers.get(event.pointerId);
      if (!last) {
        showNote(annotationUnder(event), event);
        return;
      }
      const now = { x: event.clientX, y: event.clientY };
      pointers.set(event.pointerId, now);
      if (press && Math.hypot(now.x - press.x, now.y - press.y) > 4) press = null;
      if (!press) showNote(null);
      if (pointers.size === 1) {
        viewChanged(drag(view, pano, ratio, last.x, last.y, now.x, now.y), true);
      } else if (pointers.size === 2) {
        const [p, q] = [...pointers.values()];
        const distance = Math.hypot(p.x - q.x, p.y - q.y);
        if (!pinch) pinch = { distance, scale: view.scale };
        else if (distance > 0) {
          const scale = clampScale((pinch.scale * pinch.distance) / distance, pano);
          viewChanged({ ...view, scale }, true);
        }
      }
    });
    const release = (event) => {
      pointers.delete(event.pointerId);
      pinch = null;
    };
    canvas.addEventListener('pointerup', (event) => {
      release(event);
      const pressed = press;
      press = null;
      // A click (or a tap) on a marker: a link is followed, a note shows its text.
      if (!pressed || pressed.id !== event.pointerId || !pressed.annotation) return;
      if (annotationUnder(event) !== pressed.annotation) return;
      if (pressed.annotation.kind === 'link') followLink(pressed.annotation);
      else showNote(pressed.annotation, event);
    });
    canvas.addEventListener('pointercancel', (event) => {
      release(event);
      press = null;
    });
    canvas.addEventListener('pointerleave', (event) => {
      if (event.relatedTarget !== noteBox) showNote(null);
    });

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
      else if (event.key === 'Home') next = zoomInitial(view, pano, deviceWidth);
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
    document.getElementById('home').addEventListener('click', () => {
      viewChanged(zoomInitial(view, pano, deviceWidth), true);
      canvas.focus();
    });

    window.addEventListener('resize', () => {
      measure();
      viewChanged(view, false);
    });
    // An address typed or pasted, or Back and Forward: its view, unless it is the one
    // this page wrote, in the panorama it names.
    const followAddress = () => {
      if (location.hash === fragmentWritten) return;
      const hash = location.hash;
      fragmentWritten = hash;
      const wanted = panoramaOfFragment(hash, pageFolder, location.origin);
      notice = wanted && wanted.refusal ? wanted.refusal : '';
      const linked = wanted && !wanted.refusal ? wanted : ownPanorama;
      if (linked.parameter !== parameter) {
        openLinked(linked, () => hash, false);
        return;
      }
      settled = ++opening; // a panorama still being opened is no longer wanted
      traversing = false;
      refusal = fragmentRefusal(hash, pano);
      viewChanged(viewFromFragment(hash, pano, deviceWidth), false);
    };
    window.addEventListener('hashchange', followAddress);
    window.addEventListener('popstate', followAddress);
    canvas.focus();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})(typeof window !== 'undefined' ? window : globalThis);
