// Opens a pyramid's page in headless Chromium (software WebGL), served from its folder
// by a small static server on a loopback port, for two jobs:
//   node web/tools/drive_page.cjs screenshot DIR OUT.png [WxH] [FRAGMENT]
//       the page once it is complete, as the README shows it;
//   node web/tools/drive_page.cjs bench DIR [RUNS]
//       the time from opening the page at Scale 1 to complete, and the frame time while
//       panning, of a 1920 x 1080 page: medians over RUNS runs (default 3); and the
//       frame time while panning with 5,400 areas over the panorama (about what a
//       1 MiB annotations.json holds, served beside it under /notes/) against without.
// Needs Debian's chromium and puppeteer-core (scripts/install-deps test).
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const root = path.resolve(__dirname, '../..');
const puppeteer = require(path.join(root, 'node_modules', 'puppeteer-core'));
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
const types = { '.html': 'text/html', '.js': 'text/javascript', '.txt': 'text/plain', '.jpg': 'image/jpeg' };

// 5,400 areas in a grid across the whole panorama of the description in dir.
function manyAreas(dir) {
  const text = fs.readFileSync(path.join(dir, 'pano.txt'), 'latin1');
  const [width, height] = ['Width', 'Height'].map((key) => Number(new RegExp(`${key} = (\\d+)`).exec(text)[1]));
  const columns = 90;
  const rows = 60;
  const items = [];
  for (let k = 0; k < columns * rows; ++k) {
    const x = Math.floor(((k % columns) + 0.2) * (width / columns));
    const y = Math.floor((Math.floor(k / columns) + 0.2) * (height / rows));
    items.push({ type: 'Annotation', motivation: 'commenting', body: { type: 'TextualBody', value: `${k}` },
      target: { source: 'pano.txt', selector: { type: 'FragmentSelector',
        value: `xywh=${x},${y},${Math.floor(0.6 * (width / columns))},${Math.floor(0.6 * (height / rows))}` } } });
  }
  return Buffer.from(JSON.stringify({ type: 'AnnotationPage', items }));
}

// The folder's files at /, and again at /notes/ with the areas of manyAreas as its
// annotations.json.
function serve(dir) {
  let notes = null;
  const server = http.createServer((request, response) => {
    let name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    if (name.startsWith('/notes/')) {
      name = name.slice('/notes'.length);
      if (name === '/annotations.json') {
        notes = notes || manyAreas(dir);
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(notes);
        return;
      }
    }
    const file = path.join(dir, path.normalize(name));
    fs.readFile(file.startsWith(dir) ? file : '', (error, bytes) => {
      if (error) {
        response.writeHead(404);
        response.end();
        return;
      }
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
      response.end(bytes);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function launch() {
  return puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--force-color-profile=srgb'],
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function screenshot(url, out, size, fragment) {
  const [width, height] = size.split('x').map(Number);
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.setViewport({ width, height, deviceScaleFactor: 1 });
    await page.goto(url + fragment);
    await page.waitForSelector('canvas[data-state="complete"]', { timeout: 120000 });
    await page.screenshot({ path: out, captureBeyondViewport: false });
    console.log(`screenshot: ${out}`);
  } finally {
    await browser.close();
  }
}

async function bench(url, runs) {
  const browser = await launch();
  const opening = [];
  const frames = [];
  const noted = [];
  const plain = [];
  try {
    for (let run = 0; run < runs; ++run) {
      // A fresh context each run: nothing comes from the browser's cache.
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      await page.setViewport({ width: 1920, height: 1080, deviceScaleFactor: 1 });
      const start = Date.now();
      await page.goto(url + '#x=4096&y=2048&scale=1');
      await page.waitForSelector('canvas[data-state="complete"]', { timeout: 300000, polling: 'mutation' });
      opening.push(Date.now() - start);

      frames.push(await panFrames(page));
      await context.close();
    }
    // The same pan with many areas, and again without them, on pages opened alike.
    for (let run = 0; run < runs; ++run) {
      for (const [prefix, times] of [['notes/', noted], ['', plain]]) {
        const context = await browser.createBrowserContext();
        const page = await context.newPage();
        await page.setViewport({ width: 1920, height: 1080, deviceScaleFactor: 1 });
        await page.goto(url.replace('/index.html', `/${prefix}index.html`) + '#x=4096&y=2048&scale=1');
        await page.waitForSelector('canvas[data-state="complete"]', { timeout: 300000, polling: 'mutation' });
        const markers = await page.$eval('#markers', (m) => m.dataset.state);
        if (markers !== (prefix ? 'shown' : 'none')) throw new Error(`the notes of ${prefix || '/'} are ${markers}`);
        times.push(await panFrames(page));
        await context.close();
      }
    }
  } finally {
    await browser.close();
  }
  console.log(`  page opened to complete: median ${median(opening)} ms (runs: ${opening.join(', ')} ms)`);
  console.log(`  frame while panning:     median ${median(frames).toFixed(1)} ms (runs: ${frames.map((t) => t.toFixed(1)).join(', ')} ms)`);
  console.log(`  panning with 5,400 areas: median ${median(noted).toFixed(1)} ms, without ${median(plain).toFixed(1)} ms ` +
    `(runs: ${noted.map((t) => t.toFixed(1)).join(', ')} against ${plain.map((t) => t.toFixed(1)).join(', ')} ms)`);
  console.log(`  many-notes pan ratio: ${(median(noted) / median(plain)).toFixed(2)} x (target: at most 1.5 x)`);
}

// Panning: the view moves by 8 device pixels a frame, as a drag moves it, through the
// address (the same change of view); each frame, its markers placed, is timed until the
// GPU has done it, which reading back one pixel waits for. The median of 40 frames.
async function panFrames(page) {
  const times = await page.evaluate(async (steps) => {
    const gl = document.getElementById('view').getContext('webgl2');
    const pixel = new Uint8Array(4);
    const start = Object.fromEntries(location.hash.slice(1).split('&').map((p) => p.split('=').map(Number)).map(([k, v], i) => [['x', 'y', 'scale'][i], v]));
    const out = [];
    for (let i = 1; i <= steps; ++i) {
      const t0 = performance.now();
      // The page's own listener asks for its frame first, so that the frame waited for
      // below comes after it.
      const changed = new Promise((resolve) => window.addEventListener('hashchange', resolve, { once: true }));
      location.hash = `#x=${start.x - 8 * i * start.scale}&y=${start.y}&scale=${start.scale}`;
      await changed;
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
      out.push(performance.now() - t0);
    }
    return out;
  }, 40);
  return median(times);
}

async function main() {
  const [job, dir, ...rest] = process.argv.slice(2);
  if (!['screenshot', 'bench'].includes(job) || !dir) {
    console.error('usage: drive_page.cjs screenshot DIR OUT.png [WxH] [FRAGMENT] | bench DIR [RUNS]');
    process.exit(2);
  }
  const server = await serve(path.resolve(dir));
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  try {
    if (job === 'screenshot') await screenshot(url, rest[0], rest[1] || '960x540', rest[2] || '');
    else await bench(url, Number(rest[0] || 3));
  } finally {
    server.close();
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
