#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rix/project/meta.h"
#include "rix/test_support/file_size_limit.h"
#include "rix/test_support/temp_folder.h"
#include "rix/test_support/result.h"

namespace fs = std::filesystem;
using namespace rix::project;

namespace {

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SaveFolder : public ::testing::Test {
 protected:
  fs::path doc() const { return dir_ / "recording-meta.json"; }
  mode_t mode() const {
    struct stat st {};
    ::stat(doc().c_str(), &st);
    return st.st_mode & 07777;
  }
  bool temp_left() const {
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().starts_with(".recording-meta-")) return true;
    }
    return false;
  }
  RecordingMeta instant(std::string name) const {
    RecordingMeta meta;
    meta.project_path = dir_;
    meta.pretty_name = std::move(name);
    meta.inner = InstantRecordingMeta{InstantComplete{30, std::nullopt}};
    return meta;
  }

  rix::testing::TempFolder temp_;
  const fs::path& dir_ = temp_.path();
};

}  // namespace

// Every shape of recording folder reads and writes back byte for byte.
TEST_F(SaveFolder, FixtureFoldersRoundTripByteForByte) {
  for (const char* shape : {"single-segment", "multi-in-progress", "multi-failed", "multi-complete", "instant"}) {
    const fs::path fixture = fs::path(RIX_TEST_DATA_DIR) / "recordings" / shape / "recording-meta.json";
    const std::string original = slurp(fixture);
    ASSERT_FALSE(original.empty()) << shape;
    fs::copy_file(fixture, doc(), fs::copy_options::overwrite_existing);
    auto meta = RecordingMeta::load_for_project(dir_);
    ASSERT_TRUE(meta) << shape << ": " << meta.error().display();
    fs::remove(doc());
    ASSERT_TRUE(meta->save_for_project()) << shape;
    EXPECT_EQ(slurp(doc()), original) << shape;
    EXPECT_FALSE(temp_left()) << shape;
    auto again = RecordingMeta::load_for_project(dir_);
    ASSERT_TRUE(again) << shape;
    EXPECT_EQ(*again->to_json(), original) << shape;
  }
}

TEST_F(SaveFolder, FixtureShapesReadAsTheirKinds) {
  auto load = [&](const char* shape) {
    fs::copy_file(fs::path(RIX_TEST_DATA_DIR) / "recordings" / shape / "recording-meta.json", doc(),
                  fs::copy_options::overwrite_existing);
    auto meta = RecordingMeta::load_for_project(dir_);
    EXPECT_TRUE(meta) << shape;
    return *meta;
  };
  auto single = load("single-segment");
  EXPECT_EQ(single.sharing->content_hash, "ab12");
  EXPECT_FALSE(single.sharing->e2ee_key);
  EXPECT_TRUE(std::holds_alternative<UploadComplete>(*single.upload));
  EXPECT_TRUE(std::holds_alternative<SingleSegment>(*single.studio()));

  auto failed = load("multi-failed");
  EXPECT_EQ(std::get<StudioStatusFailed>(*std::get<MultipleSegments>(*failed.studio()).status).error,
            "encoder stopped: \"disk full\"");
  EXPECT_EQ(std::get<UploadFailed>(*failed.upload).error, "offline");

  auto complete = load("multi-complete");
  const auto& upload = std::get<UploadSegment>(*complete.upload);
  EXPECT_EQ(upload.pre_created_video.config.id, "s3-1");
  EXPECT_EQ(upload.recording_dir, fs::path("/home/user/recordings/take.rix"));
  EXPECT_FALSE(upload.e2ee);

  auto instant = load("instant");
  EXPECT_EQ(std::get<InstantComplete>(*instant.instant()).sample_rate, 48000u);
  EXPECT_EQ(std::get<UploadMultipart>(*instant.upload).file_path,
            fs::path("/home/user/recordings/clip.rix/content/output.mp4"));
  EXPECT_EQ(instant.output_path(), dir_ / "content/output.mp4");
}

TEST_F(SaveFolder, NewDocumentIsOwnerOnlyAndExistingModeIsKept) {
  ASSERT_TRUE(instant("a").save_for_project());
  EXPECT_EQ(mode(), 0600u);
  const std::string first = slurp(doc());
  EXPECT_EQ(first,
            "{\n  \"platform\": null,\n  \"pretty_name\": \"a\",\n  \"sharing\": null,\n  \"fps\": 30,\n"
            "  \"sample_rate\": null\n}");

  for (mode_t m : {0644u, 0200u}) {
    ASSERT_EQ(::chmod(doc().c_str(), m), 0);
    ASSERT_TRUE(instant("b").save_for_project()) << m;
    EXPECT_EQ(mode(), m);
    EXPECT_NE(slurp(doc()).find("\"b\""), std::string::npos);
    EXPECT_FALSE(temp_left());
  }
}

TEST_F(SaveFolder, RefusedTargetsLeaveTheDocumentAlone) {
  ASSERT_TRUE(instant("old").save_for_project());
  const std::string old = slurp(doc());

  ASSERT_EQ(::chmod(doc().c_str(), 0444), 0);
  auto read_only = instant("new").save_for_project();
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error().display(), "Recording metadata is read-only");
  EXPECT_EQ(slurp(doc()), old);
  EXPECT_FALSE(temp_left());

  // A link to the document loads, but saving through it is refused.
  const fs::path real = dir_ / "real.json";
  fs::rename(doc(), real);
  ::chmod(real.c_str(), 0644);
  fs::create_symlink(real, doc());
  EXPECT_TRUE(RecordingMeta::load_for_project(dir_));
  EXPECT_EQ(instant("new").save_for_project().error().display(), "Recording metadata must be a regular file");
  EXPECT_EQ(slurp(real), old);
  fs::remove(doc());

  fs::create_directory(doc());
  EXPECT_EQ(instant("new").save_for_project().error().display(), "Recording metadata must be a regular file");
  EXPECT_EQ(RecordingMeta::load_for_project(dir_).error().display(), "Is a directory");

  RecordingMeta nowhere = instant("x");
  nowhere.project_path = dir_ / "missing";
  EXPECT_EQ(nowhere.save_for_project().error().display(), "No such file or directory");
}

// A write that fails half way (the file-size limit stands in for a full disk)
// removes the temporary file and keeps the old document.
TEST_F(SaveFolder, FailedWriteKeepsTheOldDocument) {
  ASSERT_TRUE(instant("old").save_for_project());
  const std::string old = slurp(doc());

  RecordingMeta big = instant(std::string(4096, 'n'));
  auto result = rix::testing::with_file_size_limit(1024, [&] { return big.save_for_project(); });

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "File too large");
  EXPECT_EQ(slurp(doc()), old);
  EXPECT_FALSE(temp_left());
}

TEST_F(SaveFolder, LoadShortensTrackPathsAndSaveWritesThemBack) {
  std::ofstream(doc(), std::ios::binary) << R"({"pretty_name": "s", "segments": [{
      "display": {"path": "/Users/u/rec/content/segments/segment-0/display.mp4"},
      "keyboard": "/Users/u/rec/content/segments/segment-0/keyboard.bin"}]})";
  auto meta = RecordingMeta::load_for_project(dir_);
  ASSERT_TRUE(meta);
  ASSERT_TRUE(meta->save_for_project());
  const std::string text = slurp(doc());
  EXPECT_NE(text.find("\"path\": \"content/segments/segment-0/display.mp4\""), std::string::npos);
  EXPECT_NE(text.find("\"keyboard\": \"/Users/u/rec/content/segments/segment-0/keyboard.bin\""), std::string::npos);
}

// A save never replaces the document with text its own reader refuses: text
// that is not UTF-8 fails the write, a value written as null where a number
// is needed fails the read-back, and the old document stays.
TEST_F(SaveFolder, TextThatWouldNotReadBackIsNotSaved) {
  std::ofstream(doc(), std::ios::binary) << R"({"pretty_name": "s", "segments": [{"display": {"path": "d.mp4"}}],
      "status": {"status": "Complete"}})";
  auto loaded = RecordingMeta::load_for_project(dir_);
  ASSERT_OK(loaded);
  const std::string old = slurp(doc());

  struct Case {
    const char* what;
    void (*change)(MultipleSegments&);
    std::string error;
  };
  const Case cases[] = {
      {"failed status with byte 0xFF", [](MultipleSegments& m) { m.status = StudioStatusFailed{"disk \xff"}; },
       "text of `status.error` is not valid UTF-8"},
      {"notch that is not a number",
       [](MultipleSegments& m) {
         m.segments[0].display_notch = DisplayNotch{std::nan(""), 10, 4};
       },
       "recording metadata would not load again: `segments[0].display_notch.x`: data did not match any variant of "
       "untagged enum RecordingMetaInner at line 21 column 1"},
  };
  for (const auto& c : cases) {
    RecordingMeta meta = *loaded;
    auto studio = std::make_shared<StudioRecordingMeta>(*loaded->studio());
    c.change(std::get<MultipleSegments>(*studio));
    meta.inner = studio;
    auto saved = meta.save_for_project();
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().display(), c.error) << c.what;
    EXPECT_EQ(slurp(doc()), old) << c.what;
    EXPECT_FALSE(temp_left()) << c.what;
  }
}
