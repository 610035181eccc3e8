#pragma once
// The text overlays visible at an output time: which text segments show,
// in what order, with their in- and out-animations evaluated and their
// settings (fractions of the output, pixels of a 1080-pixel-high output)
// turned into output pixels and clamped to their ranges.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rix/project/text_segment.h"

namespace rix::rendering {

enum class LetterMode : std::uint8_t { Letters = 0, Words = 1, None = 2 };

struct TextAnimationState {
  float offset[2] = {0.0F, 0.0F};
  float alpha = 1.0F;
  float scale = 1.0F;
  float reveal = 1.0F;
  float wipe = 1.0F;
  float tracking = 0.0F;
  float letter_progress = 0.0F;
  LetterMode letter_mode = LetterMode::None;
};

struct LetterAnimation {
  float progress = 0.0F;
  LetterMode mode = LetterMode::None;
  bool operator==(const LetterAnimation&) const = default;
};

using Rgba = std::array<float, 4>;

struct TextStroke {
  float width = 0.0F;
  Rgba color{};
  bool operator==(const TextStroke&) const = default;
};

struct PreparedText {
  std::string content;
  std::string font_family;
  std::optional<TextStroke> stroke;
  LetterAnimation in_letters;
  LetterAnimation out_letters;
  float rect_min[2] = {0.0F, 0.0F};
  float rect_max[2] = {0.0F, 0.0F};
  Rgba color{1, 1, 1, 1};
  float offset[2] = {0.0F, 0.0F};
  std::optional<Rgba> background_color;
  std::optional<Rgba> gradient_color;
  std::uint32_t track = 0;
  float font_size = 0.0F;
  float font_weight = 0.0F;
  float alpha = 1.0F;
  float letter_spacing = 0.0F;
  float line_height = 1.0F;
  float shadow = 0.0F;
  float scale = 1.0F;
  float glow = 0.0F;
  float wipe = 1.0F;
  bool italic = false;
  std::uint8_t align = 0;
  std::uint8_t background_style = 0;
};

// `hidden`: indices into `segments` that are not shown.
std::vector<PreparedText> prepare_texts(std::uint32_t output_width, std::uint32_t output_height,
                                        const std::vector<project::TextSegment>& segments,
                                        const std::vector<std::uint64_t>& hidden, double time);

// direction +1 for an in-animation, -1 for an out-animation; distance is
// half the font size in pixels.
TextAnimationState evaluate_text_animation(project::TextAnimation kind, float progress, float direction,
                                           float distance);

// "#rrggbb" (any number of leading "#") to opaque RGBA; none otherwise.
std::optional<Rgba> parse_hex_color(std::string_view text);

// The full Unicode upper-case mapping (one character may become several).
std::string to_upper_full(std::string_view text);

}  // namespace rix::rendering
