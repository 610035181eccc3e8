#include "rix/log/capture.h"

namespace rix::log {

void CaptureSink::write(const Event& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<Event> CaptureSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<Event> CaptureSink::find(std::string_view message) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : events_)
    if (e.message == message) return e;
  return std::nullopt;
}

std::size_t CaptureSink::count(std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& e : events_) {
    if (e.message == message) ++n;
  }
  return n;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

ScopedCapture::ScopedCapture() : sink_(std::make_shared<CaptureSink>()) {
  set_filter("trace");
  add_sink(sink_);
}

ScopedCapture::~ScopedCapture() {
  remove_sink(sink_);
  set_filter("");
}

}  // namespace rix::log
