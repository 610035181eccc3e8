// Process values, clocks and the line path of the diagnostics journal: the
// 4096-byte line limit and the per-second byte budget in front of the sink.

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "operation_diagnostics_state.h"
#include "rix/base/panic.h"

namespace rix::utils::operation_diagnostics {
namespace detail {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t uptime_ns() const override { return read(CLOCK_MONOTONIC); }
  std::int64_t wall_ns() const override { return read(CLOCK_REALTIME); }

 private:
  static std::int64_t read(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
};

const SystemClock kSystemClock;
std::atomic<const Clock*> g_clock{nullptr};

std::atomic<std::uint64_t> g_omitted_records{0};
// Second index since the emission epoch in the high 32 bits, bytes sent in
// that second in the low 32 bits.
std::atomic<std::uint64_t> g_budget{0};

// Whether a line of `len` bytes fits this second's budget; claims it if so.
bool claim_budget(std::size_t len) {
  const auto* epoch = values().emission_epoch.get();
  if (epoch == nullptr) {
    values().emission_epoch.set(clock().uptime_ns());
    epoch = values().emission_epoch.get();
  }
  const std::int64_t since = clock().uptime_ns() - *epoch;
  const auto s = static_cast<std::uint32_t>(since <= 0 ? 0 : since / 1'000'000'000);
  std::uint64_t word = g_budget.load(std::memory_order_relaxed);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const auto second = static_cast<std::uint32_t>(word >> 32);
    const auto bytes = static_cast<std::uint32_t>(word);
    std::uint32_t count;
    if (second > s) return false;
    if (second == s) {
      const std::uint64_t sum = std::uint64_t{bytes} + len;
      count = sum > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sum);
      if (count > kBytesPerSecond) return false;
    } else {
      count = len > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(len);
    }
    const std::uint64_t next = (std::uint64_t{s} << 32) | count;
    if (g_budget.compare_exchange_strong(word, next, std::memory_order_relaxed)) return true;
  }
  return false;
}

}  // namespace

ProcessValues& values() {
  static ProcessValues v;
  return v;
}

const Clock& clock() {
  const Clock* c = g_clock.load(std::memory_order_acquire);
  return c != nullptr ? *c : kSystemClock;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::uint64_t whole_ms(std::int64_t ns) { return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000); }

std::uint64_t session_or_create() {
  if (const auto* s = values().session.get()) return *s;
  values().session.set(wall_clock_ms());  // another thread may win: use its value
  return *values().session.get();
}

void count_omitted() { saturating_increment(g_omitted_records); }

void write_line(const OperationRecord& record) {
  const Sink* sink = values().sink.get();
  if (sink == nullptr) return;
  RecordBuffer buffer;
  if (!format_line(buffer, record) || !claim_budget(buffer.size())) {
    count_omitted();
    return;
  }
  (*sink)(buffer.view());
}

}  // namespace detail

using detail::values;

const Clock& system_clock() { return detail::kSystemClock; }
void set_clock(const Clock* clock) { detail::g_clock.store(clock, std::memory_order_release); }

std::uint64_t wall_clock_ms() { return detail::whole_ms(detail::clock().wall_ns()); }
std::int64_t uptime_now_ns() { return detail::clock().uptime_ns(); }

bool install_app(const AppIdentity& app) { return values().app.set(app); }
bool install_session(std::uint64_t session) { return values().session.set(session); }
bool install_parent(const OperationId& parent) { return values().parent.set(parent); }
bool install_sink(Sink sink) { return values().sink.set(std::move(sink)); }
bool install_emission_epoch(std::int64_t uptime_ns) { return values().emission_epoch.set(uptime_ns); }
bool install_resource_hash_keys(std::uint64_t k0, std::uint64_t k1) { return values().resource_hash.set({k0, k1}); }
bool install_queue_loss_counter(QueueLossCounter counter) { return values().queue_loss.set(std::move(counter)); }

std::array<std::uint64_t, 2> fresh_resource_hash_keys() {
  std::array<std::uint64_t, 2> keys{};
  auto* p = reinterpret_cast<unsigned char*>(keys.data());
  std::size_t got = 0;
  while (got < sizeof keys) {
    const ssize_t n = ::getrandom(p + got, sizeof keys - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) rix::fatal("the system's random source failed");
    got += static_cast<std::size_t>(n);
  }
  return keys;
}

std::optional<std::uint64_t> session() {
  const auto* s = values().session.get();
  return s ? std::optional(*s) : std::nullopt;
}
std::optional<OperationId> parent() {
  const auto* p = values().parent.get();
  return p ? std::optional(*p) : std::nullopt;
}
bool sink_installed() { return values().sink.get() != nullptr; }
std::uint64_t omitted_records() { return detail::g_omitted_records.load(std::memory_order_relaxed); }

namespace testing {

void reset() {
  auto& v = values();
  v.app.reset();
  v.session.reset();
  v.parent.reset();
  v.sink.reset();
  v.emission_epoch.reset();
  v.resource_hash.reset();
  v.queue_loss.reset();
  detail::g_omitted_records.store(0);
  detail::g_budget.store(0);
  detail::reset_registry();
  detail::reset_health();
}

}  // namespace testing
}  // namespace rix::utils::operation_diagnostics
