#pragma once
// The operation diagnostics journal: what long-running work this process does.
//
// An Operation (a recording, a pipeline task, editor playback, an export, a
// health observation) writes one record when it starts, one whenever its owner
// reports progress, a checkpoint every minute while it runs (the application
// calls checkpoint_active) and one when it ends. Each record is one line,
// "RIX_DIAGNOSTIC " + one compact JSON object + "\n", handed to the sink the
// application installs. Lines over 4096 bytes or beyond 32,768 bytes in one
// second are counted and never retried.
//
// Nothing here blocks its caller: shared state is reached through atomics and
// a registry lock that is only ever tried. Emission does not allocate: records
// are fixed-size values holding static texts (views of storage that lives as
// long as the program, such as string literals).
//
//   auto op = Operation::start("studio_recording", {{"resource", FieldValue::hex(resource_id(path))}});
//   op.set_stage("finalizing");
//   op.finish(Outcome::ReturnedOk);

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rix/base/error.h"

namespace rix::utils::operation_diagnostics {

inline constexpr std::string_view kRecordPrefix = "RIX_DIAGNOSTIC ";
inline constexpr std::size_t kMaxLineBytes = 4096;  // prefix and line feed included
inline constexpr std::uint32_t kBytesPerSecond = 32'768;
inline constexpr std::uint32_t kSchemaVersion = 2;
inline constexpr std::size_t kFieldSlots = 16;
inline constexpr std::size_t kRegistryCapacity = 64;
inline constexpr std::size_t kHealthIndices = 16;
inline constexpr std::uint64_t kHealthIntervalMs = 60'000;

// The identity of an operation across processes. JSON form:
// {"session":N,"process":N,"sequence":N}, keys in that order.
struct OperationId {
  std::uint64_t session = 0;
  std::uint32_t process = 0;
  std::uint64_t sequence = 0;
  friend bool operator==(const OperationId&, const OperationId&) = default;
};

std::string to_json(const OperationId& id);
// Parses the JSON form: an object with the three keys as unsigned integers in
// range (other keys are skipped); nothing but white space may follow it.
std::optional<OperationId> parse_operation_id(std::string_view json);

// What the application says about itself. Texts are static.
struct AppIdentity {
  std::string_view flavor;
  std::string_view version;
  std::optional<std::string_view> source_revision;
  bool debug_build = false;
  std::optional<bool> source_dirty;
};

class FieldValue {
 public:
  enum class Kind : std::uint8_t { Number, Hex, Bool, Text };

  static constexpr FieldValue number(std::uint64_t v) { return FieldValue(Kind::Number, v, {}); }
  // Written as 16 lowercase hexadecimal digits (resource ids).
  static constexpr FieldValue hex(std::uint64_t v) { return FieldValue(Kind::Hex, v, {}); }
  static constexpr FieldValue boolean(bool v) { return FieldValue(Kind::Bool, v ? 1 : 0, {}); }
  static constexpr FieldValue text(std::string_view v) { return FieldValue(Kind::Text, 0, v); }

  constexpr Kind kind() const { return kind_; }
  constexpr std::uint64_t integer() const { return integer_; }
  constexpr bool flag() const { return integer_ != 0; }
  constexpr std::string_view str() const { return text_; }
  friend constexpr bool operator==(const FieldValue&, const FieldValue&) = default;

 private:
  constexpr FieldValue(Kind k, std::uint64_t i, std::string_view t) : text_(t), integer_(i), kind_(k) {}
  std::string_view text_;
  std::uint64_t integer_;
  Kind kind_;
};

struct OperationField {
  std::string_view name;
  FieldValue value;
};

enum class Outcome : std::uint8_t { InProgress, ReturnedOk, ReturnedError, Incomplete, Observed };
// "in_progress", "returned_ok", "returned_error", "incomplete", "observed".
std::string_view outcome_name(Outcome outcome);

// The content of one record, in the order its JSON members are written.
struct OperationRecord {
  std::uint32_t schema_version = kSchemaVersion;
  std::uint64_t id = 0;
  std::uint64_t revision = 0;
  OperationId operation_id;
  std::optional<OperationId> parent;
  std::optional<AppIdentity> app;
  std::string_view operation;
  std::uint64_t started_at_unix_ms = 0;
  std::uint64_t elapsed_ms = 0;
  std::string_view stage = "started";
  Outcome outcome = Outcome::InProgress;
  std::array<std::optional<OperationField>, kFieldSlots> fields{};
  std::uint64_t omitted_fields = 0;
  // Not written: the uptime-clock reading at creation, the base of elapsed_ms.
  std::int64_t start_uptime_ns = 0;

  bool is_final() const { return outcome != Outcome::InProgress; }
};

// The "os" and "binaryArchitecture" values of this build.
std::string_view os_name();
std::string_view binary_architecture();

// A fixed 4096-byte buffer into which one line is built.
class RecordBuffer {
 public:
  // Appends the bytes, or fails with "Diagnostic record exceeded its budget"
  // and leaves the buffer as it was.
  Status write(std::string_view bytes);
  bool try_write(std::string_view bytes) {
    if (bytes.size() > data_.size() - len_) return false;
    std::memcpy(data_.data() + len_, bytes.data(), bytes.size());
    len_ += bytes.size();
    return true;
  }
  std::string_view view() const { return {data_.data(), len_}; }
  std::size_t size() const { return len_; }

 private:
  std::array<char, kMaxLineBytes> data_;
  std::size_t len_ = 0;
};

// Builds the whole line of a record: prefix, compact JSON, line feed.
Status format_line(RecordBuffer& buffer, const OperationRecord& record);
// The record's compact JSON object alone (for snapshots and tests).
std::string to_json(const OperationRecord& record);

class Operation {
 public:
  // Creates an operation and its record; writes nothing.
  static Operation create(std::string_view name, std::span<const OperationField> fields = {});
  static Operation create(std::string_view name, std::initializer_list<OperationField> fields) {
    return create(name, std::span(fields.begin(), fields.size()));
  }
  // create, then emit.
  static Operation start(std::string_view name, std::span<const OperationField> fields = {});
  static Operation start(std::string_view name, std::initializer_list<OperationField> fields) {
    return start(name, std::span(fields.begin(), fields.size()));
  }

  Operation(Operation&& other) noexcept;
  Operation& operator=(Operation&& other) noexcept;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  // An operation discarded before it was finished emits a last record with
  // the outcome "incomplete".
  ~Operation();

  // Replaces the value of a field of the same name, or takes the lowest empty
  // slot; when all 16 are full the field is dropped and counted.
  void field(OperationField f);
  void set_stage(std::string_view stage) { record_.stage = stage; }
  void set_outcome(Outcome outcome) { record_.outcome = outcome; }
  void mark_finished() { finished_ = true; }
  // Stamps the record, updates the registry and writes the line.
  void emit();
  // set_outcome, mark_finished and emit.
  void finish(Outcome outcome);

  const OperationRecord& record() const { return record_; }
  bool registered() const { return registered_; }
  std::size_t slot() const { return slot_; }
  bool finished() const { return finished_; }

 private:
  Operation() = default;
  void release();
  OperationRecord record_;
  bool registered_ = false;
  std::size_t slot_ = 0;
  bool finished_ = false;
  bool owned_ = true;  // false once moved from
};

// Pipeline health, counted by index (0 to 15) and recorded at most once a
// minute per index as a "process_health" operation with the outcome
// "observed". Larger indices are ignored.
void health_event(std::size_t index, std::string_view event, std::span<const OperationField> fields = {});
inline void health_event(std::size_t index, std::string_view event, std::initializer_list<OperationField> fields) {
  health_event(index, event, std::span(fields.begin(), fields.size()));
}
std::uint64_t health_occurrences(std::size_t index);

// Writes a checkpoint line for every operation in progress; the application
// calls it every 60 seconds. Does nothing when the registry is busy.
void checkpoint_active();

struct DiagnosticsSnapshot {
  bool busy = false;
  std::uint32_t process_id = 0;
  std::size_t capacity = kRegistryCapacity;
  std::size_t storage_bytes = 0;
  std::uint64_t total_started = 0;
  std::uint64_t dropped_updates = 0;
  bool journal_sink_installed = false;
  std::uint64_t journal_write_failures = 0;
  std::optional<std::uint64_t> logger_dropped_messages;
  std::uint64_t omitted_records = 0;
  std::vector<OperationRecord> records;  // ascending id
};
DiagnosticsSnapshot snapshot();
// The snapshot's compact JSON object (the "operations" of an upload context).
std::string to_json(const DiagnosticsSnapshot& snapshot);

// An opaque id of a file-system path, stable within this process: a keyed
// SipHash-1-3 of its components, so "a//b/./c" and "a/b/c" share it.
std::uint64_t resource_id(std::string_view path);

// Clocks read by the journal, in nanoseconds: the monotonic uptime clock and
// the wall clock since 1970. Tests install their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t uptime_ns() const = 0;
  virtual std::int64_t wall_ns() const = 0;
};
const Clock& system_clock();
// Replaces the clock (nullptr restores the system clock). The clock must
// outlive its use.
void set_clock(const Clock* clock);

// Process values: each is set at most once (false when it already was) and
// read without locking afterwards. The application installs them at start-up.
using Sink = std::function<void(std::string_view line)>;
using QueueLossCounter = std::function<std::uint64_t()>;

bool install_app(const AppIdentity& app);
bool install_session(std::uint64_t session);
bool install_parent(const OperationId& parent);
// The sink receives every finished line; it must accept concurrent calls and
// must not block. Without one, lines are discarded uncounted.
bool install_sink(Sink sink);
// The uptime reading that is second 0 of the per-second byte budget.
bool install_emission_epoch(std::int64_t uptime_ns);
bool install_resource_hash_keys(std::uint64_t k0, std::uint64_t k1);
// Two keys from the system's random source.
std::array<std::uint64_t, 2> fresh_resource_hash_keys();
bool install_queue_loss_counter(QueueLossCounter counter);

// Whole milliseconds since 1970 on the journal's wall clock (0 before 1970).
std::uint64_t wall_clock_ms();
// The journal's uptime clock now, in nanoseconds.
std::int64_t uptime_now_ns();
std::optional<std::uint64_t> session();
std::optional<OperationId> parent();
bool sink_installed();

// Records that never reached the sink (too long or over the byte budget).
std::uint64_t omitted_records();
// Registry updates not stored (registry busy, poisoned or full).
std::uint64_t dropped_updates();
// Operations created so far in this process.
std::uint64_t total_started();

namespace testing {
// Clears the registry, the counters and every process value. Only for tests,
// with no other thread using the journal.
void reset();
// Holds the registry lock for its lifetime, as a busy thread would. Emit and
// take snapshots from other threads while it is held.
class RegistryHold {
 public:
  RegistryHold();
  ~RegistryHold();
  RegistryHold(const RegistryHold&) = delete;
  RegistryHold& operator=(const RegistryHold&) = delete;
};
}  // namespace testing

}  // namespace rix::utils::operation_diagnostics
