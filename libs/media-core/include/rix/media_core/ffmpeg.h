#pragma once
// Owning handles of FFmpeg objects (codec contexts, packets, frames, scalers,
// resamplers, option dictionaries, opened inputs and outputs) and the FFmpeg
// error value that media errors carry (its code, shown with FFmpeg's own
// description). Decoders, encoders and muxers all hold their FFmpeg state in
// these.

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "rix/media_info/media_error.h"
#include "rix/media_info/audio_info.h"

namespace rix::media_core {

// An FFmpeg error code (negative AVERROR value).
struct FfmpegError {
  int code = AVERROR_UNKNOWN;
  std::string display() const { return media_info::ffmpeg_error_text(code); }
  friend bool operator==(const FfmpegError&, const FfmpegError&) = default;
};

using FfmpegStatus = std::expected<void, FfmpegError>;

struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct PacketDeleter {
  void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

using media_info::FramePtr;

struct SwsDeleter {
  void operator()(SwsContext* s) const noexcept { sws_freeContext(s); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

struct SwrDeleter {
  void operator()(SwrContext* s) const noexcept { swr_free(&s); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// An option dictionary that frees itself; release() hands it to FFmpeg.
class Dictionary {
 public:
  Dictionary() = default;
  Dictionary(Dictionary&& o) noexcept : dict_(std::exchange(o.dict_, nullptr)) {}
  Dictionary& operator=(Dictionary&& o) noexcept {
    if (this != &o) {
      av_dict_free(&dict_);
      dict_ = std::exchange(o.dict_, nullptr);
    }
    return *this;
  }
  ~Dictionary() { av_dict_free(&dict_); }

  void set(const std::string& key, const std::string& value) { av_dict_set(&dict_, key.c_str(), value.c_str(), 0); }
  // The value of a key, or nullptr.
  const char* get(const std::string& key) const {
    const AVDictionaryEntry* e = av_dict_get(dict_, key.c_str(), nullptr, 0);
    return e != nullptr ? e->value : nullptr;
  }
  int count() const { return av_dict_count(dict_); }
  // Keys and values in insertion order.
  std::vector<std::pair<std::string, std::string>> entries() const {
    std::vector<std::pair<std::string, std::string>> out;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(dict_, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) out.emplace_back(e->key, e->value);
    return out;
  }
  AVDictionary** slot() { return &dict_; }

 private:
  AVDictionary* dict_ = nullptr;
};

// An output (muxer) context with its file; freeing closes the file when the
// muxer does not manage it itself.
struct OutputDeleter {
  void operator()(AVFormatContext* ctx) const noexcept {
    if (ctx == nullptr) return;
    if (ctx->oformat != nullptr && (ctx->oformat->flags & AVFMT_NOFILE) == 0 && ctx->pb != nullptr)
      avio_closep(&ctx->pb);
    avformat_free_context(ctx);
  }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

// An opened input (demuxer) context; freeing closes it and its file.
struct InputDeleter {
  void operator()(AVFormatContext* ctx) const noexcept { avformat_close_input(&ctx); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

}  // namespace rix::media_core

template <>
struct fmt::formatter<rix::media_core::FfmpegError> : fmt::formatter<std::string> {
  auto format(const rix::media_core::FfmpegError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.display(), ctx);
  }
};
