#pragma once
// Logging and diagnostics-journal start-up of the application.
//
// The program's entry calls init() once, first thing, and keeps the returned
// guard until it returns:
//
//   int main() {
//     auto diagnostics = rix::rora::diagnostics::init();
//     ...
//   }
//
// init() chooses the log folder, opens "rix-rora.log" there (never through a
// symbolic link) and puts one background writer (a queue of 128,000 lines)
// in front of it and of the journal file pair beside it; journal records go to
// the journal files, every other line to the log file. It then registers the
// writer's dropped-line counter with the journal and installs the journal's
// process values. When the log file cannot be opened, the process logs to the
// console only and the journal stays without a sink.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "rix/log/log.h"
#include "rix/log/writer.h"
#include "rix/utils/diagnostic_writer.h"
#include "rix/utils/operation_diagnostics.h"

namespace rix::rora::diagnostics {

inline constexpr std::size_t kMaxParentBytes = 160;

// The parent operation from the value of RIX_DIAGNOSTIC_PARENT: valid UTF-8
// of at most 160 bytes holding the JSON form of an operation id; anything
// else gives none.
std::optional<utils::operation_diagnostics::OperationId> parse_parent(std::optional<std::string_view> value);

// This build's identity: flavor "rora", the version, and the source revision
// and dirty flag when the build defines them.
utils::operation_diagnostics::AppIdentity app_identity();

// The background writer and the routing writer behind it.
struct JournalRouting {
  std::shared_ptr<rix::log::NonBlockingWriter> writer;
  std::shared_ptr<utils::diagnostic_writer::LogJournalWriter> router;
};

// The steps after the log file was opened: builds the routing writer with the
// journal pair named after the log file in `folder`, puts it behind a new
// background writer, registers the writer's drop counter as the journal's
// queue-loss counter and installs the journal's process values in order
// (identity, resource-hash keys, session, uptime epoch, parent, sink). Values
// already set are kept. The sink holds the routing weakly: once the returned
// object is gone, journal lines are discarded.
std::shared_ptr<JournalRouting> start_journal(
    const std::filesystem::path& folder, std::string_view log_file_name,
    const utils::operation_diagnostics::AppIdentity& app, std::shared_ptr<utils::diagnostic_writer::LogFile> log_file,
    std::size_t queue_capacity = rix::log::NonBlockingWriter::kDefaultCapacity);

struct Options {
  bool console = true;  // also log to standard error
  std::size_t queue_capacity = rix::log::NonBlockingWriter::kDefaultCapacity;
};

// Keeps logging running; on destruction removes its log sinks and writes out
// everything queued.
class Diagnostics {
 public:
  Diagnostics() = default;
  Diagnostics(Diagnostics&&) noexcept = default;
  Diagnostics& operator=(Diagnostics&&) = delete;
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;
  ~Diagnostics();

  bool logging_to_file() const { return routing_ != nullptr; }
  const std::filesystem::path& log_file() const { return log_file_; }
  // The background writer, or nullptr when logging to the console only.
  rix::log::NonBlockingWriter* writer() const { return routing_ ? routing_->writer.get() : nullptr; }
  // Waits until every line queued so far is written.
  void flush() const;

 private:
  friend Diagnostics init(const Options& options);
  std::shared_ptr<rix::log::Sink> console_sink_;
  std::shared_ptr<rix::log::Sink> file_sink_;
  std::shared_ptr<JournalRouting> routing_;
  std::filesystem::path log_file_;
};

Diagnostics init(const Options& options = {});

}  // namespace rix::rora::diagnostics
