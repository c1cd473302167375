// Room for decoded tiles: which tile holds which of the GPU's slots, which layers keep
// theirs, and how many slots the page's budget holds.
'use strict';

// Which tile holds which of a fixed number of slots. When all are taken, the tile
// drawn least recently gives its slot up, unless it is pinned (the coarsest layers,
// which every view falls back on) or the current view needs it.
class SlotCache {
  constructor(capacity) {
    this.capacity = capacity;
    this.slots = new Map(); // key -> { slot, lastDrawn, pinned }
    this.free = [];
    for (let s = capacity - 1; s >= 0; --s) this.free.push(s);
  }

  has(key) {
    return this.slots.has(key);
  }

  markDrawn(key, frame) {
    const entry = this.slots.get(key);
    if (entry) entry.lastDrawn = frame;
  }

  // A slot for key: { slot, evicted } (evicted the key that gave it up, or null), or
  // null when every slot holds a pinned tile or one that inUse says is needed.
  // twin: viewer/tile_store.cpp:TileStore::makeRoomFor
  take(key, pinned, frame, inUse) {
    let evicted = null;
    if (this.free.length === 0) {
      let oldest = null;
      for (const [k, entry] of this.slots) {
        if (entry.pinned || inUse(k)) continue;
        if (!oldest || entry.lastDrawn < oldest[1].lastDrawn) oldest = [k, entry];
      }
      if (!oldest) return null;
      this.slots.delete(oldest[0]);
      this.free.push(oldest[1].slot);
      evicted = oldest[0];
    }
    const slot = this.free.pop();
    this.slots.set(key, { slot, lastDrawn: frame, pinned });
    return { slot, evicted };
  }
}

// The coarsest layers, kept whatever the view, so that there is always something to
// fall back to: from the top layer down, each layer that takes at most an eighth of
// the capacity in slots, as the desktop viewer keeps those that take at most an
// eighth of its budget in bytes. Layers shrink upwards, so the ones small enough are
// the top ones; the first layer down too large for an eighth ends them.
// twin: viewer/tile_store.cpp:TileStore::chooseKeptLayers
function pinnedLayers(geometry, capacity) {
  const tilesIn = (k) => geometry.layers[k].columns * geometry.layers[k].rows;
  let first = geometry.layers.length;
  while (first > 0 && 8 * tilesIn(first - 1) <= capacity) --first;
  return first;
}

const BudgetBytes = 192 * 1024 * 1024; // the page's tile table and decoded tiles on the GPU

// How the page's GPU memory is shared out: the tile table, 4 bytes for each tile of
// the pyramid in rows of a power-of-two width, then as many tile slots as the rest
// of the budget holds, within the browser's limits. A pyramid whose table leaves no
// room for a tile is refused.
function gpuRoom(geometry, maxTextureSize, maxArrayLayers) {
  const tableShift = Math.min(Math.floor(Math.log2(maxTextureSize)), 13);
  const tableWidth = 2 ** tableShift;
  const tableRows = Math.ceil(geometry.tileCount / tableWidth);
  if (tableRows > maxTextureSize) throw new Error(`This browser cannot hold the ${geometry.tileCount} tiles of this panorama`);
  const tableBytes = 4 * tableWidth * tableRows;
  const tileBytes = 4 * geometry.side * geometry.side;
  const slots = Math.min(maxArrayLayers, Math.floor((BudgetBytes - tableBytes) / tileBytes));
  if (slots < 1) {
    const mebibytes = (bytes) => Math.ceil(bytes / 2 ** 20);
    throw new Error(`The table of this panorama's ${geometry.tileCount} tiles and one tile take ` +
      `${mebibytes(tableBytes + tileBytes)} MiB, more than the ${mebibytes(BudgetBytes)} MiB this page keeps on the GPU`);
  }
  return { tableShift, tableWidth, tableRows, slots };
}

module.exports = {
  SlotCache,
  pinnedLayers,
  gpuRoom,
};
