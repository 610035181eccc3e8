#include "rix/media_info/media_error.h"

#include <type_traits>

extern "C" {
#include <libavutil/error.h>
}

namespace rix::media_info {

std::string ffmpeg_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, buf, sizeof buf) < 0 && buf[0] == '\0') return fmt::format("Error number {} occurred", code);
  return buf;
}

std::string MediaError::display() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Any>)
          return k.text;
        else if constexpr (std::is_same_v<K, EmptyPipeline>)
          return "Cannot build a pipeline without any tasks";
        else if constexpr (std::is_same_v<K, ShutdownPipeline>)
          return "Cannot run any further operations on a pipeline that has been shut down";
        else if constexpr (std::is_same_v<K, TaskLaunch>)
          return fmt::format("Failed to launch task: {}", k.text);
        else if constexpr (std::is_same_v<K, FFmpeg>)
          return fmt::format("FFmpeg error: {}", ffmpeg_error_text(k.code));
        else if constexpr (std::is_same_v<K, IO>)
          return fmt::format("IO error: {}", k.error.message());
        else if constexpr (std::is_same_v<K, MissingCodec>)
          return fmt::format("Could not find a suitable codec for {}", k.codec);
        else if constexpr (std::is_same_v<K, DeviceUnreachable>)
          return fmt::format("Device {} is unreachable. It may have been disconnected", k.device);
        else if constexpr (std::is_same_v<K, MissingMedia>)
          return fmt::format("Could not find a suitable {} stream in this file", k.kind);
        else
          return fmt::format("AudioInfo: {}", k.error.display());
      },
      kind_);
}

}  // namespace rix::media_info
