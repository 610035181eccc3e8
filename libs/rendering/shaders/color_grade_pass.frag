#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// The screen grade over the whole (background) target: the vignette spans the
// output and the grain lies in the same pixel space as the card's.

layout(location = 0) out vec4 out_color;

layout(std140, binding = 0) uniform Uniforms {
  vec4 color_adjust_a;
  vec4 color_adjust_b;
  vec4 grain_params;
} u;

layout(binding = 1) uniform texture2D source;

#include "color_grade.glsl"

void main() {
  vec4 color = texelFetch(source, ivec2(gl_FragCoord.xy), 0);
  vec2 size = vec2(textureSize(source, 0));
  // Always active here; the vignette always spans the whole target.
  vec4 g = vec4(u.grain_params.xy, 1.0, 1.0);
  out_color = apply_color_grade(color, vec2(0.0), gl_FragCoord.xy, size, u.color_adjust_a, u.color_adjust_b, g);
}
