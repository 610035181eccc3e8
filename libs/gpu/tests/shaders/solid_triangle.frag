#version 450
// The fill colour comes from a std140 uniform block (see TriangleUniforms).
layout(std140, set = 0, binding = 0) uniform TriangleUniforms {
  vec4 color;
  vec2 offset;
  float alpha_scale;
} u;

layout(location = 0) out vec4 out_color;

void main() {
  out_color = vec4(u.color.rgb, u.color.a * u.alpha_scale);
}
