#include "rix/recording/output_pipeline/core/pipeline.h"

#include <system_error>
#include <thread>

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "rix/base/env.h"
#include "rix/base/panic.h"
#include "rix/log/log.h"
#include "rix/rt/task.h"

namespace rix::recording {

namespace {
constexpr std::string_view kTarget = "rix_recording::output_pipeline::core";
constexpr std::uint64_t kDefaultVideoCapacity = 300;

asio::awaitable<Status> named_task(asio::awaitable<Status> body) {
  log::trace(kTarget, "Task started");
  auto r = co_await std::move(body);
  if (r) {
    log::info(kTarget, "Task finished successfully");
  } else {
    log::error(kTarget, fmt::format("Task failed: {}", r.error().display()));
  }
  co_return r;
}

asio::awaitable<Status> await_thread(std::shared_ptr<rt::OneshotReceiver<Status>> rx) {
  auto recv = rx->recv();
  auto r = co_await std::move(recv);
  if (!r) co_return fail("thread ended without a result");
  co_return std::move(*r);
}
}  // namespace

void TaskPool::spawn(const char* name, asio::awaitable<Status> body) {
  log::Span span({{"task", name}});
  tasks_.emplace_back(name, spawn_tracked(named_task(std::move(body))));
}

Status TaskPool::spawn_thread(const char* name, std::function<Status()> work) {
  log::Span span({{"task", name}});
  auto [tx, rx] = rt::oneshot<Status>();
  auto spans = log::current_spans();
  try {
    std::thread([work = std::move(work), tx = std::move(tx), spans = std::move(spans), name]() mutable {
      log::set_thread_name(name);
      log::SpanContextGuard guard(spans);
      log::trace(kTarget, "Task started");
      Status r = fail("thread panicked");
      try {
        r = work();
      } catch (...) {
        r = fail(fmt::format("{} panicked: {}", name, current_exception_message()));
      }
      log::info(kTarget, "Task finished");
      (void)tx.send(std::move(r));
    }).detach();
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  tasks_.emplace_back(name, spawn_tracked(await_thread(std::make_shared<rt::OneshotReceiver<Status>>(std::move(rx)))));
  return {};
}

void PipelineDone::complete(std::optional<Error> failure) {
  std::lock_guard lock(mutex_);
  if (result_) return;
  if (failure) {
    result_.emplace(std::make_shared<const Error>(std::move(*failure)));
  } else {
    result_.emplace(std::nullopt);
  }
  waiters_.wake_all();
}

bool PipelineDone::is_complete() const {
  std::lock_guard lock(mutex_);
  return result_.has_value();
}

asio::awaitable<Result<void, PipelineDoneError>> PipelineDone::wait(std::shared_ptr<PipelineDone> done) {
  auto park = rt::park_until([done](auto& source) -> std::optional<std::optional<std::shared_ptr<const Error>>> {
    std::lock_guard lock(done->mutex_);
    if (done->result_) return *done->result_;
    done->waiters_.add(source.waker());
    return std::nullopt;
  });
  auto r = co_await std::move(park);
  if (r) co_return std::unexpected(PipelineDoneError(*r));
  co_return Result<void, PipelineDoneError>();
}

BuildCtx BuildCtx::create() {
  rt::CancellationToken stop;
  if (auto scope = current_build_scope()) scope->register_token(stop);
  auto [tx, rx] = health_channel();
  return BuildCtx{stop,          std::make_shared<PipelineDone>(),          make_pause_flag(), std::move(tx),
                  std::move(rx), std::make_shared<std::atomic<bool>>(false)};
}

void GapSummaryCell::set_once(project::AudioGapSummary v) {
  std::lock_guard lock(mutex);
  if (!value) value = v;
}

std::optional<project::AudioGapSummary> GapSummaryCell::get() {
  std::lock_guard lock(mutex);
  return value;
}

ErasedAudioSource::ErasedAudioSource(media_info::AudioInfo info, StopWork stop)
    : info_(info), stop_(std::move(stop)), scope_(current_build_scope()) {}

ErasedAudioSource::~ErasedAudioSource() {
  if (!scope_ || !stop_) return;
  auto rt = rt::Handle::try_current();
  if (!rt) return;
  auto completion = scope_->task_completion();
  auto task = [](StopWork work, ScopeRef scope, BuildTaskCompletion held) -> asio::awaitable<void> {
    std::optional<Status> r;
    try {
      auto stop = work();
      r = co_await std::move(stop);
    } catch (const asio::system_error& e) {
      if (e.code() == asio::error::operation_aborted) throw;
      r.reset();
    } catch (...) {
      r.reset();
    }
    if (!r) {
      scope->record_cleanup_error("Capture source cleanup panicked");
    } else if (!*r) {
      scope->record_cleanup_error(r->error().display());
    }
    (void)held;
  };
  rt->spawn(task(std::move(stop_), std::move(scope_), std::move(completion))).detach();
}

namespace {
// The forwarding loop of a channel audio source.
asio::awaitable<void> forward_audio(std::shared_ptr<AudioFrameReceiver> rx, AudioFrameSender tx) {
  for (;;) {
    auto recv = rx->recv();
    auto frame = co_await std::move(recv);
    if (!frame) co_return;
    auto send = tx.send(std::move(*frame));
    auto sent = co_await std::move(send);
    (void)sent;  // a closed pipeline channel frees the frame; forwarding goes on
  }
}

asio::awaitable<void> forward_until(std::shared_ptr<AudioFrameReceiver> rx, AudioFrameSender tx,
                                    std::optional<rt::CancellationToken> token) {
  using namespace asio::experimental::awaitable_operators;
  if (!token) {
    auto loop = forward_audio(std::move(rx), std::move(tx));
    co_await std::move(loop);
    co_return;
  }
  auto loop = forward_audio(rx, std::move(tx));
  auto cancelled = token->cancelled();
  auto race = std::move(loop) || std::move(cancelled);
  co_await std::move(race);
  // Cancelled (or ended): the source channel is released, freeing what is
  // queued and refusing later sends.
  rx->close();
  while (rx->try_recv()) {
  }
}
}  // namespace

asio::awaitable<Result<ErasedAudioSource>> ChannelAudioSource::setup(ChannelAudioSource source,
                                                                     AudioFrameSender pipeline_tx, SetupCtx& ctx) {
  (void)ctx;
  auto scope = current_build_scope();
  std::optional<rt::CancellationToken> token;
  if (scope) token = scope->token();
  spawn_tracked(forward_until(source.rx_, std::move(pipeline_tx), std::move(token))).detach();
  co_return ErasedAudioSource(source.info_, []() -> asio::awaitable<Status> { co_return Status(); });
}

AudioSourceBox ChannelAudioSource::boxed() && {
  AudioSourceBox box;
  box.info = info_;
  box.setup = [src = std::make_shared<ChannelAudioSource>(std::move(*this))](AudioFrameSender tx, SetupCtx& ctx) {
    return ChannelAudioSource::setup(*src, std::move(tx), ctx);
  };
  return box;
}

OutputPipeline::OutputPipeline(Parts parts)
    : stop_guard_(std::make_unique<rt::CancelOnDrop>(parts.ctx.stop.drop_guard())),
      path_(std::move(parts.path)),
      first_timestamp_(std::make_unique<rt::OneshotReceiver<timestamp::Timestamp>>(std::move(parts.first_timestamp))),
      pause_flag_(std::move(parts.ctx.pause_flag)),
      stop_(parts.ctx.stop),
      figures_(std::move(parts.figures)),
      gap_summary_(std::move(parts.gap_summary)),
      done_(std::move(parts.ctx.done)),
      health_rx_(std::move(parts.ctx.health_rx)),
      video_info_(parts.video_info) {}

OutputPipeline::~OutputPipeline() = default;

asio::awaitable<Result<StopOutcome>> OutputPipeline::stop_with_outcome(OutputPipeline p) {
  p.stop_guard_.reset();  // cancels the stop token
  auto wait = rt::timeout(kStopLimit, PipelineDone::wait(p.done_));
  auto waited = co_await std::move(wait);
  if (!waited) {
    co_return std::unexpected(Error(fmt::format("Pipeline stop timed out after {} s — tasks may still be running",
                                                std::chrono::duration_cast<std::chrono::seconds>(kStopLimit).count()),
                                    ErrorKind::TimedOut));
  }
  std::optional<Error> failure;
  if (!*waited) {
    failure = waited->error().to_error();
    if (!has_oop_media_failure_after_join(*failure)) co_return std::unexpected(std::move(*failure));
  }

  auto first_rx = std::move(p.first_timestamp_);
  auto recv = rt::timeout(kFirstTimestampLimit, first_rx->recv());
  auto received = co_await std::move(recv);
  std::optional<timestamp::Timestamp> first;
  if (!received) {
    log::warn(kTarget, "first_timestamp receive timed out after 1s, defaulting to now");
  } else if (!*received) {
    log::warn(kTarget, "first_timestamp channel was dropped without sending a value, defaulting to now");
  } else {
    first = **received;
  }
  if (failure) co_return std::unexpected(std::move(*failure));

  StopOutcome outcome{first.value_or(timestamp::Timestamp(timestamp::Instant::now())),
                      p.path_,
                      std::nullopt,
                      p.figures_ ? p.figures_->frames.load() : 0,
                      p.gap_summary_ ? p.gap_summary_->get() : std::nullopt,
                      p.video_info_};
  if (p.figures_) {
    const auto earliest = p.figures_->earliest_ns.load();
    if (earliest != UINT64_MAX) {
      const auto latest = std::max(earliest, p.figures_->latest_ns.load());
      outcome.video_range.emplace(timestamp::Duration::from_nanos(earliest), timestamp::Duration::from_nanos(latest));
    }
  }
  p.health_rx_.reset();
  co_return outcome;
}

std::size_t get_video_source_channel_capacity() {
  const auto v = env::buffer_size("RIX_VIDEO_SOURCE_BUFFER_SIZE", kDefaultVideoCapacity);
  if (v > kMaxVideoChannelCapacity) {
    log::warn(kTarget, "RIX_VIDEO_SOURCE_BUFFER_SIZE is larger than a frame channel can hold; using the default",
              {{"requested", v}, {"default", kDefaultVideoCapacity}});
    return kDefaultVideoCapacity;
  }
  return static_cast<std::size_t>(std::max<std::uint64_t>(v, 1));
}

std::size_t video_source_channel_capacity(const media_info::VideoInfo& info) {
  const auto count = get_video_source_channel_capacity();
  const int exact =
      av_image_get_buffer_size(info.pixel_format, static_cast<int>(info.width), static_cast<int>(info.height), 1);
  // A size FFmpeg cannot express (or an unknown format) is bounded by four
  // bytes a pixel, the most of any capture format.
  const std::uint64_t bytes =
      exact > 0 ? static_cast<std::uint64_t>(exact) : std::uint64_t(info.width) * info.height * 4;
  if (bytes == 0) return count;
  const auto by_bytes = std::max<std::uint64_t>(kVideoChannelByteBudget / bytes, 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, by_bytes));
}

}  // namespace rix::recording
