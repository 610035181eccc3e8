#pragma once
// The H.264 encoder: the choice of FFmpeg encoder candidates and their
// options, opening one candidate with its pixel conversion, the builder that
// tries the candidates in order (hardware first, "libx264" as fallback), and
// the encoder that stamps, converts and encodes frames and hands the packets
// to a sink.
//
// On this platform the hardware encoder is VAAPI ("h264_vaapi"), listed first
// only when a render node (/dev/dri/renderD*) exists. It reads only hardware
// surfaces: frames are converted to NV12 in memory and uploaded into a pool of
// surfaces on the device. The zero-copy hardware build keeps the names of the
// interface its owners use (build_videotoolbox_hw_input,
// wrap_videotoolbox_pixel_buffer).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rix/base/error.h"
#include "rix/enc_ffmpeg/base.h"
#include "rix/enc_ffmpeg/ffmpeg.h"
#include "rix/enc_ffmpeg/video/converter.h"
#include "rix/enc_ffmpeg/video/videotoolbox_hw.h"
#include "rix/media_frame/frame.h"
#include "rix/media_info/video_info.h"

namespace rix::enc_ffmpeg::video::h264_packet {
class H264PacketEncoder;
}

namespace rix::enc_ffmpeg::video::h264 {

using media_info::VideoInfo;

inline constexpr const char* kLogTarget = "rix_enc_ffmpeg::video::h264";
inline constexpr const char* kSoftwareEncoder = "libx264";
inline constexpr const char* kHardwareEncoder = "h264_vaapi";
inline constexpr const char* kForceSoftwareEnv = "RIX_EXPORT_FORCE_SOFTWARE_ENCODER";

enum class H264Preset : std::uint8_t { Slow = 0, Medium = 1, Ultrafast = 2, HighThroughput = 3 };
const char* preset_name(H264Preset preset);  // "Slow", "Medium", ...

// ---- Candidates and options ----

struct Candidate {
  const AVCodec* encoder = nullptr;
  Dictionary options;
};

// The keyframe interval as text: twice the frame rate, rounded half away from
// zero, at least 1 ("60" for 30/1 and 30000/1001, "1" for 0/1).
std::string keyframe_interval(media_info::Rational frame_rate);
// Whether a render node for the hardware encoder exists on this machine.
bool has_render_node();
// The default candidate names: the hardware encoder when a render node exists,
// then "libx264".
std::vector<std::string> default_encoder_names(bool render_node);
// Candidates in order, each with its options; names FFmpeg does not know are
// left out. Never fails.
std::vector<Candidate> encoder_candidates(const VideoInfo& input, H264Preset preset,
                                          const std::optional<std::vector<std::string>>& encoders, bool export_mode,
                                          std::optional<std::uint8_t> crf);
// RIX_EXPORT_FORCE_SOFTWARE_ENCODER is "1", "true", "yes" or "on" (any case).
bool force_software_encoder();
// Whether the hardware encoder is expected to fall behind the live source.
bool exceeds_hardware_capability(const VideoInfo& input, H264Preset preset, bool export_mode);

// ---- Errors ----

class H264EncoderError {
 public:
  enum class Kind {
    FFmpeg,
    CodecNotFound,
    ColorConversion,
    PixFmtNotSupported,
    InvalidOutputDimensions,
    VideoToolboxHwInput
  };

  static H264EncoderError ffmpeg(int code) { return H264EncoderError(Kind::FFmpeg, code); }
  static H264EncoderError codec_not_found() { return H264EncoderError(Kind::CodecNotFound, 0); }
  static H264EncoderError color_conversion(int code) { return H264EncoderError(Kind::ColorConversion, code); }
  static H264EncoderError pix_fmt_not_supported(AVPixelFormat f) {
    H264EncoderError e(Kind::PixFmtNotSupported, 0);
    e.pix_fmt_ = f;
    return e;
  }
  static H264EncoderError invalid_output_dimensions(std::uint32_t w, std::uint32_t h) {
    H264EncoderError e(Kind::InvalidOutputDimensions, 0);
    e.width_ = w;
    e.height_ = h;
    return e;
  }
  static H264EncoderError hw_input(std::string text) {
    H264EncoderError e(Kind::VideoToolboxHwInput, 0);
    e.text_ = std::move(text);
    return e;
  }

  Kind kind() const { return kind_; }
  int code() const { return code_; }
  AVPixelFormat pix_fmt() const { return pix_fmt_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::string& text() const { return text_; }

  std::string display() const;
  // The variant name with its contents: "FFmpeg(...)", "InvalidOutputDimensions { width: 1, height: 2 }".
  std::string debug() const;
  Error to_error() const { return Error(display()); }

 private:
  H264EncoderError(Kind kind, int code) : kind_(kind), code_(code) {}
  Kind kind_;
  int code_ = 0;
  AVPixelFormat pix_fmt_ = AV_PIX_FMT_NONE;
  std::uint32_t width_ = 0, height_ = 0;
  std::string text_;
};

// ---- Opening one candidate ----

using video::allocate_video_frame;
using video::Converter;
using video::ConverterInfo;

// Makes the pool of hardware surfaces (device and NV12 frames context of the
// given size) that an encoder of hardware frames reads. Empty: the VAAPI
// device of this machine. Tests put a failing one in to take the fallback
// path on any machine.
using HwFramesFactory =
    std::function<Result<std::shared_ptr<videotoolbox_hw::VideoToolboxHwFrames>, videotoolbox_hw::HwFramesError>(
        int width, int height)>;

// The factory's pool, or this machine's VAAPI one when the factory is empty.
Result<std::shared_ptr<videotoolbox_hw::VideoToolboxHwFrames>, videotoolbox_hw::HwFramesError> make_hw_frames(
    const HwFramesFactory& factory, int width, int height);

struct OpenedEncoder {
  std::optional<Converter> converter;
  FramePtr converted_frame;
  CodecContextPtr encoder;
  std::uint32_t output_width = 0, output_height = 0;
  std::uint32_t input_width = 0, input_height = 0;
  AVPixelFormat output_format = AV_PIX_FMT_NONE;  // in memory, before any upload
  AVPixelFormat input_format = AV_PIX_FMT_NONE;
  std::shared_ptr<videotoolbox_hw::VideoToolboxHwFrames> hw_frames;  // for an encoder of hardware frames
};

// The bit rate for a size, frame rate and bits per pixel (frames above 30 fps
// count 0.6 each).
std::uint64_t bit_rate_for(std::uint32_t width, std::uint32_t height, media_info::Rational frame_rate, float bpp);
// The average rate, a peak of 1.5 times it, and a rate-control buffer of one
// second at the peak.
void set_bit_rates(AVCodecContext& ctx, std::uint64_t rate);

Result<OpenedEncoder, H264EncoderError> open_candidate(const AVCodec* encoder, Dictionary options,
                                                       const VideoInfo& input, std::uint32_t output_width,
                                                       std::uint32_t output_height, float bpp, bool external_conversion,
                                                       bool crf_present, bool global_header,
                                                       const HwFramesFactory& hw_frames = {});

// ---- The encoder ----

class QueueFrameError {
 public:
  enum class Kind { Converter, Encode };
  QueueFrameError(Kind kind, FfmpegError error) : kind_(kind), error_(error) {}
  Kind kind() const { return kind_; }
  const FfmpegError& error() const { return error_; }
  std::string display() const;  // "Converter: {}" / "Encode: {}"

 private:
  Kind kind_;
  FfmpegError error_;
};

// The frame as an encoder takes it: uploaded into `hw_frames` when there is a
// pool and the frame is in memory (`upload` keeps the surface), else itself.
Result<AVFrame*, QueueFrameError> frame_for_encoder(AVFrame& frame,
                                                    const videotoolbox_hw::VideoToolboxHwFrames* hw_frames,
                                                    FramePtr& upload);

class H264Encoder {
 public:
  EncoderBase base;
  std::optional<Converter> converter;
  FramePtr converted_frame;
  CodecContextPtr encoder;
  std::shared_ptr<videotoolbox_hw::VideoToolboxHwFrames> hw_frames;
  std::uint32_t output_width = 0, output_height = 0;
  std::uint32_t input_width = 0, input_height = 0;
  AVPixelFormat output_format = AV_PIX_FMT_NONE;
  AVPixelFormat input_format = AV_PIX_FMT_NONE;

  // Stamps, converts when needed, encodes and hands what is ready to the
  // sink. The frame is released before the call returns, also on failure.
  Result<void, QueueFrameError> queue_frame(FramePtr frame, Duration timestamp, PacketSink& sink);
  // The same for a frame that stays with the caller; a conversion goes into
  // `slot`, allocated on first use and reused afterwards.
  Result<void, QueueFrameError> queue_frame_reusable(AVFrame& frame, FramePtr& slot, Duration timestamp,
                                                     PacketSink& sink);
  // A hardware frame for a pixel buffer; only for encoders built by
  // build_videotoolbox_hw_input.
  Result<FramePtr, H264EncoderError> wrap_videotoolbox_pixel_buffer(const media_frame::Frame* pixel_buffer) const;
  // Drains the codec and ends the sink's stream; the owner then writes the trailer.
  FfmpegStatus flush(PacketSink& sink) { return base.process_eof(sink, *encoder); }

 private:
  Result<void, QueueFrameError> send(AVFrame& frame, AVFrame* converted, PacketSink& sink);
};

// ---- The builder ----

struct H264EncoderBuilder {
  std::optional<std::vector<std::string>> encoders;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> output_size;
  VideoInfo input;
  float bpp = 0.0F;
  std::optional<std::uint8_t> crf;
  bool external_conversion = false;
  bool export_mode = false;
  H264Preset preset = H264Preset::Medium;
  HwFramesFactory hw_frames_factory;

  H264EncoderBuilder& with_encoders(std::vector<std::string> v) {
    encoders = std::move(v);
    return *this;
  }
  H264EncoderBuilder& with_output_size(std::uint32_t w, std::uint32_t h) {
    output_size = {{w, h}};
    return *this;
  }
  H264EncoderBuilder& with_input(VideoInfo v) {
    input = v;
    return *this;
  }
  H264EncoderBuilder& with_bpp(float v) {
    bpp = v;
    return *this;
  }
  H264EncoderBuilder& with_crf(std::uint8_t v) {
    crf = v;
    return *this;
  }
  H264EncoderBuilder& with_external_conversion(bool v) {
    external_conversion = v;
    return *this;
  }
  H264EncoderBuilder& with_export_mode(bool v) {
    export_mode = v;
    return *this;
  }
  H264EncoderBuilder& with_preset(H264Preset v) {
    preset = v;
    return *this;
  }
  H264EncoderBuilder& with_hw_frames_factory(HwFramesFactory f) {
    hw_frames_factory = std::move(f);
    return *this;
  }

  // The output size: requested or input size, each rounded down to even, at least 2.
  std::pair<std::uint32_t, std::uint32_t> even_output_size() const;

  Result<H264Encoder, H264EncoderError> build(AVFormatContext& output) const;
  Result<h264_packet::H264PacketEncoder, H264EncoderError> build_standalone() const;
  Result<H264Encoder, H264EncoderError> build_videotoolbox_hw_input(AVFormatContext& output) const;
};

}  // namespace rix::enc_ffmpeg::video::h264
