// The tiles' files: their addresses, fetched and decoded a few at a time, tried again
// after a transient failure, given up when the view leaves them.
'use strict';

const LargestTileFile = 16 * 1024 * 1024; // twin: viewer/pano_content.h:Largest_tile_file

// twin: viewer/tile_source.cpp:tileLocation
function tileUrl(layer, index) {
  return `layer${String(layer).padStart(2, '0')}/square${index}.jpg`;
}

const MostRequests = 6; // twin: viewer/tile_source.h:HttpTileSource::Most_requests_under_way
const RetryDelays = [1000, 2000, 4000]; // twin: viewer/tile_source.h:HttpTileSource::Retry_pauses

// Answers that a server may give once and not again.
// twin: viewer/tile_source.cpp:isTransientFailure
function isTransient(status) {
  return status === 408 || status === 429 || status === 500 || status === 502 || status === 503 || status === 504;
}

// Fetches and decodes a tile and hands the picture to onTile, which says whether it
// found room for it: 'loaded', 'no room', 'again' when another try may pass, or
// 'failed'. What onTile throws goes to the caller. The tiles' addresses are resolved
// against the panorama's, that of its pano.txt.
function tileFetcher(geometry, onTile, panoramaUrl) {
  return async (tile, signal) => {
    let decoding = false;
    let bitmap = null;
    try {
      const response = await fetch(new URL(tileUrl(tile.layer, tile.index), panoramaUrl), { signal });
      if (!response.ok) return isTransient(response.status) ? 'again' : 'failed';
      const blob = await response.blob();
      if (blob.size > LargestTileFile) return 'failed';
      decoding = true;
      bitmap = await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
      const side = geometry.side;
      // As in the desktop viewer: a picture a little larger than a tile is cropped
      // to its top-left tile; one more than twice as wide or high is no tile.
      // twin: common/jpeg/tile_codec.cpp:JpegDecoder::decodeTile
      if (bitmap.width > 2 * side || bitmap.height > 2 * side) {
        bitmap.close();
        return 'failed';
      }
      if (bitmap.width > side || bitmap.height > side) {
        const whole = bitmap;
        bitmap = await createImageBitmap(whole, 0, 0, Math.min(whole.width, side), Math.min(whole.height, side));
        whole.close();
      }
    } catch (error) {
      // A connection that failed is worth another try; a body that is no picture is not.
      if (bitmap) bitmap.close();
      return decoding ? 'failed' : 'again';
    }
    try {
      if (signal.aborted) return 'failed';
      return onTile(tile, bitmap) ? 'loaded' : 'no room';
    } finally {
      bitmap.close();
    }
  };
}

const browserTimers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (timer) => clearTimeout(timer),
};

// Loads the tiles a view needs, at most MostRequests at once, through load (see
// tileFetcher). Requests for tiles that left the view are aborted; transient
// failures are tried again after 1, 2 and 4 s; other failures are final, and the
// coarser layer stays in their place. Each request of a tile counts its own tries,
// as the desktop viewer's do: a tile asked for again, after it gave its room up or
// left the view while it waited, has every try again.
class TileLoader {
  constructor(load, onChange, timers = browserTimers) {
    this.load = load;
    this.onChange = onChange;
    this.timers = timers;
    this.wanted = [];
    this.wantedKeys = new Set();
    this.active = new Map(); // key -> AbortController
    this.retrying = new Map(); // key -> { timer }
    this.attempts = new Map(); // key -> transient failures of its request so far
    this.done = new Set(); // loaded (and still held), or failed for good, or no room
    this.failed = new Set();
    this.noRoom = new Set(); // loaded while every slot was needed: tried again for the next view
    this.stopped = false;
  }

  // twin: viewer/tile_source.cpp:HttpTileSource::drop
  want(tiles) {
    if (this.stopped) return;
    for (const key of this.noRoom) this.done.delete(key);
    this.noRoom.clear();
    this.wanted = tiles;
    this.wantedKeys = new Set(tiles.map((t) => t.key));
    for (const [key, controller] of this.active) {
      if (!this.wantedKeys.has(key)) {
        controller.abort();
        this.active.delete(key);
        this.attempts.delete(key);
      }
    }
    for (const [key, retry] of this.retrying) {
      if (!this.wantedKeys.has(key)) {
        this.timers.clear(retry.timer);
        this.retrying.delete(key);
        this.attempts.delete(key);
      }
    }
    this.pump();
  }

  // The tile gave its room up: the next view that needs it asks for it anew.
  forget(key) {
    this.done.delete(key);
  }

  // Nothing more is asked for, and what is under way is given up.
  stop() {
    this.stopped = true;
    for (const controller of this.active.values()) controller.abort();
    this.active.clear();
    for (const retry of this.retrying.values()) this.timers.clear(retry.timer);
    this.retrying.clear();
    this.wanted = [];
    this.wantedKeys = new Set();
  }

  pending() {
    let count = 0;
    for (const tile of this.wanted) if (!this.done.has(tile.key)) ++count;
    return count;
  }

  // twin: viewer/tile_source.cpp:HttpTileSource::send
  pump() {
    if (this.stopped) return;
    for (const tile of this.wanted) {
      if (this.active.size >= MostRequests) break;
      if (this.done.has(tile.key) || this.active.has(tile.key) || this.retrying.has(tile.key)) continue;
      this.fetchTile(tile);
    }
    this.onChange();
  }

  // twin: viewer/tile_source.cpp:HttpTileSource::completed
  async fetchTile(tile) {
    const controller = new AbortController();
    this.active.set(tile.key, controller);
    let outcome;
    try {
      outcome = await this.load(tile, controller.signal);
    } finally {
      if (this.active.get(tile.key) === controller) this.active.delete(tile.key);
    }
    if (controller.signal.aborted) return;
    const attempt = this.attempts.get(tile.key) || 0;
    if (outcome === 'again' && attempt < RetryDelays.length) {
      this.attempts.set(tile.key, attempt + 1);
      const timer = this.timers.set(() => {
        this.retrying.delete(tile.key);
        this.pump();
      }, RetryDelays[attempt]);
      this.retrying.set(tile.key, { timer });
    } else {
      this.attempts.delete(tile.key);
      if (outcome === 'no room') this.noRoom.add(tile.key);
      else if (outcome !== 'loaded') this.failed.add(tile.key);
      this.done.add(tile.key);
    }
    this.pump();
  }
}

module.exports = {
  tileUrl,
  MostRequests,
  RetryDelays,
  isTransient,
  tileFetcher,
  TileLoader,
};
