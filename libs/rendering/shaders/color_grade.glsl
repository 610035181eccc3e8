// The colour grade shared by the composite card and the grade pass: the same
// parameters give the same colours in both.

float rix_smoothstep(float e0, float e1, float x) {
  float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

#include "hash.glsl"

// a = (exposure, contrast, saturation, temperature), b = (tint, fade, split
// tone, vignette), g = (grain, seed, active, full-frame vignette).
vec4 apply_color_grade(vec4 color, vec2 target_uv, vec2 frag, vec2 output_size, vec4 a, vec4 b, vec4 g) {
  if (g.z < 0.5) return color;
  const vec3 weights = vec3(0.2126, 0.7152, 0.0722);
  vec3 rgb = color.rgb * exp2(a.x);
  rgb *= vec3(1.0 + 0.10 * a.w + 0.04 * b.x, 1.0 - 0.07 * b.x, 1.0 - 0.10 * a.w + 0.04 * b.x);
  rgb = (rgb - 0.5) * (1.0 + a.y) + 0.5;
  float luma = dot(clamp(rgb, 0.0, 1.0), weights);
  rgb = mix(vec3(luma), rgb, 1.0 + a.z);
  float sw = 1.0 - rix_smoothstep(0.2, 0.65, luma);
  float hw = rix_smoothstep(0.35, 0.8, luma);
  rgb += b.z * (sw * vec3(-0.06, 0.02, 0.08) + hw * vec3(0.08, 0.02, -0.06));
  rgb = rgb * (1.0 - 0.18 * b.y) + 0.09 * b.y;
  if (b.w > 0.0) {
    vec2 v = g.w > 0.5 ? frag / output_size : target_uv;
    float r = length((v - 0.5) * 2.0);
    rgb *= 1.0 - b.w * 0.65 * rix_smoothstep(0.5, 1.5, r);
  }
  if (g.x > 0.0) {
    float s = g.y;
    float noise = rix_hash(frag + vec2(17.0 * s, 29.0 * s));
    float gl = dot(clamp(rgb, 0.0, 1.0), weights);
    float response = 0.25 + 0.75 * (1.0 - abs(2.0 * gl - 1.0));
    rgb += (noise - 0.5) * g.x * 0.35 * response;
  }
  return vec4(clamp(rgb, 0.0, 1.0), color.a);
}
