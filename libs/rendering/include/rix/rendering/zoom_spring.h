#pragma once
// The zoom of the screen recording over output time: the timeline's zoom
// segments (a fixed focus point, or one that follows the recorded cursor in
// focus boxes) moved by two springs, a focus spring and a zoom spring,
// stepped every 8 ms. Samples are computed on demand and kept, so the motion
// is the same whatever the frame rate or the order frames are asked in; a
// lookup interpolates between two stored steps.

#include <cstdint>
#include <optional>
#include <vector>

#include "rix/project/configuration.h"
#include "rix/project/cursor.h"
#include "rix/rendering/spring_mass_damper.h"

namespace rix::rendering {

// A crop as fractions of the recorded frame.
struct NormalizedCrop {
  double x = 0.0, y = 0.0, width = 1.0, height = 1.0;
  bool operator==(const NormalizedCrop&) const = default;
};

// Absent for no crop, a crop of the whole frame or a zero size.
std::optional<NormalizedCrop> normalize_crop(const std::optional<project::Crop>& crop, std::uint32_t recorded_width,
                                             std::uint32_t recorded_height);

struct TimeMapEntry {
  double timeline_start = 0.0;
  double timeline_end = 0.0;
  double source_start = 0.0;
  double timescale = 1.0;  // 0 for a freeze
  std::uint32_t recording_segment = 0;
};

struct StyleCropRange {
  std::optional<NormalizedCrop> crop;
  double start = 0.0;
  double end = 0.0;
};

struct FocusBox {
  double min_x = 0.0, max_x = 0.0, min_y = 0.0, max_y = 0.0;
  double start_ms = 0.0, end_ms = 0.0;
};

// Runs of cursor positions inside the recording range [a, b] seconds that
// fit half the zoomed view's width and 70 % of its height.
std::vector<FocusBox> focus_boxes(const project::CursorEvents& events, const std::optional<NormalizedCrop>& crop,
                                  double a, double b, double amount);

struct ZoomSample {
  float zoom = 1.0F;
  float center_x = 0.5F;
  float center_y = 0.5F;
  float engagement = 0.0F;
  bool instant = false;  // the step lies in an unanimated zoom change
};

struct ZoomTransform {
  double top_left_x = 0.0, top_left_y = 0.0;
  double bottom_right_x = 1.0, bottom_right_y = 1.0;
  double engagement = 0.0;

  bool operator==(const ZoomTransform&) const = default;
};

class ZoomTransformTimeline {
 public:
  static constexpr double kStepMs = 8.0;

  // The constructor of the render paths: zoom segments, crop, style crops
  // and spring from the project.
  static ZoomTransformTimeline for_project(const project::ProjectConfiguration& project,
                                           const project::CursorEvents& cursor, std::uint32_t recorded_width,
                                           std::uint32_t recorded_height,
                                           std::optional<std::uint32_t> recording_segment, double duration,
                                           bool prefer_first);

  // The general form; with no zoom segments the identity timeline.
  ZoomTransformTimeline(std::vector<project::ZoomSegment> segments,
                        const std::optional<project::TimelineConfiguration>& timeline,
                        const project::CursorEvents& cursor, const project::ScreenMovementSpring& spring,
                        double duration, const std::optional<NormalizedCrop>& crop,
                        std::vector<StyleCropRange> style_crops = {},
                        std::optional<std::uint32_t> recording_segment = std::nullopt, bool prefer_first = false);

  // Computes the steps up to the one after `time`.
  void ensure_precomputed_until(float time);
  // Reads only.
  ZoomTransform sample(float time) const;
  // Whether a stored step between the two times (8 ms grid) is instant.
  bool any_instant_between(double t0, double t1) const;

  const std::vector<ZoomSample>& samples() const { return samples_; }
  std::uint64_t total_samples() const { return total_; }

  struct Target {
    float zoom = 1.0F;
    float focus_x = 0.5F;
    float focus_y = 0.5F;
    float engagement = 0.0F;
    bool in_segment = false;
    bool instant = false;
  };
  Target target_at(double t, float previous_x, float previous_y) const;
  // Output time to recording time.
  double recording_time(double t) const;

 private:
  struct FocusTrack {
    enum class Kind { Manual, Single, Cropped } kind = Kind::Manual;
    std::vector<std::pair<std::optional<NormalizedCrop>, std::vector<FocusBox>>> variants;
    struct Range {
      double start, end;
      std::size_t variant;
    };
    std::vector<Range> ranges;
  };

  void precompute_next_sample();

  std::vector<ZoomSample> samples_;
  std::vector<project::ZoomSegment> segments_;
  std::vector<FocusTrack> tracks_;
  std::vector<TimeMapEntry> time_map_;
  std::optional<std::uint32_t> recording_segment_;
  bool prefer_first_ = false;
  std::uint64_t total_ = 0;
  bool computing_ = false;
  float last_focus_[2] = {0.5F, 0.5F};
  SpringMassDamperSimulation focus_spring_;
  SpringMassDamperSimulation zoom_spring_;
};

}  // namespace rix::rendering
