#version 450
// The source texel at the fragment's pixel, unfiltered; a BGRA target swaps
// the channels when it stores them.
#extension GL_EXT_samplerless_texture_functions : require
layout(set = 0, binding = 0) uniform texture2D source;
layout(location = 0) out vec4 colour;
void main() { colour = texelFetch(source, ivec2(gl_FragCoord.xy), 0); }
