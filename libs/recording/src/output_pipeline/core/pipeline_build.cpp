#include "rix/recording/output_pipeline/core/pipeline_build.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

namespace rix::recording::pipeline_detail {

namespace {
using timestamp::Duration;

Duration from_secs_f64(double s) {
  if (!(s > 0)) return Duration::zero();
  return Duration::from_nanos(static_cast<std::uint64_t>(std::llround(s * 1e9)));
}

std::uint32_t capped_ms(Duration d) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(d.saturating_nanos() / 1'000'000, UINT32_MAX));
}
std::uint32_t capped(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); }
}  // namespace

std::vector<CapturedVideoFrame> VideoGateStep::admit(CapturedVideoFrame frame) {
  std::vector<CapturedVideoFrame> out;
  if (!gate_ || admitted_) {
    out.push_back(std::move(frame));
    return out;
  }
  const auto arm = gate_->arm_time();
  if (!arm) {
    held_ = std::move(frame);
    ++held_frames_;
    return out;
  }
  admitted_ = true;
  const double offset = frame.captured.signed_duration_since_secs(*arm);
  if (offset <= 0) {
    // This frame was on screen at the arm point.
    frame.captured = arm->instant;
    log::info(kTarget, "Start gate released the frame on screen at the arm point", {{"held_frames", held_frames_}});
    out.push_back(std::move(frame));
  } else if (held_) {
    held_->captured = arm->instant;
    log::info(kTarget, "Start gate released the frame on screen at the arm point", {{"held_frames", held_frames_}});
    out.push_back(std::move(*held_));
    out.push_back(std::move(frame));
  } else {
    log::info(kTarget, "Start gate admitted first video frame",
              {{"held_frames", held_frames_},
               {"admitted_after_arm_ms", static_cast<std::uint64_t>(std::llround(offset * 1000.0))}});
    out.push_back(std::move(frame));
  }
  held_.reset();
  return out;
}

AudioTrackTiming::AudioTrackTiming(const AudioMuxInputs& in)
    : info_(in.info),
      gate_(in.gate),
      start_(in.start),
      pause_(in.pause),
      health_(in.health),
      generator_(in.samples, in.info.sample_rate),
      tracker_(audio_epoch(in.start, in.gate.get()), in.wireless) {}

Result<void> AudioTrackTiming::silence(std::uint64_t samples, std::vector<Out>& out) {
  const std::uint64_t chunk_max = std::max<std::uint32_t>(info_.sample_rate, 1);
  while (samples > 0) {
    const auto n = std::min(samples, chunk_max);
    auto frame = create_silence_frame(info_, n);
    if (!frame) return std::unexpected(frame.error());
    out.push_back(Out{std::move(*frame), generator_.next_timestamp(n)});
    samples -= n;
  }
  return {};
}

Result<std::vector<AudioTrackTiming::Out>> AudioTrackTiming::process(CapturedAudioFrame frame, timestamp::Instant now) {
  std::vector<Out> out;
  if (!frame.frame || frame.frame->nb_samples <= 0) return out;
  if (gate_ && !admitted_) {
    const auto offset = gate_->offset_secs(frame.captured);
    if (!offset) {
      ++held_frames_;
      return out;
    }
    if (*offset < 0) {
      const auto skip = samples_for_duration(from_secs_f64(-*offset), info_.sample_rate);
      auto trimmed = trim_audio_frame_front(*frame.frame, skip);
      if (!trimmed) {
        log::debug(kTarget, "First audio frame fully consumed by trim, awaiting next frame to re-apply gate");
        ++held_frames_;
        return out;
      }
      log::info(kTarget, "Start gate admitted first audio frame at the arm point",
                {{"held_frames", held_frames_}, {"trimmed_samples", skip}});
      frame.frame = std::move(*trimmed);
      frame.captured = gate_->stored_arm_time()->instant;
    } else {
      log::info(kTarget, "Start gate admitted first audio frame",
                {{"held_frames", held_frames_},
                 {"admitted_after_arm_ms", static_cast<std::uint64_t>(std::llround(*offset * 1000.0))}});
    }
  }
  admitted_ = true;
  const auto check = pause_.check_at(now);
  if (check.paused) return out;
  if (!tracker_.anchored()) {
    tracker_.anchor(frame.captured, now);
    first_capture_ = frame.captured;
  }
  const auto nb = static_cast<std::uint64_t>(frame.frame->nb_samples);
  const auto expected = tracker_.expected_offset(frame.captured, check.total_pause, now);
  const auto position = generator_.position();
  if (expected) {
    if (position > expected->saturating_add(Duration::from_millis(5))) {
      const auto overlap = position.saturating_sub(*expected);
      const auto samples = samples_for_duration(overlap, info_.sample_rate);
      if (samples >= nb) {
        tracker_.record_overlap(overlap, true, frame_index_++);
        return out;
      }
      auto trimmed = trim_audio_frame_front(*frame.frame, samples);
      if (trimmed) {
        tracker_.record_overlap(overlap, false, frame_index_);
        frame.frame = std::move(*trimmed);
      } else {
        log::warn(kTarget, "Audio frame trim helper returned None; falling back to passthrough");
      }
    } else if (*expected > position.saturating_add(tracker_.threshold())) {
      const auto gap = expected->saturating_sub(position);
      RIX_TRY(silence(samples_for_duration(gap, info_.sample_rate), out));
      tracker_.record_insertion_at(gap, now);
      health_.emit(PipelineHealthEvent::AudioGap{gap.saturating_nanos() / 1'000'000});
    }
  }
  const auto samples = static_cast<std::uint64_t>(frame.frame->nb_samples);
  out.push_back(Out{std::move(frame.frame), generator_.next_timestamp(samples)});
  ++frame_index_;
  return out;
}

Result<std::vector<AudioTrackTiming::Out>> AudioTrackTiming::tail(timestamp::Instant now) {
  std::vector<Out> out;
  if (!first_capture_) return out;
  const auto end = now.duration_since(start_.instant).saturating_sub(pause_.total_pause_duration());
  const auto target = end.saturating_sub(tracker_.track_start_offset().value_or(Duration::zero()));
  const auto padding = audio_tail_padding_duration(generator_.position(), target);
  RIX_TRY(silence(samples_for_duration(padding, info_.sample_rate), out));
  return out;
}

std::optional<project::AudioGapSummary> AudioTrackTiming::gap_summary() const {
  if (tracker_.overlap_events() == 0) return std::nullopt;
  return project::AudioGapSummary{
      capped_ms(tracker_.total_overlap_trimmed()), capped_ms(tracker_.startup_overlap_trimmed()),
      capped(tracker_.overlap_dropped_frames()), capped(tracker_.startup_overlap_dropped_frames())};
}

asio::awaitable<Status> stop_audio_sources(std::shared_ptr<AudioFrameReceiver> rx, rt::CancellationToken stop,
                                           std::vector<ErasedAudioSource> sources) {
  auto cancelled = stop.cancelled();
  co_await std::move(cancelled);
  sources.clear();  // runs their stop work
  rx->close();
  co_return Status();
}

asio::awaitable<Result<std::optional<PreparedAudio>>> setup_audio_sources(std::vector<AudioSourceBox> sources,
                                                                          SetupCtx& ctx) {
  if (sources.empty()) co_return std::optional<PreparedAudio>();
  if (sources.size() > 1)
    co_return std::unexpected(
        Error("several audio sources need the audio mixer, which this build does not have", ErrorKind::Unsupported));
  auto box = std::move(sources.front());
  if (box.info.sample_format.kind == media_info::SampleKind::None || box.info.sample_rate == 0)
    co_return std::unexpected(Error("No audio configuration provided"));
  auto [tx, rx] = rt::channel<CapturedAudioFrame>(kAudioChannelCapacity);
  auto set_up = box.setup(std::move(tx), ctx);
  auto erased = co_await std::move(set_up);
  if (!erased) co_return std::unexpected(erased.error());
  PreparedAudio prepared{
      std::make_shared<AudioFrameReceiver>(std::move(rx)), box.info, box.info.is_wireless_transport, {}};
  prepared.sources.push_back(std::move(*erased));
  co_return std::optional<PreparedAudio>(std::move(prepared));
}

Status create_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return std::unexpected(errno_error(fmt::format("mkdir {}", current.string())));
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    return std::unexpected(Error("not a directory", ErrorKind::AlreadyExists));
  return {};
}

}  // namespace rix::recording::pipeline_detail
