#pragma once
// Structured logging. An event keeps its level, target (the module path, such
// as "rix_recording::studio_recording"), message and named fields apart until
// a sink formats it, as "message key=value ...". Spans add their fields to
// every event emitted while they are entered on the thread.
//
//   rix::log::info("rix_recording::studio_recording", "Segment started", {{"index", 3}, {"path", p}});
//   rix::log::Span span({{"task", "mux-audio"}});

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace rix::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };
std::string_view level_name(Level level);  // "TRACE", "DEBUG", "INFO", "WARN", "ERROR"

using Value = std::variant<bool, std::int64_t, std::uint64_t, double, std::string>;

struct Field {
  std::string key;
  Value value;

  Field(std::string_view k, bool v) : key(k), value(v) {}
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>)
  Field(std::string_view k, I v) : key(k), value(static_cast<std::int64_t>(v)) {}
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>)
  Field(std::string_view k, I v) : key(k), value(static_cast<std::uint64_t>(v)) {}
  Field(std::string_view k, double v) : key(k), value(v) {}
  Field(std::string_view k, float v) : key(k), value(static_cast<double>(v)) {}
  Field(std::string_view k, std::string v) : key(k), value(std::move(v)) {}
  Field(std::string_view k, std::string_view v) : key(k), value(std::string(v)) {}
  Field(std::string_view k, const char* v) : key(k), value(std::string(v)) {}
};

// The value as it appears after "key=": strings that contain spaces, quotes or
// '=' are quoted; non-finite floats are written as NaN/inf.
std::string format_value(const Value& value);

struct Event {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::vector<Field> fields;       // the event's own fields
  std::vector<Field> span_fields;  // fields of the spans entered when it was emitted, outermost first
  std::chrono::system_clock::time_point time;
  std::string thread;  // the emitting thread's name (whole, even when the OS truncates it)

  // "message key=value ..." with span fields after the event's own.
  std::string formatted() const;
  // The value of a field (own fields first, then spans), or nullptr.
  const Value* field(std::string_view key) const;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Event& event) = 0;
  virtual void flush() {}
};

void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);

// Filter directives: a default level and per-target levels, as
// "info,rix_recording=debug,rix_enc_ffmpeg::h264=trace" (a target matches a
// directive when it equals it or starts with it followed by "::"). An empty
// text keeps the default of "info".
void set_filter(std::string_view directives);
bool enabled(Level level, std::string_view target);

void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields = {});
inline void trace(std::string_view t, std::string m, std::vector<Field> f = {}) {
  emit(Level::Trace, t, std::move(m), std::move(f));
}
inline void debug(std::string_view t, std::string m, std::vector<Field> f = {}) {
  emit(Level::Debug, t, std::move(m), std::move(f));
}
inline void info(std::string_view t, std::string m, std::vector<Field> f = {}) {
  emit(Level::Info, t, std::move(m), std::move(f));
}
inline void warn(std::string_view t, std::string m, std::vector<Field> f = {}) {
  emit(Level::Warn, t, std::move(m), std::move(f));
}
inline void error(std::string_view t, std::string m, std::vector<Field> f = {}) {
  emit(Level::Error, t, std::move(m), std::move(f));
}

void flush();

// Names the calling thread for log events (and for the OS, truncated to what
// it allows).
void set_thread_name(std::string_view name);
std::string thread_name();

// The spans entered on this thread. A SpanContext can be captured and
// re-entered elsewhere (the async runtime carries it across resumptions).
struct SpanData;
using SpanContext = std::vector<std::shared_ptr<const SpanData>>;
SpanContext current_spans();

class Span {
 public:
  explicit Span(std::vector<Field> fields);
  Span(std::initializer_list<Field> fields) : Span(std::vector<Field>(fields)) {}
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  std::size_t depth_;
};

// Replaces this thread's spans for its lifetime and restores them after.
class SpanContextGuard {
 public:
  explicit SpanContextGuard(SpanContext ctx);
  ~SpanContextGuard();
  SpanContextGuard(const SpanContextGuard&) = delete;
  SpanContextGuard& operator=(const SpanContextGuard&) = delete;

 private:
  SpanContext saved_;
};

// Console output on standard error, coloured unless NO_COLOR is set (or the
// stream is not a terminal).
std::shared_ptr<Sink> make_console_sink();

// Routes rix::panic boundaries and rix::fatal into log events.
void install_panic_reporter();

}  // namespace rix::log
