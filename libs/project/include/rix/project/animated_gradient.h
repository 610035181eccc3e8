#pragma once
// The animated-gradient background: its parameters, the rule that brings any
// configuration into its valid form, derivation from a 32-bit seed, the
// built-in catalogue and the user's library of saved presets. Pure value
// operations without input or output (saving a preset draws a random id).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rix/project/color.h"

namespace rix::project {

struct AnimatedGradientStop {
  Rgb color{};
  float position = 0.0f;  // percent along the gradient

  bool operator==(const AnimatedGradientStop&) const = default;
};

// Stops from packed 0xRRGGBB colours, stop i at position i × 25.
std::vector<AnimatedGradientStop> stops_from_colors(std::span<const std::uint32_t> colors);
// The five default stops (#7DDCF9 … #C0A6F7 at 0, 25, 50, 75, 100).
std::vector<AnimatedGradientStop> default_gradient_stops();

// The fifteen adjustable parameters, in index order.
enum class AnimatedGradientParameter : std::uint8_t {
  Direction,
  FlowScale,
  FlowStrength,
  Curvature,
  Detail,
  Relief,
  Light,
  Shade,
  Ripples,
  GrainAmount,
  GrainSize,
  Exposure,
  Contrast,
  Vibrance,
  MotionSpeed,
};
inline constexpr std::size_t animated_gradient_parameter_count = 15;

// In memory a configuration is always normalised: every reader passes what it
// read through normalized().
struct AnimatedGradientConfig {
  std::vector<AnimatedGradientStop> color_stops = default_gradient_stops();
  float direction = 30.0f;
  float flow_scale = 0.8f;
  float flow_strength = 65.0f;
  float curvature = 75.0f;
  float detail = 2.0f;
  float relief = 15.0f;
  float light = 5.0f;
  float shade = 20.0f;
  float ripples = 100.0f;
  float grain_amount = 7.0f;
  float grain_size = 1.0f;
  float exposure = 0.0f;
  float contrast = 104.0f;
  float vibrance = 110.0f;
  float motion_speed = 40.0f;
  std::uint32_t seed = 0;  // what the configuration was derived from

  bool operator==(const AnimatedGradientConfig&) const = default;

  // A copy with every parameter clamped and quantised, 2 to 5 stops with
  // capped colours and clamped positions, sorted stably by position.
  AnimatedGradientConfig normalized() const;
  // A normalised configuration derived from the seed; the same seed always
  // gives the same configuration.
  static AnimatedGradientConfig from_seed(std::uint32_t seed);
};

// The slider of one parameter.
struct AnimatedGradientControl {
  std::string_view name;  // the label the editor shows
  std::string_view group;
  float min = 0;
  float max = 0;
  float step = 0;
  AnimatedGradientParameter parameter{};

  bool operator==(const AnimatedGradientControl&) const = default;
};

AnimatedGradientControl control(AnimatedGradientParameter p);
float default_value(AnimatedGradientParameter p);
// The field a parameter names.
float AnimatedGradientConfig::*parameter_field(AnimatedGradientParameter p);
// Stores the value clamped to the parameter's range (its default when not
// finite) and rounded to a multiple of its step.
void set(AnimatedGradientParameter p, AnimatedGradientConfig& config, float value);

struct AnimatedGradientPreset {
  std::string id;
  std::string name;
  AnimatedGradientConfig config;

  bool operator==(const AnimatedGradientPreset&) const = default;
};

// The user's saved presets, kept in the settings store under "animated_gradients".
struct AnimatedGradientLibrary {
  std::vector<AnimatedGradientPreset> presets;  // in the order saved
  std::optional<AnimatedGradientConfig> last_used;
  bool selected = false;

  bool operator==(const AnimatedGradientLibrary&) const = default;

  static constexpr std::size_t max_presets = 100;
  static constexpr std::size_t max_name_chars = 80;

  // Appends a preset under a new random id and returns the id; a name that is
  // blank after trimming, or a full library, saves nothing.
  std::optional<std::string> save_preset(std::string_view name, const AnimatedGradientConfig& config);
};

struct AnimatedGradientCatalog {
  AnimatedGradientConfig default_config;
  std::vector<AnimatedGradientPreset> presets;    // the twelve built-in ones
  std::vector<AnimatedGradientControl> controls;  // in parameter order
};

// The configuration of built-in preset `index` from its five colours.
AnimatedGradientConfig catalog_preset_config(std::span<const std::uint32_t, 5> colors, bool dark, std::uint32_t index);
AnimatedGradientCatalog animated_gradient_catalog();

}  // namespace rix::project
