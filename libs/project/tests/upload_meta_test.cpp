#include <gtest/gtest.h>

#include "rix/project/meta.h"
#include "rix/project/meta_json.h"
#include "rix/project/upload_meta_json.h"

using namespace rix::project;

namespace {

template <typename T>
std::string read_error(const std::string& text) {
  auto v = rix::json::from_str<T>(text);
  return v ? std::string("(read)") : v.error().display();
}

const VideoUploadInfo kVideo{"v", "https://l", S3UploadMeta{"s3"}};

}  // namespace

TEST(UploadMetaRead, Variants) {
  const std::string video = R"({"id": "v", "link": "https://l", "config": {"id": "s3"}})";
  const std::pair<std::string, UploadMeta> cases[] = {
      {R"({"state": "Complete"})", UploadComplete{}},
      {R"({"video_id": "x", "state": "Complete"})", UploadComplete{}},                     // further keys skipped
      {R"({"video_id": "x", "state": "Failed", "error": "boom"})", UploadFailed{"boom"}},  // tag need not be first
      {R"({"state": "SegmentUpload", "video_id": "x", "pre_created_video": )" + video + R"(, "recording_dir": "/r"})",
       UploadSegment{"x", kVideo, "/r", false}},
      {R"({"state": "SegmentUpload", "video_id": "x", "pre_created_video": )" + video +
           R"(, "recording_dir": "/r", "e2ee": true})",
       UploadSegment{"x", kVideo, "/r", true}},
      {R"({"state": "MultipartUpload", "video_id": "x", "file_path": "/f", "pre_created_video": )" + video +
           R"(, "recording_dir": "/r", "screenshot_path": "/s"})",
       UploadMultipart{"x", "/f", kVideo, "/r"}},
      {R"({"state": "SinglePartUpload", "video_id": "x", "recording_dir": "/r", "file_path": "/f", "screenshot_path": "/s"})",
       UploadSinglePart{"x", "/r", "/f", "/s"}},
      // The array form: tag first, then the payload in key order.
      {R"(["SegmentUpload", "x", ["v", "https://l", ["s3"]], "/r"])", UploadSegment{"x", kVideo, "/r", false}},
      {R"(["Failed", "e"])", UploadFailed{"e"}},
      {R"(["Complete"])", UploadComplete{}},
  };
  for (const auto& [text, expected] : cases) {
    auto v = rix::json::from_str<UploadMeta>(text);
    ASSERT_TRUE(v) << text << ": " << v.error().display();
    EXPECT_EQ(*v, expected) << text;
  }
}

TEST(UploadMetaRead, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"state": "complete"})",
       "unknown variant `complete`, expected one of `MultipartUpload`, `SinglePartUpload`, `SegmentUpload`, `Failed`, "
       "`Complete` at line 1 column 21"},
      {R"({"video_id": "x"})", "missing field `state` at line 1 column 17"},
      {R"({"state": "Complete", "state": "Complete"})", "duplicate field `state` at line 1 column 42"},
      {"[]", "missing field `state` at line 1 column 2"},
      {R"(["Complete", 1])", "invalid length 1, expected 0 elements in sequence at line 1 column 15"},
      {R"({"state": "MultipartUpload", "video_id": "x", "pre_created_video": ["v", "l", ["s"]]})",
       "missing field `file_path` at line 1 column 85"},
      {R"({"state": "SegmentUpload", "video_id": "x", "pre_created_video": ["v", "l", ["s"]], "recording_dir": "/r", "e2ee": null})",
       "invalid type: null, expected a boolean at line 1 column 120"},
      {R"({"state": "SegmentUpload", "video_id": "x", "pre_created_video": null, "recording_dir": "/r"})",
       "invalid type: null, expected struct VideoUploadInfo at line 1 column 93"},
      {R"({"state": "SegmentUpload", "video_id": "x", "pre_created_video": {"id": "v", "link": "l", "config": {}}, "recording_dir": "/r"})",
       "missing field `id` at line 1 column 127"},
      {R"(["MultipartUpload", "x", "/f"])",
       "invalid length 2, expected struct variant UploadMeta::MultipartUpload with 4 elements at line 1 column 30"},
      {R"(["Failed"])",
       "invalid length 0, expected struct variant UploadMeta::Failed with 1 element at line 1 column 10"},
      // The state is always named: a number would make any upload read as complete.
      {R"({"state": 4})", "invalid type: integer `4`, expected variant identifier at line 1 column 12"},
      {R"({"state": 3, "error": "by index"})",
       "invalid type: integer `3`, expected variant identifier at line 1 column 33"},
      {"\"Complete\"",
       "invalid type: string \"Complete\", expected internally tagged enum UploadMeta at line 1 column 10"},
      {R"({"state": "Failed", "error": 7})", "invalid type: integer `7`, expected a string at line 1 column 31"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error<UploadMeta>(text), error) << text;
}

TEST(SharingMetaRead, FormsAndErrors) {
  auto two = rix::json::from_str<SharingMeta>(R"(["id", "link"])");
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (SharingMeta{"id", "link", std::nullopt, std::nullopt}));
  auto null_hash =
      rix::json::from_str<SharingMeta>(R"({"link": "l", "id": "i", "content_hash": null, "e2ee_key": ""})");
  ASSERT_TRUE(null_hash);
  EXPECT_EQ(*null_hash, (SharingMeta{"i", "l", std::nullopt, ""}));  // an empty key is present

  const std::pair<const char*, const char*> cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id": "i"})", "missing field `link` at line 1 column 11"},
      {R"(["id"])", "invalid length 1, expected struct SharingMeta with 4 elements at line 1 column 6"},
      {R"({"id": "i", "link": "l", "id": "j"})", "duplicate field `id` at line 1 column 29"},
      {"5", "invalid type: integer `5`, expected struct SharingMeta at line 1 column 1"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error<SharingMeta>(text), error) << text;
}

TEST(UploadMetaWrite, KeysInVariantOrder) {
  const std::pair<UploadMeta, const char*> cases[] = {
      {UploadComplete{}, "{\n  \"state\": \"Complete\"\n}"},
      {UploadFailed{"e"}, "{\n  \"state\": \"Failed\",\n  \"error\": \"e\"\n}"},
      {UploadSinglePart{"x", "/r", "/f", "/s"},
       "{\n  \"state\": \"SinglePartUpload\",\n  \"video_id\": \"x\",\n  \"recording_dir\": \"/r\",\n"
       "  \"file_path\": \"/f\",\n  \"screenshot_path\": \"/s\"\n}"},
      {UploadSegment{"x", kVideo, "/r", false},
       "{\n  \"state\": \"SegmentUpload\",\n  \"video_id\": \"x\",\n  \"pre_created_video\": {\n    \"id\": \"v\",\n"
       "    \"link\": \"https://l\",\n    \"config\": {\n      \"id\": \"s3\"\n    }\n  },\n  \"recording_dir\": "
       "\"/r\",\n"
       "  \"e2ee\": false\n}"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(*rix::json::to_string(value), text);
    EXPECT_EQ(*rix::json::from_str<UploadMeta>(text), value);
  }
  EXPECT_EQ(*rix::json::to_string(SharingMeta{"i", "l", std::nullopt, "k"}),
            "{\n  \"id\": \"i\",\n  \"link\": \"l\",\n  \"e2ee_key\": \"k\"\n}");
}

TEST(UploadMetaWrite, PathThatIsNotUtf8FailsTheDocument) {
  RecordingMeta meta;
  meta.pretty_name = "x";
  meta.inner = InstantRecordingMeta{InstantComplete{30, std::nullopt}};
  meta.upload = UploadSinglePart{"x", "/r", "/f\xff", "/s"};
  auto text = meta.to_json();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "path contains invalid UTF-8 characters");
}

TEST(UploadMetaRead, InsideTheDocument) {
  // The sharing and upload errors surface as they are, not as the kind part's.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"pretty_name": "x", "fps": 1, "upload": {"state": "complete"}})",
       "unknown variant `complete`, expected one of `MultipartUpload`, `SinglePartUpload`, `SegmentUpload`, `Failed`, "
       "`Complete` at line 1 column 62"},
      {R"({"pretty_name": "x", "fps": 1, "sharing": {"link": "l"}})", "missing field `id` at line 1 column 55"},
      {R"({"pretty_name": "x", "fps": 1, "upload": null, "upload": null})",
       "duplicate field `upload` at line 1 column 55"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error<RecordingMeta>(text), error) << text;

  auto meta = RecordingMeta::from_json(R"({"pretty_name": "x", "fps": 1, "sharing": null, "upload": null})");
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->sharing);
  EXPECT_FALSE(meta->upload);
}
