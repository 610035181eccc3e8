#version 450
// An RGBA texture to NV12 bytes in a storage buffer: the Y plane (rows of
// y_stride bytes), then the interleaved chroma plane (ceil(h/2) rows of
// uv_stride bytes, ceil(w/2) U/V pairs each), both strides multiples of 4.
// Each invocation converts a block of 4 x 2 pixels into two Y words and one
// chroma word, in the same 8-bit fixed point as the CPU conversion. Pixels
// past the right or bottom edge repeat the last column or row (as the CPU
// conversion's edge blocks do); their bytes land in the rows' padding.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform texture2D source;
layout(std430, set = 0, binding = 1) writeonly buffer Out { uint words[]; } nv12;
layout(std140, set = 0, binding = 2) uniform Params {
  uvec4 size;  // width, height, y_stride, uv_stride
  ivec4 ky;    // yr, yg, yb, y_offset
  ivec4 ku;    // ur, ug, ub, lo
  ivec4 kv;    // vr, vg, vb, luma_hi
  ivec4 kc;    // chroma_hi
} p;

ivec3 rgb(uint x, uint y) {
  return ivec3(round(texelFetch(source, ivec2(min(x, p.size.x - 1u), min(y, p.size.y - 1u)), 0).rgb * 255.0));
}

uint luma(ivec3 c) {
  return uint(clamp(((p.ky.x * c.r + p.ky.y * c.g + p.ky.z * c.b + 128) >> 8) + p.ky.w, p.ku.w, p.kv.w));
}

uvec2 chroma(ivec3 a, ivec3 b, ivec3 c, ivec3 d) {
  ivec3 s = (a + b + c + d + ivec3(2)) >> 2;
  int u = ((p.ku.x * s.r + p.ku.y * s.g + p.ku.z * s.b + 128) >> 8) + 128;
  int v = ((p.kv.x * s.r + p.kv.y * s.g + p.kv.z * s.b + 128) >> 8) + 128;
  return uvec2(clamp(u, p.ku.w, p.kc.x), clamp(v, p.ku.w, p.kc.x));
}

void main() {
  uint px = gl_GlobalInvocationID.x * 4u;
  uint py = gl_GlobalInvocationID.y * 2u;
  if (px >= p.size.x || py >= p.size.y) return;
  ivec3 t[4];
  ivec3 b[4];
  for (uint i = 0u; i < 4u; ++i) {
    t[i] = rgb(px + i, py);
    b[i] = rgb(px + i, py + 1u);
  }
  nv12.words[(py * p.size.z + px) / 4u] =
      luma(t[0]) | (luma(t[1]) << 8) | (luma(t[2]) << 16) | (luma(t[3]) << 24);
  if (py + 1u < p.size.y) {
    nv12.words[((py + 1u) * p.size.z + px) / 4u] =
        luma(b[0]) | (luma(b[1]) << 8) | (luma(b[2]) << 16) | (luma(b[3]) << 24);
  }
  // Fetches are clamped, so an edge block pairs a last odd column or row
  // with itself.
  uvec2 left = chroma(t[0], t[1], b[0], b[1]);
  uvec2 right = chroma(t[2], t[3], b[2], b[3]);
  nv12.words[(p.size.z * p.size.y + gl_GlobalInvocationID.y * p.size.w + px) / 4u] =
      left.x | (left.y << 8) | (right.x << 16) | (right.y << 24);
}
