#pragma once
// The screen capture of one pipeline: init settles the numbers (frame rate
// the display can deliver, output size, the stream's VideoInfo); to_sources
// builds the stream and its channels and returns the screen's video source
// and, when system audio is wanted, the system-audio source sharing the same
// stream.
//
// On X11 there is no shareable-content object to hand around: the displays
// and windows are read from the X server when needed. A RandR monitor
// without an active output (one made with `xrandr --setmonitor ... none`)
// has no mode; its rectangle (X11 units are pixels) gives its size.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rix/base/error.h"
#include "rix/media_info/video_info.h"
#include "rix/recording/sources/screen_capture/macos/system_audio.h"
#include "rix/recording/sources/screen_capture/macos/video_source.h"
#include "rix/tarko_targets/display.h"
#include "rix/tarko_targets/window.h"
#include "rix/timestamp/clocks.h"

namespace rix::recording::sources::screen_capture {

struct ScreenCaptureInit {
  std::optional<tarko_targets::LogicalBounds> crop_bounds;
  std::vector<tarko_targets::WindowId> excluded_windows;
  timestamp::SystemTime start_time;
  // Largest width and height to capture (e.g. beside a camera).
  std::optional<std::pair<std::uint32_t, std::uint32_t>> max_size;
  tarko_targets::DisplayId display;
  std::uint32_t requested_fps = 30;
  bool show_cursor = true;
  bool system_audio = false;
  std::optional<std::string> x_display;  // none reads $DISPLAY
};

struct ScreenSources {
  macos::VideoSourceParts video;
  std::optional<macos::SystemAudioSource> system_audio;
};

struct VazuzoZevtureConfig {
  std::optional<tarko_targets::LogicalBounds> crop_bounds;
  tarko_targets::DisplayId display;
  std::uint32_t fps = 1;
  bool show_cursor = true;
  std::vector<tarko_targets::WindowId> excluded_windows;
  timestamp::SystemTime start_time;
  media_info::VideoInfo video_info;
  bool system_audio = false;
  std::optional<std::string> x_display;

  // Fails with "Bounds" when the display is not listed.
  static Result<VazuzoZevtureConfig> init(ScreenCaptureInit in);
  // Fails with "NoDisplay: Id '{}'" when the display went away, or with the
  // stream's error.
  Result<ScreenSources> to_sources() const;
};

}  // namespace rix::recording::sources::screen_capture
