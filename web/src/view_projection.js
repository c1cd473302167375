// Where a view shows what: the screen-to-panorama mapping of planar, cylindrical and
// spherical panoramas and of a sphere's bent views (in double precision; the shader
// paints in single precision), and the other way, the screen positions of a panorama
// position and the box of positions a view shows.
'use strict';
const { Planar, Cylindrical, Spherical } = require('./pano_common.js');

// twin: viewer/view_projection.cpp:wrapsAround
function wrapsAround(projection) {
  return projection !== Planar;
}

// How a view bends what it sees onto the flat screen: the flat view for every
// panorama, the others for a sphere only. Names as in the address and on the command
// line, captions as in the menu.
// twin: viewer/view_projection.cpp:View_kind_names
const ViewKinds = ['flat', 'stereographic', 'fisheye', 'pannini'];
const ViewCaptions = { flat: 'Flat', stereographic: 'Stereographic', fisheye: 'Fisheye', pannini: 'Pannini' };

// twin: viewer/view_projection.cpp:viewFits
function viewFits(projection, kind) {
  return kind === 'flat' || projection === Spherical;
}

// twin: viewer/view_projection.cpp:requireViewFits
function viewRefusal(kind) {
  return `The view "${ViewCaptions[kind]}" needs a spherical panorama`;
}

// The direction a pixel at (u, v) of a bent view sees, in the view's own frame (x to
// the right, y down, z along the axis), up to a positive factor; exact, in double
// precision. A fisheye's pixel beyond the point behind sees that point.
// twin: viewer/view_projection.cpp:bentColumn (in single precision there)
function bentDirection(kind, u, v) {
  if (kind === 'stereographic') return [u, v, 1 - 0.25 * (u * u + v * v)];
  if (kind === 'pannini') return [u, v, 1 - 0.25 * (u * u)];
  const rho = Math.min(Math.hypot(u, v), Math.PI);
  const sinc = rho > 0 ? Math.sin(rho) / rho : 1;
  return [u * sinc, v * sinc, Math.cos(rho)];
}

// Position on the panorama (layer-0 pixels) of screen point (du, dv) from the centre,
// in double precision: only used to find tiles, with a margin.
// twin: viewer/view_projection.cpp:ViewProjection::mapRowBody (in single precision there)
function mapper(pano, view) {
  const { width: W, height: H, projection, horizon } = pano;
  const { centreX, centreY, scale } = view;
  if (projection === Cylindrical)
    return (du, dv) => {
      const angle = Math.atan((du * scale * 2 * Math.PI) / W);
      return [(W * angle) / (2 * Math.PI) + centreX, (dv * scale + centreY - horizon) * Math.cos(angle) + horizon];
    };
  if (projection === Spherical) {
    const R = H / Math.PI;
    const phi0 = (centreY - H / 2) / R;
    const cos0 = Math.cos(phi0);
    const sin0 = Math.sin(phi0);
    const kind = view.kind || 'flat';
    if (kind !== 'flat')
      return (du, dv) => {
        const [X, Y, Z] = bentDirection(kind, (du * scale) / R, (dv * scale) / R);
        const b = Z * cos0 - Y * sin0;
        const h = Z * sin0 + Y * cos0;
        return [Math.atan2(X, b) * R + centreX, Math.atan2(h, Math.hypot(X, b)) * R + H * 0.5];
      };
    return (du, dv) => {
      const a = du * scale;
      const b = R * cos0 - dv * scale * sin0;
      const h = R * sin0 + dv * scale * cos0;
      return [Math.atan2(a, b) * R + centreX, Math.atan2(h, Math.hypot(a, b)) * R + H * 0.5];
    };
  }
  return (du, dv) => [du * scale + centreX, dv * scale + centreY];
}

// The point of a view's plane, in radians (u right, v down), whose pixel sees the
// direction (X, Y, Z) of the view's own frame (a unit vector): bentDirection undone;
// null where the view shows the direction at no finite point, or within a millionth
// of a radian of one.
// twin: viewer/view_projection.cpp:viewPlanePoint
function viewPlanePoint(kind, X, Y, Z) {
  const nearly = 1e-12; // of 1 + cos, the rounding's own scale being 1e-16
  if (kind === 'stereographic') {
    const onePlusZ = 1 + Z;
    if (!(onePlusZ > nearly)) return null;
    return { sx: (2 * X) / onePlusZ, sy: (2 * Y) / onePlusZ };
  }
  if (kind === 'fisheye') {
    const sine = Math.hypot(X, Y);
    if (Z < 0 && !(sine > 1e-6)) return null; // straight behind: the whole rim
    if (sine === 0) return { sx: 0, sy: 0 };
    const rho = Math.atan2(sine, Z);
    return { sx: (X * rho) / sine, sy: (Y * rho) / sine };
  }
  if (kind === 'pannini') {
    const across = Math.hypot(X, Z);
    if (!(across + Z > nearly)) return null;
    const u = (2 * X) / (across + Z);
    return { sx: u, sy: (Y / across) * (1 + (u * u) / 4) };
  }
  if (!(Z > nearly)) return null;
  return { sx: X / Z, sy: Y / Z };
}

// Every position of a view of viewWidth x viewHeight device pixels that shows the
// panorama position (x, y), in layer-0 pixels, nearest the centre pixel first: (c, r)
// is the centre of column c of row r. Worked in double precision, the inverse of the
// mapping of the frame's pixels: none behind a flat view of a sphere or beyond a
// quarter turn aside on a cylinder, nor where a bent view shows nothing; a panorama
// that wraps around shows x, x + width, x - width... as one column, where the view
// reaches; a sphere not twice as wide as high may show a position twice.
// twin: viewer/view_projection.cpp:ViewProjection::toScreenUnwrapped and viewer/view_projection.cpp:ViewProjection::screenPositions
function screenPositions(pano, view, viewWidth, viewHeight, x, y) {
  return screenMapping(pano, view, viewWidth, viewHeight)(x, y);
}

// The screen position (in device pixels) of the panorama position (ux, y) taken as it
// is, its column not brought into the panorama, or null where the view does not show it.
function unwrappedMapping(pano, view, viewWidth, viewHeight) {
  const { width: W, height: H, projection, horizon } = pano;
  const { centreX, centreY, scale } = view;
  const kind = projection === Spherical ? view.kind || 'flat' : 'flat';
  const sx0 = Math.floor(viewWidth / 2);
  const sy0 = Math.floor(viewHeight / 2);
  const R = H / Math.PI;
  const phi0 = (centreY - H / 2) / R;
  const cosPhi0 = Math.cos(phi0);
  const sinPhi0 = Math.sin(phi0);
  const unitsPerPixel = scale / R;
  return (ux, y) => {
    const dx = ux - centreX;
    if (projection === Planar) return { sx: sx0 + dx / scale, sy: sy0 + (y - centreY) / scale };
    if (projection === Cylindrical) {
      const angle = (dx * 2 * Math.PI) / W;
      if (!(Math.abs(angle) < Math.PI / 2) || !(Math.cos(angle) > 1e-12)) return null;
      const y1 = (y - horizon) / Math.cos(angle) + horizon;
      return { sx: sx0 + (Math.tan(angle) * W) / (2 * Math.PI * scale), sy: sy0 + (y1 - centreY) / scale };
    }
    const heading = dx / R;
    const height = (y - H / 2) / R;
    if (!(Math.abs(height) <= Math.PI / 2)) return null;
    const a = Math.cos(height) * Math.sin(heading);
    const b = Math.cos(height) * Math.cos(heading);
    const h = Math.sin(height);
    const plane = viewPlanePoint(kind, a, h * cosPhi0 - b * sinPhi0, b * cosPhi0 + h * sinPhi0);
    return plane && { sx: sx0 + plane.sx / unitsPerPixel, sy: sy0 + plane.sy / unitsPerPixel };
  };
}

// screenPositions of one view, its set-up done once for many positions.
function screenMapping(pano, view, viewWidth, viewHeight) {
  const { width: W, height: H, projection } = pano;
  const { centreX } = view;
  const sx0 = Math.floor(viewWidth / 2);
  const sy0 = Math.floor(viewHeight / 2);
  const unwrapped = unwrappedMapping(pano, view, viewWidth, viewHeight);
  // How far aside of the centre column the view reaches, the ends taken in with the
  // rounding of single-precision positions; on a sphere twice as wide as high, or as
  // some number of turns, heading +pi is -pi: its occurrence is left out.
  const reach = projection === Cylindrical ? W / 4 : H;
  const rounding = 1e-6 * (Math.abs(centreX) + W + H);
  const backRepeats = projection === Spherical && Math.abs(2 * reach - W * Math.round((2 * reach) / W)) <= 2 * rounding;
  const turns = Math.floor((2 * reach + 2 * rounding) / W) + 1;
  const distance = (p) => Math.hypot(p.sx - sx0, p.sy - sy0);
  // Calls visit with each unwrapped column of x the view reaches.
  const forEachColumn = (x, y, visit) => {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    if (!wrapsAround(projection)) {
      visit(x);
      return;
    }
    const first = Math.ceil((centreX - reach - rounding - x) / W);
    for (let turn = 0; turn <= turns; ++turn) {
      const ux = x + (first + turn) * W;
      const dx = ux - centreX;
      if (dx >= -reach - rounding && dx <= reach + rounding && !(backRepeats && dx > reach - rounding)) visit(ux);
    }
  };
  const positionsOf = (x, y) => {
    const positions = [];
    forEachColumn(x, y, (ux) => {
      const at = unwrapped(ux, y);
      if (at) positions.push(at);
    });
    // A stable sort: of two as near, the one met first, as toScreen keeps it.
    return positions.length > 1 ? positions.sort((p, q) => distance(p) - distance(q)) : positions;
  };
  // The first of positionsOf, or null, without sorting them all.
  positionsOf.nearest = (x, y) => {
    let nearest = null;
    let nearestDistance = -1; // measured once a second position is met
    forEachColumn(x, y, (ux) => {
      const at = unwrapped(ux, y);
      if (!at) return;
      if (!nearest) {
        nearest = at;
        return;
      }
      if (nearestDistance < 0) nearestDistance = distance(nearest);
      const d = distance(at);
      if (d < nearestDistance) {
        nearest = at;
        nearestDistance = d;
      }
    });
    return nearest;
  };
  return positionsOf;
}

// The largest height towards the pole [0, 0, pole] of the directions [a, b, h] within
// the spherical quadrilateral of the corners (in order around it), the pole not within
// it: a corner's, or that of the point of an edge's great circle nearest the pole.
function highestTowards(corners, pole) {
  const dot = (p, q) => p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
  const cross = (p, q) => [p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]];
  const unit = (p) => {
    const length = Math.sqrt(dot(p, p));
    return [p[0] / length, p[1] / length, p[2] / length];
  };
  const up = [0, 0, pole];
  let highest = -1;
  for (let k = 0; k < 4; ++k) {
    const from = corners[k];
    const to = corners[(k + 1) % 4];
    highest = Math.max(highest, from[2] * pole);
    const normal = cross(from, to);
    if (dot(normal, normal) < 1e-30) continue;
    const n = unit(normal);
    const along = dot(up, n);
    const foot = [up[0] - along * n[0], up[1] - along * n[1], up[2] - along * n[2]];
    if (dot(foot, foot) < 1e-30) continue;
    const nearest = unit(foot);
    if (dot(cross(from, nearest), n) >= 0 && dot(cross(nearest, to), n) >= 0) highest = Math.max(highest, nearest[2] * pole);
  }
  return Math.asin(Math.min(highest, 1));
}

// The box of panorama positions a flat view of a sphere shows within the plane's
// rectangle [u0, u1] x [v0, v1] (radians of the view's plane).
// twin: viewer/view_projection.cpp:ViewProjection::flatSphereBox
function flatSphereBox(pano, view, u0, u1, v0, v1) {
  const slack = 1e-9;
  const H = pano.height;
  const R = H / Math.PI;
  const phi0 = (view.centreY - H / 2) / R;
  const cosPhi0 = Math.cos(phi0);
  const sinPhi0 = Math.sin(phi0);
  // The rays through the frame's corners, turned by the pitch as toScreen turns them back.
  const corners = [[u0, v0], [u1, v0], [u1, v1], [u0, v1]].map(([u, v]) => {
    const d = [u, cosPhi0 - v * sinPhi0, sinPhi0 + v * cosPhi0];
    const length = Math.sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return [d[0] / length, d[1] / length, d[2] / length];
  });
  // The pole the view faces shows at the plane's point (0, cot phi0), in front of it.
  const poleV = cosPhi0 / sinPhi0;
  const poleShown = u0 <= 0 && u1 >= 0 && sinPhi0 !== 0 && poleV >= v0 && poleV <= v1;
  const pole = sinPhi0 > 0 ? 1 : -1;
  // Headings grow along each edge of the frame, so the corners hold their extremes.
  let left = -H;
  let right = H;
  if (!poleShown) {
    const headings = corners.map(([a, b]) => Math.atan2(a, b));
    left = Math.max((Math.min(...headings) - slack) * R, -H);
    right = Math.min((Math.max(...headings) + slack) * R, H);
  }
  const lowest = poleShown && pole < 0 ? -Math.PI / 2 : -highestTowards(corners, -1);
  const highest = poleShown && pole > 0 ? Math.PI / 2 : highestTowards(corners, 1);
  return { left: view.centreX + left, top: Math.max(H / 2 + (lowest - slack) * R, 0), right: view.centreX + right,
    bottom: Math.min(H / 2 + (highest + slack) * R, H) };
}

// A box { left, top, right, bottom } of panorama positions that holds every one
// toScreen puts within margin device pixels of the frame's pixel centres (and a pixel
// more, for rounding), its columns unwrapped around the view's centre column; turn:
// the panorama's width where it wraps around, else 0.
// twin: viewer/view_projection.cpp:ViewProjection::shownBox
function shownBox(pano, view, viewWidth, viewHeight, margin) {
  const { width: W, height: H, projection, horizon } = pano;
  const { centreX: cx, centreY: cy, scale: s } = view;
  const kind = projection === Spherical ? view.kind || 'flat' : 'flat';
  const reach = margin + 1;
  const sx0 = Math.floor(viewWidth / 2);
  const sy0 = Math.floor(viewHeight / 2);
  // The screen's reach from the centre pixel, left, right, up and down.
  const du0 = -reach - sx0;
  const du1 = viewWidth - 1 + reach - sx0;
  const dv0 = -reach - sy0;
  const dv1 = viewHeight - 1 + reach - sy0;
  const rounding = 1e-6 * (Math.abs(cx) + W + H);
  const turn = wrapsAround(projection) ? W : 0;
  if (projection === Planar) return { left: cx + du0 * s, top: cy + dv0 * s, right: cx + du1 * s, bottom: cy + dv1 * s, turn };
  if (projection === Cylindrical) {
    // A column's angle from the centre's grows with its screen column; rows are
    // stretched by 1 / cos of that angle, which lies between its ends' and 1.
    const k = (2 * Math.PI * s) / W;
    const a0 = Math.atan(du0 * k);
    const a1 = Math.atan(du1 * k);
    const lowest = Math.min(Math.cos(a0), Math.cos(a1));
    const t0 = dv0 * s + cy - horizon;
    const t1 = dv1 * s + cy - horizon;
    return { left: cx + (a0 * W) / (2 * Math.PI) - rounding, top: horizon + Math.min(t0, t0 * lowest) - rounding,
      right: cx + (a1 * W) / (2 * Math.PI) + rounding, bottom: horizon + Math.max(t1, t1 * lowest) + rounding, turn };
  }
  const R = H / Math.PI;
  if (kind === 'flat') {
    const box = flatSphereBox(pano, view, (du0 * s) / R, (du1 * s) / R, (dv0 * s) / R, (dv1 * s) / R);
    return { left: box.left - rounding, top: box.top - rounding, right: box.right + rounding, bottom: box.bottom + rounding, turn };
  }
  // Every view of a sphere sees no farther from its axis than at the frame's farthest
  // corner: the box around that cap of the sphere.
  const u = (Math.max(-du0, du1) * s) / R;
  const v = (Math.max(-dv0, dv1) * s) / R;
  const rho = Math.hypot(u, v);
  let angle = Math.PI;
  if (kind === 'flat') angle = Math.atan(rho);
  else if (kind === 'stereographic') angle = 2 * Math.atan(rho / 2);
  else if (kind === 'fisheye') angle = Math.min(rho, Math.PI);
  // The direction (u, v, 1 - u^2 / 4), in front of the viewer while u < 2.
  else if (u < 2) angle = Math.acos((1 - (u * u) / 4) / Math.hypot(1 + (u * u) / 4, v));
  angle += 1e-9;
  const phi0 = (cy - H / 2) / R;
  const top = Math.max(H / 2 + (phi0 - angle) * R, 0);
  const bottom = Math.min(H / 2 + (phi0 + angle) * R, H);
  // A cap holding a pole holds every heading, as far as toScreen looks aside.
  let aside = H;
  if (Math.abs(phi0) + angle < Math.PI / 2) aside = Math.min(Math.asin(Math.min(Math.sin(angle) / Math.cos(phi0), 1)) * R, H);
  return { left: cx - aside - rounding, top: top - rounding, right: cx + aside + rounding, bottom: bottom + rounding, turn };
}

// Whether some position of the box { left, top, right, bottom } lies within the shown
// box, the box's columns taken in every turn of a panorama that wraps around.
// twin: viewer/view_projection.cpp:ShownBox::meets
function boxMeets(shown, box) {
  if (box.bottom < shown.top || box.top > shown.bottom) return false;
  if (shown.turn === 0) return !(box.right < shown.left || box.left > shown.right);
  if (shown.right - shown.left >= shown.turn) return true;
  // Some whole number of turns moves the box's columns onto the shown ones.
  return Math.ceil((shown.left - box.right) / shown.turn) <= Math.floor((shown.right - box.left) / shown.turn);
}

// The screen position that shows (x, y) nearest the view's centre, or null.
// twin: viewer/view_projection.cpp:ViewProjection::toScreen
function toScreen(pano, view, viewWidth, viewHeight, x, y) {
  return screenPositions(pano, view, viewWidth, viewHeight, x, y)[0] || null;
}

module.exports = {
  wrapsAround,
  ViewKinds,
  viewFits,
  viewRefusal,
  bentDirection,
  mapper,
  viewPlanePoint,
  screenPositions,
  screenMapping,
  flatSphereBox,
  shownBox,
  boxMeets,
  toScreen,
};
