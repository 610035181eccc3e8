// One tick of the audio mixer: drain, re-time and gap-fill every source,
// rebuild the graph for sources that changed format, fill the timeline of
// silent sources, reset a laggard, feed the graph and send its output.

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include <fmt/format.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

#include "rix/log/log.h"
#include "rix/recording/sources/audio_mixer.h"
#include "rix/recording/sources/audio_mixer/log_target.h"

namespace rix::recording::sources::audio_mixer {

namespace {

using timestamp::u128;

const char* format_name(media_info::SampleFormat f) {
  const char* name = av_get_sample_fmt_name(media_info::sample_format_to_av(f));
  return name != nullptr ? name : "none";
}

// A frame of `samples` silent samples in the source's format.
media_info::FramePtr silence_frame(const media_info::AudioInfo& info, uint64_t samples) {
  media_info::FramePtr f(av_frame_alloc());
  if (!f || samples > static_cast<uint64_t>(std::numeric_limits<int>::max())) return {};
  const AVSampleFormat fmt = media_info::sample_format_to_av(info.sample_format);
  f->format = fmt;
  f->sample_rate = static_cast<int>(info.sample_rate);
  f->nb_samples = static_cast<int>(samples);
  av_channel_layout_from_mask(&f->ch_layout, channel_layout_mask(info.channels));
  if (av_frame_get_buffer(f.get(), 0) < 0) return {};
  // FFmpeg's silence: zero for signed and float samples, the mid value for U8.
  av_samples_set_silence(f->extended_data, 0, f->nb_samples, f->ch_layout.nb_channels, fmt);
  return f;
}

// ceil(d × rate) samples.
uint64_t samples_in(Duration d, uint32_t rate) {
  const u128 scaled = d.as_nanos() * rate;
  return static_cast<uint64_t>((scaled + Duration::kNanosPerSec - 1) / Duration::kNanosPerSec);
}

// round(d × rate), halves away from zero.
uint64_t samples_rounded(Duration d, uint32_t rate) {
  const u128 scaled = d.as_nanos() * rate;
  return static_cast<uint64_t>((scaled + Duration::kNanosPerSec / 2) / Duration::kNanosPerSec);
}

}  // namespace

struct AudioMixer::FormatChange {
  std::size_t index = 0;
  uint32_t old_rate = 0;
  std::size_t old_channels = 0;
  media_info::SampleFormat old_format;
  uint32_t new_rate = 0;
  std::size_t new_channels = 0;
  media_info::SampleFormat new_format;
};

AudioMixer::AudioMixer(std::vector<MixerSource> sources, MixerGraph graph, timestamp::Timestamps timestamps,
                       std::shared_ptr<const timestamp::MasterClock> clock, AudioSender output,
                       std::optional<HealthSender> health_tx, std::optional<rt::CancellationToken> capture_token)
    : sources_(std::move(sources)),
      graph_(std::move(graph)),
      max_buffer_timeout_(audio_mixer::max_buffer_timeout(sources_)),
      timestamps_(timestamps),
      output_(std::move(output)),
      clock_(std::move(clock)),
      health_tx_(std::move(health_tx)),
      capture_token_(std::move(capture_token)) {}

bool AudioMixer::capture_active() const { return capture_token_ && !capture_token_->is_cancelled(); }

bool AudioMixer::stop_requested() const {
  return (stop_flag_ && stop_flag_->load(std::memory_order_acquire)) ||
         (capture_token_ && capture_token_->is_cancelled());
}

Result<bool> AudioMixer::tick(const Timestamp& now) { return tick(now, timestamp::Instant::now()); }

Result<bool> AudioMixer::tick(const Timestamp& now, const timestamp::Instant& monotonic_now) {
  // 1. Drain every source; each source's format change is noted on its own.
  std::vector<FormatChange> changes;
  for (std::size_t i = 0; i < sources_.size(); ++i) RIX_TRY(drain(i, monotonic_now, changes));

  // 3. The origin of the output timeline: the earliest queued frame.
  if (!first_timestamp_) {
    std::optional<Duration> earliest;
    for (const auto& s : sources_) {
      if (s.queue.empty()) continue;
      const Duration at = s.queue.front().captured.duration_since(timestamps_);
      if (!earliest || at < *earliest) {
        earliest = at;
        first_timestamp_ = s.queue.front().captured;
      }
    }
  }
  const bool anything_queued =
      std::any_of(sources_.begin(), sources_.end(), [](const MixerSource& s) { return !s.queue.empty(); });

  // Elapsed output time from the origin to now (empty before the origin).
  std::optional<Duration> elapsed;
  if (first_timestamp_) {
    const Duration now_d = now.duration_since(timestamps_);
    const Duration first_d = first_timestamp_->duration_since(timestamps_);
    if (now_d >= first_d) elapsed = now_d.saturating_sub(first_d);
  }

  // 2. Rebuild the graph once for every source that changed format.
  if (!changes.empty()) RIX_TRY(apply_format_changes(changes, elapsed.value_or(Duration::zero())));

  if (!anything_queued) return true;

  if (elapsed) {
    // 4. Silence for sources that have delivered nothing.
    if (*elapsed > max_buffer_timeout_) fill_silent_sources(*elapsed);
    // 5. The laggard watch.
    if (*elapsed >= max_buffer_timeout_) watch_laggards(*elapsed, monotonic_now);
  }

  // 6. Feed the graph, 7. send what it gives.
  RIX_TRY(feed());
  return pull_output();
}

Result<bool> AudioMixer::drain(std::size_t index, const timestamp::Instant& monotonic_now,
                               std::vector<FormatChange>& changes) {
  MixerSource& s = sources_[index];
  for (;;) {
    auto item = s.receiver.try_recv();
    if (!item) {
      if (item.error() == rt::TryRecvError::Disconnected && capture_active())
        return failf("Required audio mixer source {} closed while capture was active", index);
      return true;
    }
    media_info::FramePtr frame = std::move(item->frame);
    const Timestamp received = item->captured;
    s.last_received = received;
    if (!frame) continue;

    // 1.1 Format check. A source may change format in any tick, whatever the
    // other sources do: its frames must never reach an input set up for the
    // old format.
    if (frame->sample_rate > 0 && frame->ch_layout.nb_channels > 0) {
      const auto format = media_info::sample_format_from_av(static_cast<AVSampleFormat>(frame->format));
      if (format.kind == media_info::SampleKind::None) {
        log::warn(kLogTarget, "AudioMixer: dropping a frame in a sample format the mixer cannot describe",
                  {{"source", s.name}, {"format", frame->format}});
        continue;
      }
      const auto channels = static_cast<std::size_t>(frame->ch_layout.nb_channels);
      const auto rate = static_cast<uint32_t>(frame->sample_rate);
      if (format != s.info.sample_format || channels != s.info.channels || rate != s.info.sample_rate) {
        changes.push_back(
            FormatChange{index, s.info.sample_rate, s.info.channels, s.info.sample_format, rate, channels, format});
        s.info.channels = channels;
        s.info.sample_rate = rate;
        s.info.sample_format = format;
        s.buffer_timeout = buffer_timeout(s.info);
        s.queue.clear();
        s.last_timestamp.reset();
        // The first frame in the new format goes in as received; the next
        // tick re-times this source again.
        s.queue.emplace_back(std::move(frame), received);
        return true;
      }
    }

    // The graph's inputs take the layout of the channel-count table; a frame
    // with as many channels under another label (FFmpeg's default layouts
    // differ from 3 channels on) would be refused, so it takes that label.
    if (frame->ch_layout.nb_channels > 0 && static_cast<std::size_t>(frame->ch_layout.nb_channels) == s.info.channels) {
      const uint64_t mask = channel_layout_mask(s.info.channels);
      if (frame->ch_layout.order != AV_CHANNEL_ORDER_NATIVE || frame->ch_layout.u.mask != mask) {
        av_channel_layout_uninit(&frame->ch_layout);
        av_channel_layout_from_mask(&frame->ch_layout, mask);
      }
    }

    // 1.2 Re-time onto the master clock.
    const uint32_t rate = s.info.sample_rate;
    const auto samples = static_cast<uint64_t>(std::max(frame->nb_samples, 0));
    const Duration length = samples_duration(samples, rate);
    const auto mapped =
        s.clock.remap(*clock_, received, length.saturating_nanos(), monotonic_now, timestamp::host_timebase());
    if (mapped.kind == timestamp::RemapKind::HardReset) {
      log::warn(kLogTarget, "AudioMixer: source clock hard-reset (>2s jump), flushing queued frames",
                {{"source", s.name}, {"hard_resets", s.clock.hard_resets}, {"flushed_frames", s.queue.size()}});
      s.queue.clear();
      s.last_timestamp.reset();
      s.last_received.reset();
    }
    const Timestamp retimed = Timestamp(clock_->anchor_instant + Duration::from_nanos(mapped.remapped_ns));

    // 1.3 Fill a gap inside the source with silence.
    if (s.last_timestamp) {
      const Duration last_at = s.last_timestamp->duration_since(timestamps_);
      const Duration this_at = retimed.duration_since(timestamps_);
      if (this_at > last_at) {
        const Duration distance = this_at.saturating_sub(last_at);
        if (distance >= s.last_duration) {
          const Duration gap = distance.saturating_sub(s.last_duration);
          if (gap >= s.buffer_timeout) {
            log::debug(kLogTarget, "Gap between last buffer frame, inserting silence",
                       {{"gap", gap.as_secs_f64()}, {"source", s.name}});
            const uint64_t fill = samples_in(gap, rate);
            if (auto silence = silence_frame(s.info, fill)) {
              const Timestamp at = *s.last_timestamp + s.last_duration;
              s.queue.emplace_back(std::move(silence), at);
              s.silence_samples += fill;
              s.last_timestamp = at;
              s.last_duration = samples_duration(fill, rate);
            }
          }
        }
      }
    }

    // 1.4 Queue the frame.
    s.queue.emplace_back(std::move(frame), retimed);
    s.last_timestamp = retimed;
    s.last_duration = length;
  }
}

Status AudioMixer::apply_format_changes(const std::vector<FormatChange>& changes, Duration elapsed) {
  for (const auto& c : changes) {
    log::warn(kLogTarget, "AudioMixer: source audio format changed mid-recording; rebuilding filter graph",
              {{"source", c.index < sources_.size() ? std::string(sources_[c.index].name) : "<missing>"},
               {"index", c.index},
               {"old_rate", c.old_rate},
               {"old_channels", c.old_channels},
               {"old_fmt", format_name(c.old_format)},
               {"new_rate", c.new_rate},
               {"new_channels", c.new_channels},
               {"new_fmt", format_name(c.new_format)}});
  }
  std::vector<media_info::AudioInfo> infos;
  infos.reserve(sources_.size());
  for (const auto& s : sources_) infos.push_back(s.info);
  auto rebuilt = MixerGraph::build(infos);
  if (!rebuilt) {
    const auto& first = changes.front();
    log::error(kLogTarget, "AudioMixer: failed to rebuild filter graph after source format change",
               {{"source", std::string(sources_[first.index].name)}, {"error", rebuilt.error().display()}});
    if (capture_token_)
      return std::unexpected(
          rebuilt.error().context(fmt::format("Audio mixer source {} filter rebuild failed", first.index)));
    return {};
  }
  graph_ = std::move(*rebuilt);
  ++graph_rebuilds_;
  max_buffer_timeout_ = audio_mixer::max_buffer_timeout(sources_);
  // Every input of the new graph starts empty, at this point of the output.
  graph_start_ = elapsed;
  for (auto& s : sources_) s.fed_samples = 0;
  if (health_tx_)
    for (const auto& c : changes)
      emit_health(*health_tx_, PipelineHealthEvent::SourceAudioReset{std::string(sources_[c.index].name), 0});
  return {};
}

void AudioMixer::fill_silent_sources(Duration elapsed) {
  // Where the current graph's inputs should stand now.
  const Duration target = elapsed.saturating_sub(graph_start_);
  for (auto& s : sources_) {
    if (s.last_timestamp || !s.queue.empty()) continue;
    const uint32_t rate = s.info.sample_rate;
    // Fill from where the source's input stands: from the origin for a source
    // that never delivered, from its end for one that was reset.
    const Duration missing = target.saturating_sub(samples_duration(s.fed_samples, rate));
    if (!(s.buffer_timeout < missing)) continue;
    const uint64_t chunk = std::max<uint64_t>(samples_rounded(s.buffer_timeout, rate), 1);
    const Duration chunk_length = samples_duration(chunk, rate);
    Duration remaining = missing;
    for (;;) {
      auto silence = silence_frame(s.info, chunk);
      if (!silence) break;
      const Timestamp at = *first_timestamp_ + elapsed.saturating_sub(remaining);
      s.queue.emplace_back(std::move(silence), at);
      s.silence_samples += chunk;
      s.last_timestamp = at;
      s.last_duration = chunk_length;
      if (chunk_length.is_zero()) break;
      remaining = remaining.saturating_sub(chunk_length);
      if (!(remaining > s.buffer_timeout)) break;
    }
  }
}

void AudioMixer::watch_laggards(Duration elapsed, const timestamp::Instant& monotonic_now) {
  const Duration first_at = first_timestamp_->duration_since(timestamps_);
  std::optional<std::size_t> laggard;
  for (std::size_t i = 0; i < sources_.size() && !laggard; ++i) {
    const MixerSource& s = sources_[i];
    if (!s.last_timestamp) {
      if (!s.last_received) laggard = i;
      continue;
    }
    const Duration covered =
        s.last_timestamp->duration_since(timestamps_).saturating_sub(first_at).saturating_add(s.last_duration);
    const Duration allowed = s.buffer_timeout.saturating_add(s.buffer_timeout);
    if (elapsed.saturating_sub(covered) > allowed) laggard = i;
  }
  std::optional<std::string_view> name;
  if (laggard) name = sources_[*laggard].name;
  const auto reset = tracker_.observe(monotonic_now, name, health_tx_);
  if (!reset || !laggard) return;
  MixerSource& s = sources_[*laggard];
  timestamp::SourceClockState fresh = s.clock;
  fresh.has_previous = false;
  fresh.expected_next_ns = 0;
  fresh.offset_ns = 0;
  fresh.offset_set = false;
  s.clock = fresh;
  s.queue.clear();
  s.last_timestamp.reset();
  s.last_received.reset();
  tracker_.record_forced_ignore(s.name);
  if (health_tx_) emit_health(*health_tx_, PipelineHealthEvent::SourceAudioReset{std::string(s.name), reset->second});
}

Status AudioMixer::feed() {
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    MixerSource& s = sources_[i];
    while (!s.queue.empty()) {
      media_info::FramePtr frame = std::move(s.queue.front().frame);
      s.queue.pop_front();
      const auto samples = static_cast<uint64_t>(std::max(frame->nb_samples, 0));
      const int r = graph_.add_frame(i, frame.get());
      if (r < 0) {
        if (capture_token_) {
          s.queue.clear();
          return std::unexpected(ffmpeg_failure(fmt::format("Audio mixer source {} filter input failed", i), r));
        }
        continue;  // dropped
      }
      s.fed_samples += samples;
    }
  }
  return {};
}

Result<bool> AudioMixer::pull_output() {
  const uint32_t rate = clock_->sample_rate == 0 ? 1 : clock_->sample_rate;
  for (;;) {
    media_info::FramePtr out(av_frame_alloc());
    if (!out) return fail("Audio mixer filter output failed: out of memory");
    const int r = graph_.pull(out.get());
    if (r == AVERROR(EAGAIN)) return true;
    if (r == AVERROR_EOF) {
      if (capture_active()) return fail("Required audio mixer filter ended while capture was active");
      return true;
    }
    if (r < 0) {
      if (capture_token_) return std::unexpected(ffmpeg_failure("Audio mixer filter output failed", r));
      return true;
    }
    out->sample_rate = static_cast<int>(kOutputRate);
    const auto samples = static_cast<uint64_t>(std::max(out->nb_samples, 0));
    const u128 offset_ns = u128(samples_written_) * Duration::kNanosPerSec / rate;
    const uint64_t offset = offset_ns > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(offset_ns);
    AudioItem item{std::move(out), *first_timestamp_ + Duration::from_nanos(offset)};

    // A full channel is waited out in 1 ms steps; stop and cancellation cut
    // the wait short, and a consumer that takes nothing for too long ends
    // the mixer instead of holding its thread forever.
    const auto started = std::chrono::steady_clock::now();
    const auto limit = std::chrono::nanoseconds(kOutputStallLimit.saturating_nanos());
    for (;;) {
      auto sent = output_.try_send(std::move(item));
      if (sent) break;
      if (!sent.error().is_full()) return false;
      item = std::move(sent.error().value);
      if (stop_requested()) return true;
      if (std::chrono::steady_clock::now() - started >= limit)
        return fail("Audio mixer output stalled: the consumer took nothing for 5 s", ErrorKind::TimedOut);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    samples_written_ += samples;
  }
}

}  // namespace rix::recording::sources::audio_mixer
