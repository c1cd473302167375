// The page's frames painted through WebGL2, by the shaders, from the tiles it holds on the GPU.
'use strict';
const { Cylindrical, Spherical } = require('./pano_common.js');
const { ViewKinds } = require('./view_projection.js');
const { startLayer } = require('./view_steps.js');
const { gpuRoom } = require('./slot_cache.js');
const { MaxLayers, vertexShader, fragmentShader, FastAtanError, FastSineError } = require('./shaders.js');

class NoWebGL2 extends Error {}

// The GPU side: the program, the column table, the tile table and the tile slots.
class GlFrame {
  constructor(canvas, geometry) {
    const gl = canvas.getContext('webgl2', {
      alpha: false,
      antialias: false,
      depth: false,
      stencil: false,
      premultipliedAlpha: false,
      preserveDrawingBuffer: false,
    });
    if (!gl) throw new NoWebGL2();
    this.gl = gl;
    this.geometry = geometry;
    this.program = this.link(vertexShader, fragmentShader);
    this.uniforms = {};
    const count = gl.getProgramParameter(this.program, gl.ACTIVE_UNIFORMS);
    for (let i = 0; i < count; ++i) {
      const name = gl.getActiveUniform(this.program, i).name.replace(/\[0\]$/, '');
      this.uniforms[name] = gl.getUniformLocation(this.program, name);
    }
    gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);

    const maxTexture = gl.getParameter(gl.MAX_TEXTURE_SIZE);
    const room = gpuRoom(geometry, maxTexture, gl.getParameter(gl.MAX_ARRAY_TEXTURE_LAYERS));
    this.tableShift = room.tableShift;
    this.tableWidth = room.tableWidth;
    this.table = this.texture(gl.TEXTURE_2D);
    gl.texStorage2D(gl.TEXTURE_2D, 1, gl.R32UI, this.tableWidth, room.tableRows);
    this.check('the table of tiles');
    this.columns = this.texture(gl.TEXTURE_2D);
    this.columnsWidth = 0;
    this.rows = this.texture(gl.TEXTURE_2D);
    this.rowsWidth = 0;

    this.side = geometry.side;
    this.maxSlots = room.slots;
    this.tiles = null;
    this.slotCount = 0;
    this.blank = null; // black pixels of a whole tile, once a picture short of one comes
    this.framebuffer = gl.createFramebuffer();
    this.growSlots(Math.min(this.maxSlots, 16));
    this.maxViewSize = maxTexture;
  }

  // A texture the GPU could not allocate leaves it empty, and the page would go on
  // drawing mid-gray or black: said instead, as an error.
  check(what) {
    const gl = this.gl;
    const error = gl.getError();
    if (error === gl.NO_ERROR) return;
    const names = { [gl.OUT_OF_MEMORY]: 'out of memory', [gl.CONTEXT_LOST_WEBGL]: 'context lost', [gl.INVALID_VALUE]: 'invalid value',
      [gl.INVALID_OPERATION]: 'invalid operation', [gl.INVALID_ENUM]: 'invalid enum' };
    throw new Error(`The browser could not make room on the GPU for ${what} (WebGL: ${names[error] || `error 0x${error.toString(16)}`})`);
  }

  link(vertexSource, fragmentSource) {
    const gl = this.gl;
    const program = gl.createProgram();
    for (const [type, source] of [[gl.VERTEX_SHADER, vertexSource], [gl.FRAGMENT_SHADER, fragmentSource]]) {
      const shader = gl.createShader(type);
      gl.shaderSource(shader, source);
      gl.compileShader(shader);
      if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
      gl.attachShader(program, shader);
      gl.deleteShader(shader); // goes with the program
    }
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
    return program;
  }

  // Lets the GPU's room go, when another panorama takes the canvas over.
  release() {
    const gl = this.gl;
    for (const texture of [this.table, this.columns, this.rows, this.tiles]) gl.deleteTexture(texture);
    gl.deleteFramebuffer(this.framebuffer);
    gl.deleteProgram(this.program);
  }

  texture(target) {
    const gl = this.gl;
    const texture = gl.createTexture();
    gl.bindTexture(target, texture);
    gl.texParameteri(target, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(target, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(target, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(target, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    return texture;
  }

  // More slots, up to the budget: a larger array, the tiles held so far copied over.
  growSlots(count) {
    const gl = this.gl;
    const tiles = this.texture(gl.TEXTURE_2D_ARRAY);
    gl.texStorage3D(gl.TEXTURE_2D_ARRAY, 1, gl.RGBA8, this.side, this.side, count);
    this.check(`${count} tiles`);
    if (this.tiles) {
      gl.bindFramebuffer(gl.READ_FRAMEBUFFER, this.framebuffer);
      for (let s = 0; s < this.slotCount; ++s) {
        gl.framebufferTextureLayer(gl.READ_FRAMEBUFFER, gl.COLOR_ATTACHMENT0, this.tiles, 0, s);
        gl.copyTexSubImage3D(gl.TEXTURE_2D_ARRAY, 0, 0, 0, s, 0, 0, this.side, this.side);
      }
      gl.bindFramebuffer(gl.READ_FRAMEBUFFER, null);
      gl.deleteTexture(this.tiles);
    }
    this.tiles = tiles;
    this.slotCount = count;
  }

  // A picture short of a tile fills its top-left corner, the rest black, as the
  // desktop viewer decodes it, and never the pixels of the slot's previous tile.
  // twin: common/jpeg/tile_codec.cpp:JpegDecoder::decodeTile
  upload(slot, bitmap) {
    const gl = this.gl;
    gl.bindTexture(gl.TEXTURE_2D_ARRAY, this.tiles);
    if (bitmap.width < this.side || bitmap.height < this.side) {
      if (!this.blank) this.blank = new Uint8Array(4 * this.side * this.side);
      gl.texSubImage3D(gl.TEXTURE_2D_ARRAY, 0, 0, 0, slot, this.side, this.side, 1, gl.RGBA, gl.UNSIGNED_BYTE, this.blank);
    }
    gl.texSubImage3D(gl.TEXTURE_2D_ARRAY, 0, 0, 0, slot, bitmap.width, bitmap.height, 1, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
  }

  setTableEntry(key, value) {
    const gl = this.gl;
    gl.bindTexture(gl.TEXTURE_2D, this.table);
    gl.texSubImage2D(gl.TEXTURE_2D, 0, key % this.tableWidth, Math.floor(key / this.tableWidth), 1, 1,
      gl.RED_INTEGER, gl.UNSIGNED_INT, new Uint32Array([value]));
  }

  // A one-row float texture of length texels, allocated anew only when its length
  // changes; gives the length it now has.
  uploadLine(texture, length0, internalFormat, format, data, length) {
    const gl = this.gl;
    gl.bindTexture(gl.TEXTURE_2D, texture);
    if (length0 !== length) {
      gl.texImage2D(gl.TEXTURE_2D, 0, internalFormat, length, 1, 0, format, gl.FLOAT, data);
      this.check(`a row of ${length} values`);
    } else gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, length, 1, format, gl.FLOAT, data);
    return length;
  }

  // One frame of width x height device pixels.
  // twin: viewer/view_projection.h:ViewProjection::ViewProjection
  draw(pano, view, width, height, refine) {
    const gl = this.gl;
    const f = Math.fround;
    const { width: W, height: H, projection } = pano;
    const { centreX, centreY, scale } = view;
    const kind = projection === Spherical ? ViewKinds.indexOf(view.kind || 'flat') : 0;
    const sx0 = Math.floor(width / 2);
    const sy0 = Math.floor(height / 2);
    // Set up in double precision, then the per-column values in single precision,
    // one rounding per operation, as the desktop renderer computes them.
    const R = H / Math.PI;
    const phi0 = (centreY - H / 2) / R;
    const scaleF = f(scale);
    const centreXF = f(centreX);
    const WF = f(W);
    const twoPiF = f(2 * Math.PI);
    // A bent view's u per column and v per row: screen pixels times scale / R.
    const unitsPerPixel = scale / R;
    const perColumn = new Float32Array(2 * width);
    for (let c = 0; c < width; ++c) {
      const angle = Math.atan2((((c - sx0) * scale * 2) * Math.PI) / W, 1.0);
      const du = f(c - sx0);
      let value;
      if (projection === Cylindrical) value = f(f(f(WF * f(angle)) / twoPiF) + centreXF);
      else if (projection === Spherical) value = f(du * scaleF);
      else value = f(f(du * scaleF) + centreXF);
      if (kind !== 0) value = f((c - sx0) * unitsPerPixel);
      perColumn[2 * c] = value;
      perColumn[2 * c + 1] = Math.cos(angle);
    }
    this.columnsWidth = this.uploadLine(this.columns, this.columnsWidth, gl.RG32F, gl.RG, perColumn, width);
    const perRow = new Float32Array(height);
    if (kind !== 0) for (let r = 0; r < height; ++r) perRow[r] = (r - sy0) * unitsPerPixel;
    this.rowsWidth = this.uploadLine(this.rows, this.rowsWidth, gl.R32F, gl.RED, perRow, height);

    gl.useProgram(this.program);
    const u = this.uniforms;
    const layers = new Int32Array(4 * MaxLayers);
    this.geometry.layers.forEach((layer, k) => layers.set([layer.width, layer.height, layer.columns, layer.offset], 4 * k));
    gl.uniform4iv(u.uLayers, layers);
    gl.uniform1i(u.uProjection, projection);
    gl.uniform1i(u.uKind, kind);
    gl.uniform1i(u.uViewHeight, height);
    gl.uniform1i(u.uSy0, sy0);
    gl.uniform1i(u.uStartLayer, startLayer(scale, this.geometry.layers.length));
    gl.uniform1i(u.uLayerCount, this.geometry.layers.length);
    gl.uniform1i(u.uShift, this.geometry.size);
    gl.uniform1i(u.uTableShift, this.tableShift);
    gl.uniform1f(u.uScale, scaleF);
    gl.uniform1f(u.uCentreX, centreXF);
    gl.uniform1f(u.uCentreY, f(centreY));
    gl.uniform1f(u.uHorizon, f(pano.horizon));
    gl.uniform1f(u.uWidth, WF);
    gl.uniform1f(u.uHeight, f(H));
    const RF = f(R);
    gl.uniform1f(u.uR, RF);
    gl.uniform1f(u.uCosPhi0, f(Math.cos(phi0)));
    gl.uniform1f(u.uSinPhi0, f(Math.sin(phi0)));
    // The fast arc tangent keeps a position within a hundredth of a pixel of the exact one.
    gl.uniform1i(u.uFastAtan, f(RF * f(FastAtanError)) < f(0.01) ? 1 : 0);
    // The fisheye's direction may be off by the sine's error in each of two components.
    gl.uniform1i(u.uFastFisheye, f(RF * f(f(FastAtanError) + f(2 * f(FastSineError)))) < f(0.01) ? 1 : 0);
    gl.uniform1f(u.uPiSquared, f(Math.PI * Math.PI));
    gl.uniform1i(u.uRefine, refine ? 1 : 0);
    gl.uniform1i(u.uColumns, 0);
    gl.uniform1i(u.uTable, 1);
    gl.uniform1i(u.uTiles, 2);
    gl.uniform1i(u.uRows, 3);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, this.columns);
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, this.table);
    gl.activeTexture(gl.TEXTURE2);
    gl.bindTexture(gl.TEXTURE_2D_ARRAY, this.tiles);
    gl.activeTexture(gl.TEXTURE3);
    gl.bindTexture(gl.TEXTURE_2D, this.rows);
    gl.activeTexture(gl.TEXTURE0);
    gl.viewport(0, 0, width, height);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }
}

module.exports = {
  NoWebGL2,
  GlFrame,
};
