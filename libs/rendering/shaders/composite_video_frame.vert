#version 450
// One triangle covering the whole target; the fragment stage decides every
// pixel.

layout(location = 0) out vec2 out_uv;

void main() {
  const vec2 positions[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  vec2 p = positions[gl_VertexIndex];
  out_uv = (p + 1.0) * 0.5;
  gl_Position = vec4(p, 0.0, 1.0);
}
