#include <unistd.h>

#include <cstdlib>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "rix/log/log.h"

namespace rix::log {
namespace {

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

class ConsoleSink : public Sink {
 public:
  ConsoleSink() {
    const char* no_color = std::getenv("NO_COLOR");
    const bool colour = (no_color == nullptr || *no_color == '\0') && ::isatty(STDERR_FILENO) != 0;
    sink_ = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(colour ? spdlog::color_mode::always
                                                                         : spdlog::color_mode::never);
    sink_->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v");
    sink_->set_level(spdlog::level::trace);
  }
  void write(const Event& e) override {
    const std::string text = e.target + ": " + e.formatted();
    spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t{}, to_spdlog(e.level), text);
    msg.time = e.time;
    sink_->log(msg);
  }
  void flush() override { sink_->flush(); }

 private:
  std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink_;
};

}  // namespace

std::shared_ptr<Sink> make_console_sink() { return std::make_shared<ConsoleSink>(); }

}  // namespace rix::log
