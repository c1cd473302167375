// The page itself: opens the panorama its address names, paints it through a GlFrame
// as its tiles arrive, draws its notes and links over it, follows the address, and
// opens the panoramas its links name in place of the one shown.
'use strict';
const { escapeOutsideText } = require('./outside_text.js');
const { viewFits } = require('./view_projection.js');
const { initialView, littlePlanet } = require('./view_steps.js');
const { fragmentRefusal, formatFragment, viewFromFragment, panoramaTarget, panoramaOfFragment, formatFragmentIn } =
  require('./address.js');
const { tilesForView } = require('./view_tiles.js');
const { parseAnnotations, checkAnnotations } = require('./annotations.js');
const { LinkColour, NoteColour, PinRimColour, PinRadius, BorderReach, markerShapes, keptPoints, annotationAt } =
  require('./view_markers.js');
const { SlotCache, pinnedLayers } = require('./slot_cache.js');
const { tileFetcher, TileLoader } = require('./tile_loader.js');
const { loadPanorama, fetchAnnotations } = require('./panorama_files.js');
const { NoWebGL2, GlFrame } = require('./gl_frame.js');
const { PointerControls } = require('./pointer_controls.js');

const RestDelay = 100; // ms without a change of view before the bilinear frame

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

const SvgNamespace = 'http://www.w3.org/2000/svg';

function svgElement(name, attributes) {
  const element = document.createElementNS(SvgNamespace, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  return element;
}

// The panorama shown: its address and pano parameter, description, pyramid, frame, tiles
// and notes, the view and the page's elements it is shown in. Another one linked from it
// takes its place.
class Page {
  // The page's own panorama, or the linked one the address names; one it refuses opens
  // the page's own, and the status corner says why.
  static async open() {
    const canvas = document.getElementById('view');
    // Said at once, before anything is fetched; the probe's context is let go.
    const probe = document.createElement('canvas').getContext('webgl2');
    if (!probe) {
      showMessage(canvas, 'no-webgl2', NoWebGL2Message);
      return;
    }
    const loseContext = probe.getExtension('WEBGL_lose_context');
    if (loseContext) loseContext.loseContext();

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
    new Page(canvas, pageFolder, ownPanorama, notice).show(opened, target.parameter);
  }

  constructor(canvas, pageFolder, ownPanorama, notice) {
    this.canvas = canvas;
    this.status = document.getElementById('status');
    this.markers = document.getElementById('markers');
    this.noteBox = document.getElementById('note');
    this.viewKind = document.getElementById('view-kind'); // the views of a sphere, offered for spheres only
    this.pageFolder = pageFolder;
    this.ownPanorama = ownPanorama;
    this.notice = notice;
    this.panoUrl = undefined;
    this.parameter = undefined;
    this.pano = undefined;
    this.geometry = undefined;
    this.frame = undefined;
    this.firstPinned = undefined;
    this.cache = undefined;
    this.loader = undefined;
    this.shown = null; // a token of the panorama shown, which its own callbacks compare
    this.annotations = [];
    this.annotationsNotice = '';
    this.frameNumber = 0;
    this.failed = false;
    this.restTimer = 0;
    this.deviceWidth = 1;
    this.deviceHeight = 1;
    this.ratio = 1;
    this.measured = false;
    this.view = undefined;
    this.refusal = ''; // a view the fragment asks for that this panorama cannot show: said in the status corner
    this.resting = false;
    this.drawQueued = false;
    this.lastFrameRefined = false;
    this.fragmentWritten = location.hash;
    // The markers over the canvas, in device pixels of the view, placed anew when the
    // view, its size or the notes change.
    this.markersPlaced = null;
    this.noteShown = null;
    this.opening = 0;
    this.settled = 0; // the last open that ended: the page completes only once opening has
    this.traversing = false;
    this.drawFrame = () => this.drawNow();
    // The pointer gone onto the note stays with it; gone off it elsewhere than onto the
    // panorama (where the marker under it decides), the note goes.
    this.noteBox.addEventListener('pointerleave', (event) => {
      if (event.relatedTarget !== canvas) this.showNote(null);
    });
  }

  // The panorama opened first, and the page's answers to the user from then on.
  show(opened, parameter) {
    this.viewKind.addEventListener('change', () => {
      if (viewFits(this.pano.projection, this.viewKind.value)) this.viewChanged({ ...this.view, kind: this.viewKind.value }, true);
      this.canvas.focus();
    });
    document.getElementById('little-planet').addEventListener('click', () => {
      this.viewChanged(littlePlanet(this.view, this.pano, this.deviceWidth, this.deviceHeight), true);
      this.canvas.focus();
    });
    try {
      this.adopt(opened, parameter, location.hash);
    } catch (error) {
      showMessage(this.canvas, error instanceof NoWebGL2 ? 'no-webgl2' : 'error', error instanceof NoWebGL2 ? NoWebGL2Message : error.message);
      return;
    }
    new PointerControls(this);
    window.addEventListener('resize', () => {
      this.measure();
      this.viewChanged(this.view, false);
    });
    const followAddress = () => this.followAddress();
    window.addEventListener('hashchange', followAddress);
    window.addEventListener('popstate', followAddress);
    this.canvas.focus();
  }

  // The GPU refused room the page needs: said in words, and nothing more is loaded or drawn.
  fail(error) {
    this.failed = true;
    this.loader.stop();
    clearTimeout(this.restTimer);
    showMessage(this.canvas, 'error', `This panorama cannot be shown: ${error.message}`);
  }

  measure() {
    const canvas = this.canvas;
    this.ratio = window.devicePixelRatio || 1;
    this.deviceWidth = Math.max(1, Math.min(this.frame.maxViewSize, Math.round(canvas.clientWidth * this.ratio)));
    this.deviceHeight = Math.max(1, Math.min(this.frame.maxViewSize, Math.round(canvas.clientHeight * this.ratio)));
    canvas.width = this.deviceWidth;
    canvas.height = this.deviceHeight;
  }

  // Shows the panorama loaded (by loadPanorama) with the view of the fragment hash, its
  // pano parameter that given; raises what GlFrame raises, the panorama shown then
  // staying.
  adopt(next, nextParameter, hash) {
    const nextFrame = new GlFrame(this.canvas, next.geometry);
    if (this.frame) {
      this.loader.stop();
      this.frame.release();
    }
    clearTimeout(this.restTimer);
    this.frame = nextFrame;
    ({ pano: this.pano, geometry: this.geometry } = next);
    this.panoUrl = next.url;
    this.parameter = nextParameter;
    const token = {};
    this.shown = token;
    this.firstPinned = pinnedLayers(this.geometry, this.frame.maxSlots);
    this.cache = new SlotCache(this.frame.maxSlots);
    const onTile = (tile, bitmap) => this.tileArrived(token, tile, bitmap);
    this.loader = new TileLoader(tileFetcher(this.geometry, onTile, this.panoUrl), () => {
      if (this.shown === token) this.updateStatus();
    });
    if (!this.measured) {
      this.measure();
      this.measured = true;
    }
    this.view = viewFromFragment(hash, this.pano, this.deviceWidth);
    this.refusal = fragmentRefusal(hash, this.pano);
    document.getElementById('views').style.display = viewFits(this.pano.projection, 'stereographic') ? 'flex' : 'none';
    this.readAnnotations(token);
    this.viewChanged(this.view, false);
  }

  // A tile of the panorama that token stands for, decoded: put in a slot, if one is
  // free or can be freed; whether it was.
  tileArrived(token, tile, bitmap) {
    if (this.failed || this.shown !== token) return false;
    const { cache, frame, loader } = this;
    try {
      const place = cache.take(tile.key, tile.layer >= this.firstPinned, this.frameNumber, (key) => loader.wantedKeys.has(key));
      if (!place) return false;
      if (place.slot >= frame.slotCount) frame.growSlots(Math.min(frame.maxSlots, Math.max(2 * frame.slotCount, place.slot + 1)));
      if (place.evicted !== null) {
        frame.setTableEntry(place.evicted, 0);
        loader.forget(place.evicted);
      }
      frame.upload(place.slot, bitmap);
      frame.setTableEntry(tile.key, place.slot + 1);
    } catch (error) {
      this.fail(error);
      return false;
    }
    this.requestDraw();
    return true;
  }

  // The notes and links beside the panorama shown, read as the engine reads a remote
  // page; none without a file, and none, said in the status corner and the console,
  // for a file refused.
  readAnnotations(token) {
    const markers = this.markers;
    this.annotations = [];
    this.annotationsNotice = '';
    this.markersPlaced = null; // those of the panorama shown before go at the next frame
    this.showNote(null);
    markers.dataset.state = 'loading';
    const url = new URL('annotations.json', this.panoUrl).href;
    const { width, height } = this.pano;
    fetchAnnotations(url)
      .then((bytes) => {
        if (this.shown !== token) return;
        if (bytes === null) {
          markers.dataset.state = 'none';
          return;
        }
        const page = parseAnnotations(bytes, true);
        checkAnnotations(page, width, height);
        this.annotations = page.items;
        markers.dataset.state = 'shown';
      })
      .catch((error) => {
        if (this.shown !== token) return;
        console.warn(`The notes and links of ${escapeOutsideText(url)} are not shown: ${error.message}`);
        this.annotationsNotice = `The notes and links are not shown: ${error.message}`;
        markers.dataset.state = 'refused';
      })
      .finally(() => {
        if (this.shown !== token) return;
        this.markersPlaced = null;
        this.requestDraw();
      });
  }

  placeMarkers() {
    const { view, deviceWidth, deviceHeight, annotations, markers } = this;
    const placed = JSON.stringify([view, deviceWidth, deviceHeight]);
    if (placed === this.markersPlaced) return;
    this.markersPlaced = placed;
    markers.setAttribute('viewBox', `0 0 ${deviceWidth} ${deviceHeight}`);
    const elements = document.createDocumentFragment();
    // A screen position's pixel centre: (c, r) is the centre of pixel c of row r.
    const point = (p) => `${p.sx + 0.5},${p.sy + 0.5}`;
    for (const shape of markerShapes(this.pano, view, deviceWidth, deviceHeight, annotations)) {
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
  annotationUnder(event) {
    if (this.annotations.length === 0) return null;
    const box = this.canvas.getBoundingClientRect();
    const ratio = this.ratio;
    return annotationAt(this.pano, this.view, this.deviceWidth, this.deviceHeight, ratio, this.annotations,
      (event.clientX - box.left) * ratio, (event.clientY - box.top) * ratio);
  }

  // The note's text, or the link's address, beside the pointer: as text, never as HTML;
  // within the view, which its box never outgrows (a longer text scrolls in it). It
  // stays where it appeared while the pointer stays on its marker; one that scrolls
  // appears against the pointer and takes the pointer, so that the pointer can reach it.
  showNote(a, event) {
    const noteBox = this.noteBox;
    this.canvas.style.cursor = a && a.kind === 'link' ? 'pointer' : '';
    if (!a) {
      noteBox.style.display = 'none';
      this.noteShown = null;
      return;
    }
    if (a === this.noteShown) return;
    this.noteShown = a;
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

  // A linked panorama opened in place of the one shown, at the view of the fragment
  // that hashOf gives once its description is read; push: as a new entry of the
  // browser's history, whose Back returns to the panorama shown. A panorama that
  // cannot be opened leaves the one shown, and the status corner says why.
  async openLinked(linked, hashOf, push) {
    const mine = ++this.opening;
    this.traversing = !push;
    this.canvas.dataset.state = 'loading';
    let next;
    try {
      next = await loadPanorama(linked.url);
      if (mine !== this.opening) return;
      const hash = hashOf(next);
      this.adopt(next, linked.parameter, hash);
      if (push) history.pushState(null, '', hash);
      this.fragmentWritten = location.hash;
      this.notice = '';
    } catch (error) {
      if (mine !== this.opening) return;
      this.notice = `The panorama ${escapeOutsideText(linked.url)} cannot be opened: ${error.message}`;
    }
    this.traversing = false;
    this.settled = mine;
    this.updateStatus();
  }

  followLink(a) {
    if (!a.linksPanorama) {
      // A web page, in a new tab that cannot reach back to this one, if the user agrees.
      const url = new URL(a.url, this.panoUrl).href;
      if (window.confirm(`Open ${escapeOutsideText(url)} in a new tab?`)) window.open(url, '_blank', 'noopener');
      return;
    }
    const linked = panoramaTarget(a.url, this.panoUrl, this.pageFolder, location.origin);
    if (linked.refusal) {
      this.notice = linked.refusal;
      this.updateStatus();
      return;
    }
    this.openLinked(linked, (next) => {
      const first = a.view ? { ...a.view, kind: 'flat' } : initialView(next.pano, this.deviceWidth);
      return formatFragmentIn(viewFromFragment(formatFragment(first), next.pano, this.deviceWidth), linked.parameter);
    }, true);
  }

  updateStatus() {
    if (this.failed) return;
    const loader = this.loader;
    const loading = loader.active.size + loader.retrying.size;
    const complete = loader.pending() === 0 && this.lastFrameRefined && !this.drawQueued &&
      this.markers.dataset.state !== 'loading' && this.settled === this.opening;
    this.canvas.dataset.state = complete ? 'complete' : 'loading';
    const zoom = `zoom ${Math.round(100 / this.view.scale)} %`;
    const text = loading > 0 ? `${loading} tile${loading > 1 ? 's' : ''} loading \u00b7 ${zoom}` : zoom;
    this.status.textContent = [this.refusal, this.notice, this.annotationsNotice, text].filter(Boolean).join(' \u00b7 ');
  }

  requestDraw() {
    if (this.drawQueued || this.failed) return;
    this.drawQueued = true;
    this.canvas.dataset.state = 'loading';
    requestAnimationFrame(this.drawFrame);
  }

  drawNow() {
    this.drawQueued = false;
    ++this.frameNumber;
    for (const tile of this.loader.wanted) this.cache.markDrawn(tile.key, this.frameNumber);
    try {
      this.frame.draw(this.pano, this.view, this.deviceWidth, this.deviceHeight, this.resting);
    } catch (error) {
      this.fail(error);
      return;
    }
    this.placeMarkers();
    this.lastFrameRefined = this.resting;
    this.updateStatus();
  }

  // Every change of view: a nearest frame now, the bilinear one once the view rests.
  viewChanged(next, fromUser) {
    if (this.failed) return;
    this.view = next;
    this.viewKind.value = next.kind;
    this.resting = false;
    clearTimeout(this.restTimer);
    this.restTimer = setTimeout(() => {
      this.resting = true;
      this.requestDraw();
    }, RestDelay);
    this.loader.want(tilesForView(this.geometry, this.pano, next, this.deviceWidth, this.deviceHeight));
    if (fromUser) this.showNote(null); // its marker has moved
    // While Back or Forward opens another panorama, the address is already its own.
    if (fromUser && !this.traversing) {
      history.replaceState(history.state, '', formatFragmentIn(next, this.parameter));
      this.fragmentWritten = location.hash;
    }
    this.requestDraw();
  }

  // An address typed or pasted, or Back and Forward: its view, unless it is the one
  // this page wrote, in the panorama it names.
  followAddress() {
    if (location.hash === this.fragmentWritten) return;
    const hash = location.hash;
    this.fragmentWritten = hash;
    const wanted = panoramaOfFragment(hash, this.pageFolder, location.origin);
    this.notice = wanted && wanted.refusal ? wanted.refusal : '';
    const linked = wanted && !wanted.refusal ? wanted : this.ownPanorama;
    if (linked.parameter !== this.parameter) {
      this.openLinked(linked, () => hash, false);
      return;
    }
    this.settled = ++this.opening; // a panorama still being opened is no longer wanted
    this.traversing = false;
    this.refusal = fragmentRefusal(hash, this.pano);
    this.viewChanged(viewFromFragment(hash, this.pano, this.deviceWidth), false);
  }
}

// In the browser, the page opens once its document is there; node only reads the class.
if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => Page.open());
  else Page.open();
}

module.exports = { Page };
