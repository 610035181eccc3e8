#pragma once
// A sink that keeps events in memory, for tests to assert on.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "rix/log/log.h"

namespace rix::log {

class CaptureSink : public Sink {
 public:
  void write(const Event& event) override;
  std::vector<Event> events() const;
  // The first event whose message equals the text.
  std::optional<Event> find(std::string_view message) const;
  std::size_t count(std::string_view message) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Adds a CaptureSink for its lifetime and lowers the filter to trace.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  CaptureSink& operator*() const { return *sink_; }
  CaptureSink* operator->() const { return sink_.get(); }

 private:
  std::shared_ptr<CaptureSink> sink_;
};

}  // namespace rix::log
