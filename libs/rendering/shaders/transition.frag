#version 450
// Two rendered frames blended at a clip boundary: a cross-fade, or a fade
// through (opaque or transparent) black.

layout(location = 0) in vec2 in_uv;
layout(location = 0) out vec4 out_color;

layout(std140, binding = 0) uniform Uniforms {
  float progress;
  uint kind;
  uint opaque;
  uint padding;
} u;

layout(binding = 1) uniform texture2D outgoing;
layout(binding = 2) uniform texture2D incoming;
layout(binding = 3) uniform sampler frame_sampler;

void main() {
  vec4 o = texture(sampler2D(outgoing, frame_sampler), in_uv);
  vec4 n = texture(sampler2D(incoming, frame_sampler), in_uv);
  if (u.kind == 0u) {
    out_color = mix(o, n, u.progress);
    return;
  }
  float wo = max(1.0 - 2.0 * u.progress, 0.0);
  float wn = max(2.0 * u.progress - 1.0, 0.0);
  float wb = 1.0 - wo - wn;
  vec4 black = u.opaque != 0u ? vec4(0.0, 0.0, 0.0, 1.0) : vec4(0.0);
  out_color = o * wo + n * wn + black * wb;
}
