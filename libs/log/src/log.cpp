#include "rix/log/log.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "rix/base/panic.h"

namespace rix::log {

struct SpanData {
  std::vector<Field> fields;
};

namespace {

struct Directive {
  std::string target;  // empty for the default
  Level level;
};

struct Filter {
  Level default_level = Level::Info;
  std::vector<Directive> directives;  // longest target first
};

using SinkList = std::vector<std::shared_ptr<Sink>>;

// A value that readers copy out and writers replace whole. A mutex rather than
// std::atomic<std::shared_ptr>: g++ 12's atomic shared pointer guards itself
// with a lock bit that ThreadSanitizer cannot see, so every logging thread
// racing a sink change would be reported; the lock is held only for the copy.
template <typename T>
class Published {
 public:
  explicit Published(std::shared_ptr<const T> v) : value_(std::move(v)) {}
  std::shared_ptr<const T> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(std::shared_ptr<const T> v) {
    std::lock_guard lock(mutex_);
    value_.swap(v);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

Published<SinkList>& sinks() {
  static Published<SinkList> s{std::make_shared<const SinkList>()};
  return s;
}
std::mutex& sinks_mutex() {
  static std::mutex m;
  return m;
}
Published<Filter>& filter() {
  static Published<Filter> f{std::make_shared<const Filter>()};
  return f;
}
// The lowest level any directive enables, so that disabled events cost one load.
std::atomic<int> g_min_level{static_cast<int>(Level::Info)};

thread_local SpanContext t_spans;
thread_local std::string t_thread_name;

std::optional<Level> parse_level(std::string_view s) {
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return static_cast<Level>(static_cast<int>(Level::Error) + 1);
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool target_matches(std::string_view target, std::string_view directive) {
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "?";
}

std::string format_value(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string>) {
          const bool plain = !v.empty() && v.find_first_of(" \t\n\"=") == std::string::npos;
          if (plain) return v;
          std::string out = "\"";
          for (char c : v) {
            if (c == '"' || c == '\\') out += '\\';
            if (c == '\n') {
              out += "\\n";
              continue;
            }
            out += c;
          }
          return out + "\"";
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(v)) return "NaN";
          if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
          return fmt::format("{}", v);
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

std::string Event::formatted() const {
  std::string out = message;
  auto append = [&](const std::vector<Field>& fs) {
    for (const auto& f : fs) {
      if (!out.empty()) out += ' ';
      out += f.key;
      out += '=';
      out += format_value(f.value);
    }
  };
  append(fields);
  append(span_fields);
  return out;
}

const Value* Event::field(std::string_view key) const {
  for (const auto& f : fields)
    if (f.key == key) return &f.value;
  for (auto it = span_fields.rbegin(); it != span_fields.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

void add_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(sinks_mutex());
  auto next = std::make_shared<SinkList>(*sinks().load());
  next->push_back(std::move(sink));
  sinks().store(std::move(next));
}

void remove_sink(const std::shared_ptr<Sink>& sink) {
  std::lock_guard lock(sinks_mutex());
  auto next = std::make_shared<SinkList>(*sinks().load());
  std::erase(*next, sink);
  sinks().store(std::move(next));
}

void set_filter(std::string_view text) {
  auto f = std::make_shared<Filter>();
  for (std::size_t pos = 0; pos <= text.size();) {
    const auto comma = text.find(',', pos);
    const auto part = trim(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    pos = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (part.empty()) continue;
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto l = parse_level(part)) {
        f->default_level = *l;
      } else {
        f->directives.push_back({std::string(part), Level::Trace});  // a bare target enables everything in it
      }
    } else if (auto l = parse_level(trim(part.substr(eq + 1)))) {
      f->directives.push_back({std::string(trim(part.substr(0, eq))), *l});
    }
  }
  std::stable_sort(f->directives.begin(), f->directives.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  int min_level = static_cast<int>(f->default_level);
  for (const auto& d : f->directives) min_level = std::min(min_level, static_cast<int>(d.level));
  g_min_level.store(min_level, std::memory_order_relaxed);
  filter().store(std::move(f));
}

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) < g_min_level.load(std::memory_order_relaxed)) return false;
  const auto f = filter().load();
  for (const auto& d : f->directives)
    if (target_matches(target, d.target)) return level >= d.level;
  return level >= f->default_level;
}

void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  if (!enabled(level, target)) return;
  const auto list = sinks().load();
  if (list->empty()) return;
  Event e;
  e.level = level;
  e.target = std::string(target);
  e.message = std::move(message);
  e.fields = std::move(fields);
  for (const auto& span : t_spans) e.span_fields.insert(e.span_fields.end(), span->fields.begin(), span->fields.end());
  e.time = std::chrono::system_clock::now();
  e.thread = thread_name();
  for (const auto& s : *list) s->write(e);
}

void flush() {
  for (const auto& s : *sinks().load()) s->flush();
}

void set_thread_name(std::string_view name) {
  t_thread_name = std::string(name);
  // Linux allows 15 bytes; logs keep the whole name.
  const std::string os_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), os_name.c_str());
}

std::string thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  char buf[16] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

SpanContext current_spans() { return t_spans; }

Span::Span(std::vector<Field> fields) : depth_(t_spans.size()) {
  t_spans.push_back(std::make_shared<const SpanData>(SpanData{std::move(fields)}));
}

Span::~Span() { t_spans.resize(depth_); }

SpanContextGuard::SpanContextGuard(SpanContext ctx) : saved_(std::exchange(t_spans, std::move(ctx))) {}
SpanContextGuard::~SpanContextGuard() { t_spans = std::move(saved_); }

void install_panic_reporter() {
  set_panic_reporter([](PanicKind kind, std::string_view where, std::string_view message) {
    if (kind == PanicKind::Suppressed) {
      error("rix::panic", fmt::format("Suppressed panic in {}", where), {{"panic", message}});
    } else {
      error("rix::panic", std::string(message));
      flush();
    }
  });
}

}  // namespace rix::log
