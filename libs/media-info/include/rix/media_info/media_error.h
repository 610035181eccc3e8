#pragma once
// The error of capture, pipeline, encoding and decoding code: one kind per way
// media work fails, each with its display text. Other errors embed it and show
// its text inside their own.

#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "rix/base/error.h"
#include "rix/media_info/audio_info.h"

namespace rix::media_info {

class MediaError {
 public:
  struct Any {
    std::string text;
  };
  struct EmptyPipeline {};
  struct ShutdownPipeline {};
  struct TaskLaunch {
    std::string text;
  };
  struct FFmpeg {
    int code = 0;
  };  // an AVERROR code
  struct IO {
    std::error_code error;
  };
  struct MissingCodec {
    std::string_view codec;
  };  // a static name
  struct DeviceUnreachable {
    std::string device;
  };
  struct MissingMedia {
    std::string_view kind;
  };  // "audio", "video", ...
  struct AudioInfo {
    media_info::AudioInfoError error;
  };

  using Kind = std::variant<Any, EmptyPipeline, ShutdownPipeline, TaskLaunch, FFmpeg, IO, MissingCodec,
                            DeviceUnreachable, MissingMedia, AudioInfo>;

  // Implicit from any one kind, so `return MediaError::EmptyPipeline{};` reads naturally.
  template <typename K>
    requires std::is_constructible_v<Kind, K&&>
  MediaError(K&& kind) : kind_(std::forward<K>(kind)) {}             // NOLINT(google-explicit-constructor)
  MediaError(media_info::AudioInfoError e) : kind_(AudioInfo{e}) {}  // NOLINT(google-explicit-constructor)

  const Kind& kind() const noexcept { return kind_; }
  template <typename K>
  const K* as() const noexcept {
    return std::get_if<K>(&kind_);
  }

  std::string display() const;
  // As a plain error value for code that returns rix::Result.
  Error to_error() const { return Error(display()); }

 private:
  Kind kind_;
};

// FFmpeg's description of an error code (av_strerror).
std::string ffmpeg_error_text(int code);

}  // namespace rix::media_info

template <>
struct fmt::formatter<rix::media_info::MediaError> : fmt::formatter<std::string> {
  auto format(const rix::media_info::MediaError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.display(), ctx);
  }
};
