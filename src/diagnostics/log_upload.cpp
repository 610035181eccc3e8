#include "diagnostics/log_upload.h"

#include <algorithm>
#include <limits>

#include "rix/base/saturate.h"
#include "rix/recording/log_redaction.h"

namespace rix::rora::diagnostics {
namespace {

using rix::recording::log_redaction::scrub_log_text;

std::string fit(std::string text, std::size_t limit) {
  return text.size() > limit ? std::string(kOmissionMarker) : std::move(text);
}

std::string compact(const nlohmann::ordered_json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return {};  // e.g. a string that is not valid UTF-8
  }
}

}  // namespace

LogUploadPayload prepare_log_upload(const utils::log_upload::LogBundle& bundle, nlohmann::ordered_json context,
                                    std::optional<std::string> diagnostics, std::optional<std::string> report) {
  LogUploadPayload payload;
  if (diagnostics) payload.diagnostics = fit(scrub_log_text(*diagnostics), kDiagnosticsLimit);
  if (report) payload.report = fit(scrub_log_text(*report), kReportLimit);

  const std::string_view text = bundle.text;
  const std::size_t logs_end = std::min(bundle.logs_end, text.size());
  std::string log_part = scrub_log_text(text.substr(0, logs_end));
  std::string journal_part = scrub_log_text(text.substr(logs_end));

  if (context.is_object()) context["logCoverage"] = bundle.coverage_json();
  payload.context = fit(scrub_log_text(compact(context)), kContextLimit);

  std::size_t reserve = kUploadReserve + payload.context.size();
  if (payload.diagnostics) reserve += payload.diagnostics->size();
  if (payload.report) reserve += payload.report->size();
  const std::size_t remaining = kUploadTotal > reserve ? kUploadTotal - reserve : 0;

  std::size_t removed = utils::log_upload::bound_tail(log_part, std::min(remaining, kLogPartLimit));
  const std::size_t journal_limit = remaining > log_part.size() ? remaining - log_part.size() : 0;
  removed = saturating_add<std::size_t>(removed, utils::log_upload::bound_tail(journal_part, journal_limit));

  if (removed > 0) {
    // The context text is already redacted; a member holding a count adds no secret.
    nlohmann::ordered_json reread = nlohmann::ordered_json::parse(payload.context, nullptr, false);
    if (reread.is_object()) {
      reread["redactedLogBytesOmittedForUpload"] = removed;
      payload.context = fit(compact(reread), kContextLimit);
    }
  }
  payload.log = std::move(log_part) + journal_part;
  return payload;
}

}  // namespace rix::rora::diagnostics
