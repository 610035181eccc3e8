#version 450
#extension GL_GOOGLE_include_directive : require
// The surface over the whole output, with exposure, contrast, vibrance and
// film grain.

layout(location = 0) in vec2 in_uv;
layout(location = 0) out vec4 out_color;

#include "animated_gradient_uniforms.glsl"

layout(binding = 1) uniform texture2D surface;
layout(binding = 2) uniform sampler surface_sampler;

uint grain_hash(uint x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

void main() {
  vec3 color = texture(sampler2D(surface, surface_sampler), in_uv).rgb;
  color *= exp2(u.texture_.z);
  color = (color - 0.5) * u.texture_.w + 0.5;
  float luminance = dot(color, vec3(0.2126, 0.7152, 0.0722));
  float v = u.motion.y;
  if (v <= 1.0) {
    color = mix(vec3(luminance), color, v);
  } else {
    float s = max(color.r, max(color.g, color.b)) - min(color.r, min(color.g, color.b));
    color = luminance + (color - luminance) * (1.0 + (v - 1.0) * (1.0 - clamp(s, 0.0, 1.0)));
  }
  vec2 cell = floor(in_uv * max(u.output_.xy, vec2(1.0)) / max(u.texture_.y, 0.5));
  uint seed = uint(round(max(u.motion.z, 0.0) * 1024.0)) | (uint(round(max(u.motion.w, 0.0) * 1024.0)) << 16);
  uint time_cell = uint(floor(abs(u.motion.x) * 24.0));
  uint h = grain_hash((uint(int(cell.x)) * 0x9E3779B9u) ^ (uint(int(cell.y)) * 0x85EBCA6Bu) ^ seed ^
                      (time_cell * 0xC2B2AE35u));
  float grain = float(h & 0xFFFFFFu) / 16777215.0;
  color += (grain - 0.5) * u.texture_.x * 0.18;
  out_color = vec4(clamp(color, 0.0, 1.0), 1.0);
}
