#include "rix/recording/diagnostics/report.h"

#include <cmath>
#include <regex>

#include <gtest/gtest.h>

#include "rix/base/uuid.h"

namespace {

using namespace rix::recording::diagnostics;
using Json = nlohmann::ordered_json;

std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

TEST(Rfc3339, FewestExactFractionDigitsAndNumericOffset) {
  const std::tuple<std::int64_t, std::uint32_t, const char*> cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {1'709'210'096, 0, "2024-02-29T12:34:56+00:00"},
      {1'709'210'096, 500'000'000, "2024-02-29T12:34:56.500+00:00"},
      {1'709'210'096, 123'000, "2024-02-29T12:34:56.000123+00:00"},
      {1'709'210'096, 1, "2024-02-29T12:34:56.000000001+00:00"},
      {1'709'210'096, 120'000'001, "2024-02-29T12:34:56.120000001+00:00"},
      {-1, 0, "1969-12-31T23:59:59+00:00"},
      {253'402'300'799, 999'000'000, "9999-12-31T23:59:59.999+00:00"},
  };
  for (const auto& [secs, nanos, expected] : cases) EXPECT_EQ(format_rfc3339_utc(secs, nanos), expected);
  EXPECT_EQ(format_rfc3339_utc(std::chrono::system_clock::time_point(std::chrono::milliseconds(1500))),
            "1970-01-01T00:00:01.500+00:00");
}

TEST(ReportId, Version4Rfc4122Variant) {
  std::array<unsigned char, 16> ones{};
  ones.fill(0xFF);
  EXPECT_EQ(rix::uuid_v4_text(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(rix::uuid_v4_text({}), "00000000-0000-4000-8000-000000000000");
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = rix::random_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, rix::random_uuid_v4());
}

TEST(Report, WithoutDevicesOrOptionalInputsHasTwelveKeys) {
  const auto report = assemble_report(ReportInputs{.app_flavor = "rora", .app_version = "1.2.3"}, ProbeResults{});
  const Json j = report_to_json(report);
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"schemaVersion", "reportId", "generatedAt", "app", "hardware",
                                                  "system", "displays", "cameras", "microphones", "audioOutputs",
                                                  "recentRecordings", "matrixHints"}));
  EXPECT_EQ(j["schemaVersion"], 1);
  EXPECT_EQ(j["app"].dump(), R"({"flavor":"rora","version":"1.2.3"})");
  EXPECT_EQ(j["displays"], Json::array());
  EXPECT_EQ(j["recentRecordings"], Json::array());
  EXPECT_EQ(j["matrixHints"].dump(), R"({"video":[],"audioInputs":[]})");
  EXPECT_TRUE(std::regex_match(j["generatedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
  EXPECT_EQ(j["reportId"].get<std::string>().size(), 36u);
}

TEST(Report, EveryOptionalInputAddsItsKeyAndStringsAreRedacted) {
  ASSERT_EQ(setenv("HOME", "/home/ann", 1), 0);
  std::string tmpl = (std::filesystem::temp_directory_path() / "rix-report-XXXXXX").string();
  const std::filesystem::path recordings = ::mkdtemp(tmpl.data());

  ReportInputs in;
  in.app_flavor = "rora";
  in.app_version = "0.1.0";
  in.recordings_path = recordings;
  in.configured_max_fps = 30;
  in.fragmented = true;
  in.permissions = Json::parse(R"({"screen":"granted","path":"/home/ann/x"})");
  in.settings = Json::parse(R"({"z":1,"a":[true,null]})");
  in.sync_test = Json::parse(R"({"log":"/home/ann/t.log","n":[1,{"p":"/home/ann"}],"ok":false})");
  in.sync_test_error = "cannot open /home/ann/a.mov";
  const Json j = report_to_json(assemble_report(in, ProbeResults{}));
  std::filesystem::remove_all(recordings);

  EXPECT_EQ(keys_of(j),
            (std::vector<std::string>{"schemaVersion", "reportId", "generatedAt", "app", "hardware", "system",
                                      "displays", "cameras", "microphones", "audioOutputs", "storage", "permissions",
                                      "settings", "recentRecordings", "matrixHints", "syncTest", "syncTestError"}));
  EXPECT_EQ(j["permissions"].dump(), R"({"screen":"granted","path":"/home/ann/x"})");  // unchanged
  EXPECT_EQ(j["settings"].dump(), R"({"z":1,"a":[true,null]})");
  EXPECT_EQ(j["syncTest"].dump(), R"({"log":"~/t.log","n":[1,{"p":"~"}],"ok":false})");
  EXPECT_EQ(j["syncTestError"], "cannot open ~/a.mov");
  EXPECT_EQ(keys_of(j["storage"]), (std::vector<std::string>{"recordingsPath", "availableSpaceMb", "totalSpaceMb"}));
}

TEST(MatrixHints, OnePerDisplayAndMicrophoneWithTheFirstStatedBufferRange) {
  std::vector<DisplayDiagnostics> displays(2);
  displays[0].width = 1920;
  displays[0].height = 1080;
  displays[0].refresh_rate = 60;
  MicrophoneDiagnostics with_range{.name = "a", .sample_rate = 48000, .channels = 1};
  with_range.supported_configs = std::vector<AudioConfigRange>{
      {44100, 44100, 1, "I16", std::nullopt},
      {8000, 96000, 2, "F32", std::array<std::uint32_t, 2>{32, 2048}},
      {8000, 96000, 2, "I32", std::array<std::uint32_t, 2>{1, 2}},
  };
  MicrophoneDiagnostics without{.name = "b", .sample_rate = 44100, .channels = 2};
  const auto hints = matrix_hints(displays, {with_range, without}, std::nullopt, false);
  const Json j = report_to_json(DiagnosticsReport{.matrix_hints = hints})["matrixHints"];
  EXPECT_EQ(j.dump(),
            R"({"video":[{"width":1920,"height":1080,"refreshRate":60,"fragmented":false},)"
            R"({"width":0,"height":0,"refreshRate":60,"fragmented":false}],)"
            R"("audioInputs":[{"rate":48000,"channels":1,"bufferRange":[32,2048]},{"rate":44100,"channels":2}]})");
  const Json capped = report_to_json(DiagnosticsReport{.matrix_hints = matrix_hints(displays, {}, 24u, true)});
  EXPECT_EQ(capped["matrixHints"]["video"][0].dump(),
            R"({"width":1920,"height":1080,"refreshRate":60,"configuredMaxFps":24,"fragmented":true})");
}

TEST(ReportJson, ProbeRecordsKeepTheirKeyOrderNullsAndOmissions) {
  DiagnosticsReport r;
  r.hardware = HardwareInfo{"CPU", 8, 16000, 8000, "x86_64"};
  r.system.available_encoders = {"libx264"};
  DisplayDiagnostics d{.id = "69",
                       .name = "screen",
                       .width = 1920,
                       .height = 1080,
                       .refresh_rate = 60,
                       .scale_factor = 1.0,
                       .is_primary = true,
                       .position = std::array<double, 2>{0, -1080}};
  r.displays = {d};
  r.cameras = {CameraDiagnostics{
      "/dev/video0", "Cam", std::nullopt, {{640, 480, 29.97f, "YUYV"}, {320, 240, std::nanf(""), std::nullopt}}}};
  MicrophoneDiagnostics mic{.name = "m", .sample_rate = 48000, .channels = 1, .sample_format = "F32"};
  r.microphones = {mic};
  r.audio_outputs = {AudioOutputDiagnostics{"o", true, 44100, 2, "I16", {}}};
  const Json j = report_to_json(r);
  EXPECT_EQ(
      j["hardware"].dump(),
      R"({"cpuBrand":"CPU","cpuCores":8,"totalMemoryMb":16000,"availableMemoryMb":8000,"architecture":"x86_64"})");
  EXPECT_EQ(j["system"].dump(), R"({"macosVersion":null,"availableEncoders":["libx264"],"vazuzoZevtureSupported":true,)"
                                R"("metalSupported":false,"gpuName":null})");
  EXPECT_EQ(j["displays"][0].dump(),
            R"({"id":"69","name":"screen","width":1920,"height":1080,"refreshRate":60,"scaleFactor":1.0,)"
            R"("isPrimary":true,"position":[0.0,-1080.0]})");
  EXPECT_EQ(j["cameras"][0].dump(), R"({"deviceId":"/dev/video0","displayName":"Cam","modelId":null,"formats":[)"
                                    R"({"width":640,"height":480,"frameRate":29.969999313354492,"pixelFormat":"YUYV"},)"
                                    R"({"width":320,"height":240,"frameRate":null}]})");
  EXPECT_EQ(j["microphones"][0].dump(), R"({"name":"m","sampleRate":48000,"channels":1,"sampleFormat":"F32"})");
  EXPECT_EQ(
      j["audioOutputs"][0].dump(),
      R"({"name":"o","isDefault":true,"sampleRate":44100,"channels":2,"sampleFormat":"I16","supportedConfigs":[]})");

  r.system.macos_version = MacOSVersion{12, 0, 0, "Debian GNU/Linux 12.0.0 (Intel)", "6.1.0", false};
  r.system.gpu_name = "llvmpipe";
  r.displays[0].scale_factor = std::numeric_limits<double>::infinity();
  const Json k = report_to_json(r);
  EXPECT_EQ(
      k["system"]["macosVersion"].dump(),
      R"j({"major":12,"minor":0,"patch":0,"displayName":"Debian GNU/Linux 12.0.0 (Intel)","buildNumber":"6.1.0",)j"
      R"j("isAppleSilicon":false})j");
  EXPECT_EQ(k["system"]["gpuName"], "llvmpipe");
  EXPECT_TRUE(k["displays"][0]["scaleFactor"].is_null());
}

TEST(ReportJson, TextIsIndentedByTwoSpacesAndSurvivesInvalidUtf8) {
  DiagnosticsReport r;
  r.settings = Json::object({{"name", std::string("bad \xff byte")}});
  const std::string text = report_json_text(r);
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 1,\n  \"reportId\": "));
  EXPECT_NE(text.find("bad \xef\xbf\xbd byte"), std::string::npos);
}

TEST(CollectReport, RunsEveryProbeWithoutFailing) {
  const auto report = collect_report(ReportInputs{.app_flavor = "rora", .app_version = "dev"});
  EXPECT_EQ(report.matrix_hints.video.size(), report.displays.size());
  EXPECT_EQ(report.matrix_hints.audio_inputs.size(), report.microphones.size());
  EXPECT_FALSE(report.storage);
  EXPECT_GT(report.hardware.cpu_cores, 0u);
}

}  // namespace
