#version 450
// An image covering the output: the cover margins are cut from each side.

layout(location = 0) in vec2 in_uv;
layout(location = 0) out vec4 out_color;

layout(std140, binding = 0) uniform Uniforms {
  vec2 output_size;
  float padding;
  float x_width;
  float y_height;
  float padding2;
} u;

layout(binding = 1) uniform texture2D image_texture;
layout(binding = 2) uniform sampler image_sampler;

void main() {
  vec2 c = vec2(u.x_width + (1.0 - 2.0 * u.x_width) * in_uv.x, u.y_height + (1.0 - 2.0 * u.y_height) * in_uv.y);
  out_color = texture(sampler2D(image_texture, image_sampler), c);
}
