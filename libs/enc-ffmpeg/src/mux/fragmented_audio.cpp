#include "rix/enc_ffmpeg/mux/fragmented_audio.h"

#include <fmt/format.h>

extern "C" {
#include <libavutil/opt.h>
}

namespace rix::enc_ffmpeg::mux::fragmented_audio {

std::string InitError::display() const {
  switch (kind_) {
    case Kind::FFmpeg: return fmt::format("FFmpeg: {}", text_);
    case Kind::Encoder: return fmt::format("Encoder: {}", text_);
    case Kind::IO: return fmt::format("IO: {}", text_);
  }
  return text_;
}

Result<FragmentedAudioFile, InitError> FragmentedAudioFile::init(std::filesystem::path path,
                                                                 const audio::AudioInfo& audio) {
  auto ffmpeg_error = [](int code) {
    return std::unexpected(InitError(InitError::Kind::FFmpeg, media_info::ffmpeg_error_text(code)));
  };
  path.replace_extension("m4a");
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(InitError(InitError::Kind::IO, ec.message()));
  }
  AVFormatContext* raw = nullptr;
  if (const int ret = avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()); ret < 0 || raw == nullptr)
    return ffmpeg_error(ret < 0 ? ret : AVERROR_UNKNOWN);
  OutputPtr output(raw);
  if (const int ret = avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE); ret < 0) return ffmpeg_error(ret);
  if (int ret = av_opt_set(output->priv_data, "movflags", "frag_keyframe+empty_moov+default_base_moof+skip_trailer", 0);
      ret < 0)
    return ffmpeg_error(ret);
  if (int ret = av_opt_set_int(output->priv_data, "frag_duration", 2'000'000, 0); ret < 0) return ffmpeg_error(ret);
  if (int ret = av_opt_set_int(output.get(), "flush_packets", 1, 0); ret < 0) return ffmpeg_error(ret);
  auto encoder = audio::aac::AACEncoder::init(audio, *output);
  if (!encoder) return std::unexpected(InitError(InitError::Kind::Encoder, encoder.error().display()));
  // The empty moov is written before any packet, so it cannot hold the edit
  // list that skips the encoder's priming, and FFmpeg's readers (ours, the
  // ffmpeg program) ignore one in a fragmented file anyway: they would play
  // the audio 1,024 samples late. The priming replaces the first 1,024
  // samples instead, and the audio after them keeps its time.
  encoder->drop_start_for_priming();
  if (const int ret = avformat_write_header(output.get(), nullptr); ret < 0) return ffmpeg_error(ret);
  return FragmentedAudioFile(std::move(*encoder), std::move(output), std::move(path));
}

FragmentedAudioFile::~FragmentedAudioFile() {
  if (output_) (void)finish();
}

FfmpegStatus FragmentedAudioFile::queue_frame(FramePtr frame, Duration timestamp) {
  has_frames_ = true;
  return encoder_->send_frame(std::move(frame), timestamp, sink_);
}

FfmpegStatus FragmentedAudioFile::finish() {
  if (finished_ || !output_) return {};
  finished_ = true;
  FfmpegStatus flushed;
  if (has_frames_) flushed = encoder_->flush(sink_);
  if (const int ret = av_write_trailer(output_.get()); ret < 0) return std::unexpected(FfmpegError{ret});
  return flushed;
}

}  // namespace rix::enc_ffmpeg::mux::fragmented_audio
