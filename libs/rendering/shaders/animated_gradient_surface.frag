#version 450
#extension GL_GOOGLE_include_directive : require
// The flowing, lit gradient, computed into the reduced half-float surface.

layout(location = 0) in vec2 in_uv;
layout(location = 0) out vec4 out_color;

#include "animated_gradient_uniforms.glsl"

const float TAU = 6.28318530718;

struct Field {
  float value;
  vec2 gradient;
};

Field harmonic(vec2 c, float t, float s, int detail) {
  float value = 0.0;
  vec2 grad = vec2(0.0);
  float weight = 0.0;
  float amplitude = 1.0;
  float frequency = 0.36;
  int levels = min(detail, 6);
  for (int k = 0; k < levels; ++k) {
    float fk = float(k);
    float seed = u.motion.z * 0.7548777 + u.motion.w * 0.5698403 + s;
    float angle = TAU * fract(seed * 0.1732051 + fk * 0.3819660);
    vec2 d = vec2(cos(angle), sin(angle));
    vec2 wa = d * frequency;
    vec2 wb = vec2(-d.y, d.x) * frequency * 1.17;
    float pa = TAU * fract(seed * 0.6180340 + fk * 0.4142136);
    float pb = TAU * fract(seed * 0.2718282 + fk * 0.7320508 + 0.37);
    float ta = TAU * dot(c, wa) + pa + t * (0.82 + 0.11 * fk);
    float tb = TAU * dot(c, wb) + pb - t * (0.57 + 0.08 * fk);
    value += amplitude * (0.62 * sin(ta) + 0.38 * cos(tb));
    grad += amplitude * TAU * (0.62 * cos(ta) * wa - 0.38 * sin(tb) * wb);
    weight += amplitude;
    amplitude *= 0.52;
    frequency *= 1.86;
  }
  Field f;
  f.value = value / weight;
  f.gradient = grad / weight;
  return f;
}

vec3 palette(float p) {
  int count = clamp(int(round(u.output_.z)), 2, 5);
  if (p <= u.stops[0].w) return u.stops[0].rgb;
  for (int i = 1; i < count; ++i) {
    if (p <= u.stops[i].w) {
      float interval = max(u.stops[i].w - u.stops[i - 1].w, 0.00001);
      float t = clamp((p - u.stops[i - 1].w) / interval, 0.0, 1.0);
      return mix(u.stops[i - 1].rgb, u.stops[i].rgb, t);
    }
  }
  return u.stops[count - 1].rgb;
}

float smooth_step(float e0, float e1, float x) {
  float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

void main() {
  vec2 step_ = vec2(abs(dFdx(in_uv.x)), abs(dFdy(in_uv.y)));
  vec2 uv = clamp((in_uv - step_ * 0.5) / max(1.0 - step_, vec2(0.00001)), 0.0, 1.0);
  vec2 dir = vec2(cos(u.flow.x), sin(u.flow.x));
  vec2 perp = vec2(-dir.y, dir.x);
  float base_position = dot(uv - 0.5, dir) / max(abs(dir.x) + abs(dir.y), 0.00001) + 0.5;
  float aspect = max(u.output_.x, 1.0) / max(u.output_.y, 1.0);
  vec2 canvas = vec2((uv.x - 0.5) * aspect, uv.y - 0.5);
  vec2 coord = vec2(dot(canvas, dir), dot(canvas, perp)) * max(u.flow.y, 0.2);
  int detail = clamp(int(round(u.output_.w)), 1, 6);

  Field guide = harmonic(coord, u.motion.x, 0.137, detail);
  vec2 bend = vec2(0.58 * guide.value - 0.10 * guide.gradient.y, -0.31 * guide.value + 0.10 * guide.gradient.x);
  Field flowing = harmonic(coord + bend * u.flow.w + vec2(2.73, -1.91), 0.79 * u.motion.x, 0.713, detail);

  float position = clamp(base_position + (0.57 * guide.value + 0.43 * flowing.value) * u.flow.z * 0.60, 0.0, 1.0);
  vec3 color = palette(position);

  float size = max(u.lighting.w, 0.05);
  float phase =
      TAU * ((0.56 * flowing.value + 0.22 * guide.value) / size + dot(coord, vec2(0.08, -0.05)));
  vec2 slope = 0.64 * flowing.gradient + 0.36 * guide.gradient;
  if (u.lighting.w > 0.0) {
    slope += 0.18 * cos(phase) * TAU / size *
             (0.56 * flowing.gradient + 0.22 * guide.gradient + vec2(0.08, -0.05));
  }
  float relief = u.lighting.x;
  vec3 normal = normalize(vec3(-slope * relief * 0.42, 1.0));
  vec3 light = normalize(vec3(-0.48, -0.62, 0.86));
  float i = dot(normal, light);
  float highlight = pow(max(i, 0.0), 4.0) * u.lighting.y * relief * 0.32;
  float shadow = (1.0 - smooth_step(0.12, 0.82, i)) * u.lighting.z * relief * 0.28;
  color = color * (1.0 - shadow) + highlight;
  out_color = vec4(color, 1.0);
}
