#pragma once
// A log sink that keeps every event while installed, for tests that count
// warnings and read fields.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "rix/log/log.h"

namespace rix::recording::testing {

// Collects the log events of one target prefix while alive.
class LogCapture : public rix::log::Sink {
 public:
  static std::shared_ptr<LogCapture> install() {
    auto sink = std::make_shared<LogCapture>();
    rix::log::add_sink(sink);
    return sink;
  }
  ~LogCapture() override = default;
  void write(const rix::log::Event& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::size_t count(rix::log::Level level, std::string_view message) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const rix::log::Event& e) {
      return e.level == level && e.message == message;
    }));
  }
  std::vector<rix::log::Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<rix::log::Event> events_;
};

struct LogGuard {
  std::shared_ptr<LogCapture> sink = LogCapture::install();
  ~LogGuard() { rix::log::remove_sink(sink); }
  LogCapture* operator->() const { return sink.get(); }
};

}  // namespace rix::recording::testing
