// What the browser tests share: free loopback ports, nginx serving a folder, and the
// pixels of Chromium's PNG screenshots.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync, spawn } = require('node:child_process');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port) {
  for (let i = 0; i < 200; ++i) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.end();
        resolve(true);
      });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`nothing listens on port ${port}`);
}

// nginx (the binary nginx) in the foreground, serving dir on port (a free one when
// not given), its files kept in a folder made in work, logging "<status> <uri>" per
// request; the child goes into children, for the test to end.
async function startNginx({ nginx, work, children, dir, port }) {
  const home = fs.mkdtempSync(path.join(work, 'nginx-'));
  const listen = port || (await freePort());
  fs.writeFileSync(path.join(home, 'nginx.conf'), `daemon off;
master_process off;
worker_processes 1;
pid ${home}/nginx.pid;
error_log ${home}/error.log info;
events { worker_connections 256; }
http {
  log_format probe '$status $request_uri';
  access_log ${home}/access.log probe;
  client_body_temp_path ${home}/client_body;
  proxy_temp_path ${home}/proxy;
  fastcgi_temp_path ${home}/fastcgi;
  uwsgi_temp_path ${home}/uwsgi;
  scgi_temp_path ${home}/scgi;
  types { text/html html; text/javascript js; text/plain txt; image/jpeg jpg jpeg; application/json json; application/xml xml dzi; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:${listen};
    root ${dir};
  }
}
`);
  const child = spawn(nginx, ['-p', home, '-c', `${home}/nginx.conf`, '-e', `${home}/error.log`], { stdio: 'ignore' });
  children.push(child);
  await waitForPort(listen);
  return { url: (p) => `http://127.0.0.1:${listen}${p}`, log: () => fs.readFileSync(path.join(home, 'access.log'), 'utf8') };
}

// The pixels of an 8-bit RGB or RGBA PNG (Chromium's screenshots), as RGB.
function decodePng(buffer) {
  let pos = 8;
  let header;
  const data = [];
  while (pos < buffer.length) {
    const length = buffer.readUInt32BE(pos);
    const type = buffer.toString('ascii', pos + 4, pos + 8);
    const chunk = buffer.subarray(pos + 8, pos + 8 + length);
    if (type === 'IHDR') header = { width: chunk.readUInt32BE(0), height: chunk.readUInt32BE(4), depth: chunk[8], colour: chunk[9], interlace: chunk[12] };
    else if (type === 'IDAT') data.push(chunk);
    else if (type === 'IEND') break;
    pos += 12 + length;
  }
  assert.ok(header.depth === 8 && header.interlace === 0 && (header.colour === 2 || header.colour === 6), 'an 8-bit RGB(A) PNG');
  const channels = header.colour === 6 ? 4 : 3;
  const stride = header.width * channels;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const rgb = Buffer.alloc(header.width * header.height * 3);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < header.height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const current = Buffer.alloc(stride);
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? current[i - channels] : 0;
      const b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      current[i] = (line[i] + predictor) & 255;
    }
    for (let x = 0; x < header.width; ++x)
      for (let k = 0; k < 3; ++k) rgb[(y * header.width + x) * 3 + k] = current[x * channels + k];
    previous = current;
  }
  return { width: header.width, height: header.height, rgb };
}

// ---- The panorama page's tests ----

const Patience = 60000; // ms for a page to reach complete; generous on a loaded machine

// Debian's Chromium (or CHROMIUM), headless, with software WebGL and sRGB colours.
function launchChromium(puppeteer, extraArguments = []) {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--force-color-profile=srgb', ...extraArguments],
  });
}

// The address's fragment of a view { x, y, scale, view }.
function fragmentOf(view) {
  return `#x=${view.x}&y=${view.y}&scale=${view.scale}${view.view ? `&view=${view.view}` : ''}`;
}

// vistrane's frame (--render --refine) of the view of the panorama, as RGB pixels; its
// PNG is written into work.
function vistraneFrame(work, panorama, view, { width, height, annotations = false }) {
  const out = path.join(work, `desktop-${process.hrtime.bigint()}.png`);
  execFileSync(process.env.VISTRANE, ['--render', out, '--view', `${width}x${height}`, '--scale', String(view.scale),
    '--centre', `${view.x},${view.y}`, '--refine', ...(view.view ? ['--view-projection', view.view] : []),
    ...(annotations ? ['--annotations'] : []), panorama]);
  return decodePng(fs.readFileSync(out));
}

// The share of pixels whose three channels all lie within tolerance of the other picture's.
function agreement(a, b, tolerance = 6) {
  assert.deepEqual([a.width, a.height], [b.width, b.height]);
  let close = 0;
  for (let i = 0; i < a.rgb.length; i += 3) {
    if (Math.abs(a.rgb[i] - b.rgb[i]) <= tolerance && Math.abs(a.rgb[i + 1] - b.rgb[i + 1]) <= tolerance &&
        Math.abs(a.rgb[i + 2] - b.rgb[i + 2]) <= tolerance) ++close;
  }
  return close / (a.width * a.height);
}

async function waitForState(page, state) {
  await page.waitForSelector(`canvas[data-state="${state}"]`, { timeout: Patience });
}

// Waits until the address's fragment is the expected one; if it never comes, says
// which one came instead.
async function waitForFragment(page, expected, name) {
  await page.waitForFunction((hash) => location.hash === hash, { timeout: Patience }, expected).catch(() => {});
  assert.equal(await page.evaluate(() => location.hash), expected, name);
}

// The page as the user sees it, the markers over the canvas included, without the
// status corner and the buttons.
async function canvasPixels(page) {
  await page.addStyleTag({ content: '#status, #fullscreen, #home, #views { display: none !important; }' });
  // The viewport as it is: a capture beyond it would resize the page, and so the view.
  const png = await page.screenshot({ type: 'png', captureBeyondViewport: false });
  return decodePng(Buffer.from(png));
}

module.exports = {
  freePort, waitForPort, startNginx, decodePng, Patience, launchChromium, fragmentOf, vistraneFrame, agreement, waitForState,
  waitForFragment, canvasPixels,
};
