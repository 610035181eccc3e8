#include "rix/rendering/recorded_cursor_assets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"

namespace rix::rendering {
namespace {

std::vector<std::uint8_t> red_png(const std::filesystem::path& dir) {
  const auto file = dir / "cursor.png";
  EXPECT_EQ(std::system(fmt::format("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=red:s=4x4 "
                                    "-frames:v 1 -pix_fmt rgba \"{}\"",
                                    file.string())
                            .c_str()),
            0);
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FrozenCursors, BuildingRefusesEmptyAndDuplicateIds) {
  std::vector<RecordedCursorAsset> assets{
      {"a", "a.png", 0, 0, {1}}, {"b", "b.png", 0, 0, {2}}, {"a", "c.png", 0, 0, {3}}};
  auto dup = FrozenRecordedCursorAssets::create(assets);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().display(), "Duplicate frozen recorded cursor ID: a");
  auto empty = FrozenRecordedCursorAssets::create({{"", "x.png", 0, 0, {}}});
  EXPECT_EQ(empty.error(), FrozenCursorAssetError::empty_id());
  EXPECT_EQ(empty.error().display(), "Frozen recorded cursor ID is empty");
}

TEST(FrozenCursors, LoadsDecodesAndRemembersTheFirstError) {
  rix::testing::TempFolder dir;
  const auto png = red_png(dir.path());
  ASSERT_OK_AND_ASSIGN(auto set, FrozenRecordedCursorAssets::create(
                                     {{"arrow", "cursor_0.png", 2.5, 1.0, png}, {"odd", "cursor_1.cur", 0, 0, png}}));
  project::RecordingMeta meta;
  ASSERT_OK_AND_ASSIGN(auto image, load_cursor_image(set.get(), meta, "arrow"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 4u);
  EXPECT_EQ(image->height, 4u);
  EXPECT_EQ(image->rgba.size(), 4u * 4 * 4);
  // The generated red went through the generator's YUV: within a few steps.
  EXPECT_GT(image->rgba[0], 240);
  EXPECT_LT(image->rgba[1], 16);
  EXPECT_EQ(image->rgba[3], 255);
  EXPECT_DOUBLE_EQ(image->hotspot_x, 2.5);
  EXPECT_FALSE(set->first_error());

  auto missing = load_cursor_image(set.get(), meta, "gone");
  EXPECT_EQ(missing.error().display(), "Frozen recorded cursor is missing: gone");
  auto other = load_cursor_image(set.get(), meta, "gone2");
  EXPECT_EQ(other.error(), FrozenCursorAssetError::missing("gone2"));
  auto odd = load_cursor_image(set.get(), meta, "odd");
  EXPECT_EQ(odd.error().kind(), FrozenCursorAssetError::Kind::DecodeFailed);
  EXPECT_EQ(set->first_error(), FrozenCursorAssetError::missing("gone"));
}

TEST(FrozenCursors, SingleSegmentWithoutFrozenSetHasNoImage) {
  project::RecordingMeta meta;
  meta.inner = std::make_shared<project::StudioRecordingMeta>(project::SingleSegment{});
  ASSERT_OK_AND_ASSIGN(auto image, load_cursor_image(nullptr, meta, "arrow"));
  EXPECT_FALSE(image);
}

}  // namespace
}  // namespace rix::rendering
