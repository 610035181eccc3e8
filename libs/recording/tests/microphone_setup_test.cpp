// The microphone set-up: the permit it waits for, cancellation before the
// worker starts, the worker's name, and at most two workers opening devices.

#include "rix/recording/feeds/microphone/setup.h"

#include <gtest/gtest.h>

#include "microphone_test_support.h"
#include "rix/log/capture.h"
#include "rix/rt/task.h"
#include "rix/test_support/services.h"

namespace rix::recording::feeds::microphone {
namespace {

using namespace testing;

struct Setup {
  std::shared_ptr<SetupOutcomeCell> outcome = std::make_shared<SetupOutcomeCell>();
  rt::CancellationToken token;
  std::optional<rt::Sender<std::monostate>> stop;
  std::optional<rt::Receiver<MicrophoneSamples>> samples;
};

// Starts a set-up of `label` on `server` on the runtime.
Setup start_setup(rt::Runtime& runtime, std::uint32_t number, std::shared_ptr<SetupSemaphore> semaphore,
                  const std::string& label, std::optional<std::string> server = std::nullopt,
                  std::chrono::milliseconds limit = 5000ms, bool cancel_first = false) {
  Setup s;
  auto [stop_tx, stop_rx] = rt::channel<std::monostate>(0);
  auto [samples_tx, samples_rx] = rt::channel<MicrophoneSamples>(64);
  auto [errors_tx, errors_rx] = rt::unbounded_channel<Error>();
  s.stop = stop_tx;
  s.samples = std::move(samples_rx);
  if (cancel_first) s.token.cancel();
  WorkerContext context{label,
                        std::nullopt,
                        number,
                        std::move(server),
                        errors_tx,
                        std::make_shared<std::atomic<std::uint64_t>>(0),
                        [tx = samples_tx](MicrophoneSamples m) -> std::expected<void, rt::ActorError> {
                          (void)tx.try_send(std::move(m));
                          return {};
                        },
                        [] { return true; },
                        std::move(stop_rx),
                        s.token,
                        std::chrono::steady_clock::now() + limit};
  runtime.handle()
      .spawn(run_microphone_setup(
          SetupTask{number, std::move(semaphore), s.token, std::move(context), OutcomeReporter(s.outcome)}))
      .detach();
  return s;
}

std::string outcome_text(const std::optional<SetupOutcome>& o) {
  if (!o) return "no outcome";
  return *o ? "ok" : o->error().display();
}

TEST(MicrophoneSetup, SemaphoreHandsOutItsPermitsAndClosing) {
  rt::Runtime runtime;
  auto semaphore = SetupSemaphore::create(2);
  auto a = runtime.handle().block_on(SetupSemaphore::acquire(semaphore));
  auto b = runtime.handle().block_on(SetupSemaphore::acquire(semaphore));
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ(semaphore->available(), 0u);
  auto third = runtime.handle().spawn(SetupSemaphore::acquire(semaphore));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third.is_finished());
  (*a)->release();
  auto got = third.join_blocking_for(1s);
  ASSERT_TRUE(got && *got && **got);
  EXPECT_EQ(semaphore->available(), 0u);
  (**got)->release();
  (*b)->release();
  EXPECT_EQ(semaphore->available(), 2u);
  semaphore->close();
  auto closed = runtime.handle().block_on(SetupSemaphore::acquire(semaphore));
  ASSERT_TRUE(closed && !*closed);
  EXPECT_EQ(closed->error(), "semaphore closed");
}

TEST(MicrophoneSetup, CancelledBeforeTheWorkerStartsNeverStartsOne) {
  rt::Runtime runtime;
  // Cancelled already, with permits free: the permit goes back.
  auto free_permits = SetupSemaphore::create(2);
  auto s = start_setup(runtime, 1, free_permits, "virtual_mic", std::nullopt, 5000ms, true);
  EXPECT_EQ(outcome_text(s.outcome->wait_blocking_for(1s)), "Microphone setup was cancelled by a newer selection");
  EXPECT_EQ(free_permits->available(), 2u);

  // Cancelled while waiting for a permit.
  auto none = SetupSemaphore::create(0);
  auto waiting = start_setup(runtime, 2, none, "virtual_mic");
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(waiting.outcome->peek());
  const auto t0 = std::chrono::steady_clock::now();
  waiting.token.cancel();
  EXPECT_EQ(outcome_text(waiting.outcome->wait_blocking_for(1s)),
            "Microphone setup was cancelled by a newer selection");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_EQ(worker_threads(), 0);

  // A closed semaphore starts nothing either.
  auto closed = SetupSemaphore::create(2);
  closed->close();
  auto refused = start_setup(runtime, 3, closed, "virtual_mic");
  EXPECT_EQ(outcome_text(refused.outcome->wait_blocking_for(1s)),
            "BuildStream: Microphone setup is unavailable: semaphore closed");
  EXPECT_EQ(worker_threads(), 0);
}

TEST(MicrophoneSetup, WorkerIsNamedAfterItsSetupAndGivesItsPermitBackOncePlaying) {
  RIX_REQUIRE_PULSE();
  rix::log::ScopedCapture logs;
  rt::Runtime runtime;
  auto semaphore = SetupSemaphore::create(2);
  auto s = start_setup(runtime, 7, semaphore, "virtual_mic");
  const auto outcome = s.outcome->wait_blocking_for(5s);
  ASSERT_EQ(outcome_text(outcome), "ok");
  EXPECT_EQ((*outcome)->config.sample_rate, 44100u);
  const auto opened = logs->find("Microphone latency compensation");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->thread, "microphone-input-7");
  EXPECT_TRUE(workers_settle_at(1, 1000ms));
  // The stream plays: its permit goes back right after the outcome.
  for (int i = 0; i < 100 && semaphore->available() != 2u; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(semaphore->available(), 2u);
  s.stop.reset();  // the last stop sender goes
  EXPECT_TRUE(workers_gone(1000ms));
  EXPECT_TRUE(logs->find("Microphone shutdown signal channel closed, ending stream"));
}

TEST(MicrophoneSetup, AtMostTwoWorkersOpenDevicesAtOnce) {
  auto pulse = rix::testing::PrivatePulse::start();
  RIX_REQUIRE_SERVICE(pulse.has_value(), "a private PulseAudio daemon");
  pulse->freeze();  // every opening hangs until cancelled
  rt::Runtime runtime;
  auto semaphore = SetupSemaphore::create(2);
  auto first = start_setup(runtime, 1, semaphore, "priv_mic", pulse->server());
  auto second = start_setup(runtime, 2, semaphore, "priv_mic", pulse->server());
  EXPECT_TRUE(workers_settle_at(2, 1000ms));
  auto third = start_setup(runtime, 3, semaphore, "priv_mic", pulse->server());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(worker_threads(), 2);  // the third waits for a permit
  EXPECT_EQ(semaphore->available(), 0u);

  first.token.cancel();  // its worker gives up and its permit goes to the third
  EXPECT_TRUE(workers_settle_at(2, 1000ms));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(worker_threads(), 2);
  EXPECT_EQ(semaphore->available(), 0u);

  second.token.cancel();
  third.token.cancel();
  EXPECT_TRUE(workers_gone(1000ms));
  EXPECT_EQ(semaphore->available(), 2u);
  pulse->thaw();
}

}  // namespace
}  // namespace rix::recording::feeds::microphone
