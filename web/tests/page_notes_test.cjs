// The notes and links of annotations.json over the page in headless Chromium, against
// two small pyramids that carvell cuts with --web and nginx serves: each pin where
// `vistrane --render --annotations` draws it, each area's border where it draws that;
// the text under the pointer shown as text; a link to the other panorama opening it in
// place, in the address and the browser's history; hostile files showing no markers and
// the panorama all the same.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const root = path.resolve(__dirname, '../..');
const puppeteer = require(path.join(root, 'node_modules', 'puppeteer-core'));
const { startNginx, launchChromium, fragmentOf: fragment, vistraneFrame, agreement, waitForState, waitForFragment,
  canvasPixels: shownPixels } = require('./browser_support.cjs');
const { CARVELL, MAKE_SAMPLE_TIFF, NGINX } = process.env;
const ViewWidth = 320;
const ViewHeight = 240;
const NoteColour = [255, 176, 0];
const LinkColour = [30, 144, 255];

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'web-notes-test-'));
const tour = path.join(work, 'tour');
const children = [];
let browser;
let nginx;

const Html = '<img src=x onerror="window.hacked = 1"><b>bold?</b> &amp;';
// The harbour, a sphere of 1200 x 600; its notes and a link to the quay, a plane.
const notes = [
  { x: 600, y: 300, w: 0, h: 0, text: 'The lighthouse,\nbuilt 1882' },
  { x: 480, y: 190, w: 150, h: 70, text: 'The dock' },
  { x: 700, y: 330, w: 0, h: 0, url: '../quay/pano.txt', view: { centre: [300, 200], scale: 1.5 } },
  { x: 520, y: 370, w: 0, h: 0, text: Html },
  { x: 1190, y: 300, w: 0, h: 0, text: 'Across the seam' },
];
const quayView = { x: 300, y: 200, scale: 1.5 };

function annotationsJson(items) {
  return JSON.stringify({
    '@context': 'http://www.w3.org/ns/anno.jsonld',
    type: 'AnnotationPage',
    items: items.map((a, k) => ({
      id: `#${k + 1}`,
      type: 'Annotation',
      motivation: a.url ? 'linking' : 'commenting',
      body: a.url ? { id: a.url } : { type: 'TextualBody', value: a.text, format: 'text/plain' },
      target: { source: 'pano.txt', selector: { type: 'FragmentSelector', value: `xywh=${a.x},${a.y},${a.w},${a.h}` } },
      ...(a.view ? { 'pano:view': a.view } : {}),
    })),
  }, null, 2);
}

function desktopFrame(pano, view, { annotations = false, width = ViewWidth, height = ViewHeight } = {}) {
  return vistraneFrame(work, pano, view, { annotations, width, height });
}

// The pixels of exactly the colour within the box [left, right] x [top, bottom]: their
// count, centroid and bounding box.
function colourBlob(picture, colour, [left, top, right, bottom], leaveOut = () => false) {
  let count = 0;
  let sumX = 0;
  let sumY = 0;
  const box = [Infinity, Infinity, -Infinity, -Infinity];
  for (let y = Math.max(0, Math.floor(top)); y <= Math.min(picture.height - 1, bottom); ++y) {
    for (let x = Math.max(0, Math.floor(left)); x <= Math.min(picture.width - 1, right); ++x) {
      const i = (y * picture.width + x) * 3;
      if (picture.rgb[i] !== colour[0] || picture.rgb[i + 1] !== colour[1] || picture.rgb[i + 2] !== colour[2] || leaveOut(x, y)) continue;
      ++count;
      sumX += x;
      sumY += y;
      box[0] = Math.min(box[0], x);
      box[1] = Math.min(box[1], y);
      box[2] = Math.max(box[2], x);
      box[3] = Math.max(box[3], y);
    }
  }
  return { count, x: sumX / count, y: sumY / count, box };
}

async function openPage(url, { deviceScaleFactor = 1 } = {}) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.setViewport({ width: ViewWidth, height: ViewHeight, deviceScaleFactor });
  await page.goto(url);
  page.errors = errors;
  return page;
}

// The page's markers: for each pin its annotation's index and centre, for each area's
// line its index and points, in device pixels as the engine numbers them (the centre of
// pixel c is c), and the centres of the pins' elements as laid out, in CSS pixels.
async function markersOf(page) {
  return page.evaluate(() => {
    const pins = [...document.querySelectorAll('#markers circle')].map((c) => {
      const box = c.getBoundingClientRect();
      return { index: Number(c.dataset.index), sx: Number(c.getAttribute('cx')) - 0.5, sy: Number(c.getAttribute('cy')) - 0.5,
        cssX: box.left + box.width / 2, cssY: box.top + box.height / 2, fill: c.getAttribute('fill') };
    });
    const lines = [...document.querySelectorAll('#markers polyline')].map((l) => ({
      index: Number(l.dataset.index),
      points: l.getAttribute('points').split(' ').map((p) => p.split(',').map((v) => Number(v) - 0.5)),
    }));
    return { pins, lines };
  });
}

before(async () => {
  fs.mkdirSync(tour);
  for (const [name, picture, cut] of [
    ['harbour', ['--noise', '1200', '600', '--pattern', '7'], ['-s', '64', '-p', 'spherical']],
    ['quay', ['--noise', '900', '700', '--pattern', '3'], ['-s', '64', '-p', 'planar']],
  ]) {
    const tiff = path.join(work, `${name}.tif`);
    execFileSync(MAKE_SAMPLE_TIFF, [tiff, ...picture], { stdio: 'ignore' });
    execFileSync(CARVELL, ['--quiet', '--web', ...cut, '-o', path.join(tour, name), tiff]);
  }
  fs.writeFileSync(path.join(tour, 'harbour', 'annotations.json'), annotationsJson(notes));
  nginx = await startNginx({ nginx: NGINX, work, children, dir: work });
  browser = await launchChromium(puppeteer);
});

after(async () => {
  if (browser) await browser.close();
  for (const child of children) child.kill('SIGTERM');
  fs.rmSync(work, { recursive: true, force: true });
});

test('each marker lies where vistrane --render --annotations draws it, in flat and bent views and across the seam', async () => {
  const harbour = path.join(tour, 'harbour', 'pano.txt');
  const cases = [
    // the view, the annotations whose pins it shows, whether it shows the area
    [{ x: 600, y: 300, scale: 1 }, [0, 2, 3], true],
    [{ x: 620, y: 280, scale: 1.6, view: 'stereographic' }, [0, 2, 3], true],
    [{ x: 640, y: 320, scale: 1.2, view: 'pannini' }, [0, 2, 3], true],
    // Centred on column 10: the pin at column 1190 is 20 columns left across the seam,
    // the others behind the viewer, not shown.
    [{ x: 10, y: 300, scale: 1 }, [4], false],
  ];
  for (const [view, shownPins, showsArea] of cases) {
    const name = fragment(view);
    const page = await openPage(nginx.url(`/tour/harbour/index.html${name}`));
    await waitForState(page, 'complete');
    const { pins, lines } = await markersOf(page);
    const desktop = desktopFrame(harbour, view, { annotations: true });
    assert.deepEqual(pins.map((p) => p.index), shownPins, `${name}: the pins shown`);
    for (const pin of pins) {
      const colour = notes[pin.index].url ? LinkColour : NoteColour;
      assert.equal(pin.fill, `rgb(${colour.join(', ')})`, `${name}: pin ${pin.index}'s colour`);
      // The element is laid out where its numbers put it.
      assert.ok(Math.abs(pin.cssX - (pin.sx + 0.5)) < 0.01 && Math.abs(pin.cssY - (pin.sy + 0.5)) < 0.01, `${name}: pin ${pin.index} laid out`);
      const blob = colourBlob(desktop, colour, [pin.sx - 10, pin.sy - 10, pin.sx + 10, pin.sy + 10]);
      assert.ok(blob.count >= 100, `${name}: vistrane draws pin ${pin.index} near ${pin.sx}, ${pin.sy} (${blob.count} pixels)`);
      assert.ok(Math.hypot(blob.x - pin.sx, blob.y - pin.sy) <= 1,
        `${name}: pin ${pin.index} at ${pin.sx.toFixed(2)}, ${pin.sy.toFixed(2)} on the page, ${blob.x.toFixed(2)}, ${blob.y.toFixed(2)} in vistrane's frame`);
    }
    assert.deepEqual([...new Set(lines.map((l) => l.index))], showsArea ? [1] : [], `${name}: the area's border`);
    if (showsArea) {
      // The border's extent on the page and vistrane's amber pixels of it (the pins' left out).
      const points = lines.flatMap((l) => l.points);
      const xs = points.map(([x]) => x);
      const ys = points.map(([, y]) => y);
      // Within the frame, where vistrane's pixels end.
      const within = (v, last) => Math.min(Math.max(v, 0), last);
      const extent = [within(Math.min(...xs), ViewWidth - 1), within(Math.min(...ys), ViewHeight - 1),
        within(Math.max(...xs), ViewWidth - 1), within(Math.max(...ys), ViewHeight - 1)];
      const nearAPin = (x, y) => pins.some((p) => Math.hypot(x - p.sx, y - p.sy) <= 8);
      const border = colourBlob(desktop, NoteColour, [extent[0] - 6, extent[1] - 6, extent[2] + 6, extent[3] + 6], nearAPin);
      assert.ok(border.count > 100, `${name}: vistrane draws the border`);
      border.box.forEach((edge, k) => assert.ok(Math.abs(edge - extent[k]) <= 1.5, `${name}: the border's extent ${extent} on the page, ${border.box} in vistrane's frame`));
    }
    // The page's frame, the markers over it, is vistrane's.
    const share = agreement(await shownPixels(page), desktop);
    assert.ok(share >= 0.97, `${name}: ${(100 * share).toFixed(2)} % of the pixels agree`);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('on a screen of two device pixels per CSS pixel the markers lie where vistrane draws them at that size', async () => {
  const view = { x: 600, y: 300, scale: 1 };
  const page = await openPage(nginx.url(`/tour/harbour/index.html${fragment(view)}`), { deviceScaleFactor: 2 });
  await waitForState(page, 'complete');
  const { pins } = await markersOf(page);
  const desktop = desktopFrame(path.join(tour, 'harbour', 'pano.txt'), view, { annotations: true, width: 2 * ViewWidth, height: 2 * ViewHeight });
  assert.deepEqual(pins.map((p) => p.index), [0, 2, 3]);
  for (const pin of pins) {
    const blob = colourBlob(desktop, notes[pin.index].url ? LinkColour : NoteColour, [pin.sx - 10, pin.sy - 10, pin.sx + 10, pin.sy + 10]);
    assert.ok(blob.count >= 100 && Math.hypot(blob.x - pin.sx, blob.y - pin.sy) <= 1, `pin ${pin.index}`);
    // In CSS pixels, half as far.
    assert.ok(Math.abs(pin.cssX - (pin.sx + 0.5) / 2) < 0.01 && Math.abs(pin.cssY - (pin.sy + 0.5) / 2) < 0.01, `pin ${pin.index} laid out`);
  }
  await page.close();
});

test('the marker under the pointer shows its text, or its address, as text', async () => {
  const view = { x: 600, y: 300, scale: 1 };
  const page = await openPage(nginx.url(`/tour/harbour/index.html${fragment(view)}`));
  await waitForState(page, 'complete');
  const { pins, lines } = await markersOf(page);
  const at = (index) => pins.find((p) => p.index === index);
  const inside = lines[0].points.reduce(([x, y], [px, py]) => [Math.max(x, px), Math.max(y, py)], [-Infinity, -Infinity]);
  const cases = [
    // where the pointer goes (CSS pixels), what shows
    ['a note', [at(0).cssX + 3, at(0).cssY - 2], notes[0].text],
    ['a link', [at(2).cssX, at(2).cssY], '../quay/pano.txt'],
    ['HTML in a note', [at(3).cssX, at(3).cssY], Html],
    ['inside the area', [inside[0] - 5, inside[1] - 5], 'The dock'],
    ['nothing', [5, 5], null],
  ];
  for (const [name, [x, y], text] of cases) {
    await page.mouse.move(x, y);
    const shown = await page.$eval('#note', (note) => ({
      visible: getComputedStyle(note).display !== 'none',
      text: note.textContent,
      elements: note.childElementCount,
    }));
    assert.equal(shown.visible ? shown.text : null, text, name);
    assert.equal(shown.elements, 0, `${name}: text, no element`);
  }
  assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0, 'no element made of the HTML');
  assert.equal(await page.evaluate(() => window.hacked), undefined, 'nothing of it ran');
  // Over a link the pointer says it can be followed.
  await page.mouse.move(at(2).cssX, at(2).cssY);
  assert.equal(await page.$eval('canvas', (canvas) => getComputedStyle(canvas).cursor), 'pointer');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a link to another panorama opens it in place at its view, in the address, and Back returns', async () => {
  const view = { x: 600, y: 300, scale: 1 };
  const harbourAddress = fragment(view);
  const quayAddress = `${fragment(quayView)}&pano=../quay/pano.txt`;
  const page = await openPage(nginx.url(`/tour/harbour/index.html${harbourAddress}`));
  await waitForState(page, 'complete');
  const historyLength = await page.evaluate(() => history.length);
  const link = (await markersOf(page)).pins.find((p) => p.index === 2);
  await page.mouse.move(link.cssX, link.cssY);
  await page.mouse.click(link.cssX, link.cssY);
  await waitForFragment(page, quayAddress, 'the quay in the address');
  await waitForState(page, 'complete');
  assert.equal(await page.evaluate(() => history.length), historyLength + 1, 'a new entry of the history');
  assert.equal(await page.evaluate(() => location.pathname), '/tour/harbour/index.html', 'the page stays');
  let share = agreement(await shownPixels(page), desktopFrame(path.join(tour, 'quay', 'pano.txt'), quayView));
  assert.ok(share >= 0.97, `the quay: ${(100 * share).toFixed(2)} % of the pixels agree`);
  assert.equal(await page.$eval('#markers', (m) => m.childElementCount), 0, 'the quay has no notes');
  assert.match(nginx.log(), /^200 \/tour\/quay\/layer00\/square\d+\.jpg$/m, "the quay's tiles from its folder");
  // A move in the quay keeps its panorama in the address.
  await page.keyboard.press('+');
  await waitForFragment(page, `${fragment({ ...quayView, scale: 1.5 / Math.SQRT2 })}&pano=../quay/pano.txt`, 'a zoom in the quay');

  await page.evaluate(() => history.back());
  await waitForFragment(page, harbourAddress, 'Back: the harbour');
  await waitForState(page, 'complete');
  share = agreement(await shownPixels(page), desktopFrame(path.join(tour, 'harbour', 'pano.txt'), view, { annotations: true }));
  assert.ok(share >= 0.97, `the harbour again: ${(100 * share).toFixed(2)} % of the pixels agree`);
  assert.deepEqual((await markersOf(page)).pins.map((p) => p.index), [0, 2, 3], 'its notes again');

  await page.evaluate(() => history.forward());
  await waitForFragment(page, `${fragment({ ...quayView, scale: 1.5 / Math.SQRT2 })}&pano=../quay/pano.txt`, 'Forward: the quay as it was left');
  await waitForState(page, 'complete');
  share = agreement(await shownPixels(page), desktopFrame(path.join(tour, 'quay', 'pano.txt'), { ...quayView, scale: 1.5 / Math.SQRT2 }));
  assert.ok(share >= 0.97, `the quay again: ${(100 * share).toFixed(2)} % of the pixels agree`);
  assert.deepEqual(page.errors, []);
  await page.close();

  // The address of a linked panorama opens it; one the page refuses opens the page's
  // own, and says why.
  const opened = await openPage(nginx.url(`/tour/harbour/index.html${quayAddress}`));
  await waitForState(opened, 'complete');
  share = agreement(await shownPixels(opened), desktopFrame(path.join(tour, 'quay', 'pano.txt'), quayView));
  assert.ok(share >= 0.97, `the quay from the address: ${(100 * share).toFixed(2)} % of the pixels agree`);
  await opened.close();
  for (const [parameter, words] of [
    ['https://example.org/pano.txt', /not named by a relative address/],
    ['%2F%2Fexample.org/pano.txt', /not named by a relative address/],
    ['javascript:alert(1)', /javascript: is refused/],
  ]) {
    const refused = await openPage(nginx.url(`/tour/harbour/index.html${harbourAddress}&pano=${parameter}`));
    await waitForState(refused, 'complete');
    assert.match(await refused.$eval('#status', (s) => s.textContent), words, parameter);
    share = agreement(await shownPixels(refused), desktopFrame(path.join(tour, 'harbour', 'pano.txt'), view, { annotations: true }));
    assert.ok(share >= 0.97, `${parameter}: the harbour instead, ${(100 * share).toFixed(2)} % of the pixels agree`);
    assert.deepEqual(refused.errors, []);
    await refused.close();
  }
});

test('a scale no zoom step reaches, from the address or a link, is held at the limit, and Home shows the whole height', async () => {
  const folder = path.join(tour, 'far-link');
  fs.cpSync(path.join(tour, 'harbour'), folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'annotations.json'),
    annotationsJson([{ x: 600, y: 300, w: 0, h: 0, url: '../quay/pano.txt', view: { centre: [300, 200], scale: 1e-300 } }]));
  // The harbour's limits: twice full resolution, and twice its width per pixel.
  for (const [scale, held, key, stepped] of [['1e-308', 0.5, '-', 0.5 * Math.SQRT2], ['1e308', 2400, '+', 2400 / Math.SQRT2]]) {
    const page = await openPage(nginx.url(`/tour/far-link/index.html#x=600&y=300&scale=${scale}`));
    await waitForState(page, 'complete');
    assert.match(await page.$eval('#status', (s) => s.textContent), new RegExp(`zoom ${Math.round(100 / held)} %$`), scale);
    await page.keyboard.press(key);
    await waitForFragment(page, fragment({ x: 600, y: 300, scale: stepped }), `${scale}: one step from the limit`);
    // Home: the height across the view, the centre kept.
    await page.keyboard.press('Home');
    await waitForFragment(page, fragment({ x: 600, y: 300, scale: 600 / ViewWidth / 2 }), `${scale}: Home`);
    await page.close();
  }
  // The button does what the key does.
  const page = await openPage(nginx.url(`/tour/far-link/index.html${fragment({ x: 600, y: 300, scale: 0.75 })}`));
  await waitForState(page, 'complete');
  await page.click('#home');
  await waitForFragment(page, fragment({ x: 600, y: 300, scale: 600 / ViewWidth / 2 }), 'the Home button');
  // A link's view: the quay opens at twice full resolution.
  const [link] = (await markersOf(page)).pins;
  await page.mouse.click(link.cssX, link.cssY);
  await waitForFragment(page, `${fragment({ x: 300, y: 200, scale: 0.5 })}&pano=../quay/pano.txt`, "the link's view");
  await waitForState(page, 'complete');
  const share = agreement(await shownPixels(page), desktopFrame(path.join(tour, 'quay', 'pano.txt'), { x: 300, y: 200, scale: 0.5 }));
  assert.ok(share >= 0.97, `the quay at the limit: ${(100 * share).toFixed(2)} % of the pixels agree`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a note longer than the view is shown within the view, and scrolls there', async () => {
  const folder = path.join(tour, 'long-note');
  fs.cpSync(path.join(tour, 'harbour'), folder, { recursive: true });
  // 4,096 characters, the longest note read: words, and a line break every few of them.
  const text = Array.from({ length: 700 }, (_, k) => `word${k % 10}${k % 8 === 7 ? '\n' : ' '}`).join('').slice(0, 4095) + '.';
  assert.equal(text.length, 4096);
  fs.writeFileSync(path.join(folder, 'annotations.json'), annotationsJson([{ x: 600, y: 300, w: 0, h: 0, text }]));
  const page = await openPage(nginx.url(`/tour/long-note/index.html${fragment({ x: 600, y: 300, scale: 1 })}`));
  await waitForState(page, 'complete');
  const [pin] = (await markersOf(page)).pins;
  const boxOf = () => page.$eval('#note', (note) => {
    const box = note.getBoundingClientRect();
    return { left: box.left, top: box.top, right: box.right, bottom: box.bottom, visible: getComputedStyle(note).display !== 'none',
      overflow: getComputedStyle(note).overflowY, scrollHeight: note.scrollHeight, clientHeight: note.clientHeight,
      scrollTop: note.scrollTop, text: note.textContent, width: innerWidth, height: innerHeight };
  });
  // Wherever the pointer finds the note, near the middle or at the view's corners.
  for (const [x, y] of [[pin.cssX, pin.cssY], [pin.cssX + 6, pin.cssY + 6], [pin.cssX - 6, pin.cssY - 6]]) {
    await page.mouse.move(5, 5);
    await page.mouse.move(x, y);
    const box = await boxOf();
    assert.ok(box.visible, `shown from ${x}, ${y}`);
    assert.equal(box.text, text, 'every character');
    assert.ok(box.left >= 0 && box.top >= 0 && box.right <= box.width && box.bottom <= box.height,
      `within the view of ${box.width} x ${box.height}: ${JSON.stringify(box)}`);
    assert.equal(box.overflow, 'auto');
    assert.ok(box.scrollHeight > 4 * box.clientHeight, `the rest of it scrolls: ${box.scrollHeight} in ${box.clientHeight}`);
  }
  // The pointer goes onto the note and its wheel scrolls the note, not the view.
  const box = await boxOf();
  await page.mouse.move(box.left + 20, box.top + 20);
  assert.ok((await boxOf()).visible, 'the note stays under the pointer');
  await page.mouse.wheel({ deltaY: 300 });
  await page.waitForFunction(() => document.getElementById('note').scrollTop > 0, { timeout: 5000 }).catch(() => {});
  assert.ok((await boxOf()).scrollTop > 0, 'scrolled');
  assert.equal(await page.evaluate(() => location.hash), fragment({ x: 600, y: 300, scale: 1 }), 'the view stays');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a web link opens in a new tab only once the user agrees', async () => {
  const folder = path.join(tour, 'web-link');
  fs.cpSync(path.join(tour, 'harbour'), folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'annotations.json'), annotationsJson([{ x: 600, y: 300, w: 0, h: 0, url: 'https://example.org/history.html' }]));
  const view = { x: 600, y: 300, scale: 1 };
  const page = await openPage(nginx.url(`/tour/web-link/index.html${fragment(view)}`));
  await waitForState(page, 'complete');
  const asked = [];
  page.on('dialog', (dialog) => {
    asked.push([dialog.type(), dialog.message()]);
    dialog.dismiss();
  });
  const opened = [];
  await page.exposeFunction('recordOpen', (...args) => opened.push(args));
  await page.evaluate(() => {
    window.open = (...args) => {
      window.recordOpen(...args);
      return null;
    };
  });
  const [pin] = (await markersOf(page)).pins;
  await page.mouse.click(pin.cssX, pin.cssY);
  await page.waitForFunction(() => true);
  assert.deepEqual(asked, [['confirm', 'Open https://example.org/history.html in a new tab?']]);
  assert.deepEqual(opened, [], 'refused: nothing opened');
  page.removeAllListeners('dialog');
  page.on('dialog', (dialog) => dialog.accept());
  await page.mouse.click(pin.cssX, pin.cssY);
  for (let i = 0; i < 100 && opened.length === 0; ++i) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.deepEqual(opened, [['https://example.org/history.html', '_blank', 'noopener']]);
  assert.equal(await page.evaluate(() => location.hash), fragment(view), 'the page stays where it was');
  await page.close();
});

test('a hostile annotations.json shows no markers, says so, and the panorama still paints', async () => {
  const note = (text) => ({ type: 'Annotation', motivation: 'commenting', body: { type: 'TextualBody', value: text },
    target: { source: 'pano.txt', selector: { type: 'FragmentSelector', value: 'xywh=600,300,0,0' } } });
  const cases = [
    ['javascript-link', annotationsJson([{ x: 600, y: 300, w: 0, h: 0, url: 'javascript:alert(1)' }]), /javascript: is refused/],
    ['deep-nesting', `{"type": "AnnotationPage", "items": [], "x": ${'['.repeat(100000)}${']'.repeat(100000)}}`, /nested deeper than 64/],
    ['huge-array', JSON.stringify({ type: 'AnnotationPage', items: Array(20000).fill(note('x')) }), /more than the 1048576 read/],
    ['too-many', JSON.stringify({ type: 'AnnotationPage', items: Array(10001).fill({}) }), /10001 annotations, more than the 10000 read/],
    ['outside', annotationsJson([{ x: 1200, y: 300, w: 0, h: 0, text: 'beyond' }]), /reaches outside the panorama of 1200 x 600/],
    ['not-json', '<html>Not found</html>', /not valid JSON/],
  ];
  const view = { x: 600, y: 300, scale: 1 };
  const desktop = desktopFrame(path.join(tour, 'harbour', 'pano.txt'), view);
  for (const [name, text, words] of cases) {
    const folder = path.join(tour, `hostile-${name}`);
    fs.cpSync(path.join(tour, 'harbour'), folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'annotations.json'), text);
    const page = await openPage(nginx.url(`/tour/hostile-${name}/index.html${fragment(view)}`));
    await waitForState(page, 'complete');
    assert.equal(await page.$eval('#markers', (m) => `${m.dataset.state} ${m.childElementCount}`), 'refused 0', name);
    assert.match(await page.$eval('#status', (s) => s.textContent), /^The notes and links are not shown: /, name);
    assert.match(await page.$eval('#status', (s) => s.textContent), words, name);
    const share = agreement(await shownPixels(page), desktop);
    assert.ok(share >= 0.97, `${name}: ${(100 * share).toFixed(2)} % of the pixels agree`);
    assert.deepEqual(page.errors, [], name);
    await page.close();
  }
});

test('without annotations.json the page shows no marker and says nothing of notes', async () => {
  const view = { x: 450, y: 350, scale: 1 };
  const page = await openPage(nginx.url(`/tour/quay/index.html${fragment(view)}`));
  await waitForState(page, 'complete');
  assert.equal(await page.$eval('#markers', (m) => `${m.dataset.state} ${m.childElementCount}`), 'none 0');
  assert.equal(await page.$eval('#status', (s) => s.textContent), 'zoom 100 %');
  assert.match(nginx.log(), /^404 \/tour\/quay\/annotations\.json$/m);
  assert.deepEqual(page.errors, []);
  await page.close();
});
