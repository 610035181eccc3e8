#include "rix/rendering/text_prep.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cmath>

#include "rix/project/unicode_text.h"

namespace rix::rendering {

namespace {

using project::TextAnimation;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

float animation_progress(double elapsed, double duration) {
  return duration > 0.0 ? static_cast<float>(std::clamp(elapsed / duration, 0.0, 1.0)) : 1.0F;
}

}  // namespace

std::optional<Rgba> parse_hex_color(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  Rgba out{0, 0, 0, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<float>(hi * 16 + lo) / 255.0F;
  }
  return out;
}

std::string to_upper_full(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  std::vector<UChar> wide(text.size() + 1);
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  std::vector<UChar> upper(static_cast<std::size_t>(length) * 3 + 4);
  status = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), wide.data(), length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(static_cast<std::size_t>(n) * 3 + 4, '\0');
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &bytes, upper.data(), n, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

TextAnimationState evaluate_text_animation(TextAnimation kind, float p, float d, float h) {
  TextAnimationState s;
  if (p >= 1.0F || kind == TextAnimation::None) return s;
  const float q = std::max(0.0F, p);
  const float e = 1.0F - (1.0F - q) * (1.0F - q) * (1.0F - q);
  const float x = std::min(1.0F, q) - 1.0F;
  const float back = 1.0F + 2.70158F * x * x * x + 1.70158F * x * x;
  switch (kind) {
    case TextAnimation::None: break;
    case TextAnimation::Fade: s.alpha = e; break;
    case TextAnimation::SlideUp:
      s.alpha = e;
      s.offset[1] = h * d * (1.0F - e);
      break;
    case TextAnimation::SlideDown:
      s.alpha = e;
      s.offset[1] = -h * d * (1.0F - e);
      break;
    case TextAnimation::SlideLeft:
      s.alpha = e;
      s.offset[0] = h * d * (1.0F - e);
      break;
    case TextAnimation::SlideRight:
      s.alpha = e;
      s.offset[0] = -h * d * (1.0F - e);
      break;
    case TextAnimation::Pop:
      s.alpha = e;
      s.scale = 0.8F + (1.0F - 0.8F) * back;
      break;
    case TextAnimation::Zoom:
      s.alpha = e;
      s.scale = 1.35F + (1.0F - 1.35F) * e;
      break;
    case TextAnimation::Bounce:
      s.alpha = e;
      s.offset[1] = 1.25F * h * d * (1.0F - back);
      break;
    case TextAnimation::Wipe: s.wipe = e; break;
    case TextAnimation::Words:
      s.letter_mode = LetterMode::Words;
      s.letter_progress = p;
      break;
    case TextAnimation::Letters:
      s.letter_mode = LetterMode::Letters;
      s.letter_progress = p;
      break;
    case TextAnimation::Tracking:
      s.alpha = e;
      s.tracking = (1.0F - e) * 0.35F;
      break;
    case TextAnimation::Typewriter: s.reveal = p; break;
  }
  return s;
}

std::vector<PreparedText> prepare_texts(std::uint32_t output_width, std::uint32_t output_height,
                                        const std::vector<project::TextSegment>& segments,
                                        const std::vector<std::uint64_t>& hidden, double time) {
  std::vector<PreparedText> out;
  if (segments.empty()) return out;
  const float k = output_height == 0 ? 1.0F : static_cast<float>(output_height) / 1080.0F;
  std::vector<std::size_t> order(segments.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return segments[a].track < segments[b].track; });
  for (const std::size_t index : order) {
    const project::TextSegment& s = segments[index];
    if (!s.enabled || std::find(hidden.begin(), hidden.end(), index) != hidden.end()) continue;
    if (s.start > time || time > s.end) continue;
    const float px = std::min(480.0F, std::max(8.0F, s.font_size)) * k;
    const float distance = px * 0.5F;
    const TextAnimationState in = evaluate_text_animation(
        s.animation_in, animation_progress(time - s.start, s.animation_in_duration), 1.0F, distance);
    const TextAnimationState outro = evaluate_text_animation(
        s.animation_out, animation_progress(s.end - time, s.animation_out_duration), -1.0F, distance);
    const float alpha = std::clamp(s.opacity, 0.0F, 1.0F) * in.alpha * outro.alpha;
    if (!(alpha > 0.0F)) continue;
    std::string text = s.uppercase ? to_upper_full(s.content) : s.content;
    if (text.empty()) continue;
    const float reveal = std::min(in.reveal, outro.reveal);
    if (reveal < 1.0F) {
      const auto chars = project::split_chars(text);
      const auto shown = static_cast<std::size_t>(std::ceil(std::max(reveal, 0.0F) * static_cast<float>(chars.size())));
      if (shown == 0) continue;
      if (shown < chars.size()) text.resize(static_cast<std::size_t>(chars[shown].data() - text.data()));
    }
    const float wipe = in.wipe * outro.wipe;
    if (!(wipe > 0.0F)) continue;

    PreparedText t;
    t.content = std::move(text);
    t.font_family = s.font_family;
    const double w = output_width;
    const double hgt = output_height;
    const auto size_x = static_cast<float>(std::max(1.0, std::clamp(s.size.x, 0.01, 2.0) * w));
    const auto size_y = static_cast<float>(std::max(1.0, std::clamp(s.size.y, 0.01, 2.0) * hgt));
    const auto cx = static_cast<float>(std::clamp(s.center.x, 0.0, 1.0) * w);
    const auto cy = static_cast<float>(std::clamp(s.center.y, 0.0, 1.0) * hgt);
    t.rect_min[0] = cx - size_x / 2.0F;
    t.rect_min[1] = cy - size_y / 2.0F;
    t.rect_max[0] = t.rect_min[0] + size_x;
    t.rect_max[1] = t.rect_min[1] + size_y;
    const float stroke = std::min(40.0F, std::max(0.0F, s.stroke_width)) * k;
    if (stroke > 0.0F) t.stroke = TextStroke{stroke, parse_hex_color(s.stroke_color).value_or(Rgba{1, 1, 1, 1})};
    t.color = parse_hex_color(s.color).value_or(Rgba{1, 1, 1, 1});
    if (s.background_color) t.background_color = parse_hex_color(*s.background_color);
    if (s.gradient_color) t.gradient_color = parse_hex_color(*s.gradient_color);
    t.in_letters = {in.letter_progress, in.letter_mode};
    t.out_letters = {outro.letter_progress, outro.letter_mode};
    t.offset[0] = in.offset[0] + outro.offset[0];
    t.offset[1] = in.offset[1] + outro.offset[1];
    t.track = s.track;
    t.font_size = px;
    t.font_weight = s.font_weight;
    t.alpha = alpha;
    t.letter_spacing = std::min(240.0F, std::max(-24.0F, s.letter_spacing)) * k + (in.tracking + outro.tracking) * px;
    t.line_height = std::min(3.0F, std::max(0.5F, s.line_height));
    t.shadow = std::min(1.0F, std::max(0.0F, s.shadow));
    t.glow = std::min(1.0F, std::max(0.0F, s.glow));
    t.scale = std::max(0.01F, in.scale * outro.scale);
    t.wipe = wipe;
    t.italic = s.italic;
    t.align = static_cast<std::uint8_t>(s.align);
    t.background_style = static_cast<std::uint8_t>(s.background_style);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace rix::rendering
