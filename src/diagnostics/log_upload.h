#pragma once
// The log upload's payload: the collected log bundle, a context object and two
// optional attachments, each redacted and fitted to its size limit, the whole
// kept within the upload's 4 MiB.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "rix/utils/log_upload.h"

namespace rix::rora::diagnostics {

inline constexpr std::size_t kUploadTotal = 4'194'304;
inline constexpr std::size_t kUploadReserve = 65'536;  // always set aside
inline constexpr std::size_t kContextLimit = 524'288;
inline constexpr std::size_t kDiagnosticsLimit = 524'288;
inline constexpr std::size_t kReportLimit = 2'097'152;
inline constexpr std::size_t kLogPartLimit = 524'288;
// What replaces a piece that exceeds its limit (37 bytes).
inline constexpr std::string_view kOmissionMarker = R"({"rixLogUploadOmission":"size_limit"})";

struct LogUploadPayload {
  std::string log;      // the "log" part: log files, then journals
  std::string context;  // the "context" part, compact JSON
  std::optional<std::string> diagnostics;
  std::optional<std::string> report;
};

// Scrubs URL secrets from every text, replaces an oversized context or
// attachment by the omission marker, records the bundle's coverage in the
// context ("logCoverage") and cuts the log and journal parts from the front so
// the payload fits; when anything was cut, the context also gets
// "redactedLogBytesOmittedForUpload".
LogUploadPayload prepare_log_upload(const utils::log_upload::LogBundle& bundle, nlohmann::ordered_json context,
                                    std::optional<std::string> diagnostics, std::optional<std::string> report);

}  // namespace rix::rora::diagnostics
