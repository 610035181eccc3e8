#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "rix/test_support/temp_folder.h"
#include "rix/project/configuration.h"
#include "rix/project/project_file.h"
#include "rix/test_support/result.h"

namespace fs = std::filesystem;
using namespace rix::project;
using rix::testing::TempFolder;
using rix::testing::TmpfsMount;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// The names in a folder other than the project file (temporary files left
// behind would show here).
std::vector<std::string> other_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename() != kProjectFileName) names.push_back(e.path().filename().string());
  }
  return names;
}

struct LoadOutcome {
  ProjectFileResult<ProjectConfiguration> result;
  std::string stderr_text;
  std::string file_after;
};

LoadOutcome load_with_stderr(const fs::path& folder) {
  ::testing::internal::CaptureStderr();
  auto result = ProjectConfiguration::load(folder);
  LoadOutcome out{std::move(result), ::testing::internal::GetCapturedStderr(), {}};
  out.file_after = read_file(folder / kProjectFileName);
  return out;
}

constexpr std::string_view kUpdated = "Updated project-config.json migrated settings\n";

// A current project file: nothing to migrate.
std::string current_text(float blur = 0.5F) {
  ProjectConfiguration p;
  p.cursor.motion_blur = blur;
  p.screen_motion_blur = blur;
  return *p.to_pretty_json();
}

// One text segment in a timeline, for the text migrations.
std::string text_project(std::string_view text_segment, std::string_view versions) {
  return std::string(
             R"({"screenMotionBlur": 1.0, "timeline": {"segments": [], "zoomSegments": [], "textSegments": [)") +
         std::string(text_segment) + "]}" + std::string(versions) + "}";
}

}  // namespace

TEST(ProjectFile, MissingFileIsNotFoundAndWritesNothing) {
  TempFolder dir;
  auto out = load_with_stderr(dir.path());
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(out.result.error().os_error, ENOENT);
  EXPECT_EQ(out.result.error().display(),
            "cannot open " + (dir.path() / "project-config.json").string() + ": No such file or directory");
  EXPECT_EQ(out.stderr_text, "");
  EXPECT_TRUE(other_entries(dir.path()).empty());
}

TEST(ProjectFile, FolderInPlaceOfTheFileIsAReadError) {
  TempFolder dir;
  fs::create_directory(dir / "project-config.json");
  ::testing::internal::CaptureStderr();
  auto loaded = ProjectConfiguration::load(dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, IoErrorKind::Other);
  EXPECT_EQ(loaded.error().display(),
            "cannot read " + (dir.path() / "project-config.json").string() + ": Is a directory");
}

TEST(ProjectFile, MalformedFilesAreInvalidDataAndLeftAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"camera\": {\"zoom_size\": 40}", "EOF while parsing an object at line 1 column 28"},
      {"[1]", "expected value at line 1 column 2"},
      {R"({"aspectRatio": "cinema"})",
       "unknown variant `cinema`, expected one of `wide`, `vertical`, `square`, `classic`, `tall` at line 1 column 24"},
      {R"({"cursor": {"motionBlur": "high"}})", "invalid type: string \"high\", expected f32 at line 1 column 32"},
      {R"({"screenMovementSpring": {"stiffness": 1}})", "missing field `damping` at line 1 column 41"},
      {R"({"hiddenTextSegments": [0.5]})", "invalid type: floating point `0.5`, expected u64 at line 1 column 27"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      // A 32-bit value too large for its type would read as infinity and write as null.
      {R"({"camera": {"size": 1e39}})", "number out of range at line 1 column 24"},
      {R"({"screenMotionBlur": 1e39})", "number out of range at line 1 column 25"},
      {"{\"a\": \"\xff\"}", "stream did not contain valid UTF-8"},
      {R"({"annotations": [{"id": "m", "type": "mask", "x": 0, "y": 0, "width": 1, "height": 1, "strokeColor": "",
         "strokeWidth": 1, "fillColor": "", "opacity": 1, "rotation": 0, "text": null, "maskType": null,
         "maskLevel": 2, "points": null}]})",
       "annotation m of type mask is missing maskType"},
  };
  for (const auto& [text, error] : cases) {
    TempFolder dir;
    write_file(dir / "project-config.json", text);
    auto out = load_with_stderr(dir.path());
    ASSERT_FALSE(out.result) << text;
    EXPECT_EQ(out.result.error().kind, IoErrorKind::InvalidData) << text;
    EXPECT_EQ(out.result.error().display(), error) << text;
    EXPECT_EQ(out.stderr_text, "") << text;
    EXPECT_EQ(out.file_after, text);
    EXPECT_TRUE(other_entries(dir.path()).empty());
  }
}

TEST(ProjectFile, InvalidAnnotationCarriesItsError) {
  TempFolder dir;
  write_file(dir / "project-config.json",
             R"({"annotations": [{"id": "r1", "type": "rectangle", "x": 0, "y": 0, "width": 1, "height": 1,
                 "strokeColor": "", "strokeWidth": 1, "fillColor": "", "opacity": 1, "rotation": 0,
                 "maskType": "blur", "maskLevel": null, "text": null, "points": null}]})");
  auto loaded = ProjectConfiguration::load(dir.path());
  ASSERT_FALSE(loaded);
  ASSERT_TRUE(loaded.error().annotation);
  EXPECT_EQ(loaded.error().annotation->kind, AnnotationValidationError::Kind::MaskDataNotAllowed);
  EXPECT_EQ(loaded.error().annotation->id, "r1");

  ProjectConfiguration p;
  p.annotations.push_back(Annotation{.id = "m2", .type = AnnotationType::Mask});
  auto written = p.write(dir.path());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(written.error().display(), "annotation m2 of type mask is missing maskType");
  EXPECT_TRUE(other_entries(dir.path()).empty());
}

TEST(ProjectFile, MotionBlurMigrations) {
  struct Case {
    std::string text;
    float cursor_blur;
    float screen_blur;
    bool rewritten;
  };
  const Case cases[] = {
      {R"({"cursor": {"motionBlur": 0.4}})", 0.4F, 0.4F, true},                           // missing screen blur
      {R"({"cursor": {"motionBlur": 0.7}, "screenMotionBlur": 0.2})", 0.7F, 0.7F, true},  // the cursor's rules
      {R"({"cursor": {"motionBlur": 1.5}, "screenMotionBlur": 1.0})", 1.0F, 1.0F, true},  // clamped
      {R"({"cursor": {"motionBlur": 0.3}, "screenMotionBlur": -2})", 0.3F, 0.3F, true},
      {R"({"cursor": {"motionBlur": 0.25}, "screenMotionBlur": 0.25})", 0.25F, 0.25F, false},
      {R"({"screenMotionBlur": 1.0})", 1.0F, 1.0F, false},
      {"[]", 1.0F, 1.0F, false},  // not an object: nothing marked as missing
  };
  for (const auto& c : cases) {
    TempFolder dir;
    write_file(dir / "project-config.json", c.text);
    auto out = load_with_stderr(dir.path());
    ASSERT_TRUE(out.result) << c.text << ": " << out.result.error().display();
    EXPECT_EQ(out.result->cursor.motion_blur, c.cursor_blur) << c.text;
    EXPECT_EQ(out.result->screen_motion_blur, c.screen_blur) << c.text;
    EXPECT_EQ(out.stderr_text, c.rewritten ? kUpdated : "") << c.text;
    if (c.rewritten) {
      EXPECT_EQ(out.file_after, *out.result->to_pretty_json()) << c.text;
      // Loading again finds nothing to rewrite.
      auto again = load_with_stderr(dir.path());
      ASSERT_TRUE(again.result);
      EXPECT_EQ(again.stderr_text, "") << c.text;
      EXPECT_EQ(*again.result, *out.result);
    } else {
      EXPECT_EQ(out.file_after, c.text);
    }
    EXPECT_TRUE(other_entries(dir.path()).empty());
  }
}

TEST(ProjectFile, LegacyCameraKeysAreRewritten) {
  TempFolder dir;
  write_file(dir / "project-config.json",
             R"({"screenMotionBlur": 1, "hiddenTextSegments": [4],
                 "camera": {"zoom_size": 45, "advanced_shadow": null, "rounding_type": "rounded"}})");
  auto out = load_with_stderr(dir.path());
  ASSERT_TRUE(out.result) << out.result.error().display();
  EXPECT_EQ(out.stderr_text, kUpdated);
  EXPECT_EQ(out.result->camera.zoom_size, 45.0F);
  EXPECT_FALSE(out.result->camera.advanced_shadow);
  EXPECT_EQ(out.result->camera.rounding_type, CornerStyle::Rounded);
  EXPECT_EQ(out.result->hidden_text_segments, (std::vector<std::uint64_t>{4}));
  EXPECT_NE(out.file_after.find("\"zoomSize\": 45.0"), std::string::npos);
  EXPECT_NE(out.file_after.find("\"advancedShadow\": null"), std::string::npos);
  EXPECT_EQ(out.file_after.find("zoom_size"), std::string::npos);
  EXPECT_EQ(out.file_after.find("hiddenTextSegments"), std::string::npos);
  // Versions read as 0 are raised in memory and reach the file with the write.
  EXPECT_NE(out.file_after.find("\"textSizeVersion\": 1,\n  \"textAnimVersion\": 1\n}"), std::string::npos);
}

TEST(ProjectFile, TextSizeMigration) {
  struct Case {
    double height;
    float font_size;
    float expected;
    bool rewritten;
  };
  const Case cases[] = {
      {0.1, 48, 24, true},    // half the old reference height
      {0.2, 48, 48, false},   // the reference height: no change
      {2.0, 200, 480, true},  // factor capped at 4, size at 480
      {0.01, 2, 1, true},     // factor floored at 0.25, size at 1
  };
  for (const auto& c : cases) {
    TempFolder dir;
    const std::string text =
        text_project(fmt::format(R"({{"start": 0, "end": 1, "size": {{"x": 0.3, "y": {}}}, "fontSize": {}}})", c.height,
                                 c.font_size),
                     R"(, "textSizeVersion": 0, "textAnimVersion": 1)");
    write_file(dir / "project-config.json", text);
    auto out = load_with_stderr(dir.path());
    ASSERT_TRUE(out.result) << text << ": " << out.result.error().display();
    EXPECT_EQ(out.result->timeline->text_segments[0].font_size, c.expected) << text;
    EXPECT_EQ(out.result->text_size_version, 1u);
    EXPECT_EQ(out.stderr_text, c.rewritten ? kUpdated : "") << text;
    EXPECT_EQ(out.file_after == text, !c.rewritten) << text;
  }
}

TEST(ProjectFile, TextAnimationMigrationNeverRewritesByItself) {
  TempFolder dir;
  const std::string text = text_project(
      R"({"start": 0, "end": 1, "fadeDuration": 0.5, "animationIn": "pop", "animationOut": "zoom"},
         {"start": 1, "end": 2, "fadeDuration": 0, "animationIn": "pop", "animationOut": "zoom"},
         {"start": 2, "end": 3, "fadeDuration": -1, "animationIn": "fade"})",
      R"(, "textSizeVersion": 1)");
  write_file(dir / "project-config.json", text);
  auto out = load_with_stderr(dir.path());
  ASSERT_TRUE(out.result) << out.result.error().display();
  const auto& texts = out.result->timeline->text_segments;
  EXPECT_EQ(texts[0].animation_in_duration, 0.5);
  EXPECT_EQ(texts[0].animation_out_duration, 0.5);
  EXPECT_EQ(texts[0].animation_in, TextAnimation::Pop);
  EXPECT_EQ(texts[0].animation_out, TextAnimation::Zoom);
  for (std::size_t i : {1U, 2U}) {
    EXPECT_EQ(texts[i].animation_in_duration, 0.0);
    EXPECT_EQ(texts[i].animation_in, TextAnimation::None);
    EXPECT_EQ(texts[i].animation_out, TextAnimation::None);
  }
  EXPECT_EQ(out.result->text_anim_version, 1u);
  EXPECT_EQ(out.stderr_text, "");
  EXPECT_EQ(out.file_after, text);

  // Without a timeline the versions are raised all the same.
  ProjectConfiguration p;
  p.text_size_version = 0;
  p.text_anim_version = 0;
  EXPECT_FALSE(migrate_project(p, {}));
  EXPECT_EQ(p.text_size_version, 1u);
  EXPECT_EQ(p.text_anim_version, 1u);
}

// The marks an older file needs come from the keys of the one read: the
// document's own keys and those of its camera object, nothing deeper.
TEST(ProjectFile, LegacyMarksComeFromTheOneRead) {
  struct Case {
    const char* text;
    bool missing_motion_blur;
    bool legacy_camera;
  };
  const Case cases[] = {
      {"{}", true, false},
      {R"({"screenMotionBlur": 0.5})", false, false},
      {"[]", false, false},  // the array form misses no key
      {R"({"camera": {"zoom_size": 60}, "screenMotionBlur": 1})", false, true},
      {R"({"camera": {"advanced_shadow": null}})", true, true},
      {R"({"camera": {"size": 30, "rounding_type": "rounded"}})", true, true},
      {R"({"camera": {"zoomSize": 60, "advancedShadow": null, "roundingType": "rounded"}})", true, false},
      {R"({"camera": {"advancedShadow": {"zoom_size": 1}}})", true, false},
      {R"({"background": {"zoom_size": 1}})", true, false},
      {R"({"camera": {}, "cursor": {"zoom_size": 1}})", true, false},
      {R"({"timeline": {"segments": [], "zoomSegments": [], "styleSegments": [{"start": 0, "end": 1,
          "overrides": {"camera": {"zoom_size": 1}}}]}})",
       true, false},
  };
  for (const auto& c : cases) {
    ProjectConfiguration p;
    auto marks = read_project_text(c.text, p);
    ASSERT_TRUE(marks) << c.text << ": " << marks.error().display();
    EXPECT_EQ(marks->missing_motion_blur, c.missing_motion_blur) << c.text;
    EXPECT_EQ(marks->legacy_camera, c.legacy_camera) << c.text;
  }
  ProjectConfiguration p;
  EXPECT_EQ(read_project_text("{", p).error().display(), "EOF while parsing an object at line 1 column 1");
}

TEST(ProjectFile, WriteReplacesTheFileAndLeavesNoTemporaryFile) {
  TempFolder dir;
  write_file(dir / "project-config.json", "old");
  ProjectConfiguration p;
  p.aspect_ratio = AspectRatio::Tall;
  auto written = p.write(dir.path());
  ASSERT_OK(written);
  EXPECT_EQ(read_file(dir / "project-config.json"), *p.to_pretty_json());
  EXPECT_TRUE(other_entries(dir.path()).empty());
  auto back = ProjectConfiguration::load(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

TEST(ProjectFile, TextThatIsNotUtf8IsNotWritten) {
  TempFolder dir;
  write_file(dir / "project-config.json", "old");
  ProjectConfiguration p;
  p.background.source = ImageSource{std::string("bad\xff.png")};
  auto written = p.write(dir.path());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(read_file(dir / "project-config.json"), "old");
  EXPECT_TRUE(other_entries(dir.path()).empty());
}

// A value the writer can only write as null where its reader needs a number
// would make a file that no longer loads: the save fails, names the field and
// leaves the old file.
TEST(ProjectFile, SaveRefusesTextThatWouldNotLoad) {
  struct Case {
    void (*change)(ProjectConfiguration&);
    std::string field;
  };
  const Case cases[] = {
      {[](ProjectConfiguration& p) { p.camera.size = std::numeric_limits<float>::infinity(); }, "`camera.size`"},
      {[](ProjectConfiguration& p) { p.screen_motion_blur = std::nanf(""); }, "`screenMotionBlur`"},
      {[](ProjectConfiguration& p) {
         p.timeline = TimelineConfiguration{};
         p.timeline->segments.resize(2);
         p.timeline->segments[1].timescale = std::nan("");
       },
       "`timeline.segments[1].timescale`"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    const std::string old = current_text();
    write_file(dir / "project-config.json", old);
    ProjectConfiguration p;
    c.change(p);
    auto written = p.write(dir.path());
    ASSERT_FALSE(written) << c.field;
    EXPECT_EQ(written.error().kind, IoErrorKind::InvalidData) << c.field;
    const std::string prefix = "the project would not load again: " + c.field + ": invalid type: null, expected f";
    EXPECT_EQ(written.error().display().rfind(prefix, 0), 0u) << written.error().display();
    EXPECT_EQ(read_file(dir / "project-config.json"), old);
    EXPECT_TRUE(other_entries(dir.path()).empty());
  }
}

// The write keeps the mode of the file it replaces and refuses to replace
// anything but a regular file (a link is left, and so is what it points to).
TEST(ProjectFile, WriteKeepsTheModeAndRefusesOtherKinds) {
  TempFolder dir;
  const fs::path file = dir / "project-config.json";
  write_file(file, current_text());
  for (const auto mode : {fs::perms(0640), fs::perms(0604), fs::perms(0600)}) {
    fs::permissions(file, mode);
    auto written = ProjectConfiguration{}.write(dir.path());
    ASSERT_OK(written);
    EXPECT_EQ(fs::status(file).permissions(), mode);
  }
  EXPECT_TRUE(other_entries(dir.path()).empty());

  const fs::path real = dir / "real.json";
  fs::rename(file, real);
  fs::create_symlink(real, file);
  const std::string before = read_file(real);
  ProjectConfiguration changed;
  changed.aspect_ratio = AspectRatio::Square;
  auto through_link = changed.write(dir.path());
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().display(), "cannot replace " + file.string() + ": not a regular file");
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(read_file(real), before);
}

TEST(ProjectFile, FolderInPlaceOfTheFileIsNotReplaced) {
  TempFolder dir;
  fs::create_directories(dir / "project-config.json" / "inside");  // a folder in the way
  auto written = ProjectConfiguration{}.write(dir.path());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_error, EISDIR);
  EXPECT_TRUE(other_entries(dir.path()).empty());
  EXPECT_TRUE(fs::is_directory(dir / "project-config.json" / "inside"));
}

TEST(ProjectFile, FullDiskLeavesTheOldFile) {
  TmpfsMount disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string old = current_text();
  write_file(disk.path() / "project-config.json", old);
  ProjectConfiguration big;
  big.timeline = TimelineConfiguration{};
  big.timeline->text_segments.resize(200);  // about 200 kB of text
  auto written = big.write(disk.path());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_error, ENOSPC);
  EXPECT_EQ(read_file(disk.path() / "project-config.json"), old);
  EXPECT_TRUE(other_entries(disk.path()).empty());
}

TEST(ProjectFile, ReadOnlyFolderDuringMigratingLoad) {
  TmpfsMount disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string old = R"({"cursor": {"motionBlur": 0.4}})";
  write_file(disk.path() / "project-config.json", old);
  ASSERT_EQ(::mount("tmpfs", disk.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);

  auto out = load_with_stderr(disk.path());
  ASSERT_TRUE(out.result) << out.result.error().display();
  EXPECT_EQ(out.result->screen_motion_blur, 0.4F);
  const std::string temp_prefix = (disk.path() / ".project-config-").string();
  EXPECT_EQ(out.stderr_text.rfind("Failed to migrate project-config.json: cannot create " + temp_prefix, 0), 0u)
      << out.stderr_text;
  EXPECT_NE(out.stderr_text.find(".json.tmp: Read-only file system\n"), std::string::npos) << out.stderr_text;
  EXPECT_EQ(out.file_after, old);

  auto written = out.result->write(disk.path());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_error, EROFS);
  EXPECT_EQ(read_file(disk.path() / "project-config.json"), old);
  EXPECT_TRUE(other_entries(disk.path()).empty());
}
