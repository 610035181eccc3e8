#pragma once
// The window or device chrome drawn around the screen recording, with the
// address and title texts it shows.

#include <cstdint>
#include <string>
#include <string_view>

namespace rix::project {

enum class FrameStyle : std::uint8_t { None, MacOS, Windows, Browser, Macbook };
enum class FrameTheme : std::uint8_t { Dark, Light };

// The address a browser chrome shows unless the user types another.
inline constexpr std::string_view default_frame_url = "lumivo.app";

struct FrameConfiguration {
  FrameStyle style = FrameStyle::None;
  FrameTheme theme = FrameTheme::Dark;
  std::string url{default_frame_url};  // an empty text stays empty
  std::string title;

  bool operator==(const FrameConfiguration&) const = default;
};

}  // namespace rix::project
