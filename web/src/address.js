// The page's address: the view its fragment names (#x=2000&y=500&scale=1.5&view=fisheye)
// and the linked panorama it opens (&pano=), both outside input.
'use strict';
const { wrapsAround, ViewKinds, viewFits, viewRefusal } = require('./view_projection.js');
const { initialView, clampScale } = require('./view_steps.js');
const { quoted, schemeOf, checkAnnotationLink, endsWithNoCase } = require('./annotations.js');

const NumberPattern = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

// The parts of a view that a fragment gives; anything malformed is left out.
function parseFragment(hash) {
  const view = {};
  const text = hash.startsWith('#') ? hash.slice(1) : hash;
  for (const part of text.split('&')) {
    const equals = part.indexOf('=');
    if (equals < 0) continue;
    const key = part.slice(0, equals);
    const value = part.slice(equals + 1);
    if (key === 'view') {
      if (ViewKinds.includes(value)) view.kind = value;
      continue;
    }
    if (value.length > 64 || !NumberPattern.test(value)) continue;
    const number = Number(value);
    if (!Number.isFinite(number)) continue;
    if (key === 'x') view.centreX = number;
    else if (key === 'y') view.centreY = number;
    else if (key === 'scale' && number > 0) view.scale = number;
  }
  return view;
}

// Every digit of each number, so that the fragment opens exactly the view it came
// from; the flat view is not named, so that its fragments stay as they were.
function formatFragment(view) {
  const kind = view.kind && view.kind !== 'flat' ? `&view=${view.kind}` : '';
  return `#x=${view.centreX}&y=${view.centreY}&scale=${view.scale}${kind}`;
}

// Why the fragment's view cannot be shown on this panorama, or '' when it can.
function fragmentRefusal(hash, pano) {
  const { kind } = parseFragment(hash);
  return kind && !viewFits(pano.projection, kind) ? viewRefusal(kind) : '';
}

// The view a fragment opens: its parts over the initial view, a scale it gives held
// within the zoom limits, its centre's row within the panorama and its column
// brought into the panorama for a projection that wraps around; a view that needs a
// sphere stays flat on any other panorama. A link's view opens through here too.
function viewFromFragment(hash, pano, viewWidth) {
  const parts = parseFragment(hash);
  if (parts.scale !== undefined) parts.scale = clampScale(parts.scale, pano);
  const view = { ...initialView(pano, viewWidth), ...parts };
  if (!viewFits(pano.projection, view.kind)) view.kind = 'flat';
  view.centreY = Math.min(Math.max(view.centreY, 0), pano.height);
  if (wrapsAround(pano.projection)) {
    view.centreX = view.centreX % pano.width;
    if (view.centreX < 0) view.centreX += pano.width;
  }
  return view;
}

// The panorama a link of an annotation, or the address's pano parameter, names,
// resolved against base: { url, parameter }, parameter its address relative to the
// page's folder ('' for the page's own pano.txt), or { refusal }. Outside input both:
// only a relative address of a pano.txt of the page's own server is opened.
function panoramaTarget(link, base, pageFolder, origin) {
  try {
    checkAnnotationLink(link, true, true);
  } catch (error) {
    return { refusal: error.message };
  }
  if (schemeOf(link) || link.startsWith('//'))
    return { refusal: `The panorama ${quoted(link)} is not named by a relative address: this page opens only those of its own server` };
  const path = link.split(/[?#]/)[0];
  if (!(path === 'pano.txt' || endsWithNoCase(path, '/pano.txt')))
    return { refusal: `The panorama ${quoted(link)} is not a pano.txt: this page opens only those` };
  const url = new URL(link, base);
  url.hash = '';
  if (url.origin !== origin) return { refusal: `The panorama ${quoted(link)} is not on this page's server` };
  return { url: url.href, parameter: relativeAddress(pageFolder, url.href) };
}

// The address of url relative to the folder (both of one origin, the folder's ending
// in '/'); '' for the folder's own pano.txt.
function relativeAddress(folder, url) {
  const to = new URL(url);
  const from = new URL(folder).pathname.split('/').slice(1, -1);
  const segments = to.pathname.split('/').slice(1);
  const name = segments.pop();
  let common = 0;
  while (common < from.length && common < segments.length && from[common] === segments[common]) ++common;
  const relative = '../'.repeat(from.length - common) + [...segments.slice(common), name].join('/') + to.search;
  return relative === 'pano.txt' ? '' : relative;
}

// The pano parameter of a fragment as written, or null without one.
function fragmentPanorama(hash) {
  let value = null;
  for (const part of (hash.startsWith('#') ? hash.slice(1) : hash).split('&'))
    if (part.startsWith('pano=')) value = part.slice(5);
  return value;
}

// The panorama that the fragment's pano parameter names, as panoramaTarget gives it,
// relative to the page's folder; null when the fragment has none.
function panoramaOfFragment(hash, pageFolder, origin) {
  const value = fragmentPanorama(hash);
  if (value === null) return null;
  let link;
  try {
    link = decodeURIComponent(value);
  } catch (error) {
    return { refusal: `The address's panorama ${quoted(value)} is not a well-formed address` };
  }
  return panoramaTarget(link, pageFolder, pageFolder, origin);
}

// A view's fragment in a linked panorama: that of formatFragment, then the
// panorama's address relative to the page, slashes kept as they are.
function formatFragmentIn(view, parameter) {
  const fragment = formatFragment(view);
  return parameter ? `${fragment}&pano=${encodeURIComponent(parameter).replace(/%2F/g, '/')}` : fragment;
}

module.exports = {
  parseFragment,
  formatFragment,
  fragmentRefusal,
  viewFromFragment,
  panoramaTarget,
  relativeAddress,
  fragmentPanorama,
  panoramaOfFragment,
  formatFragmentIn,
};
