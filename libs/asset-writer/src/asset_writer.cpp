#include "rix/asset_writer/asset_writer.h"

#include <cstring>

#include "rix/log/log.h"

namespace rix::asset_writer {
namespace {

using enc_ffmpeg::Duration;

constexpr const char* kTarget = "rix_asset_writer";

std::int64_t to_micros(Time t) {
  if (!t.valid()) return 0;
  return static_cast<std::int64_t>((static_cast<__int128>(t.value) * 1'000'000) / t.timescale);
}

Duration to_duration(Time t) {
  if (!t.valid() || t.value <= 0) return Duration::zero();
  const auto ns = static_cast<unsigned __int128>(t.value) * 1'000'000'000ULL / static_cast<unsigned>(t.timescale);
  return Duration::from_secs_nanos(static_cast<std::uint64_t>(ns / 1'000'000'000ULL),
                                   static_cast<std::uint64_t>(ns % 1'000'000'000ULL));
}

}  // namespace

const char* status_name(WriterStatus status) {
  switch (status) {
    case WriterStatus::Unknown: return "Unknown";
    case WriterStatus::Writing: return "Writing";
    case WriterStatus::Completed: return "Completed";
    case WriterStatus::Failed: return "Failed";
    case WriterStatus::Cancelled: return "Cancelled";
  }
  return "Unknown";
}

bool AssetWriterInput::is_ready_for_more_media_data() const {
  // Samples are encoded as they are appended, so a writing input is always ready.
  return !finished_ && writer_ != nullptr && writer_->status() == WriterStatus::Writing;
}

Result<std::unique_ptr<AssetWriter>> AssetWriter::create(const std::filesystem::path& path) {
  std::unique_ptr<AssetWriter> w(new AssetWriter());
  AVFormatContext* ctx = nullptr;
  const int ret = avformat_alloc_output_context2(&ctx, nullptr, "mp4", path.c_str());
  if (ret < 0 || ctx == nullptr)
    return failf("Cannot create a writer for {}: {}", path.string(), media_info::ffmpeg_error_text(ret));
  w->output_.reset(ctx);
  w->sink_.emplace(*w->output_);
  w->path_ = path;
  return w;
}

AssetWriter::~AssetWriter() {
  if (finisher_.joinable()) finisher_.join();
}

std::string AssetWriter::error_text() const {
  std::lock_guard lock(error_mutex_);
  return error_;
}

void AssetWriter::fail(std::string text) {
  {
    std::lock_guard lock(error_mutex_);
    if (error_.empty()) error_ = std::move(text);
  }
  status_ = WriterStatus::Failed;
}

std::string AssetWriter::video_encoder_name() const {
  return video_ && video_->encoder ? video_->encoder->codec->name : "";
}

Result<AssetWriterInput*, Exception> AssetWriter::add_video_input(const VideoSettings& s) {
  if (status() != WriterStatus::Unknown)
    return std::unexpected(Exception{"Cannot add an input after writing has started"});
  if (video_) return std::unexpected(Exception{"The writer already has a video input"});
  if (s.width == 0 || s.height == 0 || s.source.width == 0 || s.source.height == 0)
    return std::unexpected(Exception{"Video settings need a non-zero size"});
  enc_ffmpeg::video::h264::H264EncoderBuilder b;
  media_info::VideoInfo source = s.source;
  source.time_base = {1, 1'000'000};  // sample times arrive in microseconds
  // The bits per pixel that give the requested average bit rate.
  const auto per_bpp =
      static_cast<double>(enc_ffmpeg::video::h264::bit_rate_for(s.width, s.height, source.frame_rate, 1.0F));
  b.with_input(source)
      .with_output_size(s.width, s.height)
      .with_bpp(per_bpp > 0 ? static_cast<float>(s.average_bit_rate / per_bpp) : 0.0F)
      .with_preset(enc_ffmpeg::video::h264::H264Preset::Medium);
  auto enc = b.build(*output_);
  if (!enc) return std::unexpected(Exception{enc.error().display()});
  enc->base.anchor_first_pts(0);  // pts stay on the session's timeline
  video_ = std::move(*enc);
  auto input = std::make_unique<AssetWriterInput>();
  input->writer_ = this;
  input->video_ = s;
  input->stream_index_ = video_->base.stream_index();
  inputs_.push_back(std::move(input));
  return inputs_.back().get();
}

Result<AssetWriterInput*, Exception> AssetWriter::add_audio_input(const AudioSettings& s) {
  if (status() != WriterStatus::Unknown)
    return std::unexpected(Exception{"Cannot add an input after writing has started"});
  if (audio_) return std::unexpected(Exception{"The writer already has an audio input"});
  if (s.channels == 0 || s.channels > media_info::AudioInfo::kMaxChannels || s.sample_rate == 0)
    return std::unexpected(Exception{"Audio settings need 1 to 8 channels and a sample rate"});
  media_info::AudioInfo info;
  info.sample_format = {media_info::SampleKind::F32, media_info::SampleLayout::Planar};
  info.sample_rate = s.sample_rate;
  info.channels = s.channels;
  info.time_base = {1, static_cast<int>(s.sample_rate)};
  auto enc = enc_ffmpeg::audio::aac::AACEncoder::init(info, *output_);
  if (!enc) return std::unexpected(Exception{enc.error().display()});
  enc->base().anchor_first_pts(0);
  audio_.emplace(std::move(*enc));
  auto input = std::make_unique<AssetWriterInput>();
  input->writer_ = this;
  input->audio_ = s;
  input->stream_index_ = audio_->base().stream_index();
  inputs_.push_back(std::move(input));
  return inputs_.back().get();
}

bool AssetWriter::start_writing() {
  if (status() != WriterStatus::Unknown) return false;
  if (int ret = avio_open(&output_->pb, path_.c_str(), AVIO_FLAG_WRITE); ret < 0) {
    fail(fmt::format("Cannot open {}: {}", path_.string(), media_info::ffmpeg_error_text(ret)));
    return false;
  }
  if (int ret = avformat_write_header(output_.get(), nullptr); ret < 0) {
    fail(fmt::format("Cannot write the file header: {}", media_info::ffmpeg_error_text(ret)));
    return false;
  }
  status_ = WriterStatus::Writing;
  return true;
}

void AssetWriter::start_session(Time source_time) {
  if (!session_start_) session_start_ = source_time;
}

Result<bool, Exception> AssetWriter::append(AssetWriterInput& input, const SampleBuffer& sample) {
  if (input.writer_ != this) return std::unexpected(Exception{"The input does not belong to this writer"});
  if (input.finished_)
    return std::unexpected(Exception{"Cannot append a sample after the input was marked as finished"});
  if (!session_start_) return std::unexpected(Exception{"Cannot append a sample before a session is started"});
  if (status() != WriterStatus::Writing) return false;
  return input.video_ ? append_video(input, sample) : append_audio(input, sample);
}

Result<bool, Exception> AssetWriter::append_video(AssetWriterInput& input, const SampleBuffer& sample) {
  (void)input;
  if (!sample.image || sample.image->empty()) return std::unexpected(Exception{"A video sample needs an image"});
  const std::int64_t pts_us = to_micros(sample.timing.presentation);
  if (pts_us <= last_video_pts_us_) {
    fail(fmt::format("Video presentation time {} us does not follow {} us", pts_us, last_video_pts_us_));
    return false;
  }
  last_video_pts_us_ = pts_us;
  enc_ffmpeg::FramePtr frame(av_frame_clone(sample.image->av()));
  if (!frame) {
    fail("Out of memory");
    return false;
  }
  frame->pts = pts_us;
  auto r = video_->queue_frame(std::move(frame), enc_ffmpeg::kNoTimestamp, *sink_);
  if (!r) {
    fail(r.error().display());
    return false;
  }
  return true;
}

Result<bool, Exception> AssetWriter::append_audio(AssetWriterInput& input, const SampleBuffer& sample) {
  (void)input;
  if (!sample.pcm) return std::unexpected(Exception{"An audio sample needs PCM data"});
  const PcmBlock& pcm = *sample.pcm;
  const std::size_t need = static_cast<std::size_t>(pcm.samples) * pcm.channels * sizeof(float);
  if (pcm.channels == 0 || pcm.sample_rate == 0 || pcm.data.size() < need)
    return std::unexpected(Exception{"The PCM block does not hold its samples"});
  enc_ffmpeg::FramePtr frame(av_frame_alloc());
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->sample_rate = static_cast<int>(pcm.sample_rate);
  av_channel_layout_default(&frame->ch_layout, static_cast<int>(pcm.channels));
  frame->nb_samples = static_cast<int>(pcm.samples);
  if (av_frame_get_buffer(frame.get(), 0) < 0) {
    fail("Out of memory");
    return false;
  }
  const auto* src = reinterpret_cast<const float*>(pcm.data.data());
  for (std::uint32_t c = 0; c < pcm.channels; ++c) {
    auto* dst = reinterpret_cast<float*>(frame->extended_data[c]);
    if (pcm.planar)
      std::memcpy(dst, src + static_cast<std::size_t>(c) * pcm.samples, pcm.samples * sizeof(float));
    else
      for (std::uint32_t i = 0; i < pcm.samples; ++i) dst[i] = src[static_cast<std::size_t>(i) * pcm.channels + c];
  }
  auto r = audio_->send_frame(std::move(frame), to_duration(sample.timing.presentation), *sink_);
  if (!r) {
    fail(fmt::format("Audio encoding failed: {}", r.error().display()));
    return false;
  }
  return true;
}

Status AssetWriter::finish_on_thread() {
  if (video_) {
    if (auto r = video_->flush(*sink_); !r) return failf("Video encoder flush failed: {}", r.error().display());
  }
  if (audio_) {
    if (auto r = audio_->flush(*sink_); !r) return failf("Audio encoder flush failed: {}", r.error().display());
  }
  if (int ret = av_write_trailer(output_.get()); ret < 0)
    return failf("Cannot write the file trailer: {}", media_info::ffmpeg_error_text(ret));
  if (int ret = avio_closep(&output_->pb); ret < 0)
    return failf("Cannot close the file: {}", media_info::ffmpeg_error_text(ret));
  return {};
}

void AssetWriter::finish_writing() {
  if (status() != WriterStatus::Writing || finisher_.joinable()) return;
  finisher_ = std::thread([this] {
    rix::log::set_thread_name("asset-writer-finish");
    auto r = finish_on_thread();
    if (!r) {
      rix::log::error(kTarget, "Asset writer failed to finish", {{"error", r.error().display()}});
      fail(r.error().display());
    } else {
      status_ = WriterStatus::Completed;
    }
  });
}

}  // namespace rix::asset_writer
