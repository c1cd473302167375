// The page's controls: the pointer, the wheel, the keys and the buttons turned into the
// view's steps, and a click on a marker into its note or its link.
'use strict';
const { zoomIn, zoomOut, clampScale, zoomInitial, drag, pan } = require('./view_steps.js');

const Arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

class PointerControls {
  // Listens on page's canvas and window for as long as the page lives.
  constructor(page) {
    this.page = page;
    this.pointers = new Map(); // pointerId -> last { x, y }
    this.pinch = null;
    // A press that may be a click on a marker: where it started, and what lay under it.
    this.press = null;
    // A notch of the wheel is one zoom step; finer wheels and touchpads add up to notches.
    this.wheel = 0;
    const canvas = page.canvas;
    canvas.addEventListener('pointerdown', (event) => this.pointerDown(event));
    canvas.addEventListener('pointermove', (event) => this.pointerMove(event));
    canvas.addEventListener('pointerup', (event) => this.pointerUp(event));
    canvas.addEventListener('pointercancel', (event) => {
      this.release(event);
      this.press = null;
    });
    canvas.addEventListener('pointerleave', (event) => {
      if (event.relatedTarget !== page.noteBox) page.showNote(null);
    });
    canvas.addEventListener('wheel', (event) => this.wheelTurned(event), { passive: false });
    window.addEventListener('keydown', (event) => this.keyDown(event));
    const toggleFullScreen = () => {
      if (document.fullscreenElement) document.exitFullscreen();
      else if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen().catch(() => {});
    };
    canvas.addEventListener('dblclick', toggleFullScreen);
    document.getElementById('fullscreen').addEventListener('click', toggleFullScreen);
    document.getElementById('home').addEventListener('click', () => {
      page.viewChanged(zoomInitial(page.view, page.pano, page.deviceWidth), true);
      canvas.focus();
    });
  }

  pointerDown(event) {
    const canvas = this.page.canvas;
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    canvas.setPointerCapture(event.pointerId);
    canvas.focus();
    this.pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
    this.pinch = null;
    this.press = this.pointers.size === 1
      ? { id: event.pointerId, x: event.clientX, y: event.clientY, annotation: this.page.annotationUnder(event) } : null;
  }

  pointerMove(event) {
    const page = this.page;
    const pointers = this.pointers;
    const last = pointers.get(event.pointerId);
    if (!last) {
      page.showNote(page.annotationUnder(event), event);
      return;
    }
    const now = { x: event.clientX, y: event.clientY };
    pointers.set(event.pointerId, now);
    if (this.press && Math.hypot(now.x - this.press.x, now.y - this.press.y) > 4) this.press = null;
    if (!this.press) page.showNote(null);
    if (pointers.size === 1) {
      page.viewChanged(drag(page.view, page.pano, page.ratio, last.x, last.y, now.x, now.y), true);
    } else if (pointers.size === 2) {
      const [p, q] = [...pointers.values()];
      const distance = Math.hypot(p.x - q.x, p.y - q.y);
      if (!this.pinch) this.pinch = { distance, scale: page.view.scale };
      else if (distance > 0) {
        const scale = clampScale((this.pinch.scale * this.pinch.distance) / distance, page.pano);
        page.viewChanged({ ...page.view, scale }, true);
      }
    }
  }

  release(event) {
    this.pointers.delete(event.pointerId);
    this.pinch = null;
  }

  pointerUp(event) {
    const page = this.page;
    this.release(event);
    const pressed = this.press;
    this.press = null;
    // A click (or a tap) on a marker: a link is followed, a note shows its text.
    if (!pressed || pressed.id !== event.pointerId || !pressed.annotation) return;
    if (page.annotationUnder(event) !== pressed.annotation) return;
    if (pressed.annotation.kind === 'link') page.followLink(pressed.annotation);
    else page.showNote(pressed.annotation, event);
  }

  wheelTurned(event) {
    const page = this.page;
    event.preventDefault();
    const notch = event.deltaMode === 1 ? 3 : event.deltaMode === 2 ? 1 : event.ctrlKey ? 25 : 100;
    this.wheel += event.deltaY / notch;
    let next = page.view;
    for (; this.wheel >= 1; this.wheel -= 1) next = zoomIn(next); // towards the user
    for (; this.wheel <= -1; this.wheel += 1) next = zoomOut(next, page.pano);
    if (next !== page.view) page.viewChanged(next, true);
  }

  keyDown(event) {
    const page = this.page;
    const { view, pano } = page;
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    let next = null;
    if (event.key === '+' || event.key === '=') next = zoomIn(view);
    else if (event.key === '-') next = zoomOut(view, pano);
    else if (event.key === 'Home') next = zoomInitial(view, pano, page.deviceWidth);
    else if (Arrows[event.key]) {
      // A tenth of the view a step.
      const [dx, dy] = Arrows[event.key];
      const canvas = page.canvas;
      next = pan(view, pano, page.ratio, dx * Math.trunc(canvas.clientWidth / 10), dy * Math.trunc(canvas.clientHeight / 10));
    }
    if (next) {
      event.preventDefault();
      page.viewChanged(next, true);
    }
  }
}

module.exports = { PointerControls };
