// The page in headless Chromium (software WebGL), against small pyramids that carvell
// cuts with --web and nginx serves on a loopback port: at rest it shows what
// `vistrane --render --refine` paints for the same view; drags, the wheel and the keys
// move the view (and its address) by the desktop viewer's arithmetic; a missing tile
// leaves its coarser layer; a picture short of a tile is padded black; a transient
// failure is tried again; a browser without WebGL2, a description that cannot be read
// and a GPU that refuses room get words instead of a blank page.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const root = path.resolve(__dirname, '../..');
const puppeteer = require(path.join(root, 'node_modules', 'puppeteer-core'));
const { startNginx, Patience, launchChromium, fragmentOf: fragment, vistraneFrame, agreement, waitForState, waitForFragment,
  canvasPixels } = require('./browser_support.cjs');
const { CARVELL, MAKE_SAMPLE_TIFF, NGINX } = process.env;
const ViewWidth = 320;
const ViewHeight = 240;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'web-page-test-'));
const children = [];
let browser;
let nginx;

// Three pyramids, one per projection, each with three views that together reach the
// layers, the edges and the wrap-around of its projection.
const pyramids = {
  planar: {
    picture: ['--noise', '900', '700', '--pattern', '3'],
    cut: ['-s', '64', '-p', 'planar'],
    views: [
      { x: 450, y: 350, scale: 0.8 },
      { x: 120, y: 600, scale: 3.2 },
      { x: 880, y: 20, scale: 1.7 },
    ],
  },
  cylindrical: {
    picture: ['--noise', '1600', '400', '--pattern', '5'],
    cut: ['-s', '128', '-p', 'cylindrical', '--horizon', '250'],
    views: [
      { x: 800, y: 250, scale: 1 },
      { x: 30, y: 100, scale: 2.5 },
      { x: 1590, y: 380, scale: 0.6 },
    ],
  },
  spherical: {
    picture: ['--noise', '1200', '600', '--pattern', '7'],
    cut: ['-s', '64', '-p', 'spherical'],
    views: [
      { x: 600, y: 300, scale: 1 },
      { x: 10, y: 120, scale: 1.4 },
      { x: 900, y: 560, scale: 2.2 },
    ],
    // The sphere's bent views: a little planet round the lower pole, a fisheye that
    // reaches past the seam and its own edge, a wide Pannini view across the seam.
    bentViews: [
      { x: 300, y: 600, scale: (5 * (600 / Math.PI)) / ViewHeight, view: 'stereographic' },
      { x: 40, y: 200, scale: 3.1, view: 'fisheye' },
      { x: 1150, y: 330, scale: 2.4, view: 'pannini' },
    ],
  },
};

// A server of dir's files that answers chosen paths with chosen statuses first, once
// each, holds the paths of held without an answer until the client hangs up, and
// counts every request and every hang-up.
async function startFaultyServer(dir, firstAnswers, held = new Set()) {
  const requests = new Map();
  const hangUps = new Map();
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://x').pathname;
    requests.set(url, (requests.get(url) || 0) + 1);
    if (held.has(url)) {
      response.on('close', () => hangUps.set(url, (hangUps.get(url) || 0) + 1));
      return;
    }
    const queued = firstAnswers.get(url);
    if (queued && queued.length) {
      response.writeHead(queued.shift(), { 'Content-Type': 'text/plain' });
      response.end('try again later');
      return;
    }
    const file = path.join(dir, path.normalize(url));
    if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.txt': 'text/plain', '.jpg': 'image/jpeg' };
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: (p) => `http://127.0.0.1:${port}${p}`,
    requests,
    hangUps,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

function desktopFrame(pano, view) {
  return vistraneFrame(work, pano, view, { width: ViewWidth, height: ViewHeight });
}

// options.browser: another browser; options.beforeScripts: a function run in the page
// before any of its scripts (puppeteer's evaluateOnNewDocument) and its arguments.
async function openPage(url, options = {}) {
  const page = await (options.browser || browser).newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.setViewport({ width: ViewWidth, height: ViewHeight, deviceScaleFactor: 1 });
  if (options.beforeScripts) await page.evaluateOnNewDocument(...options.beforeScripts);
  await page.goto(url);
  page.errors = errors;
  return page;
}

// The share of the page's pixels that agree with vistrane's frame of the same view of
// one of the test's pyramids.
async function shareLikeDesktop(page, pyramid, view) {
  return agreement(await canvasPixels(page), desktopFrame(path.join(work, pyramid, 'pano.txt'), view));
}

function launch(extraArguments = []) {
  return launchChromium(puppeteer, extraArguments);
}

before(async () => {
  for (const [name, pyramid] of Object.entries(pyramids)) {
    const picture = path.join(work, `${name}.tif`);
    execFileSync(MAKE_SAMPLE_TIFF, [picture, ...pyramid.picture], { stdio: 'ignore' });
    execFileSync(CARVELL, ['--quiet', '--web', ...pyramid.cut, '-o', path.join(work, name), picture]);
  }
  nginx = await startNginx({ nginx: NGINX, work, children, dir: work });
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  for (const child of children) child.kill('SIGTERM');
  fs.rmSync(work, { recursive: true, force: true });
});

for (const [name, pyramid] of Object.entries(pyramids)) {
  test(`${name}: at rest the page shows the desktop viewer's frame of each deep-linked view`, async () => {
    for (const view of pyramid.views) {
      const page = await openPage(nginx.url(`/${name}/index.html${fragment(view)}`));
      await waitForState(page, 'complete');
      const shown = await canvasPixels(page);
      const share = agreement(shown, desktopFrame(path.join(work, name, 'pano.txt'), view));
      assert.ok(share >= 0.97, `${name} ${fragment(view)}: ${(100 * share).toFixed(2)} % of the pixels agree`);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });
}

test('spherical: at rest the page shows the desktop viewer\'s frame of each deep-linked bent view', async () => {
  for (const view of pyramids.spherical.bentViews) {
    const page = await openPage(nginx.url(`/spherical/index.html${fragment(view)}`));
    await waitForState(page, 'complete');
    const shown = await canvasPixels(page);
    const share = agreement(shown, desktopFrame(path.join(work, 'spherical', 'pano.txt'), view));
    assert.ok(share >= 0.97, `${fragment(view)}: ${(100 * share).toFixed(2)} % of the pixels agree`);
    // Not the flat view of the same centre and scale, which would pass a looser check.
    const flat = agreement(shown, desktopFrame(path.join(work, 'spherical', 'pano.txt'), { ...view, view: undefined }));
    assert.ok(flat < 0.9, `${fragment(view)}: ${(100 * flat).toFixed(2)} % agree with the flat view`);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('the view selector and the little planet change the view and its address, on spheres only', async () => {
  const start = { x: 300, y: 280, scale: 1.5 };
  const page = await openPage(nginx.url(`/spherical/index.html${fragment(start)}`));
  await waitForState(page, 'complete');
  assert.equal(await page.$eval('#views', (element) => getComputedStyle(element).display), 'flex');
  await page.select('#view-kind', 'pannini');
  assert.equal(await page.evaluate(() => location.hash), fragment({ ...start, view: 'pannini' }));
  await page.select('#view-kind', 'flat');
  assert.equal(await page.evaluate(() => location.hash), fragment(start), 'the flat view is not named');
  await page.click('#little-planet');
  const planet = { x: 300, y: 600, scale: (5 * (600 / Math.PI)) / ViewHeight, view: 'stereographic' };
  assert.equal(await page.evaluate(() => location.hash), fragment(planet));
  assert.equal(await page.$eval('#view-kind', (element) => element.value), 'stereographic');
  await waitForState(page, 'complete');
  const share = await shareLikeDesktop(page, 'spherical', planet);
  assert.ok(share >= 0.97, `the little planet: ${(100 * share).toFixed(2)} % of the pixels agree`);
  assert.deepEqual(page.errors, []);
  await page.close();

  // A cylinder has no bent views: the address's view is refused in words and the flat one shown.
  const flat = { x: 800, y: 250, scale: 1 };
  const cylinder = await openPage(nginx.url(`/cylindrical/index.html${fragment({ ...flat, view: 'fisheye' })}`));
  await waitForState(cylinder, 'complete');
  assert.equal(await cylinder.$eval('#views', (element) => getComputedStyle(element).display), 'none');
  assert.match(await cylinder.$eval('#status', (element) => element.textContent), /^The view "Fisheye" needs a spherical panorama/);
  const shown = await shareLikeDesktop(cylinder, 'cylindrical', flat);
  assert.ok(shown >= 0.97, `the flat view instead: ${(100 * shown).toFixed(2)} % of the pixels agree`);
  assert.deepEqual(cylinder.errors, []);
  await cylinder.close();
});

test('drags, wheel notches and keys move the view by the desktop arithmetic, in the address too', async () => {
  const W = 1600; // the cylinder's width
  const start = { x: 100, y: 250, scale: 1.5 };
  const cases = [
    // what the user does, and the view that follows
    ['drag right and up', async (page) => drag(page, [160, 120], [200, 110]), { x: 100 + 1.5 * (160 - 200), y: 250 + 1.5 * (120 - 110), scale: 1.5 }],
    ['drag past the left end', async (page) => drag(page, [100, 100], [200, 100]), { x: 100 + 1.5 * (100 - 200) + W, y: 250, scale: 1.5 }],
    ['drag beyond the top', async (page) => drag(page, [100, 10], [100, 230]), { x: 100, y: 0, scale: 1.5 }],
    ['wheel towards the user', async (page) => page.mouse.wheel({ deltaY: 100 }), { ...start, scale: 1.5 / Math.SQRT2 }],
    ['wheel away from the user', async (page) => page.mouse.wheel({ deltaY: -100 }), { ...start, scale: 1.5 * Math.SQRT2 }],
    // Then an arrow, whose step would differ had the half notch zoomed.
    ['half a notch does nothing yet', async (page) => {
      await page.mouse.wheel({ deltaY: 50 });
      await page.keyboard.press('ArrowRight');
    }, { ...start, x: 100 + 1.5 * Math.trunc(ViewWidth / 10) }],
    ['"+" key', async (page) => page.keyboard.press('+'), { ...start, scale: 1.5 / Math.SQRT2 }],
    ['"=" key', async (page) => page.keyboard.press('='), { ...start, scale: 1.5 / Math.SQRT2 }],
    ['"-" key', async (page) => page.keyboard.press('-'), { ...start, scale: 1.5 * Math.SQRT2 }],
    ['right arrow: a tenth of the view', async (page) => page.keyboard.press('ArrowRight'), { ...start, x: 100 + 1.5 * Math.trunc(ViewWidth / 10) }],
    ['down arrow', async (page) => page.keyboard.press('ArrowDown'), { ...start, y: 250 + 1.5 * Math.trunc(ViewHeight / 10) }],
  ];
  async function drag(page, [x0, y0], [x1, y1]) {
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    await page.mouse.move(x1, y1, { steps: 1 });
    await page.mouse.up();
  }
  for (const [name, act, expected] of cases) {
    const page = await openPage(nginx.url(`/cylindrical/index.html${fragment(start)}`));
    await waitForState(page, 'complete');
    const historyLength = await page.evaluate(() => history.length);
    await page.mouse.move(ViewWidth / 2, ViewHeight / 2);
    await act(page);
    await waitForFragment(page, fragment(expected), name);
    assert.equal(await page.evaluate(() => history.length), historyLength, `${name}: the history does not grow`);
    if (name === 'drag past the left end') {
      // What the page shows once it rests is the view its address names.
      await waitForState(page, 'complete');
      const share = await shareLikeDesktop(page, 'cylindrical', expected);
      assert.ok(share >= 0.97, `after the drag ${(100 * share).toFixed(2)} % of the pixels agree`);
    }
    await page.close();
  }
});

test('one finger drags the view like the mouse', async () => {
  const start = { x: 100, y: 250, scale: 1.5 };
  const page = await browser.newPage();
  await page.setViewport({ width: ViewWidth, height: ViewHeight, deviceScaleFactor: 1, hasTouch: true });
  await page.goto(nginx.url(`/cylindrical/index.html${fragment(start)}`));
  await waitForState(page, 'complete');
  await page.touchscreen.touchStart(200, 100);
  await page.touchscreen.touchMove(150, 130);
  await page.touchscreen.touchEnd();
  await waitForFragment(page, fragment({ x: 100 + 1.5 * (200 - 150), y: 250 + 1.5 * (100 - 130), scale: 1.5 }), 'one finger');
  await page.close();
});

test('a missing or spoilt tile is taken as the desktop viewer takes it (its coarser layer shows), and the page completes', async () => {
  // The layer-0 tile under the centre of the view: column 450 / 64, row 350 / 64 of 15 columns.
  const view = { x: 450, y: 350, scale: 0.8 };
  const tile = `layer00/square${5 * 15 + 7}.jpg`;
  const cases = [
    ['answered 404', (file) => fs.rmSync(file), true],
    ['a body that is no picture', (file) => fs.writeFileSync(file, 'not a picture'), true],
    // A picture twice the tile's side: both viewers crop it to its top-left tile.
    ['a picture larger than a tile', (file) => fs.copyFileSync(path.join(work, 'cylindrical', 'layer00', 'square0.jpg'), file), false],
  ];
  for (const [name, damage, fallsBack] of cases) {
    const folder = `planar-${name.replaceAll(' ', '-')}`;
    const damaged = path.join(work, folder);
    fs.cpSync(path.join(work, 'planar'), damaged, { recursive: true });
    damage(path.join(damaged, tile));
    const page = await openPage(nginx.url(`/${folder}/index.html${fragment(view)}`));
    await waitForState(page, 'complete');
    const shown = await canvasPixels(page);
    const share = agreement(shown, desktopFrame(path.join(damaged, 'pano.txt'), view));
    assert.ok(share >= 0.97, `${name}: ${(100 * share).toFixed(2)} % of the pixels agree`);
    const intact = agreement(shown, desktopFrame(path.join(work, 'planar', 'pano.txt'), view));
    if (fallsBack) assert.ok(intact < 0.97, `${name}: the coarser layer shows where the tile would be`);
    const centre = (ViewHeight / 2 * ViewWidth + ViewWidth / 2) * 3;
    assert.notDeepEqual([...shown.rgb.subarray(centre, centre + 3)], [128, 128, 128], `${name}: not mid-gray`);
    assert.match(nginx.log(), new RegExp(`^${fallsBack && name.includes('404') ? 404 : 200} /${folder}/${tile}$`, 'm'));
    await page.close();
  }
});

test('a transient 503 is tried again and the tile shows', async () => {
  // The layer-0 tile under the centre of a sphere of 19 columns of 64 pixels.
  const view = { x: 600, y: 300, scale: 1 };
  const tile = '/spherical/layer00/square85.jpg';
  const server = await startFaultyServer(work, new Map([[tile, [503, 503]]]));
  try {
    const page = await openPage(server.url(`/spherical/index.html${fragment(view)}`));
    await waitForState(page, 'complete');
    assert.equal(server.requests.get(tile), 3, 'two refusals, then the tile');
    const share = await shareLikeDesktop(page, 'spherical', view);
    assert.ok(share >= 0.97, `${(100 * share).toFixed(2)} % of the pixels agree`);
    await page.close();
  } finally {
    await server.close();
  }
});

test('a request for a tile that left the view is cancelled, and the new view completes', async () => {
  const view = { x: 600, y: 300, scale: 1 };
  const tile = '/spherical/layer00/square85.jpg'; // under the centre of that view
  const server = await startFaultyServer(work, new Map(), new Set([tile]));
  try {
    const page = await openPage(server.url(`/spherical/index.html${fragment(view)}`));
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('loading'));
    for (let i = 0; i < 200 && !server.requests.get(tile); ++i) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(server.requests.get(tile), 1, 'the held tile was asked for');
    // Half a turn away, where that tile is not seen at any layer it belongs to.
    const away = { x: 0, y: 300, scale: 1 };
    await page.evaluate((hash) => { location.hash = hash; }, fragment(away));
    await waitForState(page, 'complete');
    assert.equal(server.hangUps.get(tile), 1, 'the browser gave the request up');
    const share = await shareLikeDesktop(page, 'spherical', away);
    assert.ok(share >= 0.97, `${(100 * share).toFixed(2)} % of the pixels agree`);
    await page.close();
  } finally {
    await server.close();
  }
});

test('a picture short of a tile fills its top-left corner, the rest black as in the desktop viewer, even in a slot used before', async () => {
  // Room for 32 tiles only: a zoomed-out view fills every slot, then a view zoomed in
  // elsewhere takes their slots over. Under its centre lies a tile replaced by the
  // picture of a right-edge tile, 4 pixels wide.
  const damaged = path.join(work, 'planar-short-tile');
  fs.cpSync(path.join(work, 'planar'), damaged, { recursive: true });
  fs.copyFileSync(path.join(damaged, 'layer00', 'square14.jpg'), path.join(damaged, 'layer00', `square${8 * 15 + 10}.jpg`));
  const filling = { x: 450, y: 350, scale: 3 };
  const view = { x: 700, y: 540, scale: 0.5 };
  const fewSlots = () => {
    const getParameter = WebGL2RenderingContext.prototype.getParameter;
    WebGL2RenderingContext.prototype.getParameter = function (name) {
      return name === this.MAX_ARRAY_TEXTURE_LAYERS ? 32 : getParameter.call(this, name);
    };
  };
  const page = await openPage(nginx.url(`/planar-short-tile/index.html${fragment(filling)}`), { beforeScripts: [fewSlots] });
  await waitForState(page, 'complete');
  await page.evaluate((hash) => { location.hash = hash; }, fragment(view));
  await waitForState(page, 'complete');
  const shown = await canvasPixels(page);
  const share = agreement(shown, desktopFrame(path.join(damaged, 'pano.txt'), view));
  assert.ok(share >= 0.97, `${(100 * share).toFixed(2)} % of the pixels agree`);
  // Where the short tile has no pixels the frame is black, not what the slot held:
  // 20 screen pixels left of the centre lie at column 690, in the tile of columns 640 to
  // 703, past its picture's 4.
  const at = ((ViewHeight / 2) * ViewWidth + ViewWidth / 2 - 20) * 3;
  assert.deepEqual([...shown.rgb.subarray(at, at + 3)], [0, 0, 0], 'black right of the short picture');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('room the GPU refuses for textures ends in words, never a gray or black page reported complete', async () => {
  // A WebGL call made to fail as an allocation that finds no memory fails: the texture
  // stays empty and getError reports OUT_OF_MEMORY once.
  const refuseOnce = (method, failingCall) => {
    const prototype = WebGL2RenderingContext.prototype;
    const call = prototype[method];
    const getError = prototype.getError;
    const refused = new WeakSet();
    let calls = 0;
    prototype[method] = function (...args) {
      if (++calls === failingCall) refused.add(this);
      else call.apply(this, args);
    };
    prototype.getError = function () {
      if (!refused.has(this)) return getError.call(this);
      refused.delete(this);
      return this.OUT_OF_MEMORY;
    };
  };
  const cases = [
    // what fails, the WebGL call and which of its calls, the words
    ['the table of tiles', 'texStorage2D', 1, /the table of tiles/],
    ['the first tile slots', 'texStorage3D', 1, /16 tiles/],
    ['more tile slots as tiles come', 'texStorage3D', 2, /32 tiles/],
    ['the row of per-column values', 'texImage2D', 1, /a row of 320 values/],
  ];
  for (const [name, method, failingCall, words] of cases) {
    const page = await openPage(nginx.url(`/planar/index.html${fragment(pyramids.planar.views[0])}`),
      { beforeScripts: [refuseOnce, method, failingCall] });
    await page.waitForSelector('canvas[data-state="complete"], canvas[data-state="error"]', { timeout: Patience });
    assert.equal(await page.$eval('canvas', (canvas) => canvas.dataset.state), 'error', name);
    const message = await page.$eval('#message', (m) => (getComputedStyle(m).display === 'none' ? '' : m.textContent));
    assert.match(message, /could not make room on the GPU for .*\(WebGL: out of memory\)/, name);
    assert.match(message, words, name);
    assert.deepEqual(page.errors, [], name);
    await page.close();
  }
});

test('what cannot be shown is said in plain words', async () => {
  const broken = path.join(work, 'lf-only');
  fs.mkdirSync(broken);
  fs.copyFileSync(path.join(work, 'planar', 'index.html'), path.join(broken, 'index.html'));
  fs.copyFileSync(path.join(work, 'planar', 'vistrane.js'), path.join(broken, 'vistrane.js'));
  fs.writeFileSync(path.join(broken, 'pano.txt'), 'Width = 900\nHeight = 700\nSize = 6\nProjection = Planar\n');
  const noWebGL = await launch(['--disable-webgl', '--disable-3d-apis']);
  try {
    const cases = [
      ['a browser without WebGL2', noWebGL, '/planar/index.html', 'no-webgl2', /WebGL2/],
      ['a description with LF line ends', browser, '/lf-only/index.html', 'error', /cannot be shown: '900\\x0aHeight = 700\\x0a.*' n'est pas une valeur enti\u00e8re correcte/],
      ['no description at all', browser, '/index.html', 'error', /Cannot read http:\/\/127\.0\.0\.1:\d+\/pano\.txt: HTTP 404/],
    ];
    fs.copyFileSync(path.join(work, 'planar', 'index.html'), path.join(work, 'index.html'));
    fs.copyFileSync(path.join(work, 'planar', 'vistrane.js'), path.join(work, 'vistrane.js'));
    for (const [name, where, url, state, words] of cases) {
      const page = await openPage(nginx.url(url), { browser: where });
      await waitForState(page, state);
      const message = await page.$eval('#message', (m) => (getComputedStyle(m).display === 'none' ? '' : m.textContent));
      assert.match(message, words, name);
      await page.close();
    }
  } finally {
    await noWebGL.close();
  }
});
