// Loading "sync_calibrations.json": the file's forms, the fall-backs to an
// empty store with their warnings, lookup by key, and the atomic save.

#include "rix/audio/sync_calibration.h"

#include <gtest/gtest.h>

#include <fstream>

#include "rix/log/capture.h"
#include "voice_media.h"

namespace rix::audio {
namespace {

using testing::TempDir;

constexpr std::string_view kReadWarning = "Failed to read calibration store: ";
constexpr std::string_view kParseWarning = "Failed to parse calibration store: ";

void write(const TempDir& dir, std::string_view text) {
  std::ofstream(dir.path() / "sync_calibrations.json", std::ios::binary) << text;
}

std::size_t warnings(const log::CaptureSink& cap, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& e : cap.events()) {
    if (e.level == log::Level::Warn && e.target == "rix_audio::calibration_store" && e.message.starts_with(prefix) &&
        e.message.ends_with(", creating new")) {
      ++n;
    }
  }
  return n;
}

bool is_new(const CalibrationStore& s) { return s.calibrations.empty() && s.version == 1; }

constexpr std::string_view kRecord =
    R"({"camera_id":"cam","microphone_id":"mic","offset_secs":0.042,"confidence":0.8,"measurement_count":3,"last_updated_ms":1700000000000})";

TEST(SyncCalibration, MissingFileIsANewStoreWithoutWarning) {
  TempDir dir;
  log::ScopedCapture cap;
  EXPECT_TRUE(is_new(CalibrationStore::load(dir.path())));
  EXPECT_TRUE(is_new(CalibrationStore::load(dir.path() / "absent")));
  EXPECT_TRUE(is_new(CalibrationStore::load(std::filesystem::path(std::string("bad\0name", 8)))));
  EXPECT_TRUE(cap->events().empty());
}

TEST(SyncCalibration, UnreadableFileIsANewStoreWithTheReadWarning) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "sync_calibrations.json");
  log::ScopedCapture cap;
  EXPECT_TRUE(is_new(CalibrationStore::load(dir.path())));
  EXPECT_EQ(warnings(*cap, kReadWarning), 1U);

  TempDir other;
  write(other, "{\"calibrations\":{\"\xff\":1}}");
  EXPECT_TRUE(is_new(CalibrationStore::load(other.path())));
  EXPECT_EQ(warnings(*cap, kReadWarning), 2U);
}

TEST(SyncCalibration, InvalidDocumentsAreRejectedWhole) {
  const std::string record(kRecord);
  const std::string documents[] = {
      "",
      "not json",
      R"({"version":1})",
      R"({"calibrations":{"cam|mic":{"camera_id":"cam","microphone_id":"mic","offset_secs":0.1,"measurement_count":1}}})",
      R"({"calibrations":{"cam|mic":{"camera_id":"c","microphone_id":"m","offset_secs":0.1,"confidence":1,"measurement_count":-1}}})",
      R"({"calibrations":{"cam|mic":{"camera_id":"c","microphone_id":"m","offset_secs":0.1,"confidence":1,"measurement_count":4294967296}}})",
      R"({"calibrations":{"cam|mic":{"camera_id":"c","microphone_id":"m","offset_secs":0.1,"confidence":1,"measurement_count":1,"last_updated_ms":1.5}}})",
      R"({"calibrations":{"a|b":)" + record + R"(,"c|d":{"camera_id":"c"}}})",
      R"({"calibrations":{},"version":1,"version":2})",
      R"({"calibrations":{"a|b":{"camera_id":"a","camera_id":"b","microphone_id":"m","offset_secs":0,"confidence":0,"measurement_count":0}}})",
      R"({"calibrations":{},"version":-1})",
      R"({"calibrations":{}} x)",
      R"({"calibrations":{"a|b":{"camera_id":"a","microphone_id":"m","offset_secs":"0.1","confidence":0,"measurement_count":0}}})",
  };
  for (const auto& text : documents) {
    TempDir dir;
    write(dir, text);
    log::ScopedCapture cap;
    EXPECT_TRUE(is_new(CalibrationStore::load(dir.path()))) << text;
    EXPECT_EQ(warnings(*cap, kParseWarning), 1U) << text;
  }
}

TEST(SyncCalibration, AcceptedFormsAndDefaults) {
  struct Case {
    std::string text;
    std::uint32_t version;
    std::size_t count;
  } cases[] = {
      {R"({"calibrations":{}})", 0, 0},
      {R"( {"version":7,"calibrations":{},"extra":[1,2]} )", 7, 0},
      {R"({"calibrations":{"x|y":{"camera_id":"x","microphone_id":"y","offset_secs":1,"confidence":0.5,"measurement_count":2,"note":"z"}}})",
       0, 1},
      {R"({"calibrations":{"x|y":["x","y",-0.25,0.9,4]}})", 0, 1},
      {R"([{"x|y":["x","y",-0.25,0.9,4,12]},3])", 3, 1},
  };
  for (const auto& c : cases) {
    auto store = CalibrationStore::from_json(c.text);
    ASSERT_TRUE(store) << c.text << ": " << store.error().display();
    EXPECT_EQ(store->version, c.version) << c.text;
    EXPECT_EQ(store->calibrations.size(), c.count) << c.text;
  }
  auto arrayed = CalibrationStore::from_json(R"({"calibrations":{"x|y":["x","y",-0.25,0.9,4]}})");
  const StoredCalibration* found = arrayed->get_calibration("x", "y");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, (StoredCalibration{"x", "y", -0.25, 0.9, 4, 0}));
}

TEST(SyncCalibration, LookupUsesTheKeyOnly) {
  TempDir dir;
  write(dir, R"({"version":1,"calibrations":{
    "cam|mic":{"camera_id":"other","microphone_id":"else","offset_secs":0.01,"confidence":0.2,"measurement_count":1},
    "cam|mic":{"camera_id":"other","microphone_id":"else","offset_secs":0.02,"confidence":0.7,"measurement_count":2}}})");
  log::ScopedCapture cap;
  const auto store = CalibrationStore::load(dir.path());
  EXPECT_TRUE(cap->events().empty());
  const StoredCalibration* c = store.get_calibration("cam", "mic");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->offset_secs, 0.02);  // the later of two records under one key
  EXPECT_EQ(c->camera_id, "other");
  EXPECT_EQ(store.get_calibration("mic", "cam"), nullptr);
  EXPECT_EQ(store.get_calibration("other", "else"), nullptr);
  EXPECT_EQ(CalibrationStore{}.get_calibration("cam", "mic"), nullptr);
}

// A corrupt file stays on disk until a save succeeds; the saved file loads
// back as it was.
TEST(SyncCalibration, SaveReplacesTheFileAtomically) {
  TempDir dir;
  write(dir, "{corrupt");
  CalibrationStore store = CalibrationStore::load(dir.path());
  {
    std::ifstream in(dir.path() / "sync_calibrations.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{corrupt");
  }
  store.set_calibration({"cam", "mic", 0.042, 0.8, 3, 1700000000000});
  store.set_calibration({"cam 2", "mic|2", -0.5, 0.1, 1, 0});
  ASSERT_TRUE(store.save(dir.path()));
  const auto loaded = CalibrationStore::load(dir.path());
  EXPECT_EQ(loaded.version, 1U);
  EXPECT_EQ(loaded.calibrations, store.calibrations);
  ASSERT_NE(loaded.get_calibration("cam 2", "mic|2"), nullptr);

  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1U);  // no temporary file left behind

  // A folder that cannot take the file leaves nothing behind.
  EXPECT_FALSE(store.save(dir.path() / "missing"));
}

}  // namespace
}  // namespace rix::audio
