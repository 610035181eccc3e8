layout(std140, binding = 0) uniform Uniforms {
  vec4 stops[5];
  vec4 flow;      // direction (radians), scale, strength, curvature
  vec4 lighting;  // relief, light, shade, ripples
  vec4 texture_;  // grain amount, grain size, exposure, contrast
  vec4 motion;    // time, vibrance, seed low, seed high
  vec4 output_;   // width, height, stop count, detail
} u;
