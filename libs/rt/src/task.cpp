#include "rix/rt/task.h"

namespace rix::rt {

asio::awaitable<void> sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> yield_now() {
  auto ex = co_await asio::this_coro::executor;
  auto resume = asio::post(ex, asio::use_awaitable);
  co_await std::move(resume);
  // A post cannot be cancelled: look at the task's state once back.
  auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    throw asio::system_error(asio::error::operation_aborted);
  }
}

}  // namespace rix::rt
