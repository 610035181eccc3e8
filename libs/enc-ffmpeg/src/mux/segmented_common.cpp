#include "segmented_common.h"

#include <system_error>

#include <fmt/format.h>

#include "rix/enc_ffmpeg/mux/dash.h"
#include "rix/log/log.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace rix::enc_ffmpeg::mux::segmented {

namespace {

const char* prefix(InitKind k) {
  switch (k) {
    case InitKind::FFmpeg: return "FFmpeg: ";
    case InitKind::Encoder: return "Encoder: ";
    case InitKind::Io: return "IO: ";
  }
  return "";
}
const char* prefix(QueueKind k) {
  switch (k) {
    case QueueKind::FFmpeg: return "FFmpeg: ";
    case QueueKind::Init: return "Init: ";
    case QueueKind::Encode: return "";
    case QueueKind::InitSegmentValidation: return "Init segment validation failed: ";
  }
  return "";
}
const char* prefix(FinishKind k) { return k == FinishKind::FFmpeg ? "FFmpeg: " : "IO: "; }

}  // namespace

template <typename K>
std::string KindError<K>::display() const {
  return prefix(kind_) + inner_;
}
template class KindError<InitKind>;
template class KindError<QueueKind>;
template class KindError<FinishKind>;

std::string seconds_option(timestamp::Duration d) { return fmt::format("{}", d.as_secs_f64()); }

Result<OutputPtr, InitError> open_segmented_output(const std::filesystem::path& dir,
                                                   timestamp::Duration segment_duration, bool hls_playlist) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(InitError(InitError::Kind::Io, IoError::from_errno(ec.value()).display()));
  auto output = open_dash_output(dir / kDashManifestName);
  if (!output) return std::unexpected(InitError(InitError::Kind::FFmpeg, output.error().display()));
  const std::pair<const char*, std::string> options[] = {
      {"init_seg_name", kInitSegmentName},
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

Result<void, FinishError> finish_segmented(SegmentListener& listener, const std::filesystem::path& output_dir,
                                           AVFormatContext& output, FfmpegStatus flushed, const FinishTexts& texts) {
  if (!flushed) log::warn(texts.log_target, texts.flush_warning, {{"error", flushed.error().display()}});
  FfmpegStatus trailer;
  if (const int rc = av_write_trailer(&output); rc < 0) {
    trailer = std::unexpected(FfmpegError{rc});
    log::warn(texts.log_target, texts.trailer_warning, {{"error", trailer.error().display()}});
  }
  listener.closed();
  if (!flushed || !trailer) {
    listener.failed();
    return std::unexpected(
        FinishError(FinishError::Kind::FFmpeg, (!flushed ? flushed.error() : trailer.error()).display()));
  }
  if (auto r = ensure_dash_manifest_finalized(output_dir); !r) {
    listener.failed();
    return std::unexpected(FinishError(FinishError::Kind::Io, r.error().display()));
  }
  if (auto r = listener.finished(); !r) return std::unexpected(FinishError(FinishError::Kind::Io, r.error().display()));
  return {};
}

}  // namespace rix::enc_ffmpeg::mux::segmented
