#include "diagnostics/startup.h"

#include <system_error>

#include "app_info.h"
#include "diagnostics/log_dir.h"
#include "rix/base/utf8.h"
#include "rix/base/env.h"

namespace rix::rora::diagnostics {
namespace {

namespace od = utils::operation_diagnostics;
namespace dw = utils::diagnostic_writer;

constexpr std::string_view kTarget = "rix_rora::diagnostics";

}  // namespace

std::optional<od::OperationId> parse_parent(std::optional<std::string_view> value) {
  if (!value || value->size() > kMaxParentBytes || !rix::utf8::is_valid(*value)) return std::nullopt;
  return od::parse_operation_id(*value);
}

od::AppIdentity app_identity() {
  od::AppIdentity app;
  app.flavor = "rora";
  app.version = app_version();
#ifdef RIX_SOURCE_REVISION
  app.source_revision = std::string_view(RIX_SOURCE_REVISION);
#endif
#ifdef NDEBUG
  app.debug_build = false;
#else
  app.debug_build = true;
#endif
#ifdef RIX_SOURCE_DIRTY
  app.source_dirty = RIX_SOURCE_DIRTY != 0;
#endif
  return app;
}

std::shared_ptr<JournalRouting> start_journal(const std::filesystem::path& folder, std::string_view log_file_name,
                                              const od::AppIdentity& app, std::shared_ptr<dw::LogFile> log_file,
                                              std::size_t queue_capacity) {
  auto routing = std::make_shared<JournalRouting>();
  routing->router = std::make_shared<dw::LogJournalWriter>(
      std::move(log_file),
      dw::Journal(journal_current_path(folder, log_file_name), journal_previous_path(folder, log_file_name)));
  routing->writer = std::make_shared<rix::log::NonBlockingWriter>(queue_capacity);

  od::install_queue_loss_counter(
      [counter = routing->writer->drop_counter()] { return counter->load(std::memory_order_relaxed); });

  od::install_app(app);
  const auto keys = od::fresh_resource_hash_keys();
  od::install_resource_hash_keys(keys[0], keys[1]);
  od::install_session(od::wall_clock_ms());
  od::install_emission_epoch(od::uptime_now_ns());
  if (const auto parent = parse_parent(rix::env::get("RIX_DIAGNOSTIC_PARENT"))) od::install_parent(*parent);
  od::install_sink([weak = std::weak_ptr<JournalRouting>(routing)](std::string_view line) {
    if (const auto r = weak.lock()) r->writer->try_write(r->router, std::string(line));
  });
  return routing;
}

Diagnostics init(const Options& options) {
  Diagnostics d;
  if (options.console) {
    d.console_sink_ = rix::log::make_console_sink();
    rix::log::add_sink(d.console_sink_);
  }

  const auto folder = log_dir();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a failure shows when the file does not open
  const auto path = folder / kLogFileName;
  auto file = dw::LogFile::open(path);
  if (!file) {
    rix::log::warn(kTarget, "Could not open the log file; logging to the console only",
                   {{"error", file.error().display()}});
    return d;
  }

  d.routing_ = start_journal(log_dir(), kLogFileName, app_identity(), std::move(*file), options.queue_capacity);
  d.file_sink_ = std::make_shared<rix::log::WriterSink>(d.routing_->writer, d.routing_->router);
  rix::log::add_sink(d.file_sink_);
  d.log_file_ = path;
  return d;
}

Diagnostics::~Diagnostics() {
  if (file_sink_) rix::log::remove_sink(file_sink_);
  if (console_sink_) rix::log::remove_sink(console_sink_);
  flush();
}

void Diagnostics::flush() const {
  if (routing_) routing_->writer->flush();
}

}  // namespace rix::rora::diagnostics
