#include "rix/project/camera3d.h"

#include <algorithm>
#include <cmath>

namespace rix::project {

namespace {

// Members of the tracks record in channel order.
constexpr std::array<Camera3DTrack Camera3DTracks::*, kCamera3DChannelCount> kTracks{
    &Camera3DTracks::tilt_x,       &Camera3DTracks::tilt_y,
    &Camera3DTracks::roll,         &Camera3DTracks::rotate_x,
    &Camera3DTracks::rotate_y,     &Camera3DTracks::fov,
    &Camera3DTracks::zoom,         &Camera3DTracks::pan_x,
    &Camera3DTracks::pan_y,        &Camera3DTracks::blur_strength,
    &Camera3DTracks::blur_falloff, &Camera3DTracks::blur_focus_size,
    &Camera3DTracks::blur_focus_x, &Camera3DTracks::blur_focus_y,
    &Camera3DTracks::blur_angle,   &Camera3DTracks::blur_dir_position,
};

constexpr std::array<double Camera3DProperties::*, 9> kPose{
    &Camera3DProperties::tilt_x,   &Camera3DProperties::tilt_y,   &Camera3DProperties::roll,
    &Camera3DProperties::rotate_x, &Camera3DProperties::rotate_y, &Camera3DProperties::fov,
    &Camera3DProperties::zoom,     &Camera3DProperties::pan_x,    &Camera3DProperties::pan_y,
};

// The blur values in channel order (after the nine pose channels).
constexpr std::array<double Camera3DBlur::*, 7> kBlur{
    &Camera3DBlur::strength, &Camera3DBlur::falloff, &Camera3DBlur::focus_size,   &Camera3DBlur::focus_x,
    &Camera3DBlur::focus_y,  &Camera3DBlur::angle,   &Camera3DBlur::dir_position,
};

constexpr double kMinSpan = 1e-6;

// The default ease over a transition of `length` seconds, `elapsed` into it.
double transition_factor(double elapsed, double length) {
  if (length == 0.0) return 1.0;
  return cubic_bezier_ease(kDefaultEaseOut, kDefaultEaseIn, std::clamp(elapsed / length, 0.0, 1.0));
}

}  // namespace

const Camera3DTrack& Camera3DTracks::track(Camera3DChannel channel) const {
  return this->*kTracks[static_cast<std::size_t>(channel)];
}

Camera3DTrack& Camera3DTracks::track(Camera3DChannel channel) {
  return this->*kTracks[static_cast<std::size_t>(channel)];
}

double sample_track(const Camera3DTrack& track, double base, double tau) {
  if (track.empty()) return base;
  std::vector<const Camera3DKeyframe*> keys;
  keys.reserve(track.size());
  for (const auto& k : track) keys.push_back(&k);
  std::stable_sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return a->time < b->time; });
  if (tau <= keys.front()->time) return keys.front()->value;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const Camera3DKeyframe& a = *keys[i - 1];
    const Camera3DKeyframe& b = *keys[i];
    if (tau > b.time) continue;
    const double u = std::clamp((tau - a.time) / std::max(b.time - a.time, kMinSpan), 0.0, 1.0);
    const double e = cubic_bezier_ease(a.out_easing.value_or(kDefaultEaseOut), b.in_easing.value_or(kDefaultEaseIn), u);
    return a.value + (b.value - a.value) * e;
  }
  return keys.back()->value;
}

double Camera3DSegment::base_value(Camera3DChannel channel) const {
  const auto index = static_cast<std::size_t>(channel);
  if (index < kPose.size()) return properties.*kPose[index];
  return blur.*kBlur[index - kPose.size()];
}

double Camera3DSegment::value_at(Camera3DChannel channel, double tau) const {
  return sample_track(tracks.track(channel), base_value(channel), tau);
}

Camera3DProperties Camera3DSegment::pose_at(double tau) const {
  Camera3DProperties out = properties;
  for (std::size_t i = 0; i < kPose.size(); ++i) out.*kPose[i] = value_at(static_cast<Camera3DChannel>(i), tau);
  return out;
}

Camera3DBlur Camera3DSegment::blur_at(double tau) const {
  Camera3DBlur out = blur;
  for (std::size_t i = 0; i < kBlur.size(); ++i) {
    out.*kBlur[i] = value_at(static_cast<Camera3DChannel>(kPose.size() + i), tau);
  }
  return out;
}

std::optional<Camera3DActivity> camera3d_at(const std::vector<Camera3DSegment>& segments, double t) {
  for (const auto& s : segments) {
    if (!s.enabled || !(s.start <= t && t <= s.end)) continue;
    const double half = std::fmax(s.end - s.start, 0.0) / 2.0;
    const double in = std::fmin(half, std::fmax(s.transition_in, 0.0));
    const double out = std::fmin(half, std::fmax(s.transition_out, 0.0));
    const double tau = t - s.start;
    return Camera3DActivity{&s, tau, transition_factor(tau, in) * transition_factor(s.end - t, out)};
  }
  return std::nullopt;
}

}  // namespace rix::project
