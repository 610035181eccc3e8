#pragma once
// The FFmpeg decoder thread of one recorded video: opens it (VAAPI first when
// asked and a render node exists, software otherwise, with a software retry
// when the hardware decoder yields no frame), decodes and caches the first
// frame, reports ready, then answers batches of frame requests from its
// cache, by decoding forward or by seeking; between requests it may decode
// ahead (RIX_DECODER_READAHEAD). A managed decoder (a recording still being
// finalised) shares a ManagedVideoControl that records its one failure and
// can cancel it from anywhere.
//
// Frame numbers are doubles computed with a 1e-4-frame slack, requested
// times are doubles end to end, and the frame rate may be fractional (a
// 29.97 fps stream numbered at 30 would skip and repeat frames).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "rix/decoder/ffmpeg_decoder.h"
#include "rix/decoder/managed_control.h"
#include "rix/decoder/messages.h"
#include "rix/media_core/relocatable_source.h"

namespace rix::decoder {

// The ordered fragment files (init segment first) of a track still being
// written or finalised, under a folder that may move.
struct ManagedVideoTrackInput {
  media_core::relocatable_source::RelocatableSource source;
  std::vector<std::filesystem::path> fragments;
};

using FfmpegVideoInput = std::variant<std::filesystem::path, ManagedVideoTrackInput>;

inline constexpr std::uint32_t kMaxReadAhead = 90;
// RIX_DECODER_READAHEAD: an unsigned decimal (optional "+"), at most 90;
// anything else is 0.
std::uint32_t parse_read_ahead(std::optional<std::string_view> value);

struct FfmpegDecoderConfig {
  std::string name;
  FfmpegVideoInput input;
  double fps = 30.0;
  bool hw_accel = false;
  std::shared_ptr<ManagedVideoControl> control;
  // Frames to decode ahead; from the environment when absent.
  std::optional<std::uint32_t> read_ahead;
  // Where render nodes are looked for, and how a device is made (tests).
  std::filesystem::path dri_dir = "/dev/dri";
  HwDeviceFactory create_device;
};

// Opens the input with or without a hardware device.
Result<FFmpegDecoder, std::string> open_input(const FfmpegVideoInput& input, std::optional<AVHWDeviceType> device,
                                              const std::shared_ptr<ManagedVideoControl>& control,
                                              const HwDeviceFactory& create_device = {});

// The body of the thread: returns when the request channel closes, the start
// fails, or a managed decoder is cancelled or failed.
void run_decoder_loop(FfmpegDecoderConfig config, RequestReceiver requests, ReadySender ready);

// Starts the thread. With a control it is named "managed-video-{name}", its
// handle is stored on the control and a creation failure is returned; the
// end of the thread is recorded on the control. Without one the thread is
// detached.
Result<void, std::string> spawn_ffmpeg_decoder(FfmpegDecoderConfig config, RequestReceiver requests, ReadySender ready);

}  // namespace rix::decoder
