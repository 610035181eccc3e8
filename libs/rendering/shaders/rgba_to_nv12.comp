#version 450
// An RGBA texture to NV12 bytes (Y plane, then interleaved chroma with
// ceil(w/2) x ceil(h/2) samples) in a storage buffer, one 32-bit word per
// invocation, in the same 8-bit fixed point as the CPU conversion.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) uniform texture2D source;
layout(std430, set = 0, binding = 1) writeonly buffer Out { uint words[]; } nv12;
layout(std140, set = 0, binding = 2) uniform Params {
  uvec4 size;  // width, height, uv_stride, uv_rows
  uvec4 work;  // words, invocations per dispatch row
  ivec4 ky;    // yr, yg, yb, y_offset
  ivec4 ku;    // ur, ug, ub, lo
  ivec4 kv;    // vr, vg, vb, luma_hi
  ivec4 kc;    // chroma_hi
} p;

ivec3 rgb(uint x, uint y) { return ivec3(round(texelFetch(source, ivec2(x, y), 0).rgb * 255.0)); }

uint byte_at(uint b) {
  uint w = p.size.x;
  uint h = p.size.y;
  if (b < w * h) {
    ivec3 c = rgb(b % w, b / w);
    int v = ((p.ky.x * c.r + p.ky.y * c.g + p.ky.z * c.b + 128) >> 8) + p.ky.w;
    return uint(clamp(v, p.ku.w, p.kv.w));
  }
  uint k = b - w * h;
  if (k >= p.size.z * p.size.w) return 0u;
  uint j = k / p.size.z;
  uint i = (k % p.size.z) / 2u;
  uint x0 = 2u * i;
  uint y0 = 2u * j;
  uint x1 = min(x0 + 1u, w - 1u);
  uint y1 = min(y0 + 1u, h - 1u);
  ivec3 s = (rgb(x0, y0) + rgb(x1, y0) + rgb(x0, y1) + rgb(x1, y1) + ivec3(2)) >> 2;
  int v;
  if ((k & 1u) == 0u) {
    v = ((p.ku.x * s.r + p.ku.y * s.g + p.ku.z * s.b + 128) >> 8) + 128;
  } else {
    v = ((p.kv.x * s.r + p.kv.y * s.g + p.kv.z * s.b + 128) >> 8) + 128;
  }
  return uint(clamp(v, p.ku.w, p.kc.x));
}

void main() {
  uint word = gl_GlobalInvocationID.y * p.work.y + gl_GlobalInvocationID.x;
  if (word >= p.work.x) return;
  uint b = word * 4u;
  nv12.words[word] = byte_at(b) | (byte_at(b + 1u) << 8) | (byte_at(b + 2u) << 16) | (byte_at(b + 3u) << 24);
}
