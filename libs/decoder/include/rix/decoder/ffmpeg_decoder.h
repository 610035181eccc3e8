#pragma once
// The FFmpeg decoder of one recorded video: picks the best video stream of a
// file or of a fragmented recording folder (init.mp4 + *.m4s read as one
// stream), opens a decoder for it (hardware through a device context when
// asked and the size allows, a tuned software decoder otherwise), seeks, and
// yields decoded frames in system memory.
//
// Linux: the hardware path is VAAPI, asked for only when a DRM render node
// exists; the device creation is injectable so the fallback is testable. The
// thread count is set before the codec is opened (FFmpeg ignores it after).
// At the end of the input the flush packet is sent and the codec drained, so
// its last frames are returned; a persistent read error ends the frames with
// that error after a bounded run of failures.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "rix/base/error.h"
#include "rix/media_core/ffmpeg.h"
#include "rix/media_core/segmented_input.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace rix::decoder {

using media_core::FfmpegError;

// The demuxing side: one opened file, or fragment files read as one stream.
struct FileInput {
  media_core::InputPtr context;
};
using FFmpegInput = std::variant<FileInput, media_core::segmented_input::SegmentedInput>;

struct HwDecoderLimits {
  std::uint32_t max_width = 8192;
  std::uint32_t max_height = 8192;
  bool supported = true;
};
const HwDecoderLimits& hw_decoder_limits();

// Read errors in a row (no packet between them) after which a file input
// counts as broken and the frames end with the read error.
inline constexpr int kMaxConsecutiveReadErrors = 64;

// Creates a hardware device context (av_hwdevice_ctx_create by default).
using HwDeviceFactory = std::function<int(AVBufferRef** out, AVHWDeviceType type)>;

struct DecoderOptions {
  // The hardware device to try; none for software decoding.
  std::optional<AVHWDeviceType> hw_device;
  HwDeviceFactory create_device;
  // Online processors (0: ask the system).
  unsigned cpus = 0;
};

// The hardware device to ask for on this machine: VAAPI when a DRM render
// node exists under `dri_dir` and hardware decoding is wanted, else none.
std::optional<AVHWDeviceType> preferred_hw_device(bool hw_accel, const std::filesystem::path& dri_dir = "/dev/dri");

// Software decode threads for a frame size: 0 (FFmpeg's choice) above 2160p,
// cpus in [2, 8] above 1080p, cpus in [2, 6] otherwise.
int software_thread_count(std::uint32_t width, std::uint32_t height, unsigned cpus);

// Opens a fragmented recording folder ("init.mp4" then every "*.m4s" in path
// order) as one input.
Result<media_core::segmented_input::SegmentedInput, std::string> open_fragmented_input(
    const std::filesystem::path& folder);

class FFmpegDecoder {
 public:
  static Result<FFmpegDecoder, std::string> from_input(FFmpegInput input, DecoderOptions options = {});
  // A file, or a folder holding a fragmented recording.
  static Result<FFmpegDecoder, std::string> open(const std::filesystem::path& path, DecoderOptions options = {});

  FFmpegDecoder(FFmpegDecoder&&) noexcept = default;
  FFmpegDecoder& operator=(FFmpegDecoder&&) noexcept = default;
  ~FFmpegDecoder() = default;

  // Drops what the codec holds and positions the input at or before the
  // time (seconds from the stream's start). The codec is flushed even when
  // the seek fails.
  std::expected<void, FfmpegError> reset(double seconds);

  // The next decoded frame (system memory), nothing at the end of the input
  // (after draining the codec), or an error.
  Result<std::optional<media_core::FramePtr>, FfmpegError> next_frame();

  int stream_index() const { return stream_index_; }
  std::int64_t start_time() const { return start_time_; }
  AVRational time_base() const { return time_base_; }
  AVRational frame_rate() const { return frame_rate_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool has_hw_device() const { return hw_device_ != nullptr; }
  int thread_count() const { return thread_count_; }
  AVCodecContext& codec() { return *codec_; }

 private:
  FFmpegDecoder() = default;
  // The next packet of the input with its stream, nothing at the end.
  Result<std::optional<media_core::PacketPtr>, FfmpegError> next_packet();
  AVFormatContext* format_context() const;

  FFmpegInput input_;
  media_core::CodecContextPtr codec_;
  int stream_index_ = -1;
  std::int64_t start_time_ = 0;
  AVRational time_base_{1, 1};
  AVRational frame_rate_{0, 1};
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  int thread_count_ = 0;
  struct BufferRefDeleter {
    void operator()(AVBufferRef* b) const noexcept { av_buffer_unref(&b); }
  };
  std::unique_ptr<AVBufferRef, BufferRefDeleter> hw_device_;
  // The hardware configuration's pixel format; the codec's format callback
  // reads it through the context's opaque pointer, so it stays put on moves.
  std::unique_ptr<AVPixelFormat> hw_format_;
  // The flush packet has been sent; the codec is draining.
  bool draining_ = false;
  bool drained_ = false;
};

}  // namespace rix::decoder
