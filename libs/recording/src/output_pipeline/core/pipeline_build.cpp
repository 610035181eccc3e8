#include "rix/recording/output_pipeline/core/pipeline_build.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "rix/recording/sources/audio_mixer.h"

namespace rix::recording::pipeline_detail {

namespace mixer = sources::audio_mixer;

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
      tracker_(audio_epoch(in.start, in.gate.get()), in.wireless),
      pair_(in.pair),
      pair_done_(in.pair == nullptr) {}

bool AudioTrackTiming::wants_video_start(const CapturedAudioFrame& frame) const {
  if (pair_done_ || !frame.frame || frame.frame->nb_samples <= 0) return false;
  if (gate_ && !admitted_ && !gate_->offset_secs(frame.captured)) return false;
  return !pause_.check().paused;
}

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
  if (!pair_done_) {
    if (const auto video_start = pair_->video_start_ns()) {
      auto outcome = align_to_video_start(*video_start, frame, start_, generator_, info_.sample_rate);
      if (std::holds_alternative<VideoStartFullyConsumed>(outcome)) {
        log::trace(kTarget, "First audio frame fully consumed by trim, awaiting next frame to re-apply gate");
        return out;
      }
      if (auto* trimmed = std::get_if<VideoStartTrimmed>(&outcome)) {
        frame.frame = std::move(trimmed->frame.frame);
        frame.captured = trimmed->frame.captured;
      }
    }
    pair_done_ = true;
  }
  if (!tracker_.anchored()) {
    tracker_.anchor(frame.captured, now);
    first_capture_ = frame.captured;
    origin_ = generator_.position();
  }
  const auto nb = static_cast<std::uint64_t>(frame.frame->nb_samples);
  const auto expected = tracker_.expected_offset(frame.captured, check.total_pause, now);
  const auto position = generator_.position().saturating_sub(origin_);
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

std::pair<std::uint64_t, std::uint64_t> AudioTrackTiming::tail(timestamp::Instant now) {
  if (!first_capture_) return {generator_.samples_written(), 0};
  const auto end = now.duration_since(start_.instant).saturating_sub(pause_.total_pause_duration());
  const auto target =
      end.saturating_sub(tracker_.track_start_offset().value_or(Duration::zero())).saturating_add(origin_);
  const auto padding = audio_tail_padding_duration(generator_.position(), target);
  const std::uint64_t first = generator_.samples_written();
  const std::uint64_t samples = samples_for_duration(padding, info_.sample_rate);
  if (samples > 0) (void)generator_.next_timestamp(samples);
  return {first, samples};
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

namespace {
constexpr auto kMixerReadyLimit = std::chrono::seconds(5);

// "audio-mixer-stop": sets the mixer's stop flag once the build stops.
asio::awaitable<Status> stop_mixer_on_cancel(rt::CancellationToken token, mixer::StopFlag flag) {
  auto cancelled = token.cancelled();
  co_await std::move(cancelled);
  flag->store(true, std::memory_order_release);
  co_return Status();
}

bool has_format(const media_info::AudioInfo& info) {
  return info.sample_format.kind != media_info::SampleKind::None && info.sample_rate != 0;
}
}  // namespace

media_info::AudioInfo mixer_output_info() {
  media_info::AudioInfo info;
  info.channels = 2;
  info.time_base = {1, 1'000'000};
  info.sample_rate = mixer::kOutputRate;
  info.buffer_size = 1'024;
  info.sample_format = {media_info::SampleKind::F32, media_info::SampleLayout::Packed};
  info.is_wireless_transport = false;
  return info;
}

asio::awaitable<Result<std::optional<PreparedAudio>>> setup_audio_sources(std::vector<AudioSourceBox> sources,
                                                                          timestamp::Timestamps start, SetupCtx& ctx) {
  if (sources.empty()) co_return std::optional<PreparedAudio>();
  for (const auto& box : sources)
    if (!has_format(box.info)) co_return std::unexpected(Error("No audio configuration provided"));
  auto [tx, rx] = rt::channel<CapturedAudioFrame>(kAudioChannelCapacity);
  PreparedAudio prepared{std::make_shared<AudioFrameReceiver>(std::move(rx)), {}, false, {}};
  if (sources.size() == 1) {
    auto box = std::move(sources.front());
    auto set_up = box.setup(std::move(tx), ctx);
    auto erased = co_await std::move(set_up);
    if (!erased) co_return std::unexpected(erased.error());
    prepared.info = box.info;
    prepared.wireless = box.info.is_wireless_transport;
    prepared.sources.push_back(std::move(*erased));
    co_return std::optional<PreparedAudio>(std::move(prepared));
  }

  // Several sources: each into a channel of its own, mixed on a thread.
  mixer::AudioMixerBuilder builder(start);
  builder = std::move(builder).with_health_tx(ctx.health);
  for (auto& box : sources) {
    auto [source_tx, source_rx] = rt::channel<CapturedAudioFrame>(kAudioChannelCapacity);
    auto set_up = box.setup(std::move(source_tx), ctx);
    auto erased = co_await std::move(set_up);
    if (!erased) co_return std::unexpected(erased.error());
    builder.add_source(box.info, std::move(source_rx));
    prepared.wireless = prepared.wireless || box.info.is_wireless_transport;
    prepared.sources.push_back(std::move(*erased));
  }
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto [ready_tx, ready_rx] = rt::oneshot<Status>();
  struct MixerRun {
    mixer::AudioMixerBuilder builder;
    AudioFrameSender output;
    rt::OneshotSender<Status> ready;
    mixer::StopFlag stop;
  };
  auto run = std::make_shared<MixerRun>(MixerRun{std::move(builder), std::move(tx), std::move(ready_tx), stop_flag});
  auto spawned = ctx.pool->spawn_thread("audio-mixer", [run]() -> Status {
    auto ran = std::move(run->builder).run(std::move(run->output), std::move(run->ready), run->stop);
    // The audio is not required by any scope here: a mixer failure ends the
    // audio track (its channel closes) while the video goes on.
    if (!ran) log::warn(kTarget, fmt::format("Audio mixer ended with an error: {}", ran.error().display()));
    return Status();
  });
  if (!spawned) co_return std::unexpected(spawned.error());
  ctx.pool->spawn("audio-mixer-stop", stop_mixer_on_cancel(ctx.stop.child_token(), stop_flag));

  auto wait = rt::timeout(kMixerReadyLimit, ready_rx.recv());
  auto ready = co_await std::move(wait);
  if (!ready) {
    stop_flag->store(true, std::memory_order_release);
    co_return std::unexpected(Error("Audio mixer did not report ready within 5s", ErrorKind::TimedOut));
  }
  if (!*ready) co_return std::unexpected(Error("Audio mixer crashed"));
  if (!**ready) co_return std::unexpected((*ready)->error());
  prepared.info = mixer_output_info();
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
