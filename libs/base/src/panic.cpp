#include "rix/base/panic.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace rix {
namespace {
std::mutex g_reporter_mutex;
PanicReporter& reporter_slot() {
  static PanicReporter r;
  return r;
}
}  // namespace

void panic(std::string message) { throw Panic(std::move(message)); }

void set_panic_reporter(PanicReporter reporter) {
  std::lock_guard lock(g_reporter_mutex);
  reporter_slot() = std::move(reporter);
}

void report_panic(PanicKind kind, std::string_view where, std::string_view message) {
  PanicReporter r;
  {
    std::lock_guard lock(g_reporter_mutex);
    r = reporter_slot();
  }
  if (r) {
    r(kind, where, message);
    return;
  }
  if (kind == PanicKind::Suppressed) {
    std::fprintf(stderr, "Suppressed panic in %.*s: %.*s\n", int(where.size()), where.data(), int(message.size()),
                 message.data());
  } else {
    std::fprintf(stderr, "fatal: %.*s\n", int(message.size()), message.data());
  }
}

void fatal(std::string_view message) {
  report_panic(PanicKind::Fatal, "", message);
  std::fflush(stderr);
  std::abort();
}

std::string current_exception_message() {
  try {
    throw;
  } catch (const Panic& p) {
    return p.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown panic";
  }
}

}  // namespace rix
