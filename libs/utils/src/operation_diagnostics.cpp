// Operations, the registry of the last 64 of them, checkpoints, snapshots and
// health events.

#include "rix/utils/operation_diagnostics.h"

#include <algorithm>

#include "operation_diagnostics_state.h"
#include "rix/base/mutex.h"
#include "rix/utils/diagnostic_writer.h"

namespace rix::utils::operation_diagnostics {
namespace {

using Slots = std::array<std::optional<OperationRecord>, kRegistryCapacity>;

struct Registry {
  // 0 when free, the id + 1 of the operation in progress in that slot.
  std::array<std::atomic<std::uint64_t>, kRegistryCapacity> tokens{};
  // Only ever tried: a busy or poisoned lock means the update is dropped.
  rix::Mutex<Slots> slots;
  std::atomic<std::uint64_t> counter{0};
  std::atomic<std::uint64_t> dropped_updates{0};
};

Registry& registry() {
  static Registry r;
  return r;
}

std::array<std::atomic<std::uint64_t>, kHealthIndices> g_health_counts{};
std::array<std::atomic<std::uint64_t>, kHealthIndices> g_health_last_ms{};

bool is_live(const Registry& reg, std::size_t i, const OperationRecord& r) {
  return reg.tokens[i].load(std::memory_order_acquire) == r.id + 1;
}

std::optional<std::size_t> choose_slot(const Registry& reg, const Slots& slots, std::uint64_t id) {
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i] && slots[i]->id == id) return i;
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (!slots[i]) return i;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const auto& r = *slots[i];
    const bool reusable = r.is_final() || !is_live(reg, i, r);
    if (reusable && (!best || r.id < slots[*best]->id)) best = i;
  }
  return best;
}

// The registry's slots, with in-progress records whose token is gone treated
// as empty; nullopt when the registry is busy or poisoned.
std::optional<Slots> read_registry() {
  auto& reg = registry();
  std::optional<Slots> copy;
  {
    auto guard = reg.slots.try_lock();
    if (!guard || guard->poisoned()) return std::nullopt;
    copy = **guard;
  }
  for (std::size_t i = 0; i < copy->size(); ++i) {
    auto& r = (*copy)[i];
    if (r && !r->is_final() && !is_live(reg, i, *r)) r.reset();
  }
  return copy;
}

std::uint64_t elapsed_ms(std::int64_t start_uptime_ns) {
  return detail::whole_ms(detail::clock().uptime_ns() - start_uptime_ns);
}

}  // namespace

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::InProgress: return "in_progress";
    case Outcome::ReturnedOk: return "returned_ok";
    case Outcome::ReturnedError: return "returned_error";
    case Outcome::Incomplete: return "incomplete";
    case Outcome::Observed: return "observed";
  }
  return "in_progress";
}

// Records name the platform this build runs on.
std::string_view os_name() { return "linux"; }

std::string_view binary_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

Operation Operation::create(std::string_view name, std::span<const OperationField> fields) {
  Operation op;
  auto& r = op.record_;
  r.id = registry().counter.fetch_add(1, std::memory_order_relaxed);
  r.start_uptime_ns = detail::clock().uptime_ns();
  r.started_at_unix_ms = wall_clock_ms();
  r.operation_id = OperationId{detail::session_or_create(), detail::process_id(), r.id};
  if (const auto* p = detail::values().parent.get()) r.parent = *p;
  if (const auto* a = detail::values().app.get()) r.app = *a;
  r.operation = name;
  const std::size_t n = std::min(fields.size(), kFieldSlots);
  for (std::size_t i = 0; i < n; ++i) r.fields[i] = fields[i];
  r.omitted_fields = fields.size() - n;
  return op;
}

Operation Operation::start(std::string_view name, std::span<const OperationField> fields) {
  auto op = create(name, fields);
  op.emit();
  return op;
}

Operation::Operation(Operation&& other) noexcept
    : record_(other.record_),
      registered_(other.registered_),
      slot_(other.slot_),
      finished_(other.finished_),
      owned_(std::exchange(other.owned_, false)) {}

Operation& Operation::operator=(Operation&& other) noexcept {
  if (this != &other) {
    release();
    record_ = other.record_;
    registered_ = other.registered_;
    slot_ = other.slot_;
    finished_ = other.finished_;
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

Operation::~Operation() { release(); }

void Operation::release() {
  if (owned_ && !finished_) {
    record_.outcome = Outcome::Incomplete;
    emit();
  }
  owned_ = false;
}

void Operation::field(OperationField f) {
  for (auto& slot : record_.fields) {
    if (slot && slot->name == f.name) {
      slot = f;
      return;
    }
  }
  for (auto& slot : record_.fields) {
    if (!slot) {
      slot = f;
      return;
    }
  }
  saturating_increment(record_.omitted_fields);
}

void Operation::finish(Outcome outcome) {
  record_.outcome = outcome;
  finished_ = true;
  emit();
}

void Operation::emit() {
  auto& reg = registry();
  if (record_.is_final() && registered_) {
    std::uint64_t expected = record_.id + 1;
    reg.tokens[slot_].compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
  }
  saturating_increment(record_.revision);
  record_.elapsed_ms = elapsed_ms(record_.start_uptime_ns);

  std::optional<std::size_t> chosen;
  if (auto guard = reg.slots.try_lock(); guard && !guard->poisoned()) {
    chosen = choose_slot(reg, **guard, record_.id);
    if (chosen) {
      reg.tokens[*chosen].store(record_.is_final() ? 0 : record_.id + 1, std::memory_order_release);
      (**guard)[*chosen] = record_;
    }
  }
  if (!chosen) saturating_increment(reg.dropped_updates);

  detail::write_line(record_);
  if (chosen) {
    registered_ = true;
    slot_ = *chosen;
  }
}

void health_event(std::size_t index, std::string_view event, std::span<const OperationField> fields) {
  if (index >= kHealthIndices) return;
  auto& count = g_health_counts[index];
  const std::uint64_t occurrences = saturating_increment(count);

  const std::uint64_t now = wall_clock_ms();
  auto& last_ms = g_health_last_ms[index];
  std::uint64_t last = last_ms.load(std::memory_order_relaxed);
  if (last != 0 && (now > last ? now - last : 0) < kHealthIntervalMs) return;
  if (!last_ms.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;

  auto op = Operation::create("process_health", fields);
  op.field({"event", FieldValue::text(event)});
  op.field({"occurrences_in_process", FieldValue::number(occurrences)});
  op.finish(Outcome::Observed);
}

std::uint64_t health_occurrences(std::size_t index) {
  return index < kHealthIndices ? g_health_counts[index].load(std::memory_order_relaxed) : 0;
}

void checkpoint_active() {
  auto slots = read_registry();
  if (!slots) return;
  for (auto& r : *slots) {
    if (!r || r->is_final()) continue;
    r->elapsed_ms = elapsed_ms(r->start_uptime_ns);
    detail::write_line(*r);
  }
}

DiagnosticsSnapshot snapshot() {
  DiagnosticsSnapshot s;
  const auto slots = read_registry();
  s.busy = !slots;
  if (slots) {
    for (const auto& r : *slots)
      if (r) s.records.push_back(*r);
    std::sort(s.records.begin(), s.records.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  }
  auto& reg = registry();
  s.process_id = detail::process_id();
  s.storage_bytes = sizeof(Registry);
  s.total_started = reg.counter.load(std::memory_order_relaxed);
  s.dropped_updates = reg.dropped_updates.load(std::memory_order_relaxed);
  s.journal_sink_installed = sink_installed();
  s.journal_write_failures = diagnostic_writer::write_failures();
  if (const auto* counter = detail::values().queue_loss.get()) s.logger_dropped_messages = (*counter)();
  s.omitted_records = omitted_records();
  return s;
}

std::uint64_t dropped_updates() { return registry().dropped_updates.load(std::memory_order_relaxed); }
std::uint64_t total_started() { return registry().counter.load(std::memory_order_relaxed); }

namespace detail {

void reset_registry() {
  auto& reg = registry();
  for (auto& t : reg.tokens) t.store(0);
  reg.slots.clear_poison();
  reg.slots.lock()->fill(std::nullopt);
  reg.counter.store(0);
  reg.dropped_updates.store(0);
}

void reset_health() {
  for (auto& c : g_health_counts) c.store(0);
  for (auto& t : g_health_last_ms) t.store(0);
}

}  // namespace detail

namespace testing {
namespace {
std::optional<rix::Mutex<Slots>::Guard> g_hold;
}

RegistryHold::RegistryHold() { g_hold.emplace(registry().slots.lock()); }
RegistryHold::~RegistryHold() { g_hold.reset(); }

}  // namespace testing
}  // namespace rix::utils::operation_diagnostics
