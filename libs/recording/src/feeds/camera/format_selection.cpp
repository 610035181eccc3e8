// Format selection: preference first, then the tiers, each ordered by
// stable sorts so that equal entries keep the driver's order.

#include "rix/recording/feeds/camera/format_selection.h"

#include <algorithm>
#include <cmath>

namespace rix::recording::feeds::camera {
namespace {

std::uint64_t pixels(const CameraFormat& f) { return std::uint64_t{f.width} * f.height; }

// a < b for floats where an incomparable pair (NaN) counts as equal.
bool less(float a, float b) { return a < b; }

std::optional<CameraFormat> by_preference(const std::vector<CameraFormat>& formats, const CameraFormatPreference& p) {
  std::vector<CameraFormat> candidates;
  for (const auto& f : formats) {
    if (p.width && f.width != *p.width) continue;
    if (p.height && f.height != *p.height) continue;
    if (p.frame_rate && !(std::fabs(round2(f.frame_rate) - *p.frame_rate) < 0.5F)) continue;
    candidates.push_back(f);
  }
  if (candidates.empty() && p.width && p.height) {
    for (const auto& f : formats)
      if (f.width == *p.width && f.height == *p.height) candidates.push_back(f);
  }
  if (candidates.empty()) return std::nullopt;
  const float target = p.frame_rate.value_or(30.0F);
  std::stable_sort(candidates.begin(), candidates.end(), [&](const CameraFormat& a, const CameraFormat& b) {
    const float da = std::fabs(round2(a.frame_rate) - target);
    const float db = std::fabs(round2(b.frame_rate) - target);
    if (less(da, db)) return true;
    if (less(db, da)) return false;
    return pixels(a) > pixels(b);
  });
  return candidates.front();
}

CameraFormat by_tiers(const std::vector<CameraFormat>& formats) {
  struct Tier {
    float min_rate, max_rate;
    std::uint32_t max_w, max_h;
  };
  constexpr float kAny = 1e30F;
  const Tier tiers[] = {
      {29, 30, 1280, 720}, {29, 30, 1999, 1999}, {29, kAny, 1999, 1999},
      {24, 30, 1280, 720}, {24, 30, 1999, 1999}, {24, kAny, 1999, 1999},
  };
  std::vector<CameraFormat> chosen;
  for (const auto& t : tiers) {
    for (const auto& f : formats) {
      const float r = round2(f.frame_rate);
      if (r >= t.min_rate && r <= t.max_rate && f.width <= t.max_w && f.height <= t.max_h) chosen.push_back(f);
    }
    if (!chosen.empty()) break;
  }
  if (chosen.empty()) chosen = formats;
  const float wide = 16.0F / 9.0F;
  std::stable_sort(chosen.begin(), chosen.end(), [&](const CameraFormat& a, const CameraFormat& b) {
    const float aa = std::fabs(static_cast<float>(a.width) / static_cast<float>(a.height) - wide);
    const float ab = std::fabs(static_cast<float>(b.width) / static_cast<float>(b.height) - wide);
    if (less(aa, ab)) return true;
    if (less(ab, aa)) return false;
    if (pixels(a) != pixels(b)) return pixels(a) > pixels(b);
    const float ra = std::fabs(round2(a.frame_rate) - 30.0F);
    const float rb = std::fabs(round2(b.frame_rate) - 30.0F);
    return less(ra, rb);
  });
  return chosen.front();
}

}  // namespace

std::expected<CameraFormat, SetInputError> select_camera_format(
    const std::vector<CameraFormat>& formats, const std::optional<CameraFormatPreference>& preference) {
  if (formats.empty()) return std::unexpected(SetInputError(SetInputError::Kind::InvalidFormat));
  if (preference) {
    if (auto f = by_preference(formats, *preference)) return *f;
  }
  return by_tiers(formats);
}

std::expected<CameraFormat, SetInputError> select_camera_format(
    const CameraInfo& camera, const std::optional<CameraFormatPreference>& preference) {
  auto formats = camera.formats();
  if (!formats) return std::unexpected(SetInputError(SetInputError::Kind::InvalidFormat));
  return select_camera_format(*formats, preference);
}

}  // namespace rix::recording::feeds::camera
