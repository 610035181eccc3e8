#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rix/rendering/font_families.h"

namespace rix::rendering {
namespace {

TEST(FontFamilies, FirstNamesWithoutHiddenOrEmptyOnesSortedOnce) {
  const std::vector<std::vector<std::string>> faces = {
      {"Noto Sans", "Noto Sans Display"}, {".SF NS"}, {""}, {"DejaVu Serif"}, {"Noto Sans"}, {}, {"Bitstream"}};
  EXPECT_EQ(family_names(faces), (std::vector<std::string>{"Bitstream", "DejaVu Serif", "Noto Sans"}));
}

TEST(FontFamilies, SystemListHasTheInstalledFonts) {
  auto families = system_font_families();
  EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
  EXPECT_THAT(families, ::testing::Contains("DejaVu Sans"));
}

}  // namespace
}  // namespace rix::rendering
