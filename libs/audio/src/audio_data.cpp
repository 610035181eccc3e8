#include "rix/audio/audio_data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "decode_common.h"
#include "rix/base/saturate.h"
#include "rix/log/log.h"

namespace rix::audio {
namespace {

using detail::ffmpeg_text;

constexpr std::uint64_t kSeekLead = 96'000;  // two seconds before the range

struct InputCloser {
  void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketUnref {
  void operator()(AVPacket* p) const noexcept { av_packet_unref(p); }
};

enum class Flow { Continue, Done, Restart };

// One decode call's state: everything is released on every way out.
class Decoder {
 public:
  Decoder(InputPtr input, int stream_index, detail::CodecContextPtr codec, detail::SwrPtr swr, std::uint16_t channels,
          std::optional<std::pair<std::uint64_t, std::uint64_t>> range, bool seeked, std::int64_t stream_start,
          double time_base)
      : input_(std::move(input)),
        stream_index_(stream_index),
        codec_(std::move(codec)),
        swr_(std::move(swr)),
        channels_(channels),
        ranged_(range.has_value()),
        start_(range ? range->first : 0),
        end_(range ? range->second : AudioData::kWholeFileEnd),
        stream_start_(stream_start),
        time_base_(time_base),
        out_(channels) {
    if (!seeked) position_ = 0;
  }

  // The result, an error, or nullopt when the seek landed after the range's
  // start and the caller must decode from the beginning instead.
  std::optional<Result<AudioData>> run() {
    decoded_.reset(av_frame_alloc());
    if (!decoded_) return Result<AudioData>(fail("AudioData frame allocation failed"));
    AVPacket* packet = av_packet_alloc();
    media_core::PacketPtr packet_owner(packet);
    if (packet == nullptr) return Result<AudioData>(fail("AudioData packet allocation failed"));
    int failures = 0;
    for (;;) {
      const int r = av_read_frame(input_.get(), packet);
      std::unique_ptr<AVPacket, PacketUnref> unref(r >= 0 ? packet : nullptr);
      if (r < 0 && r != AVERROR_EOF) {
        if (++failures >= detail::kMaxReadFailures) return Result<AudioData>(failf("Read Packet / {}", ffmpeg_text(r)));
        continue;
      }
      failures = 0;
      if (ranged_ && start_ == end_) return result();
      if (r == AVERROR_EOF) break;
      if (packet->stream_index != stream_index_) continue;
      if (int s = avcodec_send_packet(codec_.get(), packet); s < 0)
        return Result<AudioData>(failf("Send Packet / {}", ffmpeg_text(s)));
      while (avcodec_receive_frame(codec_.get(), decoded_.get()) >= 0) {
        auto flow = take_frame(false);
        if (!flow) return Result<AudioData>(std::unexpected(flow.error()));
        if (*flow == Flow::Restart) return std::nullopt;
        if (*flow == Flow::Done) return result();
      }
    }
    if (int s = avcodec_send_packet(codec_.get(), nullptr); s < 0)
      return Result<AudioData>(failf("Send EOF / {}", ffmpeg_text(s)));
    while (avcodec_receive_frame(codec_.get(), decoded_.get()) >= 0) {
      auto flow = take_frame(true);
      if (!flow) return Result<AudioData>(std::unexpected(flow.error()));
      if (*flow == Flow::Done) return result();
    }
    if (auto s = flush(); !s) return Result<AudioData>(std::unexpected(s.error()));
    return result();
  }

 private:
  Result<AudioData> result() { return AudioData{std::move(output_), start_, end_, channels_}; }

  // The position of the first frame after a seek, from its timestamp; false
  // when the frame cannot vouch for reaching the range's start.
  bool place_after_seek() {
    std::int64_t ts = decoded_->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = decoded_->pts;
    if (ts == AV_NOPTS_VALUE) return false;
    const double seconds = static_cast<double>(ts - stream_start_) * time_base_;
    const std::uint64_t pos = saturate_to_u64(std::round(std::max(0.0, seconds * detail::kOutputRate)));
    if (pos > start_) return false;
    position_ = pos;
    return true;
  }

  Result<Flow> take_frame(bool draining) {
    if (!position_) {
      if (draining) {
        position_ = 0;
      } else if (!place_after_seek()) {
        return Flow::Restart;
      }
    }
    const int capacity = detail::convert_capacity(decoded_->nb_samples, decoded_->sample_rate, swr_.get());
    if (int r = out_.convert(swr_.get(), decoded_.get(), capacity); r < 0)
      return failf("Run Resampler / {}", ffmpeg_text(r));
    return place_converted();
  }

  // Appends (whole file) or copies the overlap with the range (ranged).
  Result<Flow> place_converted() {
    auto samples = out_.samples();
    if (!samples) return fail(samples.error());
    if (!ranged_) {
      output_.insert(output_.end(), samples->begin(), samples->end());
      return Flow::Continue;
    }
    scratch_.assign(samples->begin(), samples->end());
    const std::uint64_t position = position_.value_or(0);
    const std::uint64_t chunk_end = saturating_add<std::uint64_t>(position, scratch_.size() / channels_);
    const std::uint64_t lo = std::max(position, start_);
    const std::uint64_t hi = std::min(end_, chunk_end);
    if (lo < hi) {
      const auto from = static_cast<std::ptrdiff_t>((lo - position) * channels_);
      const auto to = static_cast<std::ptrdiff_t>((hi - position) * channels_);
      output_.insert(output_.end(), scratch_.begin() + from, scratch_.begin() + to);
    }
    position_ = chunk_end;
    return chunk_end >= end_ ? Flow::Done : Flow::Continue;
  }

  Status flush() {
    if (!position_) position_ = 0;
    for (int pass = 0; pass < 64; ++pass) {
      const std::int64_t delay = swr_get_delay(swr_.get(), detail::kOutputRate);
      if (delay < 1) break;
      const int r = out_.convert(swr_.get(), nullptr, detail::flush_capacity(delay));
      if (r < 0) return failf("Flush Resampler / {}", ffmpeg_text(r));
      if (out_.frames() == 0) break;
      auto flow = place_converted();
      if (!flow) return std::unexpected(flow.error());
      if (*flow == Flow::Done) break;
      if (swr_get_delay(swr_.get(), detail::kOutputRate) < 1) break;
    }
    return {};
  }

  InputPtr input_;
  int stream_index_;
  detail::CodecContextPtr codec_;
  detail::SwrPtr swr_;
  std::uint16_t channels_;
  bool ranged_;
  std::uint64_t start_;
  std::uint64_t end_;
  std::int64_t stream_start_;
  double time_base_;
  detail::FramePtr decoded_;
  detail::OutputFrame out_;
  std::vector<float> output_;
  std::vector<float> scratch_;
  std::optional<std::uint64_t> position_;  // unset after a seek until a frame places it
};

}  // namespace

Result<AudioData> AudioData::decode(const std::filesystem::path& path,
                                    std::optional<std::pair<std::uint64_t, std::uint64_t>> range, bool allow_seek) {
  AVFormatContext* raw = nullptr;
  if (int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); r < 0)
    return failf("Input Open / {}", ffmpeg_text(r));
  InputPtr input(raw);
  if (int r = avformat_find_stream_info(input.get(), nullptr); r < 0) return failf("Input Open / {}", ffmpeg_text(r));

  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return fail("No Stream");
  const AVStream& stream = *input->streams[index];

  auto codec = detail::open_decoder(stream);
  if (!codec) {
    const auto& e = codec.error();
    if (e.step == detail::DecoderOpenError::Step::Parameters)
      return failf("AudioData Parameters / {}", ffmpeg_text(e.code));
    return failf("Set Parameters / {}", ffmpeg_text(e.code));
  }
  const std::uint16_t channels = detail::output_channels((*codec)->ch_layout.nb_channels);
  auto swr = detail::create_resampler(**codec, channels);
  if (!swr) return failf("Resampler / {}", ffmpeg_text(swr.error()));

  const std::int64_t stream_start = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
  const double time_base = static_cast<double>(stream.time_base.num) / static_cast<double>(stream.time_base.den);

  bool seeked = false;
  if (range && allow_seek && range->first > kSeekLead) {
    const double seconds = static_cast<double>(stream_start) * time_base +
                           static_cast<double>(range->first - kSeekLead) / detail::kOutputRate;
    const std::int64_t target = saturate_to_i64(std::round(seconds * 1'000'000.0));
    seeked = avformat_seek_file(input.get(), -1, std::numeric_limits<std::int64_t>::min(), target, target, 0) >= 0;
    log::debug("rix_audio::audio_data", "Seek before ranged decode",
               {{"target_us", target}, {"done", seeked}, {"start", range->first}});
  }

  {
    Decoder decoder(std::move(input), index, std::move(*codec), std::move(*swr), channels, range, seeked, stream_start,
                    time_base);
    if (auto done = decoder.run()) return std::move(*done);
  }
  // The first frame after the seek started past the range (or had no
  // timestamp): decode from the beginning instead.
  log::debug("rix_audio::audio_data", "Seek landed past the range start; decoding from the beginning",
             {{"start", range->first}});
  return decode(path, range, false);
}

}  // namespace rix::audio
