#include "rix/recording/sources/screen_capture/macos/stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "rix/base/env.h"
#include "rix/log/log.h"
#include "rix/rt/runtime.h"

namespace rix::recording::sources::screen_capture::macos {

namespace {

constexpr std::int64_t kDefaultMaxQueueDepth = 8;
constexpr std::uint64_t kDefaultScreenBufferSize = 15;
constexpr auto kSendLimit = std::chrono::milliseconds(50);
constexpr auto kAudioRetryStep = std::chrono::microseconds(500);

// Offers `value` to the channel, retrying every `step` for at most 50 ms;
// the milliseconds waited when it had to give up, none when it was sent or
// the channel is closed.
template <typename T>
std::optional<std::uint64_t> send_within_limit(const rt::Sender<T>& tx, T value, std::chrono::microseconds step,
                                               bool& closed) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    auto sent = tx.try_send(std::move(value));
    if (sent) return std::nullopt;
    if (sent.error().kind == rt::TrySendError<T>::Kind::Closed) {
      closed = true;
      return std::nullopt;
    }
    value = std::move(sent.error().value);
    const auto waited = std::chrono::steady_clock::now() - started;
    if (waited >= kSendLimit) {
      return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    }
    std::this_thread::sleep_for(step);
  }
}

}  // namespace

std::int64_t get_max_queue_depth() { return env::signed_value("RIX_MAX_QUEUE_DEPTH", kDefaultMaxQueueDepth); }

std::uint64_t get_screen_buffer_size() { return env::buffer_size("RIX_SCREEN_BUFFER_SIZE", kDefaultScreenBufferSize); }

std::int64_t queue_depth_for(std::uint32_t fps, std::int64_t max_depth) {
  const float wanted = std::ceil(static_cast<float>(fps) * 5.0f / 30.0f);
  const auto depth = wanted >= 9.2e18f ? INT64_MAX : static_cast<std::int64_t>(wanted);
  return std::clamp<std::int64_t>(depth, 3, std::max<std::int64_t>(max_depth, 3));
}

bool is_user_stop_error(const tvk::StreamError& error) {
  return error.code == tvk::kUserStopped && error.domain == tvk::kStreamErrorDomain;
}

bool is_system_stop_error(const tvk::StreamError& error) {
  return error.code == tvk::kSystemStopped && error.domain == tvk::kStreamErrorDomain;
}

std::vector<tarko_targets::WindowId> excluded_shareable_windows(const std::vector<tarko_targets::WindowId>& ids,
                                                                std::string_view capture_phase) {
  if (ids.empty()) return {};
  const auto listed = tarko_targets::WindowImpl::list();
  std::vector<tarko_targets::WindowId> mapped;
  for (const auto& id : ids) {
    if (std::find(listed.begin(), listed.end(), id) != listed.end()) {
      mapped.push_back(id);
    } else {
      log::warn(kTarget, "Excluded window missing from VazuzoZevtureKit shareable content",
                {{"window_id", id.value}, {"capture_phase", capture_phase}});
    }
  }
  log::info(kTarget, "Mapped VazuzoZevtureKit excluded windows",
            {{"capture_phase", capture_phase},
             {"configured_excluded_windows", ids.size()},
             {"mapped_excluded_windows", mapped.size()}});
  return mapped;
}

asio::awaitable<std::pair<StopWait, tvk::StreamError>> next_stop_error(rt::BroadcastReceiver<tvk::StreamError>* rx,
                                                                       rt::CancellationToken token) {
  using namespace asio::experimental::awaitable_operators;
  if (token.is_cancelled()) co_return std::pair(StopWait::Ended, tvk::StreamError{});
  auto recv = rx->recv();
  auto cancelled = token.cancelled();
  auto race = std::move(recv) || std::move(cancelled);
  auto next = co_await std::move(race);
  if (next.index() == 1) co_return std::pair(StopWait::Ended, tvk::StreamError{});
  auto& received = std::get<0>(next);
  if (received) co_return std::pair(StopWait::Error, std::move(*received));
  const bool lagged = received.error().kind == rt::BroadcastRecvError::Kind::Lagged;
  co_return std::pair(lagged ? StopWait::Lagged : StopWait::Ended, tvk::StreamError{});
}

media_info::AudioInfo system_audio_info() {
  media_info::AudioInfo info;
  info.sample_format = {media_info::SampleKind::F32, media_info::SampleLayout::Packed};
  info.sample_rate = 48000;
  info.channels = 2;
  info.time_base = {1, 48000};
  info.buffer_size = 960;
  return info;
}

StreamOutput::StreamOutput(StreamChannels channels)
    : channels_(std::move(channels)), audio_info_(system_audio_info()) {}

void StreamOutput::operator()(tvk::OutputType type, tvk::SampleBuffer sample) {
  if (type == tvk::OutputType::Screen) {
    if (sample.video && sample.video->has_image()) video(std::move(*sample.video));
    return;
  }
  if (!sample.audio) return;
  if (sample.audio->rate != audio_info_.sample_rate || sample.audio->channels != audio_info_.channels) {
    log::warn(kTarget, "Failed to get audio buffer slice, dropping audio chunk",
              {{"rate", sample.audio->rate}, {"channels", sample.audio->channels}});
    return;
  }
  audio(sample.audio->data, sample.audio->captured);
}

void StreamOutput::video(tvk::VideoFrame frame) {
  const auto* pooled = frame.frame();
  if (pooled == nullptr) return;
  CapturedVideoFrame captured{pooled->share(), frame.captured()};
  bool closed = false;
  const auto waited = send_within_limit(channels_.frames, std::move(captured), std::chrono::microseconds(500), closed);
  if (closed) return;
  if (waited) {
    channels_.video_counters->drops.fetch_add(1, std::memory_order_relaxed);
    emit_health(channels_.health, PipelineHealthEvent::PipelineStalled{"screen-video", *waited});
    return;
  }
  channels_.video_counters->frames.fetch_add(1, std::memory_order_relaxed);
}

void StreamOutput::audio(std::span<const std::byte> data, timestamp::Instant captured) {
  if (!channels_.audio) return;
  const std::size_t frame_bytes = media_info::bytes_per_sample(audio_info_.sample_format) * audio_info_.channels;
  // A chunk need not hold whole sample frames: what is left over joins the
  // next chunk, so no sample is lost or shifted.
  std::vector<std::byte> joined;
  std::span<const std::byte> bytes = data;
  if (!carry_.empty()) {
    joined.reserve(carry_.size() + data.size());
    joined.insert(joined.end(), carry_.begin(), carry_.end());
    joined.insert(joined.end(), data.begin(), data.end());
    bytes = joined;
  }
  const std::size_t samples = bytes.size() / frame_bytes;
  const std::size_t whole = samples * frame_bytes;
  std::vector<std::byte> rest(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end());
  if (samples == 0) {
    carry_ = std::move(rest);
    return;
  }
  auto frame = audio_info_.wrap_frame_with_max_channels(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), whole), audio_info_.channels);
  carry_ = std::move(rest);
  if (!frame) {
    log::warn(kTarget, "Failed to extract audio buffer list from sample, dropping audio chunk",
              {{"error", frame.error().display()}});
    return;
  }
  // FFmpeg pads a plane's line size, so the plane's byte size says nothing
  // about its content: the sample counts are what must agree.
  if (static_cast<std::size_t>((*frame)->nb_samples) != samples) {
    log::warn(kTarget, "Audio frame plane size mismatch, dropping audio chunk",
              {{"expected_samples", samples}, {"frame_samples", (*frame)->nb_samples}});
    return;
  }
  (*frame)->pts = AV_NOPTS_VALUE;
  bool closed = false;
  const auto waited =
      send_within_limit(*channels_.audio, CapturedAudioFrame{std::move(*frame), captured}, kAudioRetryStep, closed);
  if (closed) return;
  if (waited) {
    channels_.audio_counters->dropped.fetch_add(1, std::memory_order_relaxed);
    emit_health(channels_.health, PipelineHealthEvent::PipelineStalled{"screen-system-audio", *waited});
    return;
  }
  channels_.audio_counters->captured.fetch_add(1, std::memory_order_relaxed);
}

tvk::StreamConfig stream_config(const StreamParams& params, bool log_depth) {
  const auto max_depth = get_max_queue_depth();
  const auto depth = queue_depth_for(params.fps, max_depth);
  if (log_depth) {
    log::debug(kTarget, "Screen capture queue depth", {{"queue_depth", depth}, {"max_queue_depth", max_depth}});
  }
  auto builder = tvk::config::StreamCfgBuilder()
                     .with_width(params.width)
                     .with_height(params.height)
                     .with_fps(static_cast<float>(params.fps))
                     .with_shows_cursor(params.show_cursor)
                     .with_captures_audio(params.system_audio)
                     .with_queue_depth(std::min<std::int64_t>(depth, 8))
                     .with_pixel_format(tvk::PixelFormat::Nv12);
  if (params.crop) {
    log::debug(kTarget, fmt::format("crop bounds: {}x{} at {},{}", params.crop->width, params.crop->height,
                                    params.crop->x, params.crop->y));
    builder = std::move(builder).with_source_rect(*params.crop);
  }
  return std::move(builder).build();
}

Result<tvk::Capturer> build_capturer(const StreamParams& params, const StreamChannels& channels,
                                     std::string_view capture_phase, bool log_depth) {
  auto excluded = excluded_shareable_windows(params.excluded, capture_phase);
  auto filter = tvk::ContentFilter::display(params.display, std::move(excluded));
  filter.x_display = params.x_display;
  auto output = std::make_shared<StreamOutput>(channels);
  tvk::CapturerCallbacks callbacks;
  callbacks.on_output = [output](tvk::OutputType type, tvk::SampleBuffer sample) {
    (*output)(type, std::move(sample));
  };
  callbacks.on_stop = [stop_errors = channels.stop_errors,
                       counters = channels.video_counters](const tvk::StreamError& error) {
    log::debug(kTarget, fmt::format("Capturer stopping after creating {} video frames", counters->frames.load()));
    (void)stop_errors.send(error);
  };
  return tvk::CapturerBuilder::build(std::move(filter), stream_config(params, log_depth), std::move(callbacks));
}

asio::awaitable<Status> start_stream(StreamPair pair) {
  bool expected = false;
  if (!pair.started->compare_exchange_strong(expected, true)) co_return Status();
  auto job = rt::spawn_blocking([capturer = pair.capturer] { return capturer->start(); });
  auto join = job.join();
  auto joined = co_await std::move(join);
  if (!joined) co_return fail("The screen capture start was abandoned");
  if (!*joined) co_return std::unexpected(Error(joined->error().display()));
  co_return Status();
}

asio::awaitable<Status> stop_stream(StreamPair pair) {
  bool expected = true;
  if (!pair.started->compare_exchange_strong(expected, false)) co_return Status();
  auto job = rt::spawn_blocking([capturer = pair.capturer] { return capturer->stop(); });
  auto join = job.join();
  auto joined = co_await std::move(join);
  if (!joined) co_return fail("capturer_stop");
  if (!*joined) co_return std::unexpected(joined->error().context("capturer_stop"));
  co_return Status();
}

}  // namespace rix::recording::sources::screen_capture::macos
