#pragma once
// Mask segments of the timeline: rectangles that pixelate or blur what lies
// under them ("sensitive") or darken everything around them ("highlight"),
// optionally animated by keyframes; and the constants of the mask effect.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rix/base/error.h"
#include "rix/project/geometry.h"

namespace rix::project {

enum class MaskKind { Sensitive, Highlight };

// A keyframe of a two-component value; `time` counts seconds from the
// segment's start.
struct MaskVectorKeyframe {
  double time = 0.0;
  double x = 0.0;
  double y = 0.0;

  bool operator==(const MaskVectorKeyframe&) const = default;
};

struct MaskScalarKeyframe {
  double time = 0.0;
  double value = 0.0;

  bool operator==(const MaskScalarKeyframe&) const = default;
};

struct MaskKeyframes {
  std::vector<MaskVectorKeyframe> position;   // animates `center`
  std::vector<MaskVectorKeyframe> size;       // animates `size`
  std::vector<MaskScalarKeyframe> intensity;  // animates a highlight's strength, in place of `opacity`

  bool operator==(const MaskKeyframes&) const = default;
};

// The amounts of the mask effect. One `pixelation` value carries both the
// choice of effect and its amount: a value at or above `blur_encoding_offset`
// is a blur of (value - offset), anything below is a pixelation of value.
struct MaskEffectContract {
  double blur_encoding_offset = 0.0;
  double default_amount = 0.0;
  double min_amount = 0.0;
  double max_amount = 0.0;

  bool operator==(const MaskEffectContract&) const = default;
};

// The built-in contract text, exactly as the program carries it.
inline constexpr std::string_view kEmbeddedMaskEffectContract =
    "{\n"
    "\t\"blurEncodingOffset\": 1000,\n"
    "\t\"defaultAmount\": 16,\n"
    "\t\"minAmount\": 4,\n"
    "\t\"maxAmount\": 80\n"
    "}\n";

// Reads a contract text: one MaskEffectContract followed only by whitespace.
Result<MaskEffectContract> read_mask_effect_contract(std::string_view text);

// Reads a built-in contract text; a text that does not read ends the program
// ("embedded mask effect contract must be valid JSON" and the reader's error).
MaskEffectContract load_mask_effect_contract(std::string_view text);

// The process-wide contract, read from the built-in text on first use (any
// thread; concurrent first callers wait for the one read). A text that does
// not read ends the program.
const MaskEffectContract& mask_effect_contract();

enum class MaskEffect { Pixelate, Blur };

// How a mask segment looks at one output time (the renderer's reading).
struct MaskAppearance {
  MaskKind kind = MaskKind::Sensitive;
  XY64 center;  // clamped to [0, 1]
  XY64 size;    // each component clamped to [0.01, 2]
  // Highlight: the strength after fades, in [0, 1], and how far the picture
  // outside the rectangle is darkened (darkness x strength).
  double strength = 0.0;
  double darkening = 0.0;
  // Sensitive: the effect and its amount (cell size or blur radius, in pixels
  // of an output frame 1080 pixels high), and the edge softness in fractions
  // of the frame.
  MaskEffect effect = MaskEffect::Pixelate;
  double amount = 0.0;
  double edge_softness = 0.0;
};

struct MaskSegment {
  double start = 0.0;  // output seconds
  double end = 0.0;
  std::uint32_t track = 0;
  bool enabled = true;
  MaskKind mask_type = MaskKind::Sensitive;
  XY64 center;
  XY64 size;
  double feather = 0.0;  // fraction of half the shorter side
  double opacity = 1.0;  // highlight strength without intensity keyframes
  double pixelation = default_pixelation();
  double darkness = 0.0;
  double fade_duration = 0.15;
  MaskKeyframes keyframes;

  // The contract's default amount (reads the contract on first use).
  static double default_pixelation();

  // Keyframe values at output time t (seconds); an empty list gives the
  // static value (`center`, `size`, `opacity`).
  XY64 position_at(double t) const;
  XY64 size_at(double t) const;
  double intensity_at(double t) const;

  // The mask at output time t, or none when it is disabled or t lies outside
  // [start, end].
  std::optional<MaskAppearance> appearance_at(double t) const;

  bool operator==(const MaskSegment&) const = default;
};

// Pixelate or blur, and the amount, encoded in a sensitive mask's
// `pixelation` (a value that is not finite counts as the default amount).
struct MaskEffectAmount {
  MaskEffect effect = MaskEffect::Pixelate;
  double amount = 0.0;
};
MaskEffectAmount decode_mask_pixelation(double pixelation);

}  // namespace rix::project
