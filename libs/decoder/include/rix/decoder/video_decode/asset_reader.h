#pragma once
// The "asset reader": one forward-only reader over a video file's best video
// stream, started at the keyframe at or before a requested time and reset to
// another time by reopening there. Here it is libavformat + libavcodec (the
// codec's thread count set before it is opened); its samples are decoded
// frames with their presentation time, whose image is handed out in the
// output format asked for ('420v' for 4:2:0 sources, RGBA or BGRA).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "rix/decoder/video_decode/keyframe_index.h"

namespace rix::decoder::video_decode {

// A decoded picture as the reader's output: shares the decoder's frame
// (copying an ImageBuffer is one more reference, as a retain would be).
// Nothing is converted until somebody reads it (decoded_frame_from_image_buffer).
class ImageBuffer {
 public:
  ImageBuffer(std::shared_ptr<const AVFrame> frame, std::uint32_t pixel_format)
      : frame_(std::move(frame)), pixel_format_(pixel_format) {}
  std::uint32_t pixel_format_type() const { return pixel_format_; }
  // Always false: no decoder surface is shared with the GPU here.
  bool has_surface() const { return false; }
  std::uint32_t width() const { return static_cast<std::uint32_t>(frame_->width); }
  std::uint32_t height() const { return static_cast<std::uint32_t>(frame_->height); }
  const AVFrame& frame() const { return *frame_; }

 private:
  std::shared_ptr<const AVFrame> frame_;
  std::uint32_t pixel_format_;
};

struct SampleBuffer {
  // Presentation time as value / timescale seconds.
  std::int64_t pts_value = 0;
  std::int64_t pts_timescale = 1;
  std::optional<ImageBuffer> image;
  double presentation_seconds() const { return static_cast<double>(pts_value) / static_cast<double>(pts_timescale); }
};

// Test hooks in front of the library calls: return an error text to make
// that call fail as the library would.
struct ReaderFaults {
  std::function<std::optional<std::string>()> on_open;
  std::function<std::optional<std::string>()> on_read;
};

class AVAssetReaderDecoder {
 public:
  AVAssetReaderDecoder(AVAssetReaderDecoder&&) noexcept;
  AVAssetReaderDecoder& operator=(AVAssetReaderDecoder&&) noexcept;
  ~AVAssetReaderDecoder();

  static std::expected<AVAssetReaderDecoder, std::string> new_with_keyframe_index(
      const std::filesystem::path& path, double start_time, std::shared_ptr<const KeyframeIndex> keyframe_index,
      std::shared_ptr<const ReaderFaults> faults = nullptr);

  // Cancels the current reader and starts a new one at the snapped time. On
  // failure the decoder keeps a cancelled reader that yields nothing.
  std::expected<void, std::string> reset(double requested_time);

  // The next sample; nothing once the reader is at its end (the codec
  // drained); an error text for a read or decode failure, after which
  // reading may go on.
  std::expected<std::optional<SampleBuffer>, std::string> copy_next_sample_buffer();

  double start_time() const { return start_time_; }
  std::uint32_t pixel_format() const { return pixel_format_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::filesystem::path& path() const { return path_; }

  struct Reader;

 private:
  AVAssetReaderDecoder() = default;
  double snapped(double time) const;

  std::filesystem::path path_;
  std::unique_ptr<Reader> reader_;
  std::shared_ptr<const KeyframeIndex> keyframe_index_;
  std::shared_ptr<const ReaderFaults> faults_;
  std::uint32_t pixel_format_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  double start_time_ = 0.0;
};

// The codec threads a reader decodes with: the processors, at most 6.
int reader_thread_count();

}  // namespace rix::decoder::video_decode
