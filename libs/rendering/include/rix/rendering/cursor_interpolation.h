#pragma once
// The cursor of a recording segment at any time: the recorded positions
// (raw), or a path smoothed by a spring that looks ahead and arrives at each
// click's position when the click happens. The smoothed path is simulated
// once per segment and settings at 60 steps a second; a frame then costs one
// lookup.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rix/project/cursor.h"
#include "rix/project/cursor_settings.h"

namespace rix::rendering {

using project::ClickSpringConfig;
using project::CursorClickEvent;
using project::CursorEvents;
using project::CursorMoveEvent;

struct CursorSmoothing {
  bool enabled = false;
  float tension = 0.0F;
  float mass = 0.0F;
  float friction = 0.0F;
};

// The click profile when the settings carry none.
inline constexpr ClickSpringConfig kDefaultClickSpring{530.0F, 1.0F, 40.0F};

struct SmoothedCursorSample {
  std::string cursor_id;
  float x = 0.0F;
  float y = 0.0F;
  float vx = 0.0F;  // units per second
  float vy = 0.0F;
  double time_ms = 0.0;
};

struct InterpolatedCursorPosition {
  std::string cursor_id;
  double x = 0.0;
  double y = 0.0;
  float vx = 0.0F;
  float vy = 0.0F;

  bool operator==(const InterpolatedCursorPosition&) const = default;
};

// Drops small back-and-forth moves (under 0.015 each way within 100 ms); the
// first and last move and every change of cursor id are kept.
std::vector<CursorMoveEvent> filter_cursor_jitter(std::span<const CursorMoveEvent> moves);
// Thins moves closer than 16 ms or 1/1920 apart; keeps the first, the last
// and every change of cursor id.
std::vector<CursorMoveEvent> decimate_cursor_moves(std::span<const CursorMoveEvent> moves);
// The smoothed samples, every 16.67 ms from 0 until 300 ms after the last
// move. `moves` must not be empty; clicks in time order.
std::vector<SmoothedCursorSample> simulate_smoothed_cursor(std::span<const CursorMoveEvent> moves,
                                                           std::span<const CursorClickEvent> clicks,
                                                           const CursorSmoothing& smoothing,
                                                           const ClickSpringConfig& click_spring);

// Lookups at x milliseconds.
std::optional<InterpolatedCursorPosition> interpolate_samples(std::span<const SmoothedCursorSample> samples,
                                                              double x_ms);
std::optional<InterpolatedCursorPosition> interpolate_raw_cursor(std::span<const CursorMoveEvent> moves, double x_ms);

class PrecomputedCursorTimeline {
 public:
  // Smoothed when smoothing is enabled and there is a move; raw otherwise.
  PrecomputedCursorTimeline(const CursorEvents& events, const CursorSmoothing& smoothing,
                            const std::optional<ClickSpringConfig>& click_spring);

  bool is_precomputed() const { return precomputed_; }
  std::span<const SmoothedCursorSample> samples() const { return samples_; }
  // The cursor at t seconds.
  std::optional<InterpolatedCursorPosition> at(float t_seconds) const;

 private:
  bool precomputed_ = false;
  std::vector<SmoothedCursorSample> samples_;
  CursorEvents raw_;
};

// The one-shot form for callers without a timeline.
std::optional<InterpolatedCursorPosition> interpolate_cursor(const CursorEvents& events,
                                                             const CursorSmoothing& smoothing,
                                                             const std::optional<ClickSpringConfig>& click_spring,
                                                             float t_seconds);

struct CursorSpringKey {
  std::array<float, 3> smoothing{};  // tension, mass, friction
  std::array<float, 3> click{};

  bool same_bits(const CursorSpringKey& other) const;
};

// Up to two timelines of one segment's cursor events, most recently used
// first, keyed by their springs compared bit for bit. Safe from any thread.
class CursorTimelineCache {
 public:
  std::shared_ptr<const PrecomputedCursorTimeline> get(const CursorEvents& events, const CursorSpringKey& key);

 private:
  std::mutex mutex_;
  std::vector<std::pair<CursorSpringKey, std::shared_ptr<const PrecomputedCursorTimeline>>> entries_;
};

std::shared_ptr<const PrecomputedCursorTimeline> cached_precomputed_timeline(CursorTimelineCache& cache,
                                                                             const CursorEvents& events,
                                                                             const project::CursorSpring& smoothing,
                                                                             const ClickSpringConfig& click_spring);

}  // namespace rix::rendering
