// The WebGL2 programs that paint a frame: the desktop renderer's mapping and sampling,
// pixel by pixel, in single precision.
'use strict';

const MaxLayers = 32; // a 32-bit dimension with tiles of 2 pixels at least

const vertexShader = `#version 300 es
void main() {
  // One triangle that covers the whole canvas.
  vec2 corner = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
  gl_Position = vec4(corner, 0.0, 1.0);
}`;

// How far, in radians, the shader's fastAtan2 strays from the library's arc tangent,
// and its fastSincCosine from the library's sine and cosine: the bounds by which
// GlFrame.draw chooses them.
const FastAtanError = 5e-7; // twin: viewer/fast_atan.h:Fast_atan_error
const FastSineError = 5e-7; // twin: viewer/fast_sine.h:Fast_sine_error

// The desktop renderer's frame, pixel by pixel: the mapping in single precision, the
// starting layer then the coarser ones, nearest or bilinear sampling of whole tile
// pixels, mid-gray outside the panorama and where no layer has the pixel yet.
const fragmentShader = `#version 300 es
precision highp float;
precision highp int;
precision highp sampler2D;
precision highp usampler2D;
precision highp sampler2DArray;

uniform sampler2D uColumns;    // per screen column: x (or a for the sphere, u for a bent view), the cylinder's cosine
uniform sampler2D uRows;       // per screen row: v of a bent view
uniform usampler2D uTable;     // per tile of the pyramid: its slot in uTiles plus one, 0 when absent
uniform sampler2DArray uTiles; // one decoded tile per slot, from its top-left corner
uniform ivec4 uLayers[${MaxLayers}]; // width, height, tile columns, first table entry
uniform int uProjection, uKind, uViewHeight, uSy0, uStartLayer, uLayerCount, uShift, uTableShift;
uniform float uScale, uCentreX, uCentreY, uHorizon, uWidth, uHeight, uR, uCosPhi0, uSinPhi0, uPiSquared;
uniform bool uFastAtan, uFastFisheye, uRefine;
out vec4 colour;

// The desktop viewer's arc tangent, step by step, so that both land on the same pixels.
// twin: viewer/fast_atan.h:fastAtan2
float fastAtan2(float y, float x) {
  const float pi = 3.14159265358979, halfPi = 1.57079632679490, quarterPi = 0.78539816339745;
  float ax = abs(x), ay = abs(y);
  float larger = max(ax, ay), smaller = min(ax, ay);
  float t = smaller / (larger > 0.0 ? larger : 1.0);
  float reduced = (t - 1.0) / (t + 1.0);
  bool reduce = t > 0.41421356;
  float offset = reduce ? quarterPi : 0.0;
  t = reduce ? reduced : t;
  float z = t * t;
  float angle = ((((8.05374449538e-2 * z - 1.38776856032e-1) * z + 1.99777106478e-1) * z - 3.33329491539e-1) * z * t + t) + offset;
  angle = ay > ax ? halfPi - angle : angle;
  angle = x < 0.0 ? pi - angle : angle;
  return (floatBitsToUint(y) >> 31) != 0u ? -angle : angle;
}

// The desktop viewer's sine and cosine of rho, given rho squared (0 to pi squared), for
// the fisheye: (sin(rho) / rho, cos(rho)). A quarter of the angle by short polynomials,
// then two doublings.
// twin: viewer/fast_sine.h:fastSincCosine
vec2 fastSincCosine(float rhoSquared) {
  float q2 = rhoSquared * 0.0625;
  float sq = ((-1.9515295891e-4 * q2 + 8.3321608736e-3) * q2 - 1.6666654611e-1) * q2 + 1.0;
  float cq = ((2.443315711809948e-5 * q2 - 1.388731625493765e-3) * q2 + 4.166664568298827e-2) * q2 * q2 -
             0.5 * q2 + 1.0;
  float cos2q = 1.0 - 2.0 * q2 * sq * sq;
  return vec2(sq * cq * cos2q, 2.0 * cos2q * cos2q - 1.0);
}

// A bent view of a sphere: the direction the pixel at (u, v) sees, up to a positive
// factor, turned by the pitch into a heading and a height as in the flat view.
// twin: viewer/view_projection.cpp:bentColumn
vec2 bentPosition(float u, float v) {
  float X = u, Y = v, Z = 1.0;
  bool outside = false, fast = uFastAtan;
  if (uKind == 1) {
    Z = 1.0 - 0.25 * (u * u + v * v);
  } else if (uKind == 3) {
    Z = 1.0 - 0.25 * (u * u);
  } else {
    float rhoSquared = u * u + v * v;
    vec2 rho;
    fast = uFastFisheye;
    if (fast) {
      rho = fastSincCosine(rhoSquared);
    } else {
      float len = sqrt(rhoSquared);
      rho = vec2(len > 0.0 ? sin(len) / len : 1.0, cos(len));
    }
    X = u * rho.x;
    Y = v * rho.x;
    Z = rho.y;
    outside = rhoSquared > uPiSquared;
  }
  float a = X, b = Z * uCosPhi0 - Y * uSinPhi0, h = Z * uSinPhi0 + Y * uCosPhi0;
  float heading, height;
  if (fast) {
    heading = fastAtan2(a, b);
    height = fastAtan2(h, sqrt(a * a + b * b));
  } else {
    heading = atan(a, b);
    height = atan(h, sqrt(a * a + b * b));
  }
  return vec2(heading * uR + uCentreX, outside ? -1.0 : height * uR + uHeight * 0.5); // row -1 lies outside
}

// Far outside any layer, or not a number: held where it still converts to an integer
// and still lies outside every layer (2^24 pixels at most). The desktop viewer holds
// positions at 1e12, since it converts them to 64-bit integers; here int has 32 bits,
// and a float beyond 2^31 converts to no defined int, so 1e9, which leaves room for a
// layer's width or one pixel more to be added. The two bounds part only past the
// billionth column of a panorama that wraps around, where a float's steps are 64
// pixels and more.
// twin: viewer/frame_sampler.h:FrameSampler::held
float held(float v) {
  if (!(v > -1e9)) return -1e9;
  return v < 1e9 ? v : 1e9;
}

// Pixel (px, py) of layer k; false when its tile is not there.
// twin: viewer/frame_sampler.h:FrameSampler::tilePixel
bool tilePixel(int k, int px, int py, out vec3 c) {
  ivec4 layer = uLayers[k];
  if (px < 0 || px >= layer.x || py < 0 || py >= layer.y) {
    c = vec3(128.0);
    return true;
  }
  int entry = layer.w + (py >> uShift) * layer.z + (px >> uShift);
  // The table's width is a power of two: no division per pixel.
  uint slot = texelFetch(uTable, ivec2(entry & ((1 << uTableShift) - 1), entry >> uTableShift), 0).r;
  if (slot == 0u) return false;
  int mask = (1 << uShift) - 1;
  c = round(texelFetch(uTiles, ivec3(px & mask, py & mask, int(slot) - 1), 0).rgb * 255.0);
  return true;
}

// A layer-0 position sampled from layer k.
// twin: viewer/frame_sampler.h:FrameSampler::samplePixel and viewer/row_kernels.h:blendPixels (its batches)
bool samplePixel(int k, float X, float Y, out vec3 c) {
  float toLayer = uintBitsToFloat(uint(127 - k) << 23); // 2^-k, exactly
  float x = held(X * toLayer);
  float y = held(Y * toLayer);
  int width = uLayers[k].x;
  bool wraps = uProjection != 0;
  if (!uRefine) {
    int xi = int(roundEven(x));
    int yi = int(roundEven(y));
    if (wraps) {
      if (xi < 0) xi += width;
      if (xi >= width) xi = xi % width;
    }
    return tilePixel(k, xi, yi, c);
  }
  if (wraps && x < 0.0) x += float(width);
  float xt = trunc(x), yt = trunc(y);
  int x0 = int(xt), x1 = x0 + 1;
  if (wraps) {
    if (x0 >= 0) x0 = x0 % width;
    if (x1 >= 0) x1 = x1 % width;
  }
  float fx = x - xt, fy = y - yt;
  int y0 = int(yt), y1 = y0 + 1;
  vec3 c00, c01, c10, c11;
  if (!tilePixel(k, x0, y0, c00) || !tilePixel(k, x0, y1, c01) || !tilePixel(k, x1, y0, c10) ||
      !tilePixel(k, x1, y1, c11))
    return false;
  float w00 = (1.0 - fx) * (1.0 - fy), w01 = (1.0 - fx) * fy, w10 = fx * (1.0 - fy), w11 = fx * fy;
  c = roundEven(w00 * c00 + w01 * c01 + w10 * c10 + w11 * c11);
  return true;
}

// twin: viewer/view_projection.cpp:ViewProjection::mapRowBody and viewer/frame_sampler.h:FrameSampler::paintPixel
void main() {
  int column = int(gl_FragCoord.x);
  int row = uViewHeight - 1 - int(gl_FragCoord.y);
  vec2 perColumn = texelFetch(uColumns, ivec2(column, 0), 0).rg;
  float dv = float(row - uSy0);
  float x, y;
  if (uKind != 0) {
    vec2 position = bentPosition(perColumn.r, texelFetch(uRows, ivec2(row, 0), 0).r);
    x = position.x;
    y = position.y;
  } else if (uProjection == 1) {
    float y1 = dv * uScale + uCentreY;
    x = perColumn.r;
    y = (y1 - uHorizon) * perColumn.g + uHorizon;
  } else if (uProjection == 2) {
    float b = uR * uCosPhi0 - dv * uScale * uSinPhi0;
    float h = uR * uSinPhi0 + dv * uScale * uCosPhi0;
    float a = perColumn.r;
    float halfH = uHeight * 0.5;
    if (uFastAtan) {
      x = fastAtan2(a, b) * uR + uCentreX;
      y = fastAtan2(h, sqrt(a * a + b * b)) * uR + halfH;
    } else {
      x = atan(a, b) * uR + uCentreX;
      y = atan(h, sqrt(a * a + b * b)) * uR + halfH;
    }
  } else {
    x = perColumn.r;
    y = dv * uScale + uCentreY;
  }
  vec3 c = vec3(128.0);
  if (y >= 0.0 && y < uHeight && (uProjection != 0 || (x >= 0.0 && x < uWidth))) {
    for (int k = uStartLayer; k < uLayerCount; ++k)
      if (samplePixel(k, x, y, c)) break;
  }
  colour = vec4(c / 255.0, 1.0);
}`;

module.exports = {
  MaxLayers,
  vertexShader,
  fragmentShader,
  FastAtanError,
  FastSineError,
};
