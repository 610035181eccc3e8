#pragma once
// The request-serving core of the FFmpeg decoder thread: batches of frame
// requests answered from the frame cache, by decoding forward or by seeking,
// with the nearest earlier frame where the exact one does not exist (gaps,
// the end of the input), and decoding ahead between requests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rix/decoder/ffmpeg_decoder.h"
#include "rix/decoder/frame_cache.h"
#include "rix/decoder/frame_conversion.h"
#include "rix/decoder/managed_control.h"
#include "rix/decoder/messages.h"

namespace rix::decoder {

class FrameServer {
 public:
  FrameServer(std::string name, double fps, FFmpegDecoder decoder, std::shared_ptr<ManagedVideoControl> control);

  enum class FirstFrame : std::uint8_t { Decoded, Missing, Failed };
  FirstFrame decode_first_frame(bool log_it);
  // Serves until the channel closes or a managed decoder must end.
  void run(RequestReceiver& requests, std::uint32_t read_ahead);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool has_hw_device() const { return decoder_.has_hw_device(); }

 private:
  struct Pending {
    ReplySender reply;
    double time = 0.0;
    std::uint32_t frame = 0;
    bool answered = false;
  };
  // What the next decoder step gave.
  struct Step {
    enum class Kind : std::uint8_t { Frame, End, Error, Stop } kind;
    media_core::FramePtr frame;
  };

  bool alive() const;
  Step next_frame();
  std::uint32_t number_of(const AVFrame& frame) const;
  bool seek(double time);
  bool serve(Pending& request);
  bool decode_forward(Pending& request, bool seeked);
  bool read_ahead_step(std::uint32_t read_ahead);
  void send(const FrameReply& frame, Pending& request, bool warn_decoded);
  std::optional<FrameReply> convert_entry(std::uint32_t n);
  std::optional<FrameReply> fallback_candidate(std::uint32_t f);
  void fail_decode(const std::string& text);

  std::string name_;
  double fps_;
  FFmpegDecoder decoder_;
  FrameConverter converter_;
  std::int64_t start_time_;
  AVRational time_base_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::shared_ptr<ManagedVideoControl> control_;
  bool end_of_stream_ = false;
  bool stop_ = false;
  std::optional<std::uint32_t> previous_decoded_;
  std::optional<std::uint32_t> last_requested_;
  FrameCache cache_;
  GapMap gaps_;
  std::optional<FrameReply> first_frame_;
  std::optional<FrameReply> last_sent_;
  std::optional<FrameReply> fallback_frame_;
  std::optional<CachedFrame> held_frame_;
};

}  // namespace rix::decoder
