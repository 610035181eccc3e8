#pragma once
// Process-wide state of the diagnostics journal shared by its source files.

#include <atomic>
#include <cstdint>

#include "rix/base/saturate.h"
#include "rix/utils/operation_diagnostics.h"

namespace rix::utils::operation_diagnostics::detail {

// A value set at most once and then read without locking. Replaced values are
// never freed while the process runs (only reset() for tests frees them).
template <typename T>
class Once {
 public:
  bool set(T value) {
    auto* fresh = new T(std::move(value));
    T* expected = nullptr;
    if (ptr_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
  }
  const T* get() const { return ptr_.load(std::memory_order_acquire); }
  void reset() { delete ptr_.exchange(nullptr, std::memory_order_acq_rel); }

 private:
  std::atomic<T*> ptr_{nullptr};
};

struct ProcessValues {
  Once<AppIdentity> app;
  Once<std::uint64_t> session;
  Once<OperationId> parent;
  Once<Sink> sink;
  Once<std::int64_t> emission_epoch;
  Once<std::array<std::uint64_t, 2>> resource_hash;
  Once<QueueLossCounter> queue_loss;
};
ProcessValues& values();

const Clock& clock();
std::uint32_t process_id();
// Whole milliseconds of a nanosecond count, 0 when negative.
std::uint64_t whole_ms(std::int64_t ns);
// The session, created from the wall clock when nothing was installed.
std::uint64_t session_or_create();

// Counts a record that never reached the sink.
void count_omitted();
// Builds the record's line and hands it to the sink within the byte budget.
void write_line(const OperationRecord& record);

// Called by testing::reset().
void reset_registry();
void reset_health();

}  // namespace rix::utils::operation_diagnostics::detail
