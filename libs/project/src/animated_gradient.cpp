#include "rix/project/animated_gradient.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rix/base/uuid.h"
#include "rix/project/unicode_text.h"

namespace rix::project {

namespace {

struct ParameterRow {
  float AnimatedGradientConfig::*field;
  AnimatedGradientControl control;
  float default_value;
};

using P = AnimatedGradientParameter;
using C = AnimatedGradientConfig;

// Label, group, min, max, step and default of every parameter, in index order.
const std::array<ParameterRow, animated_gradient_parameter_count> kParameters = {{
    {&C::direction, {"Direction", "Flow", 0.0f, 360.0f, 1.0f, P::Direction}, 30.0f},
    {&C::flow_scale, {"Flow Scale", "Flow", 0.5f, 5.0f, 0.1f, P::FlowScale}, 0.8f},
    {&C::flow_strength, {"Flow Strength", "Flow", 0.0f, 100.0f, 1.0f, P::FlowStrength}, 65.0f},
    {&C::curvature, {"Curvature", "Flow", 0.0f, 100.0f, 1.0f, P::Curvature}, 75.0f},
    {&C::detail, {"Detail", "Flow", 1.0f, 6.0f, 1.0f, P::Detail}, 2.0f},
    {&C::relief, {"Relief", "Lighting", 0.0f, 100.0f, 1.0f, P::Relief}, 15.0f},
    {&C::light, {"Highlights", "Lighting", 0.0f, 100.0f, 1.0f, P::Light}, 5.0f},
    {&C::shade, {"Shading", "Lighting", 0.0f, 100.0f, 1.0f, P::Shade}, 20.0f},
    {&C::ripples, {"Ripple Size", "Lighting", 10.0f, 100.0f, 1.0f, P::Ripples}, 100.0f},
    {&C::grain_amount, {"Grain Amount", "Texture", 0.0f, 30.0f, 1.0f, P::GrainAmount}, 7.0f},
    {&C::grain_size, {"Grain Size", "Texture", 0.5f, 3.0f, 0.1f, P::GrainSize}, 1.0f},
    {&C::exposure, {"Exposure", "Colour", -50.0f, 50.0f, 1.0f, P::Exposure}, 0.0f},
    {&C::contrast, {"Contrast", "Colour", 50.0f, 200.0f, 1.0f, P::Contrast}, 104.0f},
    {&C::vibrance, {"Vibrance", "Colour", 0.0f, 200.0f, 1.0f, P::Vibrance}, 110.0f},
    {&C::motion_speed, {"Motion Speed", "Animation", 0.0f, 100.0f, 1.0f, P::MotionSpeed}, 40.0f},
}};

const ParameterRow& row(P p) { return kParameters.at(static_cast<std::size_t>(p)); }

constexpr std::array<std::uint32_t, 5> kDefaultColors = {0x7DDCF9, 0x6F9BF5, 0x6B6FE8, 0x9A7FF5, 0xC0A6F7};

// Rounds half away from zero in single precision.
float round_f(float v) { return std::round(v); }

// One SplitMix64 generator serving every draw of a derivation.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

  std::uint32_t integer() {
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z = z ^ (z >> 31);
    return static_cast<std::uint32_t>(z);
  }
  // 0 to 1 inclusive.
  float unit() { return static_cast<float>(static_cast<double>(integer()) / 4294967295.0); }

 private:
  std::uint64_t state_;
};

std::uint16_t channel(float f) {
  const float v = std::clamp(round_f(f * 255.0f), 0.0f, 65535.0f);
  return static_cast<std::uint16_t>(v);
}

// HSL to RGB with every operation in single precision.
Rgb hsl_color(float h, float s, float l) {
  const float a = s * std::min(l, 1.0f - l);
  auto f = [&](float n) {
    const float k = std::fmod(h / 30.0f + n, 12.0f);
    return l - a * std::clamp(std::min(k - 3.0f, 9.0f - k), -1.0f, 1.0f);
  };
  return {channel(f(0.0f)), channel(f(4.0f)), channel(f(8.0f))};
}

AnimatedGradientStop seeded_stop(SplitMix64& rng, std::uint32_t mode, float span, float start, std::uint32_t i,
                                 std::uint32_t count) {
  const float t = static_cast<float>(i) / static_cast<float>(count - 1);
  float h = std::fmod((16.0f * rng.unit() - 8.0f) + (span * t + start), 360.0f);
  if (h < 0.0f) h += 360.0f;
  if (h >= 55.0f && h < 105.0f) h = (h - 55.0f) * 0.2f + 40.0f;

  float s = 0.0f;
  float l = 0.0f;
  if (mode == 0 && i == 0) {
    if (h >= 15.0f && h < 55.0f) {
      h = 350.0f;
    } else if (h >= 105.0f && h < 175.0f) {
      h = 205.0f;
    }
    s = 0.5f + 0.3f * rng.unit();
    l = 0.08f + 0.08f * rng.unit();
  } else if (mode == 0) {
    s = 0.6f + 0.34999996f * rng.unit();
    l = std::clamp((0.5f * t + 0.2f) + (0.12f * rng.unit() - 0.06f), 0.2f, 0.8f);
  } else if (mode == 1) {
    s = 0.7f + 0.3f * rng.unit();
    l = std::clamp((0.1f * t + 0.78f) + (0.1f * rng.unit() - 0.05f), 0.68f, 0.9f);
  } else {
    s = 0.7f + 0.25f * rng.unit();
    l = std::clamp((0.15f * t + 0.55f) + (0.12f * rng.unit() - 0.06f), 0.45f, 0.78f);
  }

  float position = 100.0f * t;
  if (i != 0 && i != count - 1) position += 18.0f * rng.unit() - 9.0f;
  return {hsl_color(h, s, l), position};
}

struct CatalogEntry {
  std::string_view name;
  bool dark;
  std::array<std::uint32_t, 5> colors;
};

const std::array<CatalogEntry, 12> kCatalog = {{
    {"Golden Hour", false, {0xFF6A52, 0xFF9A4D, 0xF8C56A, 0xE9A8A0, 0xB0A6D8}},
    {"Cool Candy", false, kDefaultColors},
    {"Sherbet", false, {0xF9C87E, 0xF28FB7, 0xC86AD8, 0x8467EA, 0x6A9AF2}},
    {"Good Energy", false, {0x5A35E0, 0x9A4DE8, 0xD84FA0, 0xF0705F, 0xF5B85A}},
    {"Rain Light", false, {0x5F52B8, 0x6A86D4, 0x58B3CF, 0xC27E8C, 0xE7A58A}},
    {"Blush Aqua", false, {0x6FD9E6, 0x9BCDF5, 0xA8A6F0, 0xE3A0C4, 0xF3E6D6}},
    {"Blossom", false, {0xD66A5C, 0xE4948F, 0xF0CFA0, 0xC9B3E6, 0xE4EEF0}},
    {"Moonlit", true, {0x1A0C4A, 0x4A1478, 0x7B2A9A, 0xB055B0, 0xD48FD0}},
    {"Deep Reef", true, {0x171A44, 0x2A4F8F, 0x2EE0CC, 0x6F69B8, 0xCF62AC}},
    {"Ultraviolet", true, {0x150A3A, 0x3E1FA8, 0x7B3FF0, 0xD056E6, 0xFF8A6A}},
    {"Nightfall Bloom", true, {0x120820, 0x3A1A60, 0x7A4FB0, 0xBB8FE8, 0xECD0FF}},
    {"Ember Bloom", true, {0x160809, 0x5A2030, 0xA04F66, 0xE092A8, 0xFFD0E0}},
}};

// The first `count` characters of a text.
std::string_view first_scalars(std::string_view s, std::size_t count) {
  const auto chars = split_chars(s);
  if (chars.size() <= count) return s;
  return s.substr(0, static_cast<std::size_t>(chars[count].data() - s.data()));
}

}  // namespace

std::vector<AnimatedGradientStop> stops_from_colors(std::span<const std::uint32_t> colors) {
  std::vector<AnimatedGradientStop> stops;
  stops.reserve(colors.size());
  for (std::size_t i = 0; i < colors.size(); ++i) {
    const std::uint32_t c = colors[i];
    stops.push_back({Rgb{static_cast<std::uint16_t>((c >> 16) & 0xFF), static_cast<std::uint16_t>((c >> 8) & 0xFF),
                         static_cast<std::uint16_t>(c & 0xFF)},
                     static_cast<float>(i) * 25.0f});
  }
  return stops;
}

std::vector<AnimatedGradientStop> default_gradient_stops() { return stops_from_colors(kDefaultColors); }

AnimatedGradientControl control(AnimatedGradientParameter p) { return row(p).control; }

float default_value(AnimatedGradientParameter p) { return row(p).default_value; }

float AnimatedGradientConfig::*parameter_field(AnimatedGradientParameter p) { return row(p).field; }

void set(AnimatedGradientParameter p, AnimatedGradientConfig& config, float value) {
  const ParameterRow& r = row(p);
  // Clamping comes before rounding, so the result may lie one step inside a
  // bound that is not a multiple of the step.
  const float v = std::isfinite(value) ? std::clamp(value, r.control.min, r.control.max) : r.default_value;
  config.*(r.field) = round_f(v / r.control.step) * r.control.step;
}

AnimatedGradientConfig AnimatedGradientConfig::normalized() const {
  AnimatedGradientConfig out = *this;
  for (std::size_t i = 0; i < animated_gradient_parameter_count; ++i) {
    const auto p = static_cast<AnimatedGradientParameter>(i);
    set(p, out, out.*parameter_field(p));
  }
  if (out.color_stops.size() < 2) {
    out.color_stops = default_gradient_stops();
  } else if (out.color_stops.size() > 5) {
    out.color_stops.resize(5);
  }
  for (auto& stop : out.color_stops) {
    for (auto& c : stop.color) c = std::min<std::uint16_t>(c, 255);
    stop.position = std::isfinite(stop.position) ? std::clamp(stop.position, 0.0f, 100.0f) : 0.0f;
  }
  std::stable_sort(
      out.color_stops.begin(), out.color_stops.end(),
      [](const AnimatedGradientStop& a, const AnimatedGradientStop& b) { return a.position < b.position; });
  return out;
}

AnimatedGradientConfig AnimatedGradientConfig::from_seed(std::uint32_t seed) {
  SplitMix64 rng(seed);
  const std::uint32_t mode = rng.integer() % 3;
  const bool narrow = rng.integer() % 6 == 0;
  const float lo = narrow ? 120.0f : 175.0f;
  const float hi = narrow ? 200.0f : 415.0f;
  const float spread = narrow ? 20.0f : 110.0f;
  float span = 60.0f + rng.unit() * spread;
  float start = lo + rng.unit() * (hi - span - lo);
  if ((rng.integer() & 1U) == 0) {
    start = start + span;
    span = -span;
  }
  const std::uint32_t count = rng.integer() % 3 + 3;

  AnimatedGradientConfig c;
  c.color_stops.clear();
  for (std::uint32_t i = 0; i < count; ++i) c.color_stops.push_back(seeded_stop(rng, mode, span, start, i, count));

  c.direction = 360.0f * rng.unit();
  c.flow_scale = 0.6f + 1.1999999f * rng.unit();
  c.flow_strength = 40.0f + 40.0f * rng.unit();
  c.curvature = 40.0f + 55.0f * rng.unit();
  c.detail = 1.0f + 3.0f * rng.unit();
  c.relief = mode == 0 ? 20.0f + 35.0f * rng.unit() : 5.0f + 30.0f * rng.unit();
  c.light = 25.0f * rng.unit();
  c.shade = mode == 0 ? 25.0f + 30.0f * rng.unit() : 10.0f + 25.0f * rng.unit();
  c.ripples = 60.0f + 40.0f * rng.unit();
  c.grain_amount = 3.0f + 9.0f * rng.unit();
  c.grain_size = 0.7f + 0.90000004f * rng.unit();
  c.exposure = -4.0f + 9.0f * rng.unit();
  c.contrast = 98.0f + 14.0f * rng.unit();
  c.vibrance = 95.0f + 30.0f * rng.unit();
  c.motion_speed = 30.0f + 25.0f * rng.unit();
  c.seed = seed;
  return c.normalized();
}

AnimatedGradientConfig catalog_preset_config(std::span<const std::uint32_t, 5> colors, bool dark, std::uint32_t index) {
  const float i = static_cast<float>(index);
  AnimatedGradientConfig c;
  c.color_stops = stops_from_colors(colors);
  c.direction = std::fmod((dark ? 37.0f : 33.0f) * i + (dark ? 20.0f : 30.0f), 360.0f);
  c.flow_scale = static_cast<float>(index % 3) * 0.1f + (dark ? 0.9f : 0.8f);
  c.flow_strength = 65.0f;
  c.detail = 2.0f;
  c.ripples = 100.0f;
  c.grain_size = 1.0f;
  c.exposure = 0.0f;
  c.motion_speed = 40.0f;
  c.curvature = dark ? 80.0f : 75.0f;
  c.relief = dark ? 30.0f : 15.0f;
  c.light = dark ? 8.0f : 5.0f;
  c.shade = dark ? 40.0f : 20.0f;
  c.grain_amount = dark ? 8.0f : 7.0f;
  c.contrast = dark ? 106.0f : 104.0f;
  c.vibrance = dark ? 112.0f : 110.0f;
  c.seed = index * 137;
  return c.normalized();
}

AnimatedGradientCatalog animated_gradient_catalog() {
  AnimatedGradientCatalog catalog;
  for (std::uint32_t i = 0; i < kCatalog.size(); ++i) {
    const CatalogEntry& e = kCatalog[i];
    catalog.presets.push_back(
        {"template-" + std::to_string(i), std::string(e.name), catalog_preset_config(e.colors, e.dark, i)});
  }
  for (const auto& r : kParameters) catalog.controls.push_back(r.control);
  return catalog;
}

std::optional<std::string> AnimatedGradientLibrary::save_preset(std::string_view name,
                                                                const AnimatedGradientConfig& config) {
  const std::string_view trimmed = trim_unicode_white_space(name);
  if (trimmed.empty() || presets.size() >= max_presets) return std::nullopt;
  std::string id = rix::random_uuid_v4();
  presets.push_back({id, std::string(first_scalars(trimmed, max_name_chars)), config.normalized()});
  return id;
}

}  // namespace rix::project
