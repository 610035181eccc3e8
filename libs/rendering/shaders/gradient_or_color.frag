#version 450
#extension GL_GOOGLE_include_directive : require
// A solid colour or a two-colour linear gradient with optional film noise.
// The colours are premultiplied; the pipeline blends them as such.

layout(location = 0) in vec2 in_uv;
layout(location = 0) out vec4 out_color;

layout(std140, binding = 0) uniform Uniforms {
  vec4 start;
  vec4 end;
  float angle;
  float noise_intensity;
  float noise_scale;
  float padding;
} u;

#include "hash.glsl"

float value_noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 w = f * f * (3.0 - 2.0 * f);
  float a = rix_hash(i);
  float b = rix_hash(i + vec2(1.0, 0.0));
  float c = rix_hash(i + vec2(0.0, 1.0));
  float d = rix_hash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

float fractal_noise(vec2 p) {
  float sum = 0.0;
  float amplitude = 0.5;
  for (int i = 0; i < 4; ++i) {
    sum += value_noise(p) * amplitude;
    p *= 2.0;
    amplitude *= 0.5;
  }
  return sum;
}

void main() {
  float theta = radians(u.angle + 270.0);
  vec2 direction = vec2(cos(theta), sin(theta));
  float t = clamp(dot(in_uv - 0.5, direction) + 0.5, 0.0, 1.0);
  vec4 color = mix(u.start, u.end, t);
  if (u.noise_intensity > 0.0) {
    float f = 0.3 + ((100.0 - u.noise_scale) / 100.0) * 1.2;
    float n = fractal_noise(in_uv * f * 600.0);
    vec3 c = color.rgb;
    vec3 overlay = mix(2.0 * c * n, 1.0 - 2.0 * (1.0 - c) * (1.0 - n), step(0.5, c));
    color.rgb = mix(color.rgb, overlay, (u.noise_intensity / 100.0) * 0.25);
  }
  out_color = color;
}
