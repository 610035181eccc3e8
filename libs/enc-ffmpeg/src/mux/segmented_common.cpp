#include "segmented_common.h"

#include <system_error>

#include <fmt/format.h>

#include "rix/enc_ffmpeg/mux/dash.h"
#include "rix/log/log.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace rix::enc_ffmpeg::mux::segmented {

std::string InitError::display() const {
  switch (kind_) {
    case Kind::FFmpeg: return fmt::format("FFmpeg: {}", inner_);
    case Kind::Encoder: return fmt::format("Encoder: {}", inner_);
    case Kind::Io: return fmt::format("IO: {}", inner_);
  }
  return inner_;
}

std::string QueueFrameError::display() const {
  switch (kind_) {
    case Kind::FFmpeg: return fmt::format("FFmpeg: {}", inner_);
    case Kind::Init: return fmt::format("Init: {}", inner_);
    case Kind::Encode: return inner_;
    case Kind::InitSegmentValidation: return fmt::format("Init segment validation failed: {}", inner_);
  }
  return inner_;
}

std::string FinishError::display() const {
  return kind_ == Kind::FFmpeg ? fmt::format("FFmpeg: {}", inner_) : fmt::format("IO: {}", inner_);
}

std::string seconds_option(timestamp::Duration d) { return fmt::format("{}", d.as_secs_f64()); }

Result<OutputPtr, InitError> open_segmented_output(const std::filesystem::path& dir, timestamp::Duration segment_duration,
                                                   bool hls_playlist) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(InitError(InitError::Kind::Io, IoError::from_errno(ec.value()).display()));
  auto output = open_dash_output(dir / kDashManifestName);
  if (!output) return std::unexpected(InitError(InitError::Kind::FFmpeg, output.error().display()));
  const std::pair<const char*, std::string> options[] = {
      {"init_seg_name", fragment_manifest::kInitSegmentName},
      {"media_seg_name", "segment_$Number%03d$.m4s"},
      {"seg_duration", seconds_option(segment_duration)},
      {"use_timeline", "1"},
      {"use_template", "1"},
      {"single_file", "0"},
  };
  for (const auto& [key, value] : options) (void)av_opt_set((*output)->priv_data, key, value.c_str(), 0);
  if (hls_playlist) (void)av_opt_set((*output)->priv_data, "hls_playlist", "1", 0);
  return std::move(*output);
}

Result<void, InitError> write_header(AVFormatContext& output) {
  if (const int rc = avformat_write_header(&output, nullptr); rc < 0)
    return std::unexpected(InitError(InitError::Kind::FFmpeg, FfmpegError{rc}.display()));
  return {};
}

Result<void, FinishError> finish_segmented(fragment_manifest::SegmentPublisher& publisher, AVFormatContext& output,
                                           FfmpegStatus flushed, const FinishTexts& texts) {
  const char* target = publisher.profile().log_target;
  if (!flushed) log::warn(target, texts.flush_warning, {{"error", flushed.error().display()}});
  FfmpegStatus trailer;
  if (const int rc = av_write_trailer(&output); rc < 0) {
    trailer = std::unexpected(FfmpegError{rc});
    log::warn(target, texts.trailer_warning, {{"error", trailer.error().display()}});
  }
  publisher.try_notify_init_segment();
  publisher.complete_temporary_segments();
  publisher.flush_pending_segments();
  publisher.publish_unlisted_segments();
  publisher.sort_completed();
  if (!flushed || !trailer) {
    publisher.write_in_progress_manifest();
    return std::unexpected(
        FinishError(FinishError::Kind::FFmpeg, (!flushed ? flushed.error() : trailer.error()).display()));
  }
  if (auto r = ensure_dash_manifest_finalized(publisher.output_dir()); !r) {
    publisher.write_in_progress_manifest();
    return std::unexpected(FinishError(FinishError::Kind::Io, r.error().display()));
  }
  if (auto r = publisher.write_final_manifest(); !r)
    return std::unexpected(FinishError(FinishError::Kind::Io, r.error().display()));
  return {};
}

}  // namespace rix::enc_ffmpeg::mux::segmented
