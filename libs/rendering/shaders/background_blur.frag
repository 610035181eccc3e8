#version 450
// One direction of the separable Gaussian blur of the background: sigma is
// 2.5% of the output height at full strength, at most 24 taps each side.

layout(location = 0) in vec2 in_uv;
layout(location = 0) out vec4 out_color;

layout(std140, binding = 0) uniform Uniforms {
  vec2 output_size;
  float blur_strength;
  float direction;
} u;

layout(binding = 1) uniform texture2D source;
layout(binding = 2) uniform sampler source_sampler;

vec4 sample_at(vec2 uv) { return textureLod(sampler2D(source, source_sampler), uv, 0.0); }

void main() {
  if (u.blur_strength <= 0.001) {
    out_color = sample_at(in_uv);
    return;
  }
  float sigma = u.blur_strength * u.output_size.y * 0.025;
  float radius = 3.0 * sigma;
  float taps = min(24.0, ceil(radius));
  float spacing = radius / taps;
  vec2 step_ = u.direction > 0.5 ? vec2(0.0, spacing / u.output_size.y) : vec2(spacing / u.output_size.x, 0.0);
  vec4 color = sample_at(in_uv);
  float total = 1.0;
  for (int i = 1; i <= int(taps); ++i) {
    float d = float(i) * spacing;
    float w = exp(-(d * d) / (2.0 * sigma * sigma));
    color += w * (sample_at(in_uv + float(i) * step_) + sample_at(in_uv - float(i) * step_));
    total += 2.0 * w;
  }
  out_color = color / total;
}
