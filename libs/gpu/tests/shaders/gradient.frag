#version 450
// Samples a texture through a sampler, then adds a vertical ramp in blue.
layout(set = 0, binding = 0) uniform texture2D source;
layout(set = 0, binding = 1) uniform sampler source_sampler;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 out_color;

void main() {
  vec4 c = texture(sampler2D(source, source_sampler), uv);
  out_color = vec4(c.r, c.g, uv.y, 1.0);
}
