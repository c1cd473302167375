// The notes and links of annotations.json beside pano.txt, read by the engine's rules.
'use strict';
const { escapeOutsideText } = require('./outside_text.js');
const { parseJson, isJsonObject } = require('./json.js');

const LargestAnnotationPage = 2 ** 20; // twin: viewer/annotations.h:Largest_annotation_page
const MostAnnotations = 10000; // twin: viewer/annotations.h:Most_annotations
const LongestAnnotationText = 4096; // twin: viewer/annotations.h:Longest_annotation_text

// The bytes of the text in UTF-8, as the engine counts a note's and a link's length.
function utf8Length(text) {
  let n = 0;
  for (let i = 0; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    n += c < 0x80 ? 1 : c < 0x800 ? 2 : c >= 0xd800 && c <= 0xdfff ? 2 : 3;
  }
  return n;
}

const lowerAscii = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());
const endsWithNoCase = (text, suffix) => text.length >= suffix.length && lowerAscii(text.slice(text.length - suffix.length)) === lowerAscii(suffix);

// A part of a refusal's text quoting the input, cut short.
// twin: viewer/annotations.cpp:quoted
function quoted(text) {
  return `'${escapeOutsideText(text.slice(0, 80))}${text.length > 80 ? "...'" : "'"}`;
}

function objectMember(object, name, what) {
  const v = object[name];
  if (v === undefined) throw new Error(`${what} has no ${name}`);
  if (!isJsonObject(v)) throw new Error(`${what}'s ${name} is not an object`);
  return v;
}

function stringMember(object, name, what) {
  const v = object[name];
  if (v === undefined) throw new Error(`${what} has no ${name}`);
  if (typeof v !== 'string') throw new Error(`${what}'s ${name} is not a string`);
  return v;
}

// The scheme of an absolute URL ("http"), '' for a relative one.
// twin: viewer/annotations.cpp:schemeOf
function schemeOf(url) {
  const colon = url.indexOf(':');
  const separator = url.search(/[/?#]/);
  if (colon <= 0 || (separator >= 0 && separator < colon)) return '';
  const scheme = url.slice(0, colon);
  return /^[A-Za-z][A-Za-z0-9+.-]*$/.test(scheme) ? scheme : '';
}

// Whether the URL names a panorama: it ends (before its query or fragment) in
// pano.txt, info.json, .dzi or ImageProperties.xml.
// twin: viewer/annotations.cpp:linksPanorama
function linksPanorama(url) {
  const path = url.split(/[?#]/)[0];
  for (const name of ['/pano.txt', '/info.json', '/ImageProperties.xml'])
    if (path === name.slice(1) || endsWithNoCase(path, name)) return true;
  return endsWithNoCase(path, '.dzi') && path.length > 4;
}

// Refuses a link that is neither absolute http(s) nor relative, too long, or holding a
// blank or a control character; from a page on disk (remote false), a relative link
// to a web page.
// twin: viewer/annotations.cpp:checkAnnotationLink
function checkAnnotationLink(url, panorama, remote) {
  if (url.length === 0) throw new Error('A link is empty');
  const bytes = utf8Length(url);
  if (bytes > LongestAnnotationText) throw new Error(`A link has ${bytes} bytes, more than ${LongestAnnotationText}`);
  if (/[\u0000-\u0020\u007f]/.test(url)) throw new Error('A link holds a blank or a control character');
  const scheme = schemeOf(url);
  if (!scheme) {
    if (!panorama && !remote)
      throw new Error(`The link ${quoted(url)} to a web page is relative, which from a page on disk would open a file of the disk`);
    return;
  }
  if (lowerAscii(scheme) !== 'http' && lowerAscii(scheme) !== 'https')
    throw new Error(`The link ${quoted(url)} is not an http:// or https:// URL: ${scheme}: is refused`);
}

// twin: viewer/annotations.cpp:readSelector
function readSelector(value, a) {
  let rest = value;
  if (!rest.startsWith('xywh=')) throw new Error(`The selector ${quoted(value)} is not xywh=X,Y,W,H`);
  rest = rest.slice(5);
  if (rest.startsWith('pixel:')) rest = rest.slice(6);
  else if (rest.startsWith('percent:')) throw new Error(`The selector ${quoted(value)} is in percent: only pixels are read`);
  for (const field of ['x', 'y', 'w', 'h']) {
    const comma = field !== 'h' ? rest.indexOf(',') : rest.length;
    if (comma < 0) throw new Error(`The selector ${quoted(value)} does not have four numbers`);
    const digits = rest.slice(0, comma);
    if (digits.length === 0 || digits.length > 10 || !/^[0-9]+$/.test(digits))
      throw new Error(`The selector ${quoted(value)} holds something else than whole numbers of 0 or more`);
    const n = Number(digits);
    if (n > 0x7fffffff) throw new Error(`The selector ${quoted(value)} holds a number too large: ${digits}`);
    a[field] = n;
    rest = rest.slice(Math.min(rest.length, comma + 1));
  }
}

// twin: viewer/annotations.cpp:readView
function readView(v) {
  if (v === undefined) return null;
  if (!isJsonObject(v)) throw new Error('pano:view is not an object');
  const { centre, scale } = v;
  if (!Array.isArray(centre) || centre.length !== 2 || typeof centre[0] !== 'number' || typeof centre[1] !== 'number')
    throw new Error("pano:view's centre is not two numbers");
  if (typeof scale !== 'number' || !(scale > 0)) throw new Error("pano:view's scale is not a number above 0");
  return { centreX: centre[0], centreY: centre[1], scale };
}

// twin: viewer/annotations.cpp:readAnnotation
function readAnnotation(item, remote) {
  if (!isJsonObject(item)) throw new Error('it is not an object');
  const a = { id: '', kind: 'note', x: 0, y: 0, w: 0, h: 0, text: '', url: '', linksPanorama: false, view: null };
  if (item.type !== 'Annotation') throw new Error('its type is not Annotation');
  if (item.id !== undefined) {
    if (typeof item.id !== 'string') throw new Error('its id is not a string');
    a.id = item.id;
  }
  const motivation = stringMember(item, 'motivation', 'The annotation');
  const body = objectMember(item, 'body', 'The annotation');
  if (motivation === 'commenting') {
    if (body.type !== 'TextualBody') throw new Error("a note's body is not a TextualBody");
    if (body.format !== undefined && body.format !== 'text/plain')
      throw new Error("a note's body is not text/plain: only plain text is read");
    a.text = stringMember(body, 'value', "The note's body");
    const bytes = utf8Length(a.text);
    if (bytes > LongestAnnotationText) throw new Error(`a note's text has ${bytes} bytes, more than ${LongestAnnotationText}`);
  } else if (motivation === 'linking') {
    a.kind = 'link';
    a.url = stringMember(body, 'id', "The link's body");
    a.linksPanorama = linksPanorama(a.url);
    checkAnnotationLink(a.url, a.linksPanorama, remote);
  } else {
    throw new Error(`its motivation ${quoted(motivation)} is neither commenting nor linking`);
  }
  a.view = readView(item['pano:view']);
  const target = objectMember(item, 'target', 'The annotation');
  stringMember(target, 'source', 'The target');
  const selector = objectMember(target, 'selector', 'The target');
  if (stringMember(selector, 'type', 'The selector') !== 'FragmentSelector') throw new Error('the selector is not a FragmentSelector');
  readSelector(stringMember(selector, 'value', 'The selector'), a);
  return a;
}

// annotations.json's bytes (remote: it came from a server, as it always does here) as
// { items }: each item { id, kind ('note' or 'link'), x, y, w, h (layer-0 pixels, w = h
// = 0 a point), text, url, linksPanorama, view ({ centreX, centreY, scale } or null) }.
// Refused with the reason, as the engine refuses it: more than LargestAnnotationPage
// bytes, not UTF-8, not JSON (nesting deeper than 64 included), not an AnnotationPage,
// more than MostAnnotations items, an item that is no note or link as the engine reads
// them, a refused link, a selector other than xywh=[pixel:]X,Y,W,H, two of one id.
// twin: viewer/annotations.cpp:parseAnnotations
function parseAnnotations(bytes, remote) {
  if (bytes.length > LargestAnnotationPage)
    throw new Error(`The annotations have ${bytes.length} bytes, more than the ${LargestAnnotationPage} read`);
  let text;
  try {
    // A byte order mark at the start is dropped, as the engine drops it.
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (error) {
    throw new Error('The annotations are not UTF-8 text');
  }
  const root = parseJson(text, 'The annotations');
  if (!isJsonObject(root)) throw new Error('The annotations are not an AnnotationPage: not a JSON object');
  if (root.type !== 'AnnotationPage') throw new Error('The annotations are not an AnnotationPage: their type is not AnnotationPage');
  const { items } = root;
  if (!Array.isArray(items)) throw new Error('The AnnotationPage has no array of items');
  if (items.length > MostAnnotations)
    throw new Error(`The AnnotationPage has ${items.length} annotations, more than the ${MostAnnotations} read`);
  const page = { items: [] };
  const ids = new Set();
  items.forEach((item, k) => {
    try {
      page.items.push(readAnnotation(item, remote));
    } catch (error) {
      throw new Error(`Annotation ${k + 1} is refused: ${error.message}`);
    }
    const { id } = page.items[k];
    if (id && ids.has(id)) throw new Error(`Two annotations have the id ${quoted(id)}`);
    ids.add(id);
  });
  return page;
}

// Refuses a page whose area of an annotation reaches outside the panorama.
// twin: viewer/annotations.cpp:checkAnnotations
function checkAnnotations(page, width, height) {
  page.items.forEach((a, k) => {
    const point = a.w === 0 && a.h === 0;
    const inside = a.x >= 0 && a.y >= 0 && a.w >= 0 && a.h >= 0 &&
      (point ? a.x < width && a.y < height : a.x + a.w <= width && a.y + a.h <= height);
    if (!inside)
      throw new Error(`Annotation ${k + 1} (xywh=${a.x},${a.y},${a.w},${a.h}) reaches outside the panorama of ${width} x ${height}`);
  });
}

module.exports = {
  LargestAnnotationPage,
  quoted,
  schemeOf,
  endsWithNoCase,
  linksPanorama,
  checkAnnotationLink,
  parseAnnotations,
  checkAnnotations,
};
