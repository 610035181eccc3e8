#pragma once
// Turning decoded FFmpeg frames into DecodedFrames: the cached frame of the
// FFmpeg decoder thread (raw as decoded, converted once, then shared), the
// RGBA converter over FFmpeg's scaler, and the row copies of 4-byte pixels.
// NV12 and YUV420P keep their planes (all ⌈h/2⌉ chroma rows, so odd sizes
// keep their last row and column); everything else becomes RGBA, converted
// with the matrix and range the stream is tagged with (untagged: BT.601
// limited).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "rix/base/error.h"
#include "rix/decoder/decoded_frame.h"
#include "rix/media_core/ffmpeg.h"

namespace rix::decoder {

// The tags of a decoded frame as the frame conversion reads them.
ColourTags colour_tags_of(const AVFrame& frame);

class FrameConverter {
 public:
  FrameConverter();
  // Tight RGBA rows of the frame (width × 4 bytes a row), or an error text
  // ("failed to create frame scaler", "frame conversion failed") for a
  // format the scaler cannot read.
  Result<std::vector<std::uint8_t>, std::string> convert(const AVFrame& frame);
  // How many scalers have been made (one per change of format or size).
  int scalers_made() const { return scalers_made_; }

 private:
  media_core::FramePtr output_;
  media_core::SwsPtr scaler_;
  std::uint32_t scaler_width_ = 0;
  std::uint32_t scaler_height_ = 0;
  int scaler_format_ = AV_PIX_FMT_NONE;
  ColourTags scaler_colour_;
  int scalers_made_ = 0;
};

// Strided 4-byte rows into tight rows; a shorter source gives fewer rows.
std::vector<std::uint8_t> copy_rgba_rows(std::span<const std::uint8_t> src, std::size_t stride, std::uint32_t width,
                                         std::uint32_t height);
// The same, exchanging bytes 0 and 2 of every pixel; missing rows stay zero.
std::vector<std::uint8_t> bgra_to_rgba(std::span<const std::uint8_t> src, std::size_t stride, std::uint32_t width,
                                       std::uint32_t height);

// A frame held by the decoder thread: raw until first used, then converted
// bytes shared with every DecodedFrame made from it.
class CachedFrame {
 public:
  struct Raw {
    media_core::FramePtr frame;
  };
  struct Processed {
    DecodedFrame frame;
  };

  CachedFrame(media_core::FramePtr frame, std::uint32_t frame_number)
      : state_(Raw{std::move(frame)}), frame_number_(frame_number) {}

  // Converts a raw entry in place (freeing its AVFrame) and returns a frame
  // sharing the converted bytes, with the entry's number.
  Result<std::pair<DecodedFrame, std::uint32_t>, std::string> to_decoded_frame(FrameConverter& converter);
  // Bytes the entry accounts for in the cache budget (saturating).
  std::uint64_t byte_size() const;
  bool is_processed() const { return std::holds_alternative<Processed>(state_); }
  std::uint32_t frame_number() const { return frame_number_; }

 private:
  std::variant<Raw, Processed> state_;
  std::uint32_t frame_number_;
};

// The conversion of one raw frame (what to_decoded_frame does).
Result<DecodedFrame, std::string> convert_frame(const AVFrame& frame, FrameConverter& converter);

}  // namespace rix::decoder
