// The keyframe index of real files and the forward-only reader opened at a
// keyframe: stream facts, start snapping, formats and the drained end.

#include <gtest/gtest.h>

#include "reader_fixture.h"
#include "rix/decoder/avassetreader/image_frame.h"
#include "rix/decoder/video_decode/asset_reader.h"
#include "rix/decoder/video_decode/keyframe_index.h"
#include "rix/log/capture.h"
#include "rix/test_support/result.h"

namespace rix::decoder::video_decode {
namespace {

using namespace rix::decoder::testing;

TEST(KeyframeIndexBuild, FactsOfAnH264File) {
  rix::testing::TempFolder dir;
  const auto path = make_video(dir, "a.mp4", "testsrc2=size=320x240:rate=30:duration=8",
                               "-c:v libx264 -pix_fmt yuv420p -g 30 -keyint_min 30 -sc_threshold 0");
  log::ScopedCapture capture;
  ASSERT_OK_AND_ASSIGN(auto index, KeyframeIndex::build(path));
  ASSERT_EQ(index.keyframes.size(), 8u);
  EXPECT_EQ(index.keyframes[3], (Keyframe{90, 3.0}));
  EXPECT_DOUBLE_EQ(index.fps, 30.0);
  EXPECT_NEAR(index.duration_secs, 8.0, 0.05);
  EXPECT_EQ(index.dimensions, (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
  EXPECT_EQ(index.pixel_format, kPixelFormat420v);
  EXPECT_TRUE(capture->find("Built keyframe index"));
}

TEST(KeyframeIndexBuild, TenBitHasNoReaderFormat) {
  rix::testing::TempFolder dir;
  const auto path =
      make_video(dir, "ten.mp4", "testsrc2=size=160x120:rate=30:duration=1", "-c:v libx264 -pix_fmt yuv420p10le");
  log::ScopedCapture capture;
  ASSERT_OK_AND_ASSIGN(auto index, KeyframeIndex::build(path));
  EXPECT_FALSE(index.pixel_format);
  EXPECT_TRUE(capture->find("Unhandled pixel format encountered - no mapping to cv::PixelFormat available"));
  EXPECT_THAT(AVAssetReaderDecoder::new_with_keyframe_index(path, 0.0, nullptr),
              IsErrorWithText("Unsupported pixel format: yuv420p10le. Supported formats: NV12, YUV420P, RGBA, BGRA"));
}

TEST(KeyframeIndexBuild, MissingFileAndNoVideo) {
  rix::testing::TempFolder dir;
  EXPECT_FALSE(KeyframeIndex::build(dir / "none.mp4"));
  const auto audio = make_video(dir, "a.m4a", "sine=duration=1", "-c:a aac");
  EXPECT_THAT(KeyframeIndex::build(audio), IsErrorWithText("No video stream found"));
}

TEST(AssetReader, StartsAtTheKeyframeAtOrBeforeTheTime) {
  rix::testing::TempFolder dir;
  const auto path = make_video(dir, "a.mp4", "testsrc2=size=160x120:rate=30:duration=6",
                               "-c:v libx264 -pix_fmt yuv420p -g 60 -keyint_min 60 -sc_threshold 0 -bf 2");
  ASSERT_OK_AND_ASSIGN(auto built, KeyframeIndex::build(path));
  auto index = std::make_shared<const KeyframeIndex>(built);
  struct Case {
    double requested, start;
  };
  for (const Case& c : {Case{2.5, 2.0}, Case{4.0, 4.0}, Case{0.0, 0.0}, Case{-1.0, 0.0}}) {
    ASSERT_OK_AND_ASSIGN(auto reader, AVAssetReaderDecoder::new_with_keyframe_index(path, c.requested, index));
    EXPECT_EQ(reader.start_time(), c.start) << c.requested;
    ASSERT_OK_AND_ASSIGN(auto first, reader.copy_next_sample_buffer());
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->presentation_seconds(), c.start, 1e-9) << c.requested;
  }
  // Without an index the reader starts at the requested time unchanged.
  ASSERT_OK_AND_ASSIGN(auto plain, AVAssetReaderDecoder::new_with_keyframe_index(path, 2.5, nullptr));
  EXPECT_EQ(plain.start_time(), 2.5);
  ASSERT_OK(plain.reset(4.2));
  EXPECT_EQ(plain.start_time(), 4.2);
}

// Every sample the reader hands out, digested as framemd5 does.
std::vector<std::string> read_all(const std::filesystem::path& path, std::uint32_t* uv_stride = nullptr) {
  std::vector<std::string> out;
  auto reader = AVAssetReaderDecoder::new_with_keyframe_index(path, 0.0, nullptr);
  EXPECT_TRUE(reader) << reader.error();
  if (!reader) return out;
  for (;;) {
    auto sample = reader->copy_next_sample_buffer();
    EXPECT_TRUE(sample);
    if (!sample || !*sample) break;
    const auto frame = avassetreader::decoded_frame_from_image_buffer(*(*sample)->image, 0).frame;
    if (uv_stride != nullptr) *uv_stride = frame.uv_stride();
    out.push_back(frame_md5(frame));
  }
  // After the end it stays at the end.
  auto after = reader->copy_next_sample_buffer();
  EXPECT_TRUE(after && !*after);
  return out;
}

std::vector<std::string> digests(const std::vector<ReferenceFrame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) out.push_back(f.md5);
  return out;
}

TEST(AssetReader, DrainsTheCodecSoTheLastFramesArePresent) {
  rix::testing::TempFolder dir;
  const auto path =
      make_video(dir, "a.mp4", "testsrc2=size=160x120:rate=30:duration=3", "-c:v libx264 -pix_fmt yuv420p -bf 3 -g 90");
  const auto reference = framemd5(path);
  ASSERT_EQ(reference.size(), 90u);
  EXPECT_EQ(read_all(path), digests(reference));
}

TEST(AssetReader, OddSizeKeepsTheLastChromaRowAndColumn) {
  rix::testing::TempFolder dir;
  const auto path = make_video(dir, "odd.mp4", "testsrc=size=161x121:rate=30:duration=1",
                               "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt yuv420p");
  std::uint32_t uv_stride = 0;
  EXPECT_EQ(read_all(path, &uv_stride), digests(framemd5(path)));
  EXPECT_EQ(uv_stride, 162u);
}

TEST(AssetReader, FramesCarryTheStreamsMatrixAndRange) {
  rix::testing::TempFolder dir;
  struct Case {
    std::string name, extra;
    ColourTags tags;
  };
  const std::vector<Case> cases{
      {"untagged", "", {YuvMatrix::Bt601, YuvRange::Limited}},
      {"bt709",
       "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv",
       {YuvMatrix::Bt709, YuvRange::Limited}},
      {"bt2020", "-colorspace bt2020nc -color_range tv", {YuvMatrix::Bt2020, YuvRange::Limited}},
  };
  for (const auto& c : cases) {
    const auto path = make_video(dir, c.name + ".mp4", "testsrc2=size=64x48:rate=10:duration=1",
                                 "-c:v libx264 -pix_fmt yuv420p " + c.extra);
    ASSERT_OK_AND_ASSIGN(auto reader, AVAssetReaderDecoder::new_with_keyframe_index(path, 0.0, nullptr));
    ASSERT_OK_AND_ASSIGN(auto sample, reader.copy_next_sample_buffer());
    ASSERT_TRUE(sample && sample->image);
    EXPECT_EQ(avassetreader::decoded_frame_from_image_buffer(*sample->image, 0).frame.colour(), c.tags) << c.name;
  }
}

TEST(AssetReader, RgbSourcesReadAsRgba) {
  rix::testing::TempFolder dir;
  for (const char* fmt : {"rgba", "bgra"}) {
    const auto path = make_video(dir, std::string(fmt) + ".nut", "testsrc=size=3x2:rate=5:duration=1",
                                 std::string("-c:v rawvideo -f nut -pix_fmt ") + fmt);
    ASSERT_OK_AND_ASSIGN(auto reader, AVAssetReaderDecoder::new_with_keyframe_index(path, 0.0, nullptr));
    EXPECT_EQ(reader.pixel_format(), std::string(fmt) == "rgba" ? kPixelFormatRgba : kPixelFormatBgra);
    ASSERT_OK_AND_ASSIGN(auto sample, reader.copy_next_sample_buffer());
    ASSERT_TRUE(sample && sample->image);
    const AVFrame& src = sample->image->frame();
    const auto frame = avassetreader::decoded_frame_from_image_buffer(*sample->image, 0).frame;
    ASSERT_EQ(frame.format(), PixelFormat::Rgba);
    EXPECT_EQ(frame.y_stride(), 12u);
    const auto bytes = frame.cpu_data();
    const bool swap = std::string(fmt) == "bgra";
    EXPECT_EQ(bytes[0], src.data[0][swap ? 2 : 0]) << fmt;
    EXPECT_EQ(bytes[2], src.data[0][swap ? 0 : 2]) << fmt;
  }
}

TEST(AssetReader, PathThatIsNotUtf8IsRefused) {
  rix::testing::TempFolder dir;
  const auto path =
      make_video(dir, "a.mp4", "testsrc2=size=160x120:rate=30:duration=1", "-c:v libx264 -pix_fmt yuv420p");
  auto index = std::make_shared<KeyframeIndex>();
  index->pixel_format = kPixelFormat420v;
  const std::filesystem::path bad = dir.path() / std::string("\xff\xfe.mp4");
  std::filesystem::copy_file(path, bad);
  auto r = AVAssetReaderDecoder::new_with_keyframe_index(bad, 0.0, index);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Invalid UTF-8 in path: ")) << r.error();
}

}  // namespace
}  // namespace rix::decoder::video_decode
