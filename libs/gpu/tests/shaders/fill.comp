#version 450
// Writes index * 3 + 1 into every word of a storage buffer.
layout(local_size_x = 64) in;
layout(std430, set = 0, binding = 0) buffer Words { uint words[]; };

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < words.length()) words[i] = i * 3u + 1u;
}
