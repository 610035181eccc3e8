#include "rix/project/mask_segment.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "rix/base/panic.h"
#include "rix/project/mask_segment_json.h"

namespace rix::project {

namespace {

// Keyframe times in ascending order, stably; a time that is not a number
// sorts last so the order stays well defined.
template <typename K>
bool earlier(const K& a, const K& b) {
  if (std::isnan(a.time)) return false;
  return std::isnan(b.time) || a.time < b.time;
}

template <typename K>
std::vector<K> sorted(const std::vector<K>& keys) {
  std::vector<K> out = keys;
  std::stable_sort(out.begin(), out.end(), earlier<K>);
  return out;
}

// The value of a keyframe list at segment-local time tau: held before the
// first and after the last keyframe, linear in between. `lerp(a, b, u)`
// blends two keyframes.
template <typename K, typename V, typename Value, typename Lerp>
V keyframe_value(const std::vector<K>& unsorted, double tau, V fallback, Value value, Lerp lerp) {
  if (unsorted.empty()) return fallback;
  const std::vector<K> keys =
      std::is_sorted(unsorted.begin(), unsorted.end(), earlier<K>) ? unsorted : sorted(unsorted);
  if (tau <= keys.front().time) return value(keys.front());
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const K& a = keys[i - 1];
    const K& b = keys[i];
    if (tau <= b.time) {
      const double u = std::clamp((tau - a.time) / std::max(b.time - a.time, 1e-6), 0.0, 1.0);
      return lerp(a, b, u);
    }
  }
  return value(keys.back());
}

double mix(double a, double b, double u) { return a + (b - a) * u; }

XY64 vector_value(const std::vector<MaskVectorKeyframe>& keys, double tau, XY64 fallback) {
  return keyframe_value(
      keys, tau, fallback,
      [](const MaskVectorKeyframe& k) {
        return XY64{k.x, k.y};
      },
      [](const MaskVectorKeyframe& a, const MaskVectorKeyframe& b, double u) {
        return XY64{mix(a.x, b.x, u), mix(a.y, b.y, u)};
      });
}

}  // namespace

Result<MaskEffectContract> read_mask_effect_contract(std::string_view text) {
  return json::from_str<MaskEffectContract>(text);
}

MaskEffectContract load_mask_effect_contract(std::string_view text) {
  auto contract = read_mask_effect_contract(text);
  if (!contract) fatal("embedded mask effect contract must be valid JSON: " + contract.error().display());
  return *contract;
}

const MaskEffectContract& mask_effect_contract() {
  static const MaskEffectContract contract = load_mask_effect_contract(kEmbeddedMaskEffectContract);
  return contract;
}

double MaskSegment::default_pixelation() { return mask_effect_contract().default_amount; }

XY64 MaskSegment::position_at(double t) const {
  return vector_value(keyframes.position, std::max(t - start, 0.0), center);
}

XY64 MaskSegment::size_at(double t) const { return vector_value(keyframes.size, std::max(t - start, 0.0), size); }

double MaskSegment::intensity_at(double t) const {
  return keyframe_value(
      keyframes.intensity, std::max(t - start, 0.0), opacity, [](const MaskScalarKeyframe& k) { return k.value; },
      [](const MaskScalarKeyframe& a, const MaskScalarKeyframe& b, double u) { return mix(a.value, b.value, u); });
}

MaskEffectAmount decode_mask_pixelation(double pixelation) {
  const MaskEffectContract& c = mask_effect_contract();
  const double v = std::isfinite(pixelation) ? pixelation : c.default_amount;
  MaskEffectAmount out;
  if (v >= c.blur_encoding_offset) {
    out.effect = MaskEffect::Blur;
    out.amount = v - c.blur_encoding_offset;
  } else {
    out.amount = v;
  }
  out.amount = out.amount <= 0.0 ? c.default_amount : std::clamp(out.amount, c.min_amount, c.max_amount);
  return out;
}

std::optional<MaskAppearance> MaskSegment::appearance_at(double t) const {
  if (!enabled || !(start <= t && t <= end)) return std::nullopt;
  const double tau = std::max(t - start, 0.0);
  MaskAppearance out;
  out.kind = mask_type;
  const XY64 c = position_at(t);
  out.center = {std::clamp(c.x, 0.0, 1.0), std::clamp(c.y, 0.0, 1.0)};
  const XY64 s = size_at(t);
  out.size = {std::clamp(s.x, 0.01, 2.0), std::clamp(s.y, 0.01, 2.0)};
  if (mask_type == MaskKind::Highlight) {
    double strength = intensity_at(t);
    if (const double f = fade_duration; f > 0.0) {
      strength *= std::min(tau / f, 1.0) * std::min(std::max(end - t, 0.0) / f, 1.0);
    }
    out.strength = std::clamp(strength, 0.0, 1.0);
    out.darkening = std::clamp(darkness, 0.0, 1.0) * out.strength;
  } else {
    const MaskEffectAmount effect = decode_mask_pixelation(pixelation);
    out.effect = effect.effect;
    out.amount = effect.amount;
    out.edge_softness = std::max(std::min(out.size.x, out.size.y) * 0.5 * std::max(feather, 0.0), 1e-4);
  }
  return out;
}

}  // namespace rix::project
