#version 450
// Vertices 0..3 at (-1,-1), (3,-1), (-1,3), (3,3); the first three cover the
// target. Texture coordinates with the origin at the top left.

layout(location = 0) out vec2 out_uv;

void main() {
  float x = float(gl_VertexIndex & 1) * 4.0 - 1.0;
  float y = float(gl_VertexIndex & 2) * 2.0 - 1.0;
  out_uv = vec2(x * 0.5 + 0.5, 1.0 - (y * 0.5 + 0.5));
  gl_Position = vec4(x, y, 0.0, 1.0);
}
