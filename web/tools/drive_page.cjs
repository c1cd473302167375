// Opens a pyramid's page in headless Chromium (software WebGL), served from its folder
// by a small static server on a loopback port, for two jobs:
//   node web/tools/drive_page.cjs screenshot DIR OUT.png [WxH] [FRAGMENT]
//       the page once it is complete, as the README shows it;
//   node web/tools/drive_page.cjs bench DIR [RUNS]
//       the time from opening the page at Scale 1 to complete, and the frame time while
//       panning, of a 1920 x 1080 page: medians over RUNS runs (default 3).
// Needs Debian's chromium and puppeteer-core (scripts/install-deps test).
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const root = path.resolve(__dirname, '../..');
const puppeteer = require(path.join(root, 'node_modules', 'puppeteer-core'));
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
const types = { '.html': 'text/html', '.js': 'text/javascript', '.txt': 'text/plain', '.jpg': 'image/jpeg' };

function serve(dir) {
  const server = http.createServer((request, response) => {
    const file = path.join(dir, path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)));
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

      // Panning: the view moves by 8 device pixels a frame, as a drag moves it, through the
      // address (the same change of view); each frame is timed until the GPU has done
      // it, which reading back one pixel waits for.
      const times = await page.evaluate(async (steps) => {
        const gl = document.getElementById('view').getContext('webgl2');
        const pixel = new Uint8Array(4);
        const start = Object.fromEntries(location.hash.slice(1).split('&').map((p) => p.split('=').map(Number)).map(([k, v], i) => [['x', 'y', 'scale'][i], v]));
        const out = [];
        for (let i = 1; i <= steps; ++i) {
          const t0 = performance.now();
          location.hash = `#x=${start.x - 8 * i * start.scale}&y=${start.y}&scale=${start.scale}`;
          await new Promise((resolve) => requestAnimationFrame(() => resolve()));
          gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
          out.push(performance.now() - t0);
        }
        return out;
      }, 40);
      frames.push(median(times));
      await context.close();
    }
  } finally {
    await browser.close();
  }
  console.log(`  page opened to complete: median ${median(opening)} ms (runs: ${opening.join(', ')} ms)`);
  console.log(`  frame while panning:     median ${median(frames).toFixed(1)} ms (runs: ${frames.map((t) => t.toFixed(1)).join(', ')} ms)`);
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
