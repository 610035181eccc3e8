#version 450
// One triangle in clip space with y up: the apex at the top centre.
const vec2 kCorners[3] = vec2[](vec2(-0.5, -0.5), vec2(0.5, -0.5), vec2(0.0, 0.5));

void main() {
  gl_Position = vec4(kCorners[gl_VertexIndex], 0.0, 1.0);
}
