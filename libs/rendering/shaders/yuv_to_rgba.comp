#version 450
// YUV planes (NV12 or YUV420P, bytes in a storage buffer) to RGBA, in the
// same 8-bit fixed point as the CPU conversion, so both give the same bytes.
// A pair of pixels shares one chroma sample (an odd last column has its own).
layout(local_size_x = 8, local_size_y = 8) in;
layout(std430, set = 0, binding = 0) readonly buffer Planes { uint words[]; } planes;
layout(rgba8, set = 0, binding = 1) uniform writeonly image2D target;
layout(std140, set = 0, binding = 2) uniform Params {
  uvec4 size;     // width, height, interleaved chroma (NV12), -
  uvec4 offsets;  // byte offsets of Y, U (or UV), V
  uvec4 strides;  // y_stride, uv_stride, chroma width, chroma height
  ivec4 k0;       // y, y_offset, rv, gu
  ivec4 k1;       // gv, bu
} p;

// The 4 bytes from `offset` on (the buffer has a spare word at its end).
uint load4(uint offset) {
  uint s = (offset & 3u) * 8u;
  uint lo = planes.words[offset >> 2];
  if (s == 0u) return lo;
  return (lo >> s) | (planes.words[(offset >> 2) + 1u] << (32u - s));
}

int byte_of(uint word, uint i) { return int((word >> (i * 8u)) & 0xffu); }

vec4 pixel(int luma, int u, int v) {
  int c = p.k0.x * (luma - p.k0.y) + 128;
  int d = u - 128;
  int e = v - 128;
  int r = clamp((c + p.k0.z * e) >> 8, 0, 255);
  int g = clamp((c - p.k0.w * d - p.k1.x * e) >> 8, 0, 255);
  int b = clamp((c + p.k1.y * d) >> 8, 0, 255);
  return vec4(float(r), float(g), float(b), 255.0) / 255.0;
}

// Each invocation converts 4 pixels of a row.
void main() {
  uint x = gl_GlobalInvocationID.x * 4u;
  uint y = gl_GlobalInvocationID.y;
  if (x >= p.size.x || y >= p.size.y) return;
  uint cy = min(y / 2u, p.strides.w - 1u);
  uint cx = x / 2u;
  uint ys = load4(p.offsets.x + y * p.strides.x + x);
  uint us;
  uint vs;
  if (p.size.z == 1u) {
    uint uv = load4(p.offsets.y + cy * p.strides.y + 2u * cx);  // U0 V0 U1 V1
    us = (uv & 0xffu) | ((uv >> 8) & 0xff00u);
    vs = ((uv >> 8) & 0xffu) | ((uv >> 16) & 0xff00u);
  } else {
    us = load4(p.offsets.y + cy * p.strides.y + cx);
    vs = load4(p.offsets.z + cy * p.strides.y + cx);
  }
  for (uint i = 0u; i < 4u; ++i) {
    if (x + i >= p.size.x) return;
    uint pair = i / 2u;
    imageStore(target, ivec2(x + i, y), pixel(byte_of(ys, i), byte_of(us, pair), byte_of(vs, pair)));
  }
}
