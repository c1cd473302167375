// The steps that move a view { centreX, centreY, scale, kind }: the first view, zooming
// within its limits, a drag and an arrow's pan with their wrap-around and clamp, the
// little planet, and the layer a scale starts painting from.
'use strict';
const { Spherical } = require('./pano_common.js');
const { wrapsAround, viewFits, viewRefusal } = require('./view_projection.js');

// The scale at which a stereographic view straight down a sphere shows its horizon as
// a circle whose radius is 0.4 of the view's smaller side.
// twin: viewer/view_steps.cpp:littlePlanetScale
function littlePlanetScale(panoramaHeight, viewWidth, viewHeight) {
  if (viewWidth <= 0 || viewHeight <= 0) throw new Error('The view has no width or no height');
  // The horizon lies 90 degrees from the axis, where the stereographic rho is 2:
  // 2 R / scale screen pixels from the centre.
  const R = panoramaHeight / Math.PI;
  return (5 * R) / Math.min(viewWidth, viewHeight);
}


// Layer k serves 2^k <= scale < 2^(k+1); layer 0 every scale below 2.
// twin: viewer/view_steps.cpp:startLayer
function startLayer(scale, layerCount) {
  return Math.min(Math.max(Math.trunc(Math.log2(scale)), 0), layerCount - 1);
}

// The panorama's height across the view's width, halved for a sphere.
// twin: viewer/view_steps.cpp:initialScale
function initialScale(projection, panoramaHeight, viewWidth) {
  const scale = panoramaHeight / viewWidth;
  return projection === Spherical ? scale / 2 : scale;
}

// twin: viewer/view_steps.cpp:initialView
function initialView(pano, viewWidth) {
  return {
    centreX: Math.trunc(pano.width / 2),
    centreY: Math.trunc(pano.height / 2),
    scale: initialScale(pano.projection, pano.height, viewWidth),
    kind: 'flat',
  };
}

// Straight down a sphere, stereographically, its horizon a circle across most of the view.
// twin: viewer/view_steps.cpp:littlePlanet
function littlePlanet(view, pano, viewWidth, viewHeight) {
  if (!viewFits(pano.projection, 'stereographic')) throw new Error(viewRefusal('stereographic'));
  return { ...view, kind: 'stereographic', centreY: pano.height, scale: littlePlanetScale(pano.height, viewWidth, viewHeight) };
}

const ZoomInLimit = 0.5; // twin: viewer/view_steps.h:Zoom_in_limit

// twin: viewer/view_steps.cpp:zoomIn
function zoomIn(view) {
  return { ...view, scale: Math.max(view.scale / Math.SQRT2, ZoomInLimit) };
}

// Beyond twice the scale at which the whole panorama fits in one pixel there is
// nothing more to see.
// twin: viewer/view_steps.cpp:zoomOut
function zoomOut(view, pano) {
  return { ...view, scale: Math.min(view.scale * Math.SQRT2, 2 * Math.max(pano.width, pano.height)) };
}

// A scale from outside (the address, a link's view) held within the zoom steps'
// limits; any other paints one flat colour or nothing at all.
// twin: viewer/view_steps.cpp:clampScale
function clampScale(scale, pano) {
  return Math.min(Math.max(scale, ZoomInLimit), 2 * Math.max(pano.width, pano.height));
}

// Home, as the window's Zoom initial: the scale that shows the panorama's height
// across the view, the centre and the view's kind kept.
function zoomInitial(view, pano, viewWidth) {
  return { ...view, scale: initialScale(pano.projection, pano.height, viewWidth) };
}

// The pointer moved from (lastX, lastY) to (x, y) with the button held, in CSS
// pixels; ratio device pixels to one CSS pixel. The panorama follows the pointer.
// twin: viewer/view_steps.cpp:drag
function drag(view, pano, ratio, lastX, lastY, x, y) {
  let centreX = view.centreX + view.scale * ratio * (lastX - x);
  let centreY = view.centreY + view.scale * ratio * (lastY - y);
  // Once each way per move: one step never spans more than a turn.
  if (wrapsAround(pano.projection)) {
    if (centreX < 0) centreX = centreX + pano.width;
    if (centreX > pano.width) centreX = centreX - pano.width;
  }
  if (centreY < 0) centreY = 0;
  if (centreY > pano.height) centreY = pano.height;
  return { ...view, centreX, centreY };
}

// An arrow key: a step of dx, dy CSS pixels, which may span more than a turn.
// twin: viewer/view_steps.cpp:pan
function pan(view, pano, ratio, dx, dy) {
  let centreX = view.centreX + view.scale * ratio * dx;
  const centreY = Math.min(Math.max(view.centreY + view.scale * ratio * dy, 0), pano.height);
  if (wrapsAround(pano.projection)) {
    centreX = centreX % pano.width;
    if (centreX < 0) centreX = centreX + pano.width;
  }
  return { ...view, centreX, centreY };
}

module.exports = {
  littlePlanetScale,
  startLayer,
  initialScale,
  initialView,
  littlePlanet,
  ZoomInLimit,
  zoomIn,
  zoomOut,
  clampScale,
  zoomInitial,
  drag,
  pan,
};
