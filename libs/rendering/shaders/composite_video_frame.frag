#version 450
#extension GL_GOOGLE_include_directive : require
// A decoded video frame drawn as a card: crop, placement, rounded corners
// (circular or superellipse, per corner), drop shadow, border, mirror,
// directional or radial motion blur and the colour grade. Output is straight
// alpha, laid over the target by the pipeline's alpha blend.

layout(location = 0) in vec2 in_uv;
layout(location = 0) out vec4 out_color;

layout(std140, binding = 0) uniform Uniforms {
  vec4 crop_bounds;
  vec4 target_bounds;
  vec2 output_size;
  vec2 frame_size;
  vec2 motion_blur_vector;
  vec2 motion_blur_zoom_center;
  vec4 motion_blur_params;
  vec2 target_size;
  float rounding_px;
  float rounding_type;
  float mirror_x;
  float shadow;
  float shadow_size;
  float shadow_opacity;
  float shadow_blur;
  float opacity;
  float border_enabled;
  float border_width;
  float preserve_source_alpha;
  float padding1a;
  float padding1b;
  float padding1c;
  vec4 border_color;
  vec4 corner_radii;
  vec4 color_adjust_a;
  vec4 color_adjust_b;
  vec4 grain_params;
} u;

layout(binding = 1) uniform texture2D frame_texture;
layout(binding = 2) uniform sampler frame_sampler;

#include "color_grade.glsl"

float corner_radius(vec2 p) {
  float m;
  if (p.y < 0.0) {
    m = p.x < 0.0 ? u.corner_radii.x : u.corner_radii.y;
  } else {
    m = p.x < 0.0 ? u.corner_radii.z : u.corner_radii.w;
  }
  return u.rounding_px * m;
}

float rounded_distance(vec2 p, vec2 b, float r) {
  vec2 q = abs(p) - b + r;
  vec2 o = max(q, vec2(0.0));
  float n;
  if (u.rounding_type < 0.5) {
    n = length(o);
  } else {
    vec2 o2 = o * o;
    n = pow(o2.x * o2.x + o2.y * o2.y, 0.25);
  }
  return n + min(max(q.x, q.y), 0.0) - r;
}

float coverage(vec2 p, vec2 b, float r) {
  float d = rounded_distance(p, b, r);
  float w = max(fwidth(d), 1.0);
  if (d <= -w) return 1.0;
  if (d >= w) return 0.0;
  float sum = 0.0;
  for (int i = 0; i < 4; ++i) {
    vec2 off = vec2((i & 1) == 0 ? -0.25 : 0.25, (i & 2) == 0 ? -0.25 : 0.25);
    sum += clamp(1.0 - rix_smoothstep(-w, w, rounded_distance(p + off, b, r)), 0.0, 1.0);
  }
  return sum * 0.25;
}

vec4 over(vec4 f, vec4 b) {
  float a = f.a + b.a * (1.0 - f.a);
  if (a <= 0.0001) return vec4(0.0);
  return vec4((f.rgb * f.a + b.rgb * b.a * (1.0 - f.a)) / a, a);
}

vec4 tex(vec2 c) { return textureLod(sampler2D(frame_texture, frame_sampler), c, 0.0); }

vec4 sample_frame(vec2 uv) {
  if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) return vec4(0.0);
  if (u.mirror_x != 0.0) uv.x = 1.0 - uv.x;
  vec2 texel = 1.0 / u.frame_size;
  vec2 cmin = u.crop_bounds.xy / u.frame_size;
  vec2 cmax = u.crop_bounds.zw / u.frame_size;
  vec2 lo = cmin + texel;
  vec2 hi = max(cmax - texel, lo);
  vec2 c = clamp(uv * (cmax - cmin) + cmin, lo, hi);
  vec2 source_size = u.frame_size * (cmax - cmin);
  vec2 ratio = source_size / u.target_size;
  bool down = max(ratio.x, ratio.y) > 1.1;
  float up_ratio = max(u.target_size.x / source_size.x, u.target_size.y / source_size.y);
  bool up = up_ratio > 1.05;
  vec4 centre = tex(c);
  bool keep = u.preserve_source_alpha > 0.5;
  float out_a = keep ? centre.a : 1.0;
  if (keep && centre.a < 0.999) {
    if (!down) return centre;
    vec2 o = ratio / u.frame_size * 0.5;
    vec4 s0 = tex(clamp(c + vec2(o.x, 0.0), lo, hi));
    vec4 s1 = tex(clamp(c - vec2(o.x, 0.0), lo, hi));
    vec4 s2 = tex(clamp(c + vec2(0.0, o.y), lo, hi));
    vec4 s3 = tex(clamp(c - vec2(0.0, o.y), lo, hi));
    float asum = 4.0 * centre.a + s0.a + s1.a + s2.a + s3.a;
    vec3 col = (4.0 * centre.rgb * centre.a + s0.rgb * s0.a + s1.rgb * s1.a + s2.rgb * s2.a + s3.rgb * s3.a) /
               max(asum, 0.0001);
    return vec4(col, asum * 0.125);
  }
  if (down || up) {
    vec3 blurred = (tex(c + vec2(texel.x, 0.0)).rgb + tex(c - vec2(texel.x, 0.0)).rgb +
                    tex(c + vec2(0.0, texel.y)).rgb + tex(c - vec2(0.0, texel.y)).rgb) *
                   0.25;
    float sharpness = down ? min(ratio.x * 0.3, 0.7) : min((up_ratio - 1.0) * 0.25, 0.45);
    return vec4(clamp(centre.rgb + (centre.rgb - blurred) * sharpness, 0.0, 1.0), out_a);
  }
  return vec4(centre.rgb, out_a);
}

// A tap of the card at `uv` with the rounded corners applied at that point.
vec4 sample_rounded(vec2 uv) {
  vec4 s = sample_frame(uv);
  vec2 centred = (uv - 0.5) * u.target_size;
  s.a *= coverage(centred, u.target_size * 0.5, corner_radius(centred));
  return s;
}

vec4 graded(vec4 c, vec2 target_uv) {
  return apply_color_grade(c, target_uv, gl_FragCoord.xy, u.output_size, u.color_adjust_a, u.color_adjust_b,
                           u.grain_params);
}

void main() {
  vec2 p = gl_FragCoord.xy;
  vec2 centre = (u.target_bounds.xy + u.target_bounds.zw) * 0.5;
  vec2 h = (u.target_bounds.zw - u.target_bounds.xy) * 0.5;
  float m = min(h.x, h.y);
  vec2 pc = p - centre;
  float radius = corner_radius(pc);

  vec4 shadow_color = vec4(0.0);
  if (u.shadow > 0.0) {
    float d = rounded_distance(pc, h, radius);
    float k = u.shadow / 100.0;
    float spread = k * u.shadow_size / 100.0 * m;
    float op = k * u.shadow_opacity / 100.0;
    float softness = k * u.shadow_blur / 100.0 * m;
    shadow_color = vec4(0.0, 0.0, 0.0, rix_smoothstep(spread + softness, -softness, abs(d)) * op);
  }

  vec2 target_uv = (p - u.target_bounds.xy) / u.target_size;
  vec2 padding = vec2(max(2.0, u.border_width + 2.0)) / u.target_size;

  float mode = u.motion_blur_params.x;
  bool blur = mode >= 0.5 && u.motion_blur_params.y >= 0.001;
  vec2 reach = vec2(0.0);
  if (blur) reach = mode < 1.5 ? abs(u.motion_blur_vector) : vec2(0.10);

  float shape = coverage(pc, h, radius);
  float border = 0.0;
  if (u.border_enabled > 0.0) {
    float outer = coverage(pc, h + u.border_width, radius + u.border_width);
    border = clamp(outer - shape, 0.0, 1.0);
  }

  vec2 lo = -(padding + reach);
  vec2 hi = 1.0 + padding + reach;
  if (target_uv.x < lo.x || target_uv.y < lo.y || target_uv.x > hi.x || target_uv.y > hi.y) {
    out_color = shadow_color;
    return;
  }
  if (border > 0.001) {
    out_color = over(vec4(u.border_color.rgb, border * u.border_color.a), shadow_color);
    return;
  }
  if (shape <= 0.001 && !blur) {
    out_color = shadow_color;
    return;
  }
  vec4 base = sample_frame(clamp(target_uv, 0.0, 1.0));
  base.a *= shape * u.opacity;
  if (!blur) {
    out_color = over(graded(base, target_uv), shadow_color);
    return;
  }
  if (mode < 1.5) {
    vec2 v = u.motion_blur_vector;
    if (length(v) < 0.00001) {
      out_color = over(graded(base, target_uv), shadow_color);
      return;
    }
    vec3 rgb = vec3(0.0);
    float a = 0.0;
    for (int i = 0; i <= 20; ++i) {
      vec4 s = sample_rounded(target_uv + v * (float(i) / 20.0));
      rgb += s.rgb * s.a;
      a += s.a;
    }
    float out_a = (a / 21.0) * u.opacity;
    if (out_a <= 0.0001 || a <= 0.0001) {
      out_color = shadow_color;
      return;
    }
    out_color = over(graded(vec4(rgb / a, out_a), target_uv), shadow_color);
    return;
  }
  vec2 dir = u.motion_blur_zoom_center - target_uv;
  float dist = length(dir);
  float amount = u.motion_blur_params.z;
  if (dist < 0.0001 || amount < 0.0001) {
    out_color = over(graded(base, target_uv), shadow_color);
    return;
  }
  vec2 ray = dir / dist * min(dist * min(amount, 1.0), 0.10);
  float dither = fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453);
  vec3 rgb = vec3(0.0);
  float aw = 0.0;
  float ws = 0.0;
  for (int i = 0; i <= 12; ++i) {
    float f = (float(i) + dither) / 13.0;
    float w = 4.0 * (f - f * f);
    vec4 s = sample_rounded(target_uv + ray * f);
    rgb += s.rgb * s.a * w;
    aw += s.a * w;
    ws += w;
  }
  if (ws <= 0.0001 || aw <= 0.0001) {
    out_color = shadow_color;
    return;
  }
  float out_a = aw / ws * u.opacity;
  if (out_a <= 0.0001) {
    out_color = shadow_color;
    return;
  }
  out_color = over(graded(vec4(rgb / aw, out_a), target_uv), shadow_color);
}
