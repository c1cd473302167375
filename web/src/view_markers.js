// The hot spots over a frame: a point's pins and an area's border traced through the
// view's projection, and the annotation under a screen position.
'use strict';
const { Planar } = require('./pano_common.js');
const { mapper, screenMapping, shownBox, boxMeets } = require('./view_projection.js');

// A link's pins and borders blue, a note's amber; a pin a disc of PinRadius screen
// pixels with a rim one pixel wide; a border covers BorderReach pixels either side.
const LinkColour = 'rgb(30, 144, 255)'; // twin: viewer/view_markers.h:Link_colour
const NoteColour = 'rgb(255, 176, 0)'; // twin: viewer/view_markers.h:Note_colour
const PinRimColour = 'rgb(24, 24, 24)'; // twin: viewer/view_markers.h:Pin_rim_colour
const PinRadius = 6; // twin: viewer/view_markers.h:Pin_radius
const BorderReach = 0.75; // twin: viewer/view_markers.h:Border_reach

// Whether a piece from p to q lies this far beyond the frame's pixel centres.
function beyondFrame(viewWidth, viewHeight, p, q, margin) {
  const right = viewWidth - 1 + margin;
  const bottom = viewHeight - 1 + margin;
  return (p.sx < -margin && q.sx < -margin) || (p.sy < -margin && q.sy < -margin) ||
    (p.sx > right && q.sx > right) || (p.sy > bottom && q.sy > bottom);
}

// An area's border as lines of screen points: each edge in pieces, each halved until
// it is as straight on the screen as a line through its middle, where the view shows
// it; a piece with a hidden end is halved down to where the view stops showing the
// edge, one with both ends hidden is taken as hidden, the first pieces being at most
// firstPiece panorama pixels long (0 where the view hides no position).
// twin: viewer/view_markers.cpp:BorderTracer
function borderLines(toScreenAt, viewWidth, viewHeight, a, firstPiece) {
  const Deepest = 24;
  const ShortestLine = 1; // screen pixels
  const Flatness = 0.125; // screen pixels
  const lines = [];
  let line = null;
  const draw = (p, q) => {
    if (line && line[line.length - 1] === p) line.push(q);
    else lines.push((line = [p, q]));
  };
  // How far the middle m lies aside of the chord from p to q, or Infinity outside the
  // chord's middle half (a piece that jumps across where the view stops showing it).
  const aside = (p, m, q, chord) => {
    const dx = q.sx - p.sx;
    const dy = q.sy - p.sy;
    const mx = m.sx - p.sx;
    const my = m.sy - p.sy;
    const along = (mx * dx + my * dy) / chord - chord / 2;
    return Math.abs(along) <= chord / 4 ? Math.abs(mx * dy - my * dx) / chord : Infinity;
  };
  const piece = (p, atP, q, atQ, depth) => {
    if (!atP && !atQ) return;
    let chord = 0;
    if (atP && atQ) {
      chord = Math.hypot(atQ.sx - atP.sx, atQ.sy - atP.sy);
      if (beyondFrame(viewWidth, viewHeight, atP, atQ, chord + BorderReach)) return;
      if (chord <= ShortestLine) return draw(atP, atQ);
    }
    if (depth === Deepest) return;
    const middle = { x: (p.x + q.x) / 2, y: (p.y + q.y) / 2 };
    const atMiddle = toScreenAt(middle.x, middle.y);
    if (atP && atQ && atMiddle) {
      const off = aside(atP, atMiddle, atQ, chord);
      if (off <= Flatness / 4) return draw(atP, atQ);
      if (off <= Flatness) {
        draw(atP, atMiddle);
        return draw(atMiddle, atQ);
      }
    }
    piece(p, atP, middle, atMiddle, depth + 1);
    piece(middle, atMiddle, q, atQ, depth + 1);
  };
  const corners = [{ x: a.x, y: a.y }, { x: a.x + a.w, y: a.y }, { x: a.x + a.w, y: a.y + a.h }, { x: a.x, y: a.y + a.h }];
  const cornersAt = corners.map((c) => toScreenAt(c.x, c.y));
  for (let i = 0; i < 4; ++i) {
    const from = corners[i];
    const to = corners[(i + 1) % 4];
    const length = Math.max(Math.abs(to.x - from.x), Math.abs(to.y - from.y));
    const pieces = firstPiece > 0 ? Math.max(1, Math.ceil(length / firstPiece)) : 1;
    let p = from;
    let atP = cornersAt[i];
    for (let k = 1; k <= pieces; ++k) {
      const t = k / pieces;
      const q = k === pieces ? to : { x: from.x + (to.x - from.x) * t, y: from.y + (to.y - from.y) * t };
      const atQ = k === pieces ? cornersAt[(i + 1) % 4] : toScreenAt(q.x, q.y);
      piece(p, atP, q, atQ, 0);
      p = q;
      atP = atQ;
    }
  }
  // A border seen whole is one closed line.
  if (lines.length > 1 && lines[lines.length - 1][lines[lines.length - 1].length - 1] === lines[0][0])
    lines[0] = lines.pop().concat(lines[0].slice(1));
  return lines;
}

// The markers of a page's annotations over a view of viewWidth x viewHeight device
// pixels, in the annotations' order (later ones drawn over earlier ones): { index,
// pin: { sx, sy } } for each place a point is shown, { index, lines } for an area's
// border where it is shown. An annotation whose bounds lie beyond what the view shows
// near the frame is left out before it is traced; counts.traced, if given, adds up
// the panorama positions traced through the view.
// twin: viewer/view_markers.cpp:drawMarkers
function markerShapes(pano, view, viewWidth, viewHeight, items, counts = { traced: 0 }) {
  const shapes = [];
  const positionsOf = screenMapping(pano, view, viewWidth, viewHeight);
  const toScreenAt = (x, y) => {
    ++counts.traced;
    return positionsOf.nearest(x, y);
  };
  // A pin reaches farther beyond its point than a border beyond its edge.
  const shown = shownBox(pano, view, viewWidth, viewHeight, PinRadius + 1);
  const firstPiece = pano.projection === Planar ? 0 : pano.width / 64;
  items.forEach((a, index) => {
    if (!boxMeets(shown, { left: a.x, top: a.y, right: a.x + a.w, bottom: a.y + a.h })) return;
    if (a.w === 0 && a.h === 0) {
      ++counts.traced;
      for (const at of positionsOf(a.x, a.y))
        if (!beyondFrame(viewWidth, viewHeight, at, at, PinRadius + 1)) shapes.push({ index, pin: at });
      return;
    }
    const lines = borderLines(toScreenAt, viewWidth, viewHeight, a, firstPiece);
    if (lines.length) shapes.push({ index, lines });
  });
  return shapes;
}

// The points of a line that it cannot do without: those farther than tolerance from
// the chord between the points kept on either side (Douglas and Peucker's rule), its
// ends always. A border traced in pieces of a pixel or less is drawn through a few.
function keptPoints(line, tolerance) {
  const keep = new Uint8Array(line.length);
  keep[0] = 1;
  keep[line.length - 1] = 1;
  const stack = [[0, line.length - 1]];
  while (stack.length) {
    const [first, last] = stack.pop();
    const p = line[first];
    const q = line[last];
    const dx = q.sx - p.sx;
    const dy = q.sy - p.sy;
    const length = Math.hypot(dx, dy);
    let farthest = -1;
    let distance = tolerance;
    for (let k = first + 1; k < last; ++k) {
      const r = line[k];
      const d = length > 0 ? Math.abs((r.sx - p.sx) * dy - (r.sy - p.sy) * dx) / length : Math.hypot(r.sx - p.sx, r.sy - p.sy);
      if (d > distance) {
        farthest = k;
        distance = d;
      }
    }
    if (farthest < 0) continue;
    keep[farthest] = 1;
    stack.push([first, farthest], [farthest, last]);
  }
  return line.filter((_, k) => keep[k]);
}

// The annotation under the device pixel position (sx, sy) of the view, or null: a pin
// within 8 CSS pixels of it, or an area that holds the panorama position there, the
// last one first, as the desktop window finds it. Only the pins near what the view
// shows are traced.
// twin: viewer/view_markers.cpp:markerAt
function annotationAt(pano, view, viewWidth, viewHeight, ratio, items, sx, sy) {
  if (!(sx >= 0 && sy >= 0 && sx < viewWidth && sy < viewHeight)) return null;
  const [x, y] = mapper(pano, view)(Math.floor(sx) - Math.floor(viewWidth / 2), Math.floor(sy) - Math.floor(viewHeight / 2));
  const px = pano.projection === Planar ? x : x - Math.floor(x / pano.width) * pano.width;
  const positionsOf = screenMapping(pano, view, viewWidth, viewHeight);
  const shown = shownBox(pano, view, viewWidth, viewHeight, 8 * ratio);
  for (let k = items.length - 1; k >= 0; --k) {
    const a = items[k];
    const under = a.w === 0 && a.h === 0
      ? boxMeets(shown, { left: a.x, top: a.y, right: a.x, bottom: a.y }) &&
        positionsOf(a.x, a.y).some((at) => Math.hypot(at.sx + 0.5 - sx, at.sy + 0.5 - sy) <= 8 * ratio)
      : px >= a.x && px <= a.x + a.w && y >= a.y && y <= a.y + a.h;
    if (under) return a;
  }
  return null;
}

module.exports = {
  LinkColour,
  NoteColour,
  PinRimColour,
  PinRadius,
  BorderReach,
  markerShapes,
  keptPoints,
  annotationAt,
};
