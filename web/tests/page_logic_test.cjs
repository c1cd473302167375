// The page's arithmetic without a browser: the description as a server delivers it,
// the pyramid's shape, the view's steps, the address's fragment, which tiles a view
// needs, which tile gives its room up and which layers stay, and that the page and the
// engine name each other as twins.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
// The names of the page's modules (web/src) that these tests try, as one table.
const page = Object.assign({}, ...['pano_common', 'outside_text', 'description', 'pyramid_geometry', 'view_projection',
  'view_steps', 'address', 'view_tiles', 'annotations', 'view_markers', 'slot_cache', 'tile_loader']
  .map((name) => require(`../src/${name}.js`)));

const example = 'Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Cylindrical\r\nHorizon = 300\r\n';
const values = (width, height, size, projection, horizon) => ({ width, height, size, projection, horizon });

test('the description is read by the rules of a body from a server', () => {
  const cases = [
    ['the written example', example, values(800, 600, 8, 1, 300)],
    ['LF line ends read as one line', example.replaceAll('\r', ''), /'800\\x0aHeight = 600\\x0a.*' n'est pas une valeur enti\u00e8re correcte/],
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

// The cases of common/tests/outside_text_test.cpp that a string of the page can hold:
// bytes that are not UTF-8 reach it only as lone surrogates, which are those bytes.
test('outside text is escaped as the desktop programs escape it', () => {
  const cases = [
    ['plain ASCII', 'Width = 12', 'Width = 12'],
    ['an OSC title and a clear', '\x1b]0;T\x07\x1b[2J', '\\x1b]0;T\\x07\\x1b[2J'],
    ['a NUL, a tab and a line break', 'a\0b\tc\n', 'a\\x00b\\x09c\\x0a'],
    ['DEL', 'a\x7f', 'a\\x7f'],
    ['the backslash, doubled so no escape is forged', 'a\\x1b', 'a\\\\x1b'],
    ['Latin and CJK letters kept', 'caf\u00e9 \u5730\u56fe', 'caf\u00e9 \u5730\u56fe'],
    ['an emoji kept', '\u{1f30d}', '\u{1f30d}'],
    ['a surrogate', '\ud800', '\\xed\\xa0\\x80'],
    ['a lone low surrogate after text', 'a\udc00', 'a\\xed\\xb0\\x80'],
    ['the C1 CSI', '\u009b2J', '\\u{009B}2J'],
    ['a right-to-left override', 'a\u202eb', 'a\\u{202E}b'],
    ['a line separator', 'a\u2028b', 'a\\u{2028}b'],
    ['an isolate', '\u2066', '\\u{2066}'],
    ['the Arabic letter mark and a zero-width no-break space', '\u061c\ufeff', '\\u{061C}\\u{FEFF}'],
  ];
  for (const [name, text, shown] of cases) assert.equal(page.escapeOutsideText(text), shown, name);
  // A refusal quotes the input escaped, cut short.
  const refused = JSON.stringify({ type: 'AnnotationPage', items: [{ type: 'Annotation', motivation: 'x\u001b[2J\u202e', body: {} }] });
  assert.throws(() => page.parseAnnotations(Buffer.from(refused, 'utf8'), true),
    { message: /motivation 'x\\x1b\[2J\\u\{202E\}' is neither/ });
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
    // Scales no zoom step reaches, held at the nearest limit; rows beyond the panorama at its edge.
    ['#scale=1e-308', sphere, 500, { centreX: 2000, centreY: 1000, scale: 0.5, kind: 'flat' }, ''],
    ['#scale=0.0000001&view=fisheye', sphere, 500, { centreX: 2000, centreY: 1000, scale: 0.5, kind: 'fisheye' }, ''],
    ['#scale=1e308', plane, 1000, { centreX: 2000, centreY: 500, scale: 8000, kind: 'flat' }, ''],
    ['#scale=8000.5&y=1e308', cylinder, 500, { centreX: 2000, centreY: 1000, scale: 8000, kind: 'flat' }, ''],
    ['#y=-1e308&scale=0.49', plane, 1000, { centreX: 2000, centreY: 0, scale: 0.5, kind: 'flat' }, ''],
  ];
  for (const [hash, pano, width, view, refusal] of cases) {
    assert.deepEqual(page.viewFromFragment(hash, pano, width), view, hash);
    assert.equal(page.fragmentRefusal(hash, pano), refusal, hash);
  }
});

test('a scale from outside is held within the zoom limits, and Home shows the height across the view', () => {
  const sphere = { width: 4000, height: 2000, projection: page.Spherical, horizon: 0 };
  const tall = { width: 2000, height: 4000, projection: page.Planar, horizon: 0 };
  // Those of viewer/tests/view_steps_test.cpp.
  const cases = [
    [sphere, 3.25, 3.25],
    [sphere, 0.4, 0.5],
    [sphere, 2.2250738585072014e-308, 0.5],
    [sphere, 5e-324, 0.5],
    [sphere, 1.7976931348623157e308, 8000],
    [tall, 1e300, 8000],
  ];
  for (const [pano, scale, held] of cases) assert.equal(page.clampScale(scale, pano), held, `${scale}`);
  // The limits are the zoom steps' own.
  assert.equal(page.clampScale(1e-9, sphere), page.zoomIn({ scale: 0.6 }).scale);
  assert.equal(page.clampScale(1e9, sphere), page.zoomOut({ scale: 7000 }, sphere).scale);
  // Home keeps the centre and the view's kind, as the window's Zoom initial does.
  assert.deepEqual(page.zoomInitial({ centreX: 12, centreY: 34, scale: 0.5, kind: 'pannini' }, sphere, 500),
    { centreX: 12, centreY: 34, scale: 2, kind: 'pannini' });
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

// Each twin names the other in a comment "twin: path:name". Every engine file that a
// module of the page names holds the name given and names that module back, and every
// name that an engine file gives the page is that of a module of the page, which holds
// it and names that file back: a twin renamed, moved or removed on one side is caught.
test('the page and the engine name each other as twins', () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const root = path.join(__dirname, '..', '..');
  const PageFolder = 'web/src/';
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
  const pageFiles = fs.readdirSync(path.join(root, PageFolder)).filter((name) => name.endsWith('.js')).map((name) => PageFolder + name);
  const pageTexts = new Map(pageFiles.map((file) => [file, fs.readFileSync(path.join(root, file), 'utf8')]));

  const namedByPage = new Map(); // engine file -> the page's modules that name it
  for (const [pageFile, pageText] of pageTexts) {
    for (const { file, name } of twinsIn(pageText).filter((twin) => !twin.file.startsWith('web/'))) {
      assert.ok(fs.existsSync(path.join(root, file)), `${pageFile} names ${file}:${name}, and there is no ${file}`);
      const text = fs.readFileSync(path.join(root, file), 'utf8');
      assert.ok(hasWord(text, name), `${pageFile} names ${file}:${name}, which ${file} does not hold`);
      assert.ok(twinsIn(text).some((twin) => twin.file === pageFile), `${pageFile} names ${file}:${name}, and ${file} does not name ${pageFile}`);
      if (!namedByPage.has(file)) namedByPage.set(file, new Set());
      namedByPage.get(file).add(pageFile);
    }
  }
  assert.ok(namedByPage.size > 0);
  for (const file of engineFiles) {
    for (const { file: pageFile, name } of twinsIn(fs.readFileSync(path.join(root, file), 'utf8')).filter((twin) => twin.file.startsWith('web/'))) {
      assert.ok(pageTexts.has(pageFile), `${file} names ${pageFile}:${name}, and there is no such module of the page`);
      assert.ok(hasWord(pageTexts.get(pageFile), name), `${file} names ${pageFile}:${name}, which ${pageFile} does not hold`);
      assert.ok(namedByPage.has(file) && namedByPage.get(file).has(pageFile), `${file} names ${pageFile}:${name}, and ${pageFile} does not name ${file}`);
    }
  }
});

// ---- Notes and links ----

// The bytes of a text whose characters are bytes (all ASCII but where a test wants
// bytes that are no UTF-8).
const bytesOf = (text) => Buffer.from(text, 'latin1');

// The hand-written page of viewer/tests/annotations_test.cpp: a point note, an area
// note, a web link and a panorama link with a view, other writers' members at every level.
const HandWritten = `{
  "@context": "http://www.w3.org/ns/anno.jsonld",
  "id": "https://example.org/tour/annotations.json",
  "type": "AnnotationPage",
  "label": "Harbour tour",
  "items": [
    {"id": "#1", "type": "Annotation", "created": "2026-05-01T10:00:00Z", "motivation": "commenting",
     "body": {"type": "TextualBody", "value": "The lighthouse, built 1882.\\nStill lit.", "format": "text/plain", "language": "en"},
     "target": {"source": "pano.txt", "pano:layer": 0,
                "selector": {"type": "FragmentSelector", "conformsTo": "http://www.w3.org/TR/media-frags/", "value": "xywh=1000,500,0,0"},
                "pano:direction": {"yaw": -90, "pitch": 45}},
     "creator": {"id": "https://example.org/people/ana", "name": "Ana"}},
    {"id": "urn:uuid:4c1a3b0e-2f7e-4f43-9a55-3b1f0c2d7e10", "type": "Annotation", "motivation": "commenting",
     "body": {"type": "TextualBody", "value": "Dock \\u00e0 bateaux \\ud83d\\udea2", "format": "text/plain"},
     "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=2000,1000,400,200"}}},
    {"id": "#7", "type": "Annotation", "motivation": "linking",
     "body": {"id": "https://example.org/harbour/history.html", "type": "Text"},
     "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=3000,1000,0,0"}}},
    {"id": "#8", "type": "Annotation", "motivation": "linking", "body": {"id": "../quay/pano.txt", "label": "To the quay"},
     "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=0,0,0,0"}},
     "pano:view": {"centre": [1234.5, 600], "scale": 0.25, "pano:fov": 90}, "rights": null}
  ],
  "pano:author": {"tool": "someone else's", "version": [1, 2]}
}`;

test('a hand-written page of notes and links is read as the engine reads it', () => {
  const { items } = page.parseAnnotations(bytesOf(HandWritten), true);
  const fields = (a) => [a.id, a.kind, a.x, a.y, a.w, a.h, a.text, a.url, a.linksPanorama, a.view];
  assert.deepEqual(items.map(fields), [
    ['#1', 'note', 1000, 500, 0, 0, 'The lighthouse, built 1882.\nStill lit.', '', false, null],
    ['urn:uuid:4c1a3b0e-2f7e-4f43-9a55-3b1f0c2d7e10', 'note', 2000, 1000, 400, 200, 'Dock \u00e0 bateaux \u{1f6a2}', '', false, null],
    ['#7', 'link', 3000, 1000, 0, 0, '', 'https://example.org/harbour/history.html', false, null],
    ['#8', 'link', 0, 0, 0, 0, '', '../quay/pano.txt', true, { centreX: 1234.5, centreY: 600, scale: 0.25 }],
  ]);
  // A byte order mark first is dropped; UTF-8 text comes as its characters.
  const marked = page.parseAnnotations(Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(HandWritten.replace('Dock \\u00e0', 'Dock \u00e0'), 'utf8')]), true);
  assert.equal(marked.items[1].text, 'Dock \u00e0 bateaux \u{1f6a2}');
  // HTML in a note is its characters.
  const html = '<img src=x onerror=alert(1)><b>bold?</b> &amp;';
  const note = page.parseAnnotations(bytesOf(HandWritten.replace('The lighthouse, built 1882.\\nStill lit.', html)), true);
  assert.equal(note.items[0].text, html);
});

// The cases of viewer/tests/annotations_test.cpp (hostilePagesAreRefusedWithTheirReason),
// with the engine's reasons, and a few of the page's own.
test('hostile pages of notes and links are refused with the engine\'s reasons', () => {
  const pageOf = (items) => `{"@context": "http://www.w3.org/ns/anno.jsonld", "type": "AnnotationPage", "items": [${items}]}`;
  const note = (text, selector = 'xywh=1,2,3,4') => '{"type": "Annotation", "motivation": "commenting", "body": {"type": "TextualBody", "value": "' +
    text + '", "format": "text/plain"}, "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "' + selector + '"}}}';
  const link = (url) => '{"type": "Annotation", "motivation": "linking", "body": {"id": "' + url +
    '"}, "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=1,2,0,0"}}}';
  const many = Array(10001).fill('{}').join(',');
  let large = pageOf(note('x'));
  large = large.slice(0, -1) + ' '.repeat(2 ** 20 + 1 - large.length) + '}';
  const cases = [
    // name, the file, read as from a server, the reason ('' read)
    ['a page that reads', pageOf(note('x') + ',' + link('https://example.org/')), false, ''],
    ['nested 100 deep', pageOf(note('x')).replace('{', `{"x": ${'['.repeat(100)}${']'.repeat(100)},`), false, 'nested deeper than 64'],
    ['nested 63 deep reads', pageOf(note('x')).replace('{', `{"x": ${'['.repeat(63)}${']'.repeat(63)},`), false, ''],
    ['10,001 items', pageOf(many), false, '10001 annotations, more than the 10000 read'],
    ['10,000 items are read one by one', pageOf(Array(10000).fill('{}').join(',')), false, 'Annotation 1 is refused: its type is not Annotation'],
    ['4 KiB of text', pageOf(note('a'.repeat(4096))), false, ''],
    ['4 KiB + 1 of text', pageOf(note('a'.repeat(4097))), false, '4097 bytes, more than 4096'],
    ['4 KiB of text in UTF-8 bytes', pageOf(note('\\u00e9'.repeat(2048) + 'a')), false, '4097 bytes, more than 4096'],
    ['javascript: URL', pageOf(link('javascript:alert(1)')), true, 'javascript: is refused'],
    ['JavaScript: URL', pageOf(link('JavaScript:alert(1)')), true, 'JavaScript: is refused'],
    ['file: URL', pageOf(link('file:///etc/passwd')), false, 'file: is refused'],
    ['file: URL of a panorama', pageOf(link('file:///data/pano.txt')), false, 'file: is refused'],
    ['data: URL', pageOf(link('data:text/html,<b>x</b>')), true, 'data: is refused'],
    ['a control character in a URL', pageOf(link('https://example.org/\\u0000')), true, 'control character'],
    ['a blank before javascript:', pageOf(link(' javascript:alert(1)')), true, 'blank or a control character'],
    ['a tab inside javascript:', pageOf(link('java\\tscript:alert(1)')), true, 'blank or a control character'],
    ['a relative web link on disk', pageOf(link('notes.html')), false, 'would open a file of the disk'],
    ['a relative web link from a server', pageOf(link('notes.html')), true, ''],
    ['a relative panorama link on disk', pageOf(link('../next/pano.txt')), false, ''],
    ['a selector of three numbers', pageOf(note('x', 'xywh=1,2,3')), false, 'does not have four numbers'],
    ['a selector of five numbers', pageOf(note('x', 'xywh=1,2,3,4,5')), false, 'whole numbers'],
    ['a negative selector', pageOf(note('x', 'xywh=-1,2,3,4')), false, 'whole numbers of 0 or more'],
    ['a fractional selector', pageOf(note('x', 'xywh=1.5,2,3,4')), false, 'whole numbers'],
    ['a selector of time', pageOf(note('x', 't=10,20')), false, 'is not xywh=X,Y,W,H'],
    ['a pixel: selector', pageOf(note('x', 'xywh=pixel:1,2,3,4')), false, ''],
    ['a percent: selector', pageOf(note('x', 'xywh=percent:10,20,30,40')), false, 'in percent'],
    ['a selector too large', pageOf(note('x', 'xywh=1,2,3,9999999999')), false, 'too large'],
    ['1 MiB + 1', large, false, '1048577 bytes, more than the 1048576 read'],
    ['a Manifest', '{"type": "Manifest", "items": []}', false, 'not an AnnotationPage'],
    ['an array', '[]', false, 'not an AnnotationPage'],
    ['a page without items', '{"type": "AnnotationPage"}', false, 'no array of items'],
    ['not UTF-8', pageOf(note('\xc0\xaf')), false, 'not UTF-8'],
    ['HTML text', pageOf(note('x')).replace('text/plain', 'text/html'), false, 'only plain text'],
    ['another motivation', pageOf(note('x')).replace('commenting', 'tagging'), false, 'neither commenting nor linking'],
    ['an item without a target', pageOf('{"type": "Annotation", "motivation": "linking", "body": {"id": "a/pano.txt"}}'), false, 'has no target'],
    ['two of one id', pageOf(note('x').replace('{', '{"id": "#1",') + ',' + note('y').replace('{', '{"id": "#1",')), false, "Two annotations have the id '#1'"],
    // The reader's JSON: the engine's, not the browser's more lenient JSON.parse.
    ['a member twice', pageOf(note('x')).replace('"type": "AnnotationPage"', '"type": "AnnotationPage", "type": "AnnotationPage"'), false, 'the member "type" appears twice'],
    ['a lone surrogate', pageOf(note('\\ud800')), false, 'a high surrogate without its low one'],
    ['a number beyond a double', pageOf(note('x')).replace('{', '{"n": 1e999,'), false, 'a number out of range'],
    ['a number below a double', pageOf(note('x')).replace('{', '{"n": 1e-400,'), false, 'a number out of range'],
    ['a trailing comma', pageOf(note('x') + ','), false, 'a value was expected'],
    ['a comment', `// notes\n${pageOf(note('x'))}`, false, 'a value was expected'],
    ['a __proto__ member is a member', pageOf(note('x')).replace('{', '{"__proto__": {"type": "AnnotationPage"},'), false, ''],
    ['a view of scale 0', pageOf(link('b/pano.txt').replace(/}$/, ', "pano:view": {"centre": [1, 2], "scale": 0}}')), true, "pano:view's scale is not a number above 0"],
  ];
  for (const [name, text, remote, reason] of cases) {
    if (!reason) assert.doesNotThrow(() => page.parseAnnotations(bytesOf(text), remote), name);
    else assert.throws(() => page.parseAnnotations(bytesOf(text), remote), (error) => error.message.includes(reason), name);
  }
});

test('areas outside the panorama are refused, a point within its last pixel read', () => {
  // The cases of viewer/tests/annotations_test.cpp, on a panorama of 400 x 200.
  const cases = [[399, 199, 0, 0, false], [400, 0, 0, 0, true], [0, 200, 0, 0, true], [0, 0, 400, 200, false],
    [1, 0, 400, 200, true], [0, 1, 400, 200, true]];
  for (const [x, y, w, h, refused] of cases) {
    const check = () => page.checkAnnotations({ items: [{ x, y, w, h }] }, 400, 200);
    if (refused) assert.throws(check, /reaches outside the panorama of 400 x 200/, `${x},${y},${w},${h}`);
    else assert.doesNotThrow(check, `${x},${y},${w},${h}`);
  }
  for (const url of ['pano.txt', '../a/pano.txt', 'https://x.org/iiif/pic/info.json', 'x.dzi', 'https://x.org/z/ImageProperties.xml?v=1', 'a/PANO.TXT'])
    assert.ok(page.linksPanorama(url), url);
  for (const url of ['https://x.org/', 'notpano.txt', 'https://x.org/info.json.html', '.dzi', 'a.dzi.html', 'PANO.TXT'])
    assert.ok(!page.linksPanorama(url), url);
});

// The cases of viewer/tests/view_projection_test.cpp (ToScreen.positionsWorkedByHand):
// a panorama 640 x 320 in a view of 101 x 61 pixels, whose centre pixel is (50, 30);
// R = 320 / pi, a quarter turn 160 pixels.
test('a panorama position is shown where the engine\'s toScreen puts it, or not at all', () => {
  const R = 320 / Math.PI;
  const tan67 = Math.tan((3 * Math.PI) / 8);
  const planar = [{ width: 640, height: 320, projection: page.Planar, horizon: 0 }, { centreX: 300, centreY: 100, scale: 2 }];
  const cylinder = [{ width: 640, height: 320, projection: page.Cylindrical, horizon: 100 }, { centreX: 300, centreY: 150, scale: 1 }];
  const cylinderAt20 = [cylinder[0], { centreX: 20, centreY: 100, scale: 1 }];
  const sphere = (kind, centreX = 300, centreY = 160) => [{ width: 640, height: 320, projection: page.Spherical, horizon: 0 }, { centreX, centreY, scale: 1, kind }];
  const cases = [
    ['planar centre', planar, 300, 100, [50, 30]],
    ['planar corner', planar, 200, 160, [0, 60]],
    ['planar far beyond the view', planar, 300 + 640, 100, [50 + 320, 30]],
    ['planar beyond its left end', planar, -20, 100, [-110, 30]],
    ['cylinder centre', cylinder, 300, 150, [50, 30]],
    ['cylinder 45 degrees aside', cylinder, 380, 110, [50 + R, 30 - 50 + 10 * Math.SQRT2]],
    ['cylinder a quarter turn aside', cylinder, 460, 100, null],
    ['cylinder behind', cylinder, 620, 100, null],
    ['cylinder 45 degrees aside across the seam', cylinderAt20, 580, 100, [50 - R, 30]],
    ['cylinder the same a turn back', cylinderAt20, -60, 100, [50 - R, 30]],
    ['sphere centre', sphere('flat'), 300, 160, [50, 30]],
    ['sphere 45 degrees right', sphere('flat'), 380, 160, [50 + R, 30]],
    ['sphere 45 degrees up', sphere('flat'), 300, 80, [50, 30 - R]],
    ['sphere a quarter turn right, flat', sphere('flat'), 460, 160, null],
    ['sphere a quarter turn right, stereographic', sphere('stereographic'), 460, 160, [50 + 2 * R, 30]],
    ['sphere a quarter turn right, fisheye', sphere('fisheye'), 460, 160, [50 + 160, 30]],
    ['sphere a quarter turn right, Pannini', sphere('pannini'), 460, 160, [50 + 2 * R, 30]],
    ['sphere a quarter turn up, fisheye', sphere('fisheye'), 300, 0, [50, 30 - 160]],
    ['sphere behind, flat', sphere('flat'), 60, 160, null],
    ['sphere behind, stereographic', sphere('stereographic'), 60, 160, [50 - 2 * tan67 * R, 30]],
    ['sphere behind, fisheye', sphere('fisheye'), 60, 160, [50 - 240, 30]],
    ['sphere behind, Pannini', sphere('pannini'), 60, 160, [50 - 2 * tan67 * R, 30]],
    ['sphere straight behind, flat', sphere('flat'), 620, 160, null],
    ['sphere straight behind, stereographic', sphere('stereographic'), 620, 160, null],
    ['sphere straight behind, fisheye', sphere('fisheye'), -20, 160, null],
    ['sphere straight behind, Pannini', sphere('pannini'), 620, 100, null],
    ['sphere straight up, Pannini', sphere('pannini'), 123, 0, null],
    ['sphere straight up, flat looking level', sphere('flat'), 123, 0, null],
    ['sphere below its last row', sphere('fisheye'), 300, 321, null],
    ['sphere across the seam', sphere('flat', 10), 630, 160, [50 - R * Math.tan(20 / R), 30]],
    ['sphere across the seam, a turn back', sphere('flat', 10), -10, 160, [50 - R * Math.tan(20 / R), 30]],
    ['sphere across the seam, a turn on', sphere('flat', 630), 650, 160, [50 + R * Math.tan(20 / R), 30]],
    ['little planet nadir', sphere('stereographic', 300, 320), 17, 320, [50, 30]],
    ['little planet horizon, up', sphere('stereographic', 300, 320), 300, 160, [50, 30 - 2 * R]],
    ['little planet horizon, right', sphere('stereographic', 300, 320), 460, 160, [50 + 2 * R, 30]],
    ['little planet zenith', sphere('stereographic', 300, 320), 460, 0, null],
    // A view's kind other than flat on a panorama that is not a sphere is its flat view.
    ['planar named fisheye', [planar[0], { ...planar[1], kind: 'fisheye' }], 200, 160, [0, 60]],
  ];
  for (const [name, [pano, view], x, y, expected] of cases) {
    const at = page.toScreen(pano, view, 101, 61, x, y);
    assert.equal(page.screenPositions(pano, view, 101, 61, x, y).length, expected ? 1 : 0, name);
    if (!expected) {
      assert.equal(at, null, name);
      continue;
    }
    assert.ok(Math.abs(at.sx - expected[0]) < 1e-6 && Math.abs(at.sy - expected[1]) < 1e-6, `${name}: ${at.sx}, ${at.sy}`);
  }
  // A sphere half as wide again as high shows columns near the back twice, a turn
  // apart, on either side: the nearer first (ToScreen.aSphereNotTwiceAsWideAsHighShowsAColumnTwice).
  const narrow = { width: 480, height: 320, projection: page.Spherical, horizon: 0 };
  const fisheye = { centreX: 300, centreY: 160, scale: 10, kind: 'fisheye' };
  const twice = page.screenPositions(narrow, fisheye, 101, 61, 500, 160);
  assert.equal(twice.length, 2);
  assert.ok(Math.abs(twice[0].sx - 70) < 1e-9 && Math.abs(twice[1].sx - 22) < 1e-9);
  const nearest = page.toScreen(narrow, fisheye, 101, 61, 20, 160);
  assert.ok(Math.abs(nearest.sx - 70) < 1e-9 && Math.abs(nearest.sy - 30) < 1e-9);
});

test('every pixel the page maps onto the panorama comes back to itself', () => {
  const sphere = { width: 4000, height: 2000, projection: page.Spherical, horizon: 0 };
  const cases = [
    [{ width: 4000, height: 2000, projection: page.Planar, horizon: 0 }, { centreX: 10, centreY: 1990, scale: 0.5 }],
    [{ width: 4000, height: 1300, projection: page.Cylindrical, horizon: 600 }, { centreX: 5, centreY: 300, scale: 3 }],
    ...page.ViewKinds.map((kind) => [sphere, { centreX: 10, centreY: 700, scale: 3, kind }]),
    [sphere, { centreX: 1234, centreY: 2000, scale: page.littlePlanetScale(2000, 120, 90), kind: 'stereographic' }],
  ];
  for (const [pano, view] of cases) {
    const map = page.mapper(pano, view);
    let worst = 0;
    for (let r = 0; r < 90; r += 3) {
      for (let c = 0; c < 120; c += 3) {
        const [x, y] = map(c - 60, r - 45);
        if (!(y >= 0 && y < pano.height) || (pano.projection === page.Planar && !(x >= 0 && x < pano.width))) continue;
        // A turn back or on is the same column.
        for (const turn of pano.projection === page.Planar ? [0] : [-1, 0, 1]) {
          const at = page.toScreen(pano, view, 120, 90, x + turn * pano.width, y);
          assert.ok(at, `${JSON.stringify(view)}: pixel ${c}, ${r} shown`);
          worst = Math.max(worst, Math.hypot(at.sx - c, at.sy - r));
        }
      }
    }
    assert.ok(worst < 1e-6, `${JSON.stringify(view)}: ${worst}`);
  }
});

test('the markers are pins where the view shows their points and borders bent by the projection', () => {
  const plane = { width: 900, height: 700, projection: page.Planar, horizon: 0 };
  const items = [
    { x: 450, y: 350, w: 0, h: 0 }, // the centre
    { x: 100, y: 100, w: 200, h: 100 }, // an area, half a pixel a panorama pixel
    { x: 899, y: 0, w: 0, h: 0 }, // far beyond the view
    { x: 38, y: 350, w: 0, h: 0 }, // 6 pixels left of the frame: its rim still shows
  ];
  const shapes = page.markerShapes(plane, { centreX: 450, centreY: 350, scale: 2 }, 400, 300, items);
  assert.deepEqual(shapes.map((s) => s.index), [0, 1, 3]);
  assert.deepEqual(shapes[0].pin, { sx: 200, sy: 150 });
  assert.deepEqual(shapes[2].pin, { sx: -6, sy: 150 });
  // The area's border is one closed line through its four corners.
  assert.equal(shapes[1].lines.length, 1);
  const line = shapes[1].lines[0];
  assert.equal(line[0], line[line.length - 1]);
  const xs = line.map((p) => p.sx);
  const ys = line.map((p) => p.sy);
  assert.deepEqual([Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)], [25, 125, 25, 75]);
  // A plane's straight edges are one piece each, whatever their length on the screen:
  // the corners and the edges' middles are all that is traced.
  assert.equal(line.length, 5);
  const counts = { traced: 0 };
  page.markerShapes(plane, { centreX: 450, centreY: 350, scale: 2 }, 400, 300, [items[1]], counts);
  assert.equal(counts.traced, 8);

  // A sphere's area straddling the side of a flat view: its border stops where the view
  // stops showing it, and every point of it is where toScreen puts it.
  const sphere = { width: 1200, height: 600, projection: page.Spherical, horizon: 0 };
  const view = { centreX: 300, centreY: 300, scale: 1, kind: 'flat' };
  const [area] = page.markerShapes(sphere, view, 320, 240, [{ x: 350, y: 250, w: 400, h: 100 }]);
  assert.ok(area.lines.length >= 1);
  for (const l of area.lines) for (const p of l) assert.ok(p.sx > -3 && Number.isFinite(p.sy));
  // Its top edge, a row above the horizon, is bent: it rises away from the view's centre column.
  // Where the lines drawn above the horizon cross a column.
  const topAt = (column) => area.lines.flatMap((l) => l.slice(1).flatMap((q, k) => {
    const p = l[k];
    if (p.sy >= 120 || q.sy >= 120 || (p.sx - column) * (q.sx - column) > 0 || p.sx === q.sx) return [];
    return [p.sy + ((column - p.sx) / (q.sx - p.sx)) * (q.sy - p.sy)];
  }));
  const nearer = topAt(215);
  const farther = topAt(300);
  assert.ok(nearer.length && farther.length && Math.max(...farther) < Math.min(...nearer) - 5);

  // Across the seam: a point at column 1190 shows 20 pixels left of a view centred on column 10.
  const [pin] = page.markerShapes(sphere, { centreX: 10, centreY: 300, scale: 1, kind: 'flat' }, 320, 240, [{ x: 1190, y: 300, w: 0, h: 0 }]);
  assert.ok(Math.abs(pin.pin.sx - (160 - (600 / Math.PI) * Math.tan(20 / (600 / Math.PI)))) < 1e-9);
  // Behind the viewer on a sphere: not shown, by the flat view; a fisheye shows it.
  assert.deepEqual(page.markerShapes(sphere, view, 320, 240, [{ x: 900, y: 300, w: 0, h: 0 }]), []);
  assert.equal(page.markerShapes(sphere, { ...view, kind: 'fisheye', scale: 4 }, 320, 240, [{ x: 700, y: 300, w: 0, h: 0 }]).length, 1);
});

test('the box a view shows holds every position shown near its frame, as the engine\'s does', () => {
  // Those of viewer/tests/view_projection_test.cpp: 101 x 61 views of panoramas 640 x 320.
  const cases = [
    ['planar beyond its edge', page.Planar, 640, -20, 330, 2, 'flat', 0.1],
    ['cylinder across the seam', page.Cylindrical, 640, 5, 100, 0.5, 'flat', 0.1],
    ['sphere across the seam', page.Spherical, 640, 3, 150, 1, 'flat', 0.1],
    ['sphere at a pole', page.Spherical, 640, 300, 320, 1, 'flat', 0.3],
    ['stereographic', page.Spherical, 640, 620, 200, 1, 'stereographic', 0.3],
    ['fisheye to the point behind', page.Spherical, 640, 300, 160, 12, 'fisheye', 1],
    ['Pannini', page.Spherical, 640, 10, 170, 2, 'pannini', 0.5],
    ['sphere not twice as wide as high', page.Spherical, 500, 480, 160, 1.5, 'flat', 0.3],
  ];
  for (const margin of [0, 7]) {
    for (const [name, projection, width, centreX, centreY, scale, kind, mostShare] of cases) {
      const pano = { width, height: 320, projection, horizon: 160 };
      const view = { centreX, centreY, scale, kind };
      const shown = page.shownBox(pano, view, 101, 61, margin);
      const positionsOf = (x, y) => page.screenPositions(pano, view, 101, 61, x, y);
      let near = 0;
      let held = 0;
      let positions = 0;
      const beyond = projection === page.Planar ? 200 : 0;
      for (let y = 0; y <= 320; y += 1) {
        for (let x = -beyond; x <= width + beyond; x += 1) {
          ++positions;
          const inBox = page.boxMeets(shown, { left: x, top: y, right: x, bottom: y });
          held += inBox;
          if (!positionsOf(x, y).some((at) => at.sx >= -margin && at.sy >= -margin && at.sx <= 100 + margin && at.sy <= 60 + margin)) continue;
          ++near;
          assert.ok(inBox, `${name}, margin ${margin}: ${x}, ${y} is shown`);
        }
      }
      assert.ok(near > 0, name);
      assert.ok(held <= mostShare * positions, `${name}: ${held} of ${positions}`);
    }
  }
  // A box meets the shown one in any turn of a panorama that wraps around, never across
  // the edge of one that does not.
  const sphere = page.shownBox({ width: 640, height: 320, projection: page.Spherical, horizon: 160 }, { centreX: 5, centreY: 160, scale: 1 }, 101, 61, 0);
  const plane = page.shownBox({ width: 640, height: 320, projection: page.Planar, horizon: 0 }, { centreX: 5, centreY: 160, scale: 1 }, 101, 61, 0);
  for (const [name, [left, top, right, bottom], onSphere, onPlane] of [
    ['the centre', [5, 160, 5, 160], true, true],
    ['left across the seam', [600, 150, 639, 170], true, false],
    ['two turns to the left', [-1275, 150, -1270, 170], true, false],
    ['half a turn away', [300, 150, 340, 170], false, false],
    ['above the view', [0, 0, 640, 100], false, false],
  ]) {
    assert.equal(page.boxMeets(sphere, { left, top, right, bottom }), onSphere, name);
    assert.equal(page.boxMeets(plane, { left, top, right, bottom }), onPlane, name);
  }
});

test('areas far from the view are not traced, and those near it are drawn as without the others', () => {
  const Width = 6400;
  const Height = 3200;
  const areas = [];
  for (let k = 0; k < 90 * 60; ++k)
    areas.push({ x: ((k % 90) + 0.2) * (Width / 90), y: (Math.floor(k / 90) + 0.2) * (Height / 60), w: 0.6 * (Width / 90), h: 0.6 * (Height / 60) });
  const gap = (from, to, at) => Math.max(from - at, at - to, 0);
  for (const [name, projection, view] of [
    ['planar', page.Planar, { centreX: 3000, centreY: 1000, scale: 1, kind: 'flat' }],
    ['sphere across the seam', page.Spherical, { centreX: 6390, centreY: 1600, scale: 1, kind: 'flat' }],
    ["sphere's fisheye", page.Spherical, { centreX: 100, centreY: 1600, scale: 2, kind: 'fisheye' }],
  ]) {
    const pano = { width: Width, height: Height, projection, horizon: Height / 2 };
    // Those within 200 panorama pixels of the view's centre, across the seam too.
    const turns = projection === page.Planar ? [0] : [-1, 0, 1];
    const near = areas.filter((a) => Math.min(...turns.map((t) => gap(a.x + t * Width, a.x + a.w + t * Width, view.centreX))) <= 200 &&
      gap(a.y, a.y + a.h, view.centreY) <= 200);
    assert.ok(near.length > 0 && near.length < 100, name);
    const all = { traced: 0 };
    const nearOnly = { traced: 0 };
    const shapes = page.markerShapes(pano, view, 101, 61, areas, all);
    const nearShapes = page.markerShapes(pano, view, 101, 61, near, nearOnly);
    assert.ok(shapes.length > 0, name);
    assert.ok(all.traced > 0, name);
    assert.equal(all.traced, nearOnly.traced, `${name}: the positions traced`);
    assert.deepEqual(shapes.map((shape) => shape.lines), nearShapes.map((shape) => shape.lines), `${name}: the borders`);
  }
  // An area across the seam, left of a view centred on column 3: drawn, through the left edge.
  const sphere = { width: 640, height: 320, projection: page.Spherical, horizon: 160 };
  const [across] = page.markerShapes(sphere, { centreX: 3, centreY: 160, scale: 1, kind: 'flat' }, 101, 61, [{ x: 560, y: 140, w: 79, h: 40 }]);
  const xs = across.lines.flat().map((p) => p.sx);
  assert.ok(Math.min(...xs) < 0 && Math.max(...xs) > 0 && Math.max(...xs) < 50, `across the seam: ${Math.min(...xs)} to ${Math.max(...xs)}`);
});

test('the marker under the pointer is found, the last drawn first', () => {
  const plane = { width: 900, height: 700, projection: page.Planar, horizon: 0 };
  const view = { centreX: 450, centreY: 350, scale: 1 };
  const pin = { x: 450, y: 350, w: 0, h: 0, text: 'pin' };
  const area = { x: 440, y: 340, w: 100, h: 100, text: 'area' };
  const cases = [
    // device pixel position, ratio, items, the one found
    [[200.5, 150.5], 1, [pin, area], 'area'],
    [[200.5, 150.5], 1, [area, pin], 'pin'],
    [[208.5, 150.5], 1, [pin], 'pin'],
    [[209, 150.5], 1, [pin], null],
    [[216.5, 150.5], 2, [pin], 'pin'],
    [[189, 150], 1, [area], null],
    [[-1, 150], 1, [area, pin], null],
  ];
  for (const [[sx, sy], ratio, items, found] of cases) {
    const a = page.annotationAt(plane, view, 400, 300, ratio, items, sx, sy);
    assert.equal(a ? a.text : null, found, `${sx}, ${sy} at ${ratio} over ${items.map((i) => i.text)}`);
  }
  // An area across a sphere's seam holds the pointer on either side of it.
  const sphere = { width: 1200, height: 600, projection: page.Spherical, horizon: 0 };
  const seam = { x: 0, y: 250, w: 30, h: 100, text: 'seam' };
  assert.equal(page.annotationAt(sphere, { centreX: 1195, centreY: 300, scale: 1 }, 320, 240, 1, [seam], 175, 120), seam);
});

test('a linked panorama is opened by a relative address of the page\'s server only, and named so in the address', () => {
  const folder = 'http://h.org/tours/harbour/';
  const origin = 'http://h.org';
  const cases = [
    // link, base, { url, parameter } or a reason
    ['../quay/pano.txt', folder, { url: 'http://h.org/tours/quay/pano.txt', parameter: '../quay/pano.txt' }],
    ['pano.txt', folder, { url: 'http://h.org/tours/harbour/pano.txt', parameter: '' }],
    ['b/PANO.TXT?v=2#top', folder, { url: 'http://h.org/tours/harbour/b/PANO.TXT?v=2', parameter: 'b/PANO.TXT?v=2' }],
    ['../../x/pano.txt', 'http://h.org/tours/quay/', { url: 'http://h.org/x/pano.txt', parameter: '../../x/pano.txt' }],
    ['../harbour/pano.txt', 'http://h.org/tours/quay/', { url: 'http://h.org/tours/harbour/pano.txt', parameter: '' }],
    ['/tours/harbour/next/pano.txt', folder, { url: 'http://h.org/tours/harbour/next/pano.txt', parameter: 'next/pano.txt' }],
    ['../../../../../up/pano.txt', folder, { url: 'http://h.org/up/pano.txt', parameter: '../../up/pano.txt' }],
    ['http://h.org/tours/quay/pano.txt', folder, /not named by a relative address/],
    ['//evil.org/pano.txt', folder, /not named by a relative address/],
    ['/\\evil.org/pano.txt', folder, /not on this page's server/],
    ['javascript:alert(1)//pano.txt', folder, /javascript: is refused/],
    [' ../quay/pano.txt', folder, /blank or a control character/],
    ['../quay/info.json', folder, /is not a pano\.txt/],
    ['../quay/pano.txt.html', folder, /is not a pano\.txt/],
    ['', folder, /A link is empty/],
    [`${'a/'.repeat(2048)}pano.txt`, folder, /more than 4096/],
  ];
  for (const [link, base, expected] of cases) {
    const target = page.panoramaTarget(link, base, folder, origin);
    if (expected instanceof RegExp) assert.match(target.refusal || '', expected, link);
    else assert.deepEqual(target, expected, link);
  }
  assert.equal(page.relativeAddress('http://h.org/', 'http://h.org/a%20b/pano.txt'), 'a%20b/pano.txt');

  // The fragment's pano parameter: after the view, its slashes as they are, and every
  // fragment without one as it was.
  const view = { centreX: 1234.5, centreY: 600, scale: 0.25, kind: 'flat' };
  assert.equal(page.formatFragmentIn(view, ''), '#x=1234.5&y=600&scale=0.25');
  assert.equal(page.formatFragmentIn(view, '../quay/pano.txt'), '#x=1234.5&y=600&scale=0.25&pano=../quay/pano.txt');
  assert.equal(page.formatFragmentIn({ ...view, kind: 'fisheye' }, 'a&b/pano.txt?v=1'), '#x=1234.5&y=600&scale=0.25&view=fisheye&pano=a%26b/pano.txt%3Fv%3D1');
  const fragments = [
    // fragment, what it opens
    ['#x=1&y=2&scale=3', null],
    ['#x=1&pano=../quay/pano.txt', { url: 'http://h.org/tours/quay/pano.txt', parameter: '../quay/pano.txt' }],
    ['#pano=a%26b/pano.txt%3Fv%3D1', { url: 'http://h.org/tours/harbour/a&b/pano.txt?v=1', parameter: 'a&b/pano.txt?v=1' }],
    ['#pano=pano.txt', { url: 'http://h.org/tours/harbour/pano.txt', parameter: '' }],
    ['#pano=https://evil.org/pano.txt', /not named by a relative address/],
    ['#pano=%2F%2Fevil.org/pano.txt', /not named by a relative address/],
    ['#pano=javascript:alert(1)', /javascript: is refused/],
    ['#pano=%E0%A4%A', /not a well-formed address/],
    ['#pano=', /A link is empty/],
  ];
  for (const [hash, expected] of fragments) {
    const opened = page.panoramaOfFragment(hash, folder, origin);
    if (expected instanceof RegExp) assert.match(opened.refusal || '', expected, hash);
    else assert.deepEqual(opened, expected, hash);
    // The view's parts are read as before.
    assert.deepEqual(page.parseFragment(hash), page.parseFragment(hash.replace(/&?pano=[^&]*/, '')), hash);
  }
  const written = page.formatFragmentIn(view, 'a&b/pano.txt?v=1');
  assert.deepEqual(page.panoramaOfFragment(written, folder, origin).parameter, 'a&b/pano.txt?v=1');
  assert.deepEqual({ kind: 'flat', ...page.parseFragment(written) }, view);
});
