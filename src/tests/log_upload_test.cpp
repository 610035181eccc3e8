#include "diagnostics/log_upload.h"

#include <gtest/gtest.h>

#include <string>

using nlohmann::ordered_json;
using rix::utils::log_upload::LogBundle;
using namespace rix::rora::diagnostics;

namespace {

LogBundle bundle_of(std::string logs, std::string journals) {
  LogBundle b;
  b.logs_end = logs.size();
  b.text = std::move(logs) + std::move(journals);
  b.files.push_back({"rix-rora.log", 10, 10, false, true});
  b.directory_entries_scanned = 1;
  b.directory_available = true;
  return b;
}

std::string lines(std::size_t size, char fill) {
  std::string out;
  while (out.size() < size) out += std::string(99, fill) + "\n";
  out.resize(size);
  return out;
}

}  // namespace

TEST(LogUploadPayloadTest, EveryPieceIsScrubbedOfUrlSecrets) {
  const std::string logs = "upload to https://bucket.s3.example/f.mp4?X-Amz-Signature=LOGSECRET&X-Amz-Expires=60\n";
  const std::string journals = "{\"url\":\"https://hooks.slack.com/services/T0/B0/JOURNALSECRET\"}\n";
  ordered_json context = {{"app", "lumivo"}, {"callback", "https://example.com/cb?token=CTXSECRET"}};
  const auto payload =
      prepare_log_upload(bundle_of(logs, journals), context, "see https://example.com/a#access_token=DIAGSECRET",
                         "report https://example.com/r?api_key=REPORTSECRET&x=1");
  for (const std::string* text : {&payload.log, &payload.context, &*payload.diagnostics, &*payload.report}) {
    for (const char* secret : {"LOGSECRET", "JOURNALSECRET", "CTXSECRET", "DIAGSECRET", "REPORTSECRET"})
      EXPECT_EQ(text->find(secret), std::string::npos) << secret << " in " << *text;
  }
  EXPECT_NE(payload.log.find("X-Amz-Expires=60"), std::string::npos);
  EXPECT_NE(payload.log.find("[redacted]"), std::string::npos);
  const auto ctx = ordered_json::parse(payload.context);
  EXPECT_EQ(ctx["app"], "lumivo");
  EXPECT_EQ(ctx["logCoverage"]["files"][0]["name"], "rix-rora.log");
  EXPECT_FALSE(ctx.contains("redactedLogBytesOmittedForUpload"));
  EXPECT_EQ(payload.log, logs.substr(0, logs.find("LOGSECRET")) + "[redacted]&X-Amz-Expires=60\n" +
                             payload.log.substr(payload.log.find("{\"url\"")));
}

TEST(LogUploadPayloadTest, CoverageReplacesAnExistingMemberInPlace) {
  ordered_json context = {{"a", 1}, {"logCoverage", "old"}, {"z", 2}};
  const auto payload = prepare_log_upload(bundle_of("log\n", ""), context, std::nullopt, std::nullopt);
  EXPECT_EQ(payload.context,
            R"({"a":1,"logCoverage":{"files":[{"name":"rix-rora.log","originalBytes":10,"bytesRead":10,)"
            R"("truncated":false,"readable":true}],"directoryEntriesScanned":1,"directoryAvailable":true},"z":2})");
  EXPECT_FALSE(payload.diagnostics.has_value());
  EXPECT_FALSE(payload.report.has_value());
  EXPECT_EQ(payload.log, "log\n");

  // Not an object: written as it is; not writable: an empty text.
  EXPECT_EQ(prepare_log_upload(bundle_of("", ""), ordered_json::array({1}), {}, {}).context, "[1]");
  EXPECT_EQ(prepare_log_upload(bundle_of("", ""), ordered_json{{"bad", "\xff"}}, {}, {}).context, "");
}

TEST(LogUploadPayloadTest, OversizedContextBecomesTheMarkerAndStillCountsCuts) {
  ASSERT_EQ(kOmissionMarker.size(), 37u);
  ordered_json context = {{"big", std::string(600'000, 'c')}};
  const auto payload = prepare_log_upload(bundle_of(lines(600'000, 'l'), ""), context, std::nullopt, std::nullopt);
  // The log part is held to 512 KiB; the cut is counted in the marker object.
  EXPECT_LE(payload.log.size(), kLogPartLimit);
  EXPECT_TRUE(payload.log.starts_with(rix::utils::log_upload::kTailCutMarker));
  const auto ctx = ordered_json::parse(payload.context);
  EXPECT_EQ(ctx["rixLogUploadOmission"], "size_limit");
  EXPECT_EQ(ctx["redactedLogBytesOmittedForUpload"].get<std::size_t>(),
            600'000 - (payload.log.size() - rix::utils::log_upload::kTailCutMarker.size()));
}

TEST(LogUploadPayloadTest, OversizedAttachmentsCountOnlyTheirMarker) {
  const std::string journals = lines(4'150'000, 'j');
  const auto payload = prepare_log_upload(bundle_of("", journals), ordered_json::object(), std::string(1 << 20, 'd'),
                                          std::string(3 << 20, 'r'));
  EXPECT_EQ(payload.diagnostics, std::string(kOmissionMarker));
  EXPECT_EQ(payload.report, std::string(kOmissionMarker));
  auto ctx = ordered_json::parse(payload.context);
  ASSERT_TRUE(ctx.contains("redactedLogBytesOmittedForUpload"));
  ctx.erase("redactedLogBytesOmittedForUpload");
  const std::size_t remaining = kUploadTotal - kUploadReserve - 2 * kOmissionMarker.size() - ctx.dump().size();
  // The journal part is cut to just under what remains, at a line.
  EXPECT_LT(payload.log.size(), remaining);
  EXPECT_GT(payload.log.size(), remaining - 100);
  EXPECT_TRUE(payload.log.starts_with(rix::utils::log_upload::kTailCutMarker));
}

TEST(LogUploadPayloadTest, AttachmentsWithinLimitsAreKept) {
  const auto payload = prepare_log_upload(bundle_of("a\n", "b\n"), ordered_json::object(),
                                          std::string(kDiagnosticsLimit, 'd'), std::string(kReportLimit, 'r'));
  EXPECT_EQ(payload.diagnostics->size(), kDiagnosticsLimit);
  EXPECT_EQ(payload.report->size(), kReportLimit);
  EXPECT_EQ(payload.log, "a\nb\n");
}
