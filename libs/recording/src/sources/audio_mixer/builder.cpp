// The mixer's builder, its sources' fixed settings and the thread body that
// runs the ticks.

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "rix/log/log.h"
#include "rix/recording/sources/audio_mixer.h"
#include "rix/recording/sources/audio_mixer/log_target.h"

namespace rix::recording::sources::audio_mixer {

namespace {

constexpr Duration kDefaultBufferTimeout = Duration::from_millis(100);
constexpr Duration kMinBufferTimeout = Duration::from_millis(20);
constexpr Duration kMinWirelessBufferTimeout = Duration::from_millis(90);
constexpr Duration kMaxBufferTimeout = Duration::from_millis(250);
constexpr auto kTickPause = std::chrono::milliseconds(5);

}  // namespace

std::string_view source_name(std::size_t index) {
  static constexpr std::array<std::string_view, 8> kNames = {"mixer-src-0", "mixer-src-1", "mixer-src-2",
                                                             "mixer-src-3", "mixer-src-4", "mixer-src-5",
                                                             "mixer-src-6", "mixer-src-7"};
  return index < kNames.size() ? kNames[index] : "mixer-src-overflow";
}

Duration samples_duration(uint64_t samples, uint32_t rate) {
  if (rate == 0) return Duration::zero();
  return Duration::from_nanos128(timestamp::u128(samples) * Duration::kNanosPerSec / rate);
}

Duration buffer_timeout(const media_info::AudioInfo& info) {
  const Duration device_buffer = samples_duration(info.buffer_size, info.sample_rate);
  if (device_buffer.is_zero()) return kDefaultBufferTimeout;
  // 2.5 buffers, in whole nanoseconds.
  const Duration wanted = Duration::from_nanos128(device_buffer.as_nanos() * 5 / 2);
  const Duration floor = info.is_wireless_transport ? kMinWirelessBufferTimeout : kMinBufferTimeout;
  return std::min(std::max(wanted, floor), kMaxBufferTimeout);
}

Duration max_buffer_timeout(std::span<const MixerSource> sources) {
  if (sources.empty()) return kDefaultBufferTimeout;
  Duration most = Duration::zero();
  for (const auto& s : sources) most = std::max(most, s.buffer_timeout);
  return most;
}

AudioMixerBuilder::AudioMixerBuilder(std::optional<timestamp::Timestamps> timestamps,
                                     std::shared_ptr<const timestamp::MasterClock> clock)
    : timestamps_(timestamps), clock_(std::move(clock)) {}

void AudioMixerBuilder::add_source(media_info::AudioInfo info, AudioReceiver receiver) {
  MixerSource s{.name = source_name(sources_.size()),
                .clock = {},
                .last_timestamp = std::nullopt,
                .last_duration = Duration::zero(),
                .last_received = std::nullopt,
                .queue = {},
                .buffer_timeout = buffer_timeout(info),
                .info = info,
                .receiver = std::move(receiver)};
  sources_.push_back(std::move(s));
}

AudioMixerBuilder AudioMixerBuilder::with_health_tx(HealthSender tx) && {
  health_tx_ = std::move(tx);
  return std::move(*this);
}

AudioMixerBuilder AudioMixerBuilder::with_required_inputs(rt::CancellationToken capture_token) && {
  capture_token_ = std::move(capture_token);
  return std::move(*this);
}

Result<AudioMixer> AudioMixerBuilder::build(AudioSender output) && {
  std::vector<media_info::AudioInfo> infos;
  infos.reserve(sources_.size());
  for (const auto& s : sources_) infos.push_back(s.info);
  auto graph = RIX_TRY(MixerGraph::build(infos));
  const timestamp::Timestamps timestamps = timestamps_.value_or(timestamp::Timestamps::now());
  auto clock =
      clock_ ? clock_ : std::make_shared<const timestamp::MasterClock>(timestamp::MasterClock::starting_at(timestamps));
  return AudioMixer(std::move(sources_), std::move(graph), timestamps, std::move(clock), std::move(output),
                    std::move(health_tx_), std::move(capture_token_));
}

Status AudioMixerBuilder::run(AudioSender output, rt::OneshotSender<Status> ready, StopFlag stop_flag) && {
  const auto token = capture_token_;
  auto built = std::move(*this).build(std::move(output));
  if (!built) {
    const std::string text = fmt::format("Failed to build audio mixer: {}", built.error().display());
    log::error(kLogTarget, text);
    (void)ready.send(std::unexpected(Error(text, built.error().kind())));
    return std::unexpected(Error(text, built.error().kind()));
  }
  AudioMixer mixer = std::move(*built);
  (void)ready.send(Status{});
  mixer.set_stop_flag(stop_flag);

  const auto stopped = [&] { return stop_flag && stop_flag->load(std::memory_order_acquire); };
  if (!stopped()) {
    for (;;) {
      if (token && token->is_cancelled()) break;
      const Timestamp now = timestamp::MachAbsoluteTime::now();
      auto ticked = mixer.tick(now);
      if (!ticked) return std::unexpected(std::move(ticked).error());
      if (!*ticked) {
        log::info(kLogTarget, "Mixer output closed");
        return {};
      }
      std::this_thread::sleep_for(kTickPause);  // resumes by itself after a signal
      if (stopped()) break;
    }
  }
  log::info(kLogTarget, "Mixer stop flag triggered");
  return {};
}

}  // namespace rix::recording::sources::audio_mixer
