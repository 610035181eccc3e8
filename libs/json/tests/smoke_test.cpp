#include <gtest/gtest.h>
#include "rix/json/json.h"
struct P { double x = 0; double y = 0; };
template <> struct rix::json::Describe<P> {
  static constexpr std::string_view name = "XY";
  static constexpr auto fields = std::tuple{field("x", &P::x), field("y", &P::y)};
};
TEST(Smoke, Reads) {
  auto r = rix::json::from_str<P>("{\"x\": 1, \"y\": 2.5}");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->y, 2.5);
  EXPECT_EQ(rix::json::from_str<P>("[1]").error().display(), "invalid length 1, expected struct XY with 2 elements at line 1 column 3");
}
