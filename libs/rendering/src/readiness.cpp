#include "rix/rendering/readiness.h"

#include <atomic>
#include <string>
#include <utility>

#include "rix/log/log.h"

namespace rix::rendering {

namespace {
std::atomic<std::uint64_t> g_next_phase_id{1};
}

Phase Phase::start(std::string_view name) {
  Phase p;
  if (!log::enabled(log::Level::Debug, kTarget)) return p;
  p.active_ = Active{name, g_next_phase_id.fetch_add(1), std::chrono::steady_clock::now()};
  emit(*p.active_, "start");
  return p;
}

void Phase::finish(std::string_view event) {
  if (!active_) return;
  emit(*active_, event);
  active_.reset();
}

Phase::~Phase() { finish("dropped_before_finish"); }

Phase::Phase(Phase&& other) noexcept : active_(std::exchange(other.active_, std::nullopt)) {}

Phase& Phase::operator=(Phase&& other) noexcept {
  if (this != &other) {
    finish("dropped_before_finish");
    active_ = std::exchange(other.active_, std::nullopt);
  }
  return *this;
}

void Phase::emit(const Active& phase, std::string_view event) {
  const auto elapsed = std::chrono::steady_clock::now() - phase.start;
  const double ms = std::chrono::duration<double>(elapsed).count() * 1000.0;
  log::debug(kTarget, "Renderer readiness phase",
             {{"phase", phase.name}, {"phase_id", phase.id}, {"event", event}, {"elapsed_ms", ms}});
}

}  // namespace rix::rendering
