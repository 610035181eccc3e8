#version 450
// YUV planes (NV12 or YUV420P, bytes in a storage buffer) to RGBA, in the
// same 8-bit fixed point as the CPU conversion, so both give the same bytes.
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

int byte_at(uint offset) { return int((planes.words[offset >> 2] >> ((offset & 3u) * 8u)) & 0xffu); }

void main() {
  uvec2 at = gl_GlobalInvocationID.xy;
  if (at.x >= p.size.x || at.y >= p.size.y) return;
  uint cx = min(at.x / 2u, p.strides.z - 1u);
  uint cy = min(at.y / 2u, p.strides.w - 1u);
  int luma = byte_at(p.offsets.x + at.y * p.strides.x + at.x);
  int u;
  int v;
  if (p.size.z == 1u) {
    uint o = p.offsets.y + cy * p.strides.y + 2u * cx;
    u = byte_at(o);
    v = byte_at(o + 1u);
  } else {
    u = byte_at(p.offsets.y + cy * p.strides.y + cx);
    v = byte_at(p.offsets.z + cy * p.strides.y + cx);
  }
  int c = p.k0.x * (luma - p.k0.y) + 128;
  int d = u - 128;
  int e = v - 128;
  int r = clamp((c + p.k0.z * e) >> 8, 0, 255);
  int g = clamp((c - p.k0.w * d - p.k1.x * e) >> 8, 0, 255);
  int b = clamp((c + p.k1.y * d) >> 8, 0, 255);
  imageStore(target, ivec2(at), vec4(float(r), float(g), float(b), 255.0) / 255.0);
}
