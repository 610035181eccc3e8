#include "rix/rt/task.h"

namespace rix::rt {

asio::awaitable<void> sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace rix::rt
