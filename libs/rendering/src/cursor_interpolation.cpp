#include "rix/rendering/cursor_interpolation.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "rix/rendering/spring_mass_damper.h"

namespace rix::rendering {

namespace {

constexpr double kStepMs = 16.666666666666668;
constexpr double kTailMs = 300.0;

bool by_time(const CursorMoveEvent& a, const CursorMoveEvent& b) { return a.time_ms < b.time_ms; }

// Moves in time order allow a binary search; otherwise the lookups scan.
bool in_time_order(std::span<const CursorMoveEvent> moves) {
  return std::is_sorted(moves.begin(), moves.end(), by_time);
}

// The index i of the segment with moves[i].time <= t < moves[i + 1].time, or
// none. A hint is tried first (a walk from the last answer).
std::optional<std::size_t> segment_index(std::span<const CursorMoveEvent> moves, double t, bool sorted,
                                         std::size_t* hint) {
  const auto inside = [&](std::size_t i) { return moves[i].time_ms <= t && t < moves[i + 1].time_ms; };
  if (moves.size() < 2) return std::nullopt;
  if (sorted) {
    if (hint != nullptr && *hint + 1 < moves.size()) {
      std::size_t i = *hint;
      // Walk a few steps either way before a search.
      for (int k = 0; k < 4 && i + 1 < moves.size(); ++k, ++i) {
        if (inside(i)) return *hint = i;
        if (moves[i].time_ms > t) break;
      }
    }
    const auto it = std::upper_bound(moves.begin(), moves.end(), t,
                                     [](double v, const CursorMoveEvent& m) { return v < m.time_ms; });
    if (it == moves.begin() || it == moves.end()) return std::nullopt;
    const auto i = static_cast<std::size_t>(it - moves.begin()) - 1;
    if (!inside(i)) return std::nullopt;
    if (hint != nullptr) *hint = i;
    return i;
  }
  for (std::size_t i = 0; i + 1 < moves.size(); ++i) {
    if (inside(i)) return i;
  }
  return std::nullopt;
}

struct Point {
  float x = 0.0F;
  float y = 0.0F;
};

Point point_of(const CursorMoveEvent& m) { return {static_cast<float>(m.x), static_cast<float>(m.y)}; }

// The spring target at a time: the first position before the moves, the
// last after them, and inside a segment the start held when the segment is
// long (a pause), else interpolated.
Point position_at(std::span<const CursorMoveEvent> moves, double t, bool sorted, std::size_t* hint) {
  if (t <= moves.front().time_ms) return point_of(moves.front());
  if (t >= moves.back().time_ms) return point_of(moves.back());
  const auto i = segment_index(moves, t, sorted, hint);
  if (!i) return point_of(moves.back());
  const CursorMoveEvent& a = moves[*i];
  const CursorMoveEvent& b = moves[*i + 1];
  const double span = b.time_ms - a.time_ms;
  if (span > 66.67 || span <= 1e-9) return point_of(a);
  const double u = (t - a.time_ms) / span;
  return {static_cast<float>(a.x + (b.x - a.x) * u), static_cast<float>(a.y + (b.y - a.y) * u)};
}

float look_ahead_ms(float tension, float friction) { return tension <= 0.0F ? 0.0F : friction / tension * 1000.0F; }

float distance(const CursorMoveEvent& a, const CursorMoveEvent& b) {
  return static_cast<float>(std::hypot(a.x - b.x, a.y - b.y));
}

}  // namespace

std::vector<CursorMoveEvent> filter_cursor_jitter(std::span<const CursorMoveEvent> moves) {
  if (moves.size() <= 2) return {moves.begin(), moves.end()};
  std::vector<CursorMoveEvent> out;
  out.reserve(moves.size());
  out.push_back(moves.front());
  for (std::size_t i = 1; i + 1 < moves.size(); ++i) {
    const CursorMoveEvent& last = out.back();
    const CursorMoveEvent& here = moves[i];
    const CursorMoveEvent& next = moves[i + 1];
    bool keep =
        here.cursor_id != last.cursor_id || here.cursor_id != next.cursor_id || next.time_ms - last.time_ms > 100.0;
    if (!keep) {
      const double d1x = here.x - last.x;
      const double d1y = here.y - last.y;
      const double d2x = next.x - here.x;
      const double d2y = next.y - here.y;
      const bool jitter = std::hypot(d1x, d1y) < 0.015 && d1x * d2x + d1y * d2y < 0.0 && std::hypot(d2x, d2y) < 0.015;
      keep = !jitter;
    }
    if (keep) out.push_back(here);
  }
  out.push_back(moves.back());
  return out;
}

std::vector<CursorMoveEvent> decimate_cursor_moves(std::span<const CursorMoveEvent> moves) {
  if (moves.size() <= 1) return {moves.begin(), moves.end()};
  std::vector<CursorMoveEvent> out;
  out.reserve(moves.size());
  out.push_back(moves.front());
  for (std::size_t i = 1; i < moves.size(); ++i) {
    const CursorMoveEvent& last = out.back();
    const CursorMoveEvent& here = moves[i];
    const bool is_last = i + 1 == moves.size();
    if (here.cursor_id != last.cursor_id || is_last) {
      out.push_back(here);
      continue;
    }
    if (moves[i + 1].time_ms - last.time_ms < 16.0) continue;
    if (distance(here, last) < 0.000520833F) continue;
    out.push_back(here);
  }
  return out;
}

std::vector<SmoothedCursorSample> simulate_smoothed_cursor(std::span<const CursorMoveEvent> moves,
                                                           std::span<const CursorClickEvent> clicks,
                                                           const CursorSmoothing& smoothing,
                                                           const ClickSpringConfig& click_spring) {
  const bool sorted = in_time_order(moves);
  const double u = moves.back().time_ms;
  std::vector<SmoothedCursorSample> out;
  out.reserve(static_cast<std::size_t>(std::max(std::ceil((kTailMs + u) / 16.667), 0.0)) + 2);
  Point pos = point_of(moves.front());
  float vel[2] = {0.0F, 0.0F};
  out.push_back({moves.front().cursor_id, pos.x, pos.y, 0.0F, 0.0F, 0.0});

  float look = look_ahead_ms(smoothing.tension, smoothing.friction);
  std::size_t next_click = 0;
  bool held = false;
  std::size_t target_hint = 0;
  std::size_t id_index = 0;
  for (double g = kStepMs; g <= u + kTailMs; g += kStepMs) {
    while (next_click < clicks.size() && clicks[next_click].time_ms <= g) {
      if (clicks[next_click].cursor_num == 0) held = clicks[next_click].down;
      ++next_click;
    }
    const CursorClickEvent* upcoming = next_click < clicks.size() ? &clicks[next_click] : nullptr;
    float tension = smoothing.tension;
    float mass = smoothing.mass;
    float friction = smoothing.friction;
    if (upcoming != nullptr && upcoming->time_ms - g <= 175.0) {
      tension = click_spring.tension;
      mass = click_spring.mass;
      friction = click_spring.friction;
    } else if (held) {
      tension = 1000.0F;
      mass = 1.0F;
      friction = 40.0F;
    }
    look += (look_ahead_ms(tension, friction) - look) * 0.12F;

    const double l = std::min(g, u);
    Point target = position_at(moves, std::min(l + static_cast<double>(look), u), sorted, &target_hint);
    while (id_index + 1 < moves.size() && moves[id_index + 1].time_ms <= l) ++id_index;
    const std::string& id = moves[id_index].cursor_id;
    if (upcoming != nullptr && upcoming->time_ms - g <= 500.0) {
      target = position_at(moves, std::min(upcoming->time_ms, u), sorted, nullptr);
    }

    const SpringParameters p = spring_parameters(tension, mass, friction);
    float d[2];
    const float goal[2] = {target.x, target.y};
    const float now[2] = {pos.x, pos.y};
    for (int a = 0; a < 2; ++a) {
      const SpringAxisState s = solve_spring_axis(now[a] - goal[a], vel[a], 0.016666666F, p.omega, p.zeta);
      d[a] = s.displacement;
      vel[a] = s.velocity;
    }
    snap_to_rest(d, vel);
    pos = {goal[0] + d[0], goal[1] + d[1]};
    out.push_back({id, pos.x, pos.y, vel[0], vel[1], g});
  }
  return out;
}

std::optional<InterpolatedCursorPosition> interpolate_samples(std::span<const SmoothedCursorSample> samples, double x) {
  if (samples.empty()) return std::nullopt;
  const auto whole = [](const SmoothedCursorSample& s) {
    return InterpolatedCursorPosition{s.cursor_id, s.x, s.y, s.vx, s.vy};
  };
  if (x <= samples.front().time_ms) return whole(samples.front());
  if (x >= samples.back().time_ms) return whole(samples.back());
  const double t0 = samples.front().time_ms;
  const double step = samples.size() > 1 ? samples[1].time_ms - t0 : 16.666666;
  std::size_t i = step > 0.0 ? static_cast<std::size_t>(std::max(std::floor((x - t0) / step), 0.0)) : 0;
  i = std::min(i, samples.size() - 2);
  if (!(samples[i].time_ms <= x && x < samples[i + 1].time_ms)) {
    const auto it = std::upper_bound(samples.begin(), samples.end(), x,
                                     [](double v, const SmoothedCursorSample& s) { return v < s.time_ms; });
    i = std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(it - samples.begin() - 1, 0)), samples.size() - 2);
  }
  const SmoothedCursorSample& a = samples[i];
  const SmoothedCursorSample& b = samples[i + 1];
  const double span = b.time_ms - a.time_ms;
  const double r = span < 0.000001 ? 0.0 : std::clamp((x - a.time_ms) / span, 0.0, 1.0);
  const auto rf = static_cast<float>(r);
  return InterpolatedCursorPosition{a.cursor_id, a.x + (b.x - a.x) * r, a.y + (b.y - a.y) * r,
                                    a.vx + (b.vx - a.vx) * rf, a.vy + (b.vy - a.vy) * rf};
}

std::optional<InterpolatedCursorPosition> interpolate_raw_cursor(std::span<const CursorMoveEvent> moves, double x) {
  if (moves.empty()) return std::nullopt;
  const auto still = [](const CursorMoveEvent& m) { return InterpolatedCursorPosition{m.cursor_id, m.x, m.y, 0, 0}; };
  if (x < moves.front().time_ms) return still(moves.front());
  if (x >= moves.back().time_ms) return still(moves.back());
  const auto i = segment_index(moves, x, in_time_order(moves), nullptr);
  if (!i) return std::nullopt;
  const CursorMoveEvent& a = moves[*i];
  const CursorMoveEvent& b = moves[*i + 1];
  const double dt = std::max((b.time_ms - a.time_ms) / 1000.0, 0.0001);
  return InterpolatedCursorPosition{a.cursor_id, a.x, a.y, static_cast<float>((b.x - a.x) / dt),
                                    static_cast<float>((b.y - a.y) / dt)};
}

namespace {

std::vector<SmoothedCursorSample> smooth(const CursorEvents& events, const CursorSmoothing& smoothing,
                                         const std::optional<ClickSpringConfig>& click_spring) {
  const std::vector<CursorMoveEvent> moves = decimate_cursor_moves(filter_cursor_jitter(events.moves));
  std::vector<CursorClickEvent> clicks = events.clicks;
  std::stable_sort(clicks.begin(), clicks.end(), [](const auto& a, const auto& b) { return a.time_ms < b.time_ms; });
  return simulate_smoothed_cursor(moves, clicks, smoothing, click_spring.value_or(kDefaultClickSpring));
}

}  // namespace

PrecomputedCursorTimeline::PrecomputedCursorTimeline(const CursorEvents& events, const CursorSmoothing& smoothing,
                                                     const std::optional<ClickSpringConfig>& click_spring) {
  if (smoothing.enabled && !events.moves.empty()) {
    precomputed_ = true;
    samples_ = smooth(events, smoothing, click_spring);
  } else {
    raw_ = events;
  }
}

std::optional<InterpolatedCursorPosition> PrecomputedCursorTimeline::at(float t_seconds) const {
  const double x = static_cast<double>(t_seconds * 1000.0F);
  return precomputed_ ? interpolate_samples(samples_, x) : interpolate_raw_cursor(raw_.moves, x);
}

std::optional<InterpolatedCursorPosition> interpolate_cursor(const CursorEvents& events,
                                                             const CursorSmoothing& smoothing,
                                                             const std::optional<ClickSpringConfig>& click_spring,
                                                             float t_seconds) {
  if (events.moves.empty()) return std::nullopt;
  const double x = static_cast<double>(t_seconds * 1000.0F);
  if (!smoothing.enabled) return interpolate_raw_cursor(events.moves, x);
  return interpolate_samples(smooth(events, smoothing, click_spring), x);
}

bool CursorSpringKey::same_bits(const CursorSpringKey& other) const {
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::bit_cast<std::uint32_t>(smoothing[i]) != std::bit_cast<std::uint32_t>(other.smoothing[i])) return false;
    if (std::bit_cast<std::uint32_t>(click[i]) != std::bit_cast<std::uint32_t>(other.click[i])) return false;
  }
  return true;
}

std::shared_ptr<const PrecomputedCursorTimeline> CursorTimelineCache::get(const CursorEvents& events,
                                                                          const CursorSpringKey& key) {
  const std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first.same_bits(key)) {
      auto entry = std::move(entries_[i]);
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      entries_.insert(entries_.begin(), entry);
      return entries_.front().second;
    }
  }
  const CursorSmoothing smoothing{true, key.smoothing[0], key.smoothing[1], key.smoothing[2]};
  auto timeline = std::make_shared<const PrecomputedCursorTimeline>(
      events, smoothing, ClickSpringConfig{key.click[0], key.click[1], key.click[2]});
  if (entries_.size() >= 2) entries_.pop_back();
  entries_.insert(entries_.begin(), {key, timeline});
  return timeline;
}

std::shared_ptr<const PrecomputedCursorTimeline> cached_precomputed_timeline(CursorTimelineCache& cache,
                                                                             const CursorEvents& events,
                                                                             const project::CursorSpring& smoothing,
                                                                             const ClickSpringConfig& click_spring) {
  return cache.get(events, CursorSpringKey{{smoothing.tension, smoothing.mass, smoothing.friction},
                                           {click_spring.tension, click_spring.mass, click_spring.friction}});
}

}  // namespace rix::rendering
