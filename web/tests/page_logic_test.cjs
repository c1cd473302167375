// The page's arithmetic without a browser: the description as a server delivers it,
// the pyramid's shape, the view's steps, the address's fragment, which tiles a view
// needs, which tile gives its room up and which layers stay, and that the page and the
// engine name each other as twins.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const page = require('../vistrane.js');

const example = 'Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Cylindrical\r\nHorizon = 300\r\n';
const values = (width, height, size, projection, horizon) => ({ width, height, size, projection, horizon });

test('the description is read by the rules of a body from a server', () => {
  const cases = [
    ['the written example', example, values(800, 600, 8, 1, 300)],
    ['LF line ends read as one line', example.replaceAll('\r', ''), /'800\nHeight = 600\n.*' n'est pas une valeur enti\u00e8re correcte/s],
    ['no final line end', example.slice(0, -2), values(800, 600, 8, 1, 300)],
    ['the byte after a CR is skipped whatever it is', 'Width = 800\rXHeight = 600\rYSize = 8\rZProjection = Spherical\r', values(800, 600, 8, 2, 0)],
    ['a name in another case is planar and reads no horizon', example.replace('Cylindrical', 'cylindrical'), values(800, 600, 8, 0, 0)],
    ['a name with a trailing blank is planar', example.replace('Cylindrical', 'Spherical '), values(800, 600, 8, 0, 0)],
    ['a width followed by a blank fails', example.replace('800', '800 '), /'800 ' n'est pas/],
    ['a width after an extra blank is read', example.replace('= 800', '=  800'), values(800, 600, 8, 1, 300)],
    ['keys are never compared', 'Height = 600\r\nHeight = 600\r\nSize = 8\r\nProjection = Planar\r\n', values(600, 600, 8, 0, 0)],
    ['a key without blanks shifts the value', 'Width=800\r\nHeight = 600\r\nSize = 8\r\nProjection = Planar\r\n', values(0, 600, 8, 0, 0)],
    ['hexadecimal, eight digits F are -1', example.replace('Size = 8', 'Size = 0x9').replace('300', '$FFFFFFFF'), values(800, 600, 9, 1, -1)],
    ['a decimal beyond 32 bits fails', example.replace('800', '2147483648'), /'2147483648' n'est pas/],
    ['the smallest 32-bit value is read', example.replace('300', '-2147483648'), values(800, 600, 8, 1, -2147483648)],
    ['three lines are a planar panorama', 'Width = 800\r\nHeight = 600\r\nSize = 8\r\n', values(800, 600, 8, 0, 0)],
    ['two lines fail at the size', 'Width = 800\r\nHeight = 600\r\n', /^'' n'est pas/],
    ['a cylinder without its horizon fails', example.replace('Horizon = 300\r\n', ''), /^'' n'est pas/],
    ['an empty body fails at the width', '', /^'' n'est pas/],
  ];
  for (const [name, body, expected] of cases) {
    if (expected instanceof RegExp) assert.throws(() => page.parseDescription(body), { message: expected }, name);
    else assert.deepEqual(page.parseDescription(body), expected, name);
  }
});

test('only the first 64 KiB of a body are read', () => {
  const padded = 'Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Planar' + ' '.repeat(70000) + '\r\n';
  // Cut inside the padding, the projection name keeps blanks and is planar all the same.
  assert.deepEqual(page.parseDescription(padded), values(800, 600, 8, 0, 0));
  const late = 'Width = 800\r\nHeight = 600\r\n' + 'x'.repeat(70000) + '\r\nSize = 8\r\n';
  assert.throws(() => page.parseDescription(late), /n'est pas/);
});

test('pyramids that the desktop viewer refuses are refused with its words', () => {
  const cases = [
    [values(0, 600, 8, 0, 0), 'Picture size null or negative in Number_of_layer'],
    [values(800, -1, 8, 0, 0), 'Picture size null or negative in Number_of_layer'],
    [values(800, 600, 0, 0, 0), 'Size = 0 is not a tile size exponent from 1 to 12'],
    [values(800, 600, 13, 0, 0), 'Size = 13 is not a tile size exponent from 1 to 12'],
    [values(2147483647, 2147483647, 6, 0, 0), /^The panorama has \d+ tiles, more than the 67108864 a viewer can hold$/],
    [values(16777217, 1, 12, 0, 0), 'Width = 16777217 is more than the 16777216 pixels a viewer places exactly'],
    [values(1, 16777217, 12, 0, 0), 'Height = 16777217 is more than the 16777216 pixels a viewer places exactly'],
    [values(8388609, 1, 12, 1, 0), 'Width = 8388609 is more than the 8388608 pixels a viewer places exactly in a panorama that wraps around'],
    [values(1, 8388609, 12, 2, 0), 'Height = 8388609 is more than the 8388608 pixels a viewer places exactly in a panorama that wraps around'],
  ];
  for (const [description, message] of cases) assert.throws(() => page.pyramidGeometry(description), { message });
  // The last pixel a single-precision position places exactly is still shown.
  for (const description of [values(16777216, 1, 12, 0, 0), values(1, 8388608, 12, 2, 0)])
    assert.equal(page.pyramidGeometry(description).width, description.width);
});

test('the pyramid has the shared layer and tile arithmetic', () => {
  const g = page.pyramidGeometry(values(900, 300, 6, 0, 0));
  assert.deepEqual(g.layers.map((l) => [l.width, l.height, l.columns, l.rows]),
    [[900, 300, 15, 5], [450, 150, 8, 3], [225, 75, 4, 2], [112, 37, 2, 1], [56, 18, 1, 1]]);
  assert.deepEqual(g.layers.map((l) => l.offset), [0, 75, 99, 107, 109]);
  assert.equal(g.tileCount, 110);
  // A strip far wider than high keeps a row of one pixel in every layer.
  const strip = page.pyramidGeometry(values(100000, 3, 6, 0, 0));
  assert.equal(strip.layers.length, 12);
  assert.deepEqual(strip.layers.at(-1), { width: 48, height: 1, columns: 1, rows: 1, offset: strip.tileCount - 1 });
  assert.equal(page.tileUrl(3, 17), 'layer03/square17.jpg');
  assert.equal(page.tileUrl(12, 0), 'layer12/square0.jpg');
});

test('the scale chooses the layer', () => {
  // The cases of viewer/tests/view_steps_test.cpp.
  const cases = [[0.25, 0], [0.5, 0], [1, 0], [1.99, 0], [2, 1], [3.99, 1], [4, 2], [8, 3], [16, 4], [31.99, 4],
    [32, 5], [64, 5], [1e9, 5], [Infinity, 5], [Number.MIN_VALUE, 0]];
  for (const [scale, layer] of cases) assert.equal(page.startLayer(scale, 6), layer, `scale ${scale}`);
  assert.equal(page.startLayer(1000, 1), 0);
});

test('the view starts, zooms, drags and pans as the desktop viewer does', () => {
  const cylinder = { width: 4000, height: 2000, projection: page.Cylindrical, horizon: 0 };
  const sphere = { ...cylinder, projection: page.Spherical };
  const plane = { ...cylinder, projection: page.Planar };
  assert.deepEqual(page.initialView({ ...plane, width: 4001, height: 1001 }, 640), { centreX: 2000, centreY: 500, scale: 1001 / 640, kind: 'flat' });
  assert.equal(page.initialView(sphere, 640).scale, 1.5625);
  assert.equal(page.initialView(cylinder, 640).scale, 3.125);
  assert.deepEqual(page.initialView({ ...sphere, width: 640, height: 320 }, 400), { centreX: 320, centreY: 160, scale: 0.4, kind: 'flat' });
  assert.deepEqual(page.initialView({ ...cylinder, width: 1, height: 1 }, 1), { centreX: 0, centreY: 0, scale: 1, kind: 'flat' });

  let view = { centreX: 0, centreY: 0, scale: 1 };
  const scales = [];
  for (let i = 0; i < 3; ++i) scales.push((view = page.zoomIn(view)).scale);
  assert.deepEqual(scales, [1 / Math.SQRT2, 0.5, 0.5]);
  assert.equal(page.zoomOut({ centreX: 0, centreY: 0, scale: 0.5 }, plane).scale, 0.5 * Math.SQRT2);
  assert.equal(page.zoomOut({ centreX: 0, centreY: 0, scale: 7000 }, plane).scale, 8000, 'held at twice the panorama');
  // The cases of viewer/tests/view_steps_test.cpp, to the bit.
  const zoomedIn = [[4, 2.82842712474619], [16384, 11585.237502960394], [1, 0.7071067811865475],
    [0.7071067811865475, 0.5], [0.6, 0.5], [0.5, 0.5]];
  for (const [scale, zoomed] of zoomedIn) assert.equal(page.zoomIn({ centreX: 0, centreY: 0, scale }).scale, zoomed, `in from ${scale}`);
  const zoomedOut = [[plane, 1, 1.4142135623730951], [sphere, 0.5, 0.7071067811865476], [cylinder, 5000, 7071.067811865476],
    [plane, 6000, 8000], [sphere, 8000, 8000], [{ ...plane, width: 2000, height: 4000 }, 7000, 8000]];
  for (const [pano, scale, zoomed] of zoomedOut) assert.equal(page.zoomOut({ centreX: 0, centreY: 0, scale }, pano).scale, zoomed, `out from ${scale}`);
  view = { centreX: 256, centreY: 128, scale: 1 };
  for (let i = 0; i < 2100; ++i) view = page.zoomOut(view, { ...plane, width: 512, height: 256 });
  assert.equal(view.scale, 1024);
  assert.equal(page.zoomIn(view).scale, 724.0773439350246);

  const cases = [
    // view, pano, device pixels per CSS pixel, from, to, expected centre
    ['a cylinder wraps', { centreX: 100, centreY: 1000, scale: 1 }, cylinder, 1, [300, 10], [500, 10], [3900, 1000]],
    ['a plane does not', { centreX: 100, centreY: 1000, scale: 1 }, plane, 1, [300, 10], [500, 10], [-100, 1000]],
    ['past the right end of a sphere', { centreX: 3950, centreY: 1000, scale: 2 }, sphere, 1, [100, 10], [50, 10], [50, 1000]],
    ['rows stop at the top', { centreX: 10, centreY: 30, scale: 1 }, plane, 1, [0, 0], [0, 50], [10, 0]],
    ['rows stop at the bottom', { centreX: 10, centreY: 1990, scale: 1 }, plane, 1, [0, 50], [0, 0], [10, 2000]],
    ['device pixels count', { centreX: 1000, centreY: 1000, scale: 1.5 }, plane, 2, [10, 10], [0, 20], [1030, 970]],
    ['the last column is still in the turn', { centreX: 3990, centreY: 1000, scale: 1 }, sphere, 1, [0, 0], [-10, 0], [4000, 1000]],
    ['column 0 too', { centreX: 10, centreY: 1000, scale: 1 }, cylinder, 1, [0, 0], [10, 0], [0, 1000]],
  ];
  for (const [name, start, pano, ratio, [x0, y0], [x1, y1], [cx, cy]] of cases) {
    const moved = page.drag(start, pano, ratio, x0, y0, x1, y1);
    assert.deepEqual([moved.centreX, moved.centreY, moved.scale], [cx, cy, start.scale], name);
  }
  // An arrow step of a zoomed-out view may span more than a turn.
  const steps = [
    // view, pano, device pixels per CSS pixel, step, expected centre
    [{ centreX: 3000, centreY: 100, scale: 100 }, cylinder, 1, [64, -10], [1400, 0]],
    [{ centreX: 100, centreY: 1000, scale: 100 }, sphere, 1, [-64, 0], [1700, 1000]],
    [{ centreX: 2000, centreY: 1000, scale: 8000 }, cylinder, 1, [-64, 0], [2000, 1000]],
    [{ centreX: 3900, centreY: 1000, scale: 1 }, sphere, 1, [100, 0], [0, 1000]],
    [{ centreX: 100, centreY: 1000, scale: 100 }, plane, 1, [-64, 38], [-6300, 2000]],
    [{ centreX: 1000, centreY: 1000, scale: 0.5 }, plane, 2, [64, 38], [1064, 1038]],
  ];
  for (const [start, pano, ratio, [dx, dy], [cx, cy]] of steps) {
    const stepped = page.pan(start, pano, ratio, dx, dy);
    assert.deepEqual([stepped.centreX, stepped.centreY, stepped.scale], [cx, cy, start.scale], `${dx},${dy} from ${start.centreX}`);
  }
});

test('the fragment gives a view, and a view its fragment', () => {
  const cases = [
    ['#x=2000&y=500&scale=1.5', { centreX: 2000, centreY: 500, scale: 1.5 }],
    ['#scale=0.75&x=-1e3', { centreX: -1000, scale: 0.75 }],
    ['#x=1.&y=.5', { centreX: 1, centreY: 0.5 }],
    ['#x=abc&y=12px&scale=0&other=3', {}],
    ['#scale=-2&x=Infinity&y=1e999', {}],
    ['#x=&y', {}],
    ['', {}],
    ['#x=5&view=fisheye', { centreX: 5, kind: 'fisheye' }],
    ['#view=stereographic&scale=3', { scale: 3, kind: 'stereographic' }],
    ['#view=pannini', { kind: 'pannini' }],
    ['#view=flat', { kind: 'flat' }],
    ['#view=fisheye&view=flat', { kind: 'flat' }],
    ['#view=Fisheye&y=2', { centreY: 2 }],
    ['#view=mercator', {}],
    ['#view=&view', {}],
    ['#view=fisheye%20', {}],
  ];
  for (const [hash, view] of cases) assert.deepEqual(page.parseFragment(hash), view, hash);
  for (const kind of page.ViewKinds) {
    const view = { centreX: 1234.5678901234567, centreY: 0.1, scale: 1 / Math.SQRT2, kind };
    assert.deepEqual({ kind: 'flat', ...page.parseFragment(page.formatFragment(view)) }, view, `every digit of ${kind} comes back`);
  }
  assert.equal(page.formatFragment({ centreX: 1, centreY: 2, scale: 3, kind: 'flat' }), '#x=1&y=2&scale=3', 'the flat view is not named');
  assert.equal(page.formatFragment({ centreX: 1, centreY: 2, scale: 3, kind: 'pannini' }), '#x=1&y=2&scale=3&view=pannini');
});

test('a fragment opens its view, a sphere\'s bent views on spheres only', () => {
  const sphere = { width: 4000, height: 2000, projection: page.Spherical, horizon: 0 };
  const cylinder = { width: 4000, height: 1000, projection: page.Cylindrical, horizon: 400 };
  const plane = { width: 4000, height: 1000, projection: page.Planar, horizon: 0 };
  const cases = [
    // hash, panorama, view width, the view it opens, what the status corner says
    ['#x=-500&scale=2', sphere, 500, { centreX: 3500, centreY: 1000, scale: 2, kind: 'flat' }, ''],
    ['#y=7', sphere, 500, { centreX: 2000, centreY: 7, scale: 2, kind: 'flat' }, ''],
    ['#y=7&view=fisheye', sphere, 500, { centreX: 2000, centreY: 7, scale: 2, kind: 'fisheye' }, ''],
    ['#view=stereographic', sphere, 500, { centreX: 2000, centreY: 1000, scale: 2, kind: 'stereographic' }, ''],
    ['#view=pannini&x=4100', sphere, 500, { centreX: 100, centreY: 1000, scale: 2, kind: 'pannini' }, ''],
    ['#view=unknown&x=10', sphere, 500, { centreX: 10, centreY: 1000, scale: 2, kind: 'flat' }, ''],
    ['#view=fisheye&x=10', cylinder, 500, { centreX: 10, centreY: 500, scale: 2, kind: 'flat' }, 'The view "Fisheye" needs a spherical panorama'],
    ['#view=stereographic', plane, 1000, { centreX: 2000, centreY: 500, scale: 1, kind: 'flat' }, 'The view "Stereographic" needs a spherical panorama'],
    ['#view=pannini', plane, 1000, { centreX: 2000, centreY: 500, scale: 1, kind: 'flat' }, 'The view "Pannini" needs a spherical panorama'],
    ['#view=flat&y=3', plane, 1000, { centreX: 2000, centreY: 3, scale: 1, kind: 'flat' }, ''],
  ];
  for (const [hash, pano, width, view, refusal] of cases) {
    assert.deepEqual(page.viewFromFragment(hash, pano, width), view, hash);
    assert.equal(page.fragmentRefusal(hash, pano), refusal, hash);
  }
});

test('a little planet looks straight down with its horizon at 0.4 of the smaller side', () => {
  const cases = [
    // panorama height, view width and height, scale: those of viewer/tests/view_steps_test.cpp
    [600, 320, 240, 3.9788735772973833],
    [2000, 800, 1200, 3.978873577297384],
    [1000, 500, 500, 3.183098861837907],
    [2000, 800, 600, 5.305164769729845],
  ];
  for (const [H, w, h, scale] of cases) {
    assert.equal(page.littlePlanetScale(H, w, h), scale);
    // The horizon, 90 degrees from the axis, lies 2 R / scale pixels from the centre.
    assert.ok(Math.abs((2 * H) / Math.PI / scale - 0.4 * Math.min(w, h)) < 1e-9);
  }
  const sphere = { width: 4000, height: 2000, projection: page.Spherical, horizon: 0 };
  assert.deepEqual(page.littlePlanet({ centreX: 123, centreY: 456, scale: 1, kind: 'fisheye' }, sphere, 800, 600),
    { centreX: 123, centreY: 2000, scale: (5 * (2000 / Math.PI)) / 600, kind: 'stereographic' });
  assert.throws(() => page.littlePlanet({ centreX: 1, centreY: 1, scale: 1, kind: 'flat' }, { ...sphere, projection: page.Cylindrical }, 800, 600),
    /The view "Stereographic" needs a spherical panorama/);
  assert.throws(() => page.littlePlanetScale(600, 0, 240));
});

// The tile of layer k under each pixel of a view, found pixel by pixel with the
// nearest and bilinear neighbours: what the shader will read.
function tilesReadByEveryPixel(geometry, pano, view, width, height) {
  const keys = new Set();
  const first = page.startLayer(view.scale, geometry.layers.length);
  const sx0 = Math.floor(width / 2);
  const sy0 = Math.floor(height / 2);
  const R = pano.height / Math.PI;
  const phi0 = (view.centreY - pano.height / 2) / R;
  for (let r = 0; r < height; ++r) {
    for (let c = 0; c < width; ++c) {
      const du = c - sx0;
      const dv = r - sy0;
      let x;
      let y;
      const kind = view.kind || 'flat';
      if (pano.projection === page.Spherical && kind !== 'flat') {
        // The view's own angles: how far from its axis and which way, the direction
        // from them, then turned by the pitch.
        const u = (du * view.scale) / R;
        const v = (dv * view.scale) / R;
        const rho = Math.hypot(u, v);
        let direction;
        if (kind === 'pannini') {
          const lambda = 2 * Math.atan(u / 2);
          const phi = Math.atan((v * (1 + Math.cos(lambda))) / 2);
          direction = [Math.sin(lambda) * Math.cos(phi), Math.sin(phi), Math.cos(lambda) * Math.cos(phi)];
        } else {
          if (kind === 'fisheye' && rho > Math.PI) continue;
          const theta = kind === 'fisheye' ? rho : 2 * Math.atan(rho / 2);
          const toward = rho > 0 ? Math.sin(theta) / rho : 1;
          direction = [u * toward, v * toward, Math.cos(theta)];
        }
        const [X, Y, Z] = direction;
        const b = Z * Math.cos(phi0) - Y * Math.sin(phi0);
        const h = Z * Math.sin(phi0) + Y * Math.cos(phi0);
        x = Math.atan2(X, b) * R + view.centreX;
        y = Math.atan2(h, Math.hypot(X, b)) * R + pano.height / 2;
      } else if (pano.projection === page.Spherical) {
        const a = du * view.scale;
        const b = R * Math.cos(phi0) - dv * view.scale * Math.sin(phi0);
        const h = R * Math.sin(phi0) + dv * view.scale * Math.cos(phi0);
        x = Math.atan2(a, b) * R + view.centreX;
        y = Math.atan2(h, Math.hypot(a, b)) * R + pano.height / 2;
      } else if (pano.projection === page.Cylindrical) {
        const angle = Math.atan((du * view.scale * 2 * Math.PI) / pano.width);
        x = (pano.width * angle) / (2 * Math.PI) + view.centreX;
        y = (dv * view.scale + view.centreY - pano.horizon) * Math.cos(angle) + pano.horizon;
      } else {
        x = du * view.scale + view.centreX;
        y = dv * view.scale + view.centreY;
      }
      if (!(y >= 0 && y < pano.height)) continue;
      if (pano.projection === page.Planar && !(x >= 0 && x < pano.width)) continue;
      for (let k = first; k < geometry.layers.length; ++k) {
        const layer = geometry.layers[k];
        const lx = x / 2 ** k;
        const ly = y / 2 ** k;
        for (const px of [Math.round(lx), Math.floor(lx), Math.floor(lx) + 1]) {
          for (const py of [Math.round(ly), Math.floor(ly), Math.floor(ly) + 1]) {
            let wx = px;
            if (pano.projection !== page.Planar) wx = ((px % layer.width) + layer.width) % layer.width;
            if (wx < 0 || wx >= layer.width || py < 0 || py >= layer.height) continue;
            keys.add(layer.offset + Math.floor(py / geometry.side) * layer.columns + Math.floor(wx / geometry.side));
          }
        }
      }
    }
  }
  return keys;
}

test('a view asks for every tile its pixels read, coarser layers first, then nearest the centre', () => {
  const cases = [
    ['plane, zoomed in', { width: 900, height: 700, projection: page.Planar, horizon: 0 }, 6, { centreX: 450, centreY: 350, scale: 0.7 }],
    ['plane, zoomed out past its edges', { width: 900, height: 700, projection: page.Planar, horizon: 0 }, 6, { centreX: 100, centreY: 650, scale: 3 }],
    ['sphere across its seam', { width: 1200, height: 600, projection: page.Spherical, horizon: 0 }, 6, { centreX: 5, centreY: 300, scale: 1.3 }],
    ['sphere round its pole', { width: 1200, height: 600, projection: page.Spherical, horizon: 0 }, 6, { centreX: 600, centreY: 40, scale: 1 }],
    ['cylinder zoomed out, rows bending away from its horizon', { width: 1600, height: 400, projection: page.Cylindrical, horizon: 250 }, 6, { centreX: 30, centreY: 100, scale: 2.5 }],
    ['sphere, width no multiple of the tile', { width: 1000, height: 500, projection: page.Spherical, horizon: 0 }, 8, { centreX: 990, centreY: 250, scale: 0.9 }],
    ['little planet round the lower pole', { width: 1200, height: 600, projection: page.Spherical, horizon: 0 }, 6, { centreX: 300, centreY: 600, scale: 5.3, kind: 'stereographic' }],
    ['stereographic across the seam', { width: 1200, height: 600, projection: page.Spherical, horizon: 0 }, 6, { centreX: 1190, centreY: 250, scale: 1.6, kind: 'stereographic' }],
    ['fisheye showing the point behind', { width: 1200, height: 600, projection: page.Spherical, horizon: 0 }, 6, { centreX: 100, centreY: 200, scale: 4, kind: 'fisheye' }],
    ['fisheye near the upper pole', { width: 1200, height: 600, projection: page.Spherical, horizon: 0 }, 6, { centreX: 600, centreY: 60, scale: 1.2, kind: 'fisheye' }],
    ['pannini wide across the seam', { width: 1200, height: 600, projection: page.Spherical, horizon: 0 }, 6, { centreX: 20, centreY: 330, scale: 2.5, kind: 'pannini' }],
  ];
  for (const [name, pano, size, view] of cases) {
    const geometry = page.pyramidGeometry({ ...pano, size });
    const tiles = page.tilesForView(geometry, pano, view, 200, 150);
    const asked = new Set(tiles.map((t) => t.key));
    for (const key of tilesReadByEveryPixel(geometry, pano, view, 200, 150)) assert.ok(asked.has(key), `${name}: tile ${key} missing`);
    for (let i = 1; i < tiles.length; ++i) assert.ok(tiles[i - 1].layer >= tiles[i].layer, `${name}: coarser layers first`);
    for (const t of tiles) assert.equal(geometry.layers[t.layer].offset + t.index, t.key);
  }
  // Within a layer, the tile under the centre comes first.
  const pano = { width: 900, height: 700, projection: page.Planar, horizon: 0 };
  const geometry = page.pyramidGeometry({ ...pano, size: 6 });
  const layer0 = page.tilesForView(geometry, pano, { centreX: 450, centreY: 350, scale: 1 }, 300, 200).filter((t) => t.layer === 0);
  assert.equal(layer0[0].index, Math.floor(350 / 64) * 15 + Math.floor(450 / 64));
});

test('the tile drawn longest ago gives its room up, never a pinned one or one in view', () => {
  const cache = new page.SlotCache(3);
  assert.deepEqual(cache.take(10, true, 1, () => false), { slot: 0, evicted: null });
  assert.deepEqual(cache.take(11, false, 2, () => false), { slot: 1, evicted: null });
  assert.deepEqual(cache.take(12, false, 3, () => false), { slot: 2, evicted: null });
  cache.markDrawn(11, 5);
  assert.deepEqual(cache.take(13, false, 6, () => false), { slot: 2, evicted: 12 }, 'drawn least recently, not pinned');
  assert.deepEqual(cache.take(14, false, 7, (key) => key === 13), { slot: 1, evicted: 11 }, 'the one in view stays');
  assert.equal(cache.take(15, false, 8, () => true), null, 'no room while everything is in view');
  assert.ok(cache.has(10) && cache.has(13) && cache.has(14) && !cache.has(11) && !cache.has(12));
});

// The desktop viewer's rule, a slot standing for a tile's bytes: from the top down, each
// layer whose tiles take at most an eighth of the slots; the first one larger ends them.
// The 640 x 320 rows are the cases of the viewer's test of its kept layers
// (viewer/tests/tile_store_test.cpp, coarseLayersSmallEnoughAreNeverEvicted).
test('the coarse layers pinned are those the desktop viewer keeps, in slots', () => {
  const cases = [
    // 640 x 320, 64-pixel tiles: layers of 50, 15, 6, 2 and 1 tiles
    [640, 320, 4, 5, 'not even the top tile: 8 x 1 > 4'],
    [640, 320, 7, 5, '8 x 1 > 7'],
    [640, 320, 8, 4, 'the top tile: 8 x 1 <= 8'],
    [640, 320, 15, 4, '8 x 2 > 15'],
    [640, 320, 16, 3, '8 x 2 <= 16'],
    [640, 320, 47, 3, '8 x 6 > 47'],
    [640, 320, 48, 2, '8 x 6 <= 48'],
    [640, 320, 119, 2, '8 x 15 > 119'],
    [640, 320, 120, 1, '8 x 15 <= 120, each layer alone, not the 24 tiles together'],
    [640, 320, 399, 1, '8 x 50 > 399'],
    [640, 320, 400, 0, 'every layer: 8 x 50 <= 400'],
    // 900 x 300: layers of 75, 24, 8, 2 and 1 tiles
    [900, 300, 100, 2, '8 x 8 <= 100, 8 x 24 > 100'],
    [900, 300, 3, 5, 'none when even the top tile takes more than an eighth'],
  ];
  for (const [width, height, capacity, first, why] of cases) {
    const geometry = page.pyramidGeometry(values(width, height, 6, 0, 0));
    assert.equal(page.pinnedLayers(geometry, capacity), first, `${width} x ${height}, ${capacity} slots: ${why}`);
  }
});

// A loader whose tiles answer from a script of outcomes ('again' for a transient
// failure, 'loaded' once the script runs out) and whose retry pauses wait for the test.
function scriptedLoader(script) {
  const pauses = [];
  const timers = new Map();
  let nextTimer = 1;
  const requests = [];
  const loader = new page.TileLoader(async (tile) => {
    requests.push(tile.key);
    const answers = script.get(tile.key) || [];
    return answers.length ? answers.shift() : 'loaded';
  }, () => {}, {
    set: (callback, ms) => {
      pauses.push(ms);
      timers.set(nextTimer, callback);
      return nextTimer++;
    },
    clear: (timer) => timers.delete(timer),
  });
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  // Lets the pauses that wait now end, one after the other, at most count of them.
  const letPausesEnd = async (count = Infinity) => {
    await settle();
    for (let n = 0; n < count && timers.size; ++n) {
      const [timer, callback] = timers.entries().next().value;
      timers.delete(timer);
      callback();
      await settle();
    }
  };
  return { loader, pauses, requests, letPausesEnd };
}

test('a tile asked for again has every try again, whatever its earlier request used up', async () => {
  const tile = { layer: 0, index: 7, key: 7 };
  const cases = [
    // first request's answers, pauses let end before the tile is asked for again, what happens in between
    ['after it gave its room up', ['again', 'again', 'loaded'], Infinity, (loader) => loader.forget(tile.key)],
    ['after it left the view while it waited for a try', ['again', 'again'], 1, (loader) => loader.want([])],
  ];
  for (const [name, firstAnswers, pausesEnded, between] of cases) {
    const script = new Map([[tile.key, [...firstAnswers]]]);
    const { loader, pauses, requests, letPausesEnd } = scriptedLoader(script);
    loader.want([tile]);
    await letPausesEnd(pausesEnded);
    assert.deepEqual(pauses, [1000, 2000], `${name}: two tries used up`);
    between(loader);
    pauses.length = 0;
    requests.length = 0;
    script.set(tile.key, ['again', 'again', 'again', 'loaded']);
    loader.want([tile]);
    await letPausesEnd();
    assert.deepEqual(pauses, [1000, 2000, 4000], `${name}: three pauses again`);
    assert.equal(requests.length, 4, `${name}: four tries`);
    assert.ok(!loader.failed.has(tile.key) && loader.pending() === 0, `${name}: the tile loaded at last`);
  }
  // The fourth transient failure of one request is final all the same.
  const script = new Map([[tile.key, ['again', 'again', 'again', 'again']]]);
  const { loader, requests, letPausesEnd } = scriptedLoader(script);
  loader.want([tile]);
  await letPausesEnd();
  assert.equal(requests.length, 4);
  assert.ok(loader.failed.has(tile.key) && loader.pending() === 0);
});

test('the tile table counts in the GPU budget: a pyramid of many tiles leaves fewer slots', () => {
  const budget = 192 * 2 ** 20;
  const tileBytes = 4 * 64 * 64;
  const small = page.pyramidGeometry(values(900, 300, 6, 0, 0));
  assert.equal(page.gpuRoom(small, 16384, 1e9).slots, Math.floor((budget - 4 * 8192) / tileBytes), 'a table row of 8192 tiles and the rest in slots');
  assert.equal(page.gpuRoom(small, 16384, 2048).slots, 2048, 'no more slots than the browser has layers');
  // About 10.5 million tiles of 64 pixels: a table of 40 MiB.
  const large = page.pyramidGeometry(values(180000, 180000, 6, 0, 0));
  const room = page.gpuRoom(large, 16384, 1e9);
  const tableBytes = 4 * room.tableWidth * room.tableRows;
  assert.ok(room.tableWidth * room.tableRows >= large.tileCount && tableBytes > 40 * 2 ** 20);
  assert.ok(tableBytes + room.slots * tileBytes <= budget, 'table and slots within the budget');
  assert.ok(tableBytes + (room.slots + 1) * tileBytes > budget, 'and no slot left out');
  // A table larger than the budget leaves no room at all: refused in words.
  const huge = page.pyramidGeometry(values(32768, 22000, 2, 0, 0));
  assert.ok(huge.tileCount * 4 > budget);
  assert.throws(() => page.gpuRoom(huge, 16384, 2048), { message: /^The table of this panorama's \d+ tiles and one tile take \d+ MiB, more than the 192 MiB this page keeps on the GPU$/ });
  // A table taller than the browser's textures.
  assert.throws(() => page.gpuRoom(large, 1024, 2048), { message: /^This browser cannot hold the \d+ tiles of this panorama$/ });
});

// Each twin names the other in a comment "twin: path:name". Every engine file that the
// page names holds the name given and names the page back, and every name that an
// engine file gives the page is the page's and names that file back: a twin renamed,
// moved or removed on one side is caught.
test('the page and the engine name each other as twins', () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const root = path.join(__dirname, '..', '..');
  const Page = 'web/vistrane.js';
  const reference = /([\w/-]+\.(?:cpp|h|js)):([A-Za-z_]\w*(?:(?:::|\.)[A-Za-z_]\w*)*)/g;
  const twinsIn = (text) =>
    text.split('\n').flatMap((line) => {
      const at = line.indexOf('twin:');
      return at < 0 ? [] : [...line.slice(at).matchAll(reference)].map(([, file, name]) => ({ file, name }));
    });
  const hasWord = (text, name) => new RegExp(`\\b${name.split(/::|\./).pop()}\\b`).test(text);
  const engineFiles = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(path.join(root, dir), { withFileTypes: true })) {
      const relative = dir ? `${dir}/${entry.name}` : entry.name;
      if (entry.isDirectory() && !/^(\.|build|node_modules)/.test(entry.name)) walk(relative);
      else if (entry.isFile() && /\.(h|cpp)$/.test(entry.name)) engineFiles.push(relative);
    }
  };
  walk('');

  const pageText = fs.readFileSync(path.join(root, Page), 'utf8');
  const pageTwins = twinsIn(pageText).filter((twin) => twin.file !== Page);
  const pageNames = new Set(pageTwins.map((twin) => twin.file));
  assert.ok(pageTwins.length > 0);
  for (const { file, name } of pageTwins) {
    assert.ok(fs.existsSync(path.join(root, file)), `${Page} names ${file}:${name}, and there is no ${file}`);
    const text = fs.readFileSync(path.join(root, file), 'utf8');
    assert.ok(hasWord(text, name), `${Page} names ${file}:${name}, which ${file} does not hold`);
    assert.ok(twinsIn(text).some((twin) => twin.file === Page), `${Page} names ${file}:${name}, and ${file} does not name the page`);
  }
  for (const file of engineFiles) {
    for (const { name } of twinsIn(fs.readFileSync(path.join(root, file), 'utf8')).filter((twin) => twin.file === Page)) {
      assert.ok(hasWord(pageText, name), `${file} names ${Page}:${name}, which the page does not hold`);
      assert.ok(pageNames.has(file), `${file} names ${Page}:${name}, and the page does not name ${file}`);
    }
  }
});
