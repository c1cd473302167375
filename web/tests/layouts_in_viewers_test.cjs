// carvell's pyramids for the web's viewers, read by a real client: OpenSeadragon in
// headless Chromium opens each of --layout dz, iiif, iiif3 and zoomify as nginx serves
// it, is zoomed through every level to the picture's middle and its far corner, and
// never asks for a file that is not there; at rest its home view is the picture
// reduced. The tile addresses that Leaflet-IIIF builds from info.json are all there too.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const root = path.resolve(__dirname, '../..');
const puppeteer = require(path.join(root, 'node_modules', 'puppeteer-core'));
const { freePort, startNginx, decodePng } = require('./browser_support.cjs');
const { CARVELL, MAKE_SAMPLE_TIFF, NGINX } = process.env;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const PictureWidth = 1501;
const PictureHeight = 999;
const ViewWidth = 480;
const ViewHeight = 360;
const Patience = 60000; // ms for tiles to settle; generous on a loaded machine

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'layouts-in-viewers-'));
const served = path.join(work, 'served');
const children = [];
let browser;
let nginx;
let picture;

// The pixels of the uncompressed, chunky, 8-bit RGB TIFF that make_sample_tiff --noise
// writes: width, height and its strips are all this needs.
function decodeTiff(buffer) {
  const little = buffer.toString('ascii', 0, 2) === 'II';
  const u16 = (at) => (little ? buffer.readUInt16LE(at) : buffer.readUInt16BE(at));
  const u32 = (at) => (little ? buffer.readUInt32LE(at) : buffer.readUInt32BE(at));
  const ifd = u32(4);
  const tags = new Map();
  for (let i = 0; i < u16(ifd); ++i) {
    const entry = ifd + 2 + 12 * i;
    const type = u16(entry + 2);
    const count = u32(entry + 4);
    const size = type === 3 ? 2 : 4;
    const at = count * size <= 4 ? entry + 8 : u32(entry + 8);
    const values = [];
    for (let k = 0; k < count; ++k) values.push(size === 2 ? u16(at + 2 * k) : u32(at + 4 * k));
    tags.set(u16(entry), values);
  }
  assert.deepEqual([tags.get(259)?.[0] ?? 1, tags.get(277)?.[0], tags.get(258)?.[0]], [1, 3, 8], 'an uncompressed 8-bit RGB TIFF');
  const width = tags.get(256)[0];
  const height = tags.get(257)[0];
  const strips = tags.get(273).map((offset, i) => buffer.subarray(offset, offset + tags.get(279)[i]));
  const rgb = Buffer.concat(strips);
  assert.equal(rgb.length, width * height * 3);
  return { width, height, rgb };
}


// The weights by which source samples 0..size-1 make up each of count destination
// samples, destination sample i covering the source from origin + i*step to
// origin + (i+1)*step: a box filter over fractional edges.
function boxWeights(size, count, origin, step) {
  const rows = [];
  for (let i = 0; i < count; ++i) {
    const from = Math.max(0, origin + i * step);
    const to = Math.min(size, origin + (i + 1) * step);
    const row = [];
    for (let s = Math.floor(from); s < to; ++s) row.push([s, Math.min(to, s + 1) - Math.max(from, s)]);
    const total = row.reduce((sum, [, w]) => sum + w, 0);
    rows.push(row.map(([s, w]) => [s, w / total]));
  }
  return rows;
}

// Peak signal to noise ratio in dB between the screenshot's pixels x0..x0+w, y0..y0+h
// and the picture reduced by a box filter onto the same pixels, the picture's
// top-left at (left, top) on the screen and one screen pixel step picture pixels wide.
function psnrAgainstPicture(shot, x0, y0, w, h, left, top, step) {
  const columns = boxWeights(picture.width, w, (x0 - left) * step, step);
  const rows = boxWeights(picture.height, h, (y0 - top) * step, step);
  let squares = 0;
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      const reduced = [0, 0, 0];
      for (const [sy, wy] of rows[y])
        for (const [sx, wx] of columns[x])
          for (let k = 0; k < 3; ++k) reduced[k] += wy * wx * picture.rgb[(sy * picture.width + sx) * 3 + k];
      for (let k = 0; k < 3; ++k) {
        const difference = reduced[k] - shot.rgb[((y0 + y) * shot.width + x0 + x) * 3 + k];
        squares += difference * difference;
      }
    }
  }
  return 10 * Math.log10((255 * 255) / (squares / (w * h * 3)));
}

function attribute(xml, name) {
  const found = new RegExp(`\\b${name}="([^"]*)"`, 'i').exec(xml);
  assert.ok(found, `${name} in ${xml}`);
  return found[1];
}

// The tile sources, as OpenSeadragon is given them, of the four layouts.
const layouts = {
  dz: { cut: [], source: () => JSON.stringify(nginx.url('/dz/picture.dzi')) },
  iiif: { cut: ['--base-url', 'BASE/iiif'], source: () => JSON.stringify(nginx.url('/iiif/picture/info.json')) },
  iiif3: { cut: ['--base-url', 'BASE/iiif3'], source: () => JSON.stringify(nginx.url('/iiif3/picture/info.json')) },
  zoomify: {
    cut: [],
    source: () => {
      const xml = fs.readFileSync(path.join(served, 'zoomify', 'picture', 'ImageProperties.xml'), 'utf8');
      return JSON.stringify({
        type: 'zoomifytileservice',
        width: Number(attribute(xml, 'WIDTH')),
        height: Number(attribute(xml, 'HEIGHT')),
        tileSize: Number(attribute(xml, 'TILESIZE')),
        tilesUrl: nginx.url('/zoomify/picture/'),
      });
    },
  },
};

function viewerPage(source) {
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>html, body { margin: 0; background: #000; } #viewer { width: ${ViewWidth}px; height: ${ViewHeight}px; }</style>
<script src="/node_modules/openseadragon/build/openseadragon/openseadragon.min.js"></script></head>
<body><div id="viewer"></div><script>
window.viewerErrors = [];
window.viewer = OpenSeadragon({
  id: 'viewer', tileSources: ${source}, drawer: 'canvas', showNavigationControl: false,
  animationTime: 0, blendTime: 0, immediateRender: false, visibilityRatio: 0, constrainDuringPan: false,
});
viewer.addHandler('open-failed', (event) => viewerErrors.push('open-failed: ' + event.message));
viewer.addHandler('tile-load-failed', (event) => viewerErrors.push('tile-load-failed: ' + event.message));
</script></body></html>`;
}

// Opens the viewer on a source and follows every request of the page: failed ones,
// statuses other than 200, and how many are still under way.
async function openViewer(name) {
  fs.writeFileSync(path.join(served, `${name}.html`), viewerPage(layouts[name].source()));
  const page = await browser.newPage();
  const traffic = { pending: new Set(), failed: [], notOk: [], tiles: 0, pageErrors: [] };
  page.on('pageerror', (error) => traffic.pageErrors.push(error.message));
  page.on('request', (request) => traffic.pending.add(request));
  page.on('requestfailed', (request) => {
    traffic.pending.delete(request);
    traffic.failed.push(`${request.url()}: ${request.failure()?.errorText}`);
  });
  page.on('requestfinished', (request) => {
    traffic.pending.delete(request);
    const response = request.response();
    const url = new URL(request.url());
    if (url.pathname === '/favicon.ico') return;
    if (request.resourceType() === 'image') ++traffic.tiles;
    if (!response || response.status() !== 200) traffic.notOk.push(`${response ? response.status() : 'no answer'} ${url.pathname}`);
  });
  // Without the cache every file is asked of nginx anew, and answered 200 rather than 304.
  await page.setCacheEnabled(false);
  await page.setViewport({ width: ViewWidth, height: ViewHeight, deviceScaleFactor: 1 });
  await page.goto(nginx.url(`/${name}.html`));
  await page.waitForFunction(() => viewer.world.getItemCount() === 1 || viewerErrors.length > 0, { timeout: Patience });
  return { page, traffic };
}

// Waits until the viewer has drawn every tile the view wants and nothing is under way,
// twice in a row a little apart so that a redraw's new wishes count too.
async function settle(page, traffic) {
  const deadline = Date.now() + Patience;
  let quiet = 0;
  while (quiet < 2) {
    assert.ok(Date.now() < deadline, 'the viewer settles');
    await new Promise((resolve) => setTimeout(resolve, 150));
    const loaded = await page.evaluate(() => viewer.world.getItemAt(0).getFullyLoaded() && !viewer.isAnimating?.());
    quiet = loaded && traffic.pending.size === 0 ? quiet + 1 : 0;
  }
}

before(async () => {
  const tiff = path.join(work, 'picture.tif');
  execFileSync(MAKE_SAMPLE_TIFF, [tiff, '--noise', String(PictureWidth), String(PictureHeight), '--pattern', '4'], { stdio: 'ignore' });
  picture = decodeTiff(fs.readFileSync(tiff));
  fs.mkdirSync(path.join(served, 'node_modules'), { recursive: true });
  fs.symlinkSync(path.join(root, 'node_modules', 'openseadragon'), path.join(served, 'node_modules', 'openseadragon'));
  const port = await freePort();
  for (const [name, layout] of Object.entries(layouts)) {
    const cut = layout.cut.map((word) => word.replace('BASE', `http://127.0.0.1:${port}`));
    execFileSync(CARVELL, ['--quiet', '--quality', '95', '--layout', name, ...cut, '-o', path.join(served, name), tiff]);
  }
  nginx = await startNginx({ nginx: NGINX, work, children, dir: served, port });
  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--force-color-profile=srgb'],
  });
});

after(async () => {
  if (browser) await browser.close();
  for (const child of children) child.kill('SIGTERM');
  fs.rmSync(work, { recursive: true, force: true });
});

for (const name of Object.keys(layouts)) {
  test(`${name}: OpenSeadragon shows the picture reduced at home and finds every tile it asks for down to the last level`, async () => {
    const { page, traffic } = await openViewer(name);
    assert.deepEqual(await page.evaluate(() => viewerErrors), []);
    await settle(page, traffic);

    // At home: the picture reduced, its inside pixels against a box filter's.
    const placed = await page.evaluate(() => {
      const item = viewer.world.getItemAt(0);
      const topLeft = item.imageToViewerElementCoordinates(new OpenSeadragon.Point(0, 0));
      const bottomRight = item.imageToViewerElementCoordinates(new OpenSeadragon.Point(item.source.width, item.source.height));
      return { left: topLeft.x, top: topLeft.y, right: bottomRight.x, bottom: bottomRight.y };
    });
    const step = PictureWidth / (placed.right - placed.left);
    const shot = decodePng(Buffer.from(await page.screenshot({ type: 'png', captureBeyondViewport: false })));
    const x0 = Math.ceil(placed.left) + 1;
    const y0 = Math.ceil(placed.top) + 1;
    const w = Math.floor(placed.right) - 1 - x0;
    const h = Math.floor(placed.bottom) - 1 - y0;
    assert.ok(w > ViewWidth / 2 && h > ViewHeight / 2, `the picture fills the view: ${JSON.stringify(placed)}`);
    // OpenSeadragon draws each tile of a layout without overlap (IIIF, Zoomify) one
    // screen pixel wider and taller than its place, to hide the seams, so such a
    // picture sits up to a pixel right of and below its place: the best of the
    // offsets up to a pixel counts.
    let best = { psnr: -Infinity };
    for (const dx of [0, 0.25, 0.5, 0.75, 1]) {
      for (const dy of [0, 0.25, 0.5, 0.75, 1]) {
        const psnr = psnrAgainstPicture(shot, x0, y0, w, h, placed.left + dx, placed.top + dy, step);
        if (psnr > best.psnr) best = { psnr, dx, dy };
      }
    }
    assert.ok(best.psnr >= 30, `${name}: home view against the picture reduced: ${best.psnr.toFixed(2)} dB, offset ${best.dx}, ${best.dy}`);

    // Every level: twice the zoom each time up to the viewer's most, at the middle and
    // at the far corner, where a level's last, short tiles are.
    const levels = await page.evaluate(() => {
      const zooms = [];
      for (let zoom = viewer.viewport.getHomeZoom(); zoom < viewer.viewport.getMaxZoom(); zoom *= 2) zooms.push(zoom);
      zooms.push(viewer.viewport.getMaxZoom());
      return zooms;
    });
    assert.ok(levels.length >= 3, `levels ${levels}`);
    for (const zoom of levels) {
      for (const corner of [[0.5, 0.5], [1, 1]]) {
        await page.evaluate((z, [fx, fy]) => {
          const size = viewer.world.getItemAt(0).getContentSize();
          const point = viewer.viewport.imageToViewportCoordinates(fx * size.x, fy * size.y);
          viewer.viewport.zoomTo(z, null, true);
          viewer.viewport.panTo(point, true);
        }, zoom, corner);
        await settle(page, traffic);
      }
    }
    assert.deepEqual(traffic.failed, [], `${name}: failed requests`);
    assert.deepEqual(traffic.notOk, [], `${name}: requests not answered 200`);
    assert.deepEqual(traffic.pageErrors, []);
    assert.deepEqual(await page.evaluate(() => viewerErrors), []);
    assert.ok(traffic.tiles > levels.length, `${name}: ${traffic.tiles} tiles asked for`);
    await page.close();
  });
}

// Leaflet-IIIF's tile addresses: its levels are 0..the least z with the picture within
// one tile of tileSize * 2^z; a tile of level z covers tileSize * 2^(top-z) picture
// pixels and is asked at that region's size divided by the scale, rounded up, as
// "w," for 2.1 and "w,h" for 3.0.
function leafletIiifTileUrls(info) {
  const tileSize = info.tiles[0].width;
  const top = Math.max(Math.ceil(Math.log2(info.width / tileSize)), Math.ceil(Math.log2(info.height / tileSize)), 0);
  const base = info['@id'] || info.id;
  const urls = [];
  for (let zoom = 0; zoom <= top; ++zoom) {
    const scale = 2 ** (top - zoom);
    const span = tileSize * scale;
    for (let y = 0; y * span < info.height; ++y) {
      for (let x = 0; x * span < info.width; ++x) {
        const minx = x * span;
        const miny = y * span;
        const w = Math.min(minx + span, info.width) - minx;
        const h = Math.min(miny + span, info.height) - miny;
        const size = `${Math.ceil(w / scale)},${info.type === 'ImageService3' ? Math.ceil(h / scale) : ''}`;
        urls.push(`${base}/${minx},${miny},${w},${h}/${size}/0/default.jpg`);
      }
    }
  }
  return urls;
}

for (const name of ['iiif', 'iiif3']) {
  test(`${name}: every tile address Leaflet-IIIF builds from info.json is served`, async () => {
    const info = await (await fetch(nginx.url(`/${name}/picture/info.json`))).json();
    const urls = leafletIiifTileUrls(info);
    assert.ok(urls.length > 3, urls.join('\n'));
    const missing = [];
    for (const url of urls) {
      const response = await fetch(url);
      await response.arrayBuffer();
      if (response.status !== 200 || response.headers.get('content-type') !== 'image/jpeg') missing.push(`${response.status} ${url}`);
    }
    assert.deepEqual(missing, []);
  });
}
