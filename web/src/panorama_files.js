// The files of a panorama that the page reads from its server besides the tiles: its
// description, read as the viewer reads one from a server, and annotations.json.
'use strict';
const { escapeOutsideText } = require('./outside_text.js');
const { LargestDescription } = require('./pano_common.js');
const { parseDescription } = require('./description.js');
const { pyramidGeometry } = require('./pyramid_geometry.js');
const { LargestAnnotationPage } = require('./annotations.js');
const { RetryDelays, isTransient } = require('./tile_loader.js');

async function fetchDescription(url) {
  let attempt = 0;
  for (;;) {
    let response;
    try {
      response = await fetch(url, { cache: 'no-cache' });
    } catch (error) {
      if (attempt >= RetryDelays.length) throw new Error(`Cannot read ${escapeOutsideText(url)}: ${error.message}`);
    }
    if (response && (response.ok || !isTransient(response.status) || attempt >= RetryDelays.length)) {
      if (!response.ok) throw new Error(`Cannot read ${escapeOutsideText(url)}: HTTP ${response.status} ${escapeOutsideText(response.statusText)}`.trim());
      const bytes = new Uint8Array(await response.arrayBuffer()).subarray(0, LargestDescription);
      let text = '';
      for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
      return text;
    }
    await new Promise((resolve) => setTimeout(resolve, RetryDelays[attempt++]));
  }
}

// The description and the pyramid's shape of the panorama whose pano.txt is at url.
async function loadPanorama(url) {
  const pano = parseDescription(await fetchDescription(url));
  return { url, pano, geometry: pyramidGeometry(pano) };
}

// The bytes of annotations.json at url, null when there is none (404 or 410): at most
// one byte more than a page is read, so that a larger one is refused unread.
async function fetchAnnotations(url) {
  const response = await fetch(url, { cache: 'no-cache' });
  if (response.status === 404 || response.status === 410) return null;
  if (!response.ok) throw new Error(`Cannot read ${escapeOutsideText(url)}: HTTP ${response.status} ${escapeOutsideText(response.statusText)}`.trim());
  const reader = response.body.getReader();
  const chunks = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    length += value.length;
    if (length > LargestAnnotationPage) {
      reader.cancel().catch(() => {});
      break;
    }
  }
  const bytes = new Uint8Array(Math.min(length, LargestAnnotationPage + 1));
  let at = 0;
  for (const chunk of chunks) {
    const part = chunk.subarray(0, bytes.length - at);
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

module.exports = { loadPanorama, fetchAnnotations };
