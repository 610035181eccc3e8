#include "rix/base/saturate.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace rix {
namespace {

TEST(Saturate, IntegerArithmeticClampsAtBothEnds) {
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(saturating_add<std::int64_t>(i64max, 1), i64max);
  EXPECT_EQ(saturating_add<std::int64_t>(i64min, -1), i64min);
  EXPECT_EQ(saturating_add<std::int64_t>(-5, 3), -2);
  EXPECT_EQ(saturating_sub<std::int64_t>(i64min, 1), i64min);
  EXPECT_EQ(saturating_sub<std::int64_t>(i64max, -1), i64max);
  EXPECT_EQ(saturating_sub<std::int64_t>(0, i64min), i64max);
  EXPECT_EQ(saturating_add<std::uint64_t>(UINT64_MAX - 1, 5), UINT64_MAX);
  EXPECT_EQ(saturating_sub<std::uint64_t>(3, 5), 0u);
  EXPECT_EQ(saturating_mul<std::uint64_t>(UINT64_MAX >> 10, 1024), (UINT64_MAX >> 10) << 10);
  EXPECT_EQ(saturating_mul<std::uint64_t>((UINT64_MAX >> 10) + 1, 1024), UINT64_MAX);
  EXPECT_EQ(saturating_mul<std::int64_t>(i64min, -1), i64max);
  EXPECT_EQ(saturating_mul<std::int64_t>(i64max, -2), i64min);

  std::uint64_t counter = UINT64_MAX - 1;
  saturating_increment(counter);
  saturating_increment(counter);
  EXPECT_EQ(counter, UINT64_MAX);
  std::atomic<std::uint64_t> shared{UINT64_MAX - 1};
  EXPECT_EQ(saturating_increment(shared), UINT64_MAX);
  EXPECT_EQ(saturating_increment(shared), UINT64_MAX);
  EXPECT_EQ(shared.load(), UINT64_MAX);

  using u128 = unsigned __int128;
  EXPECT_EQ(saturate_cast<std::int64_t>(u128{1} << 100), i64max);
  EXPECT_EQ(saturate_cast<std::int64_t>(u128{42}), 42);
  EXPECT_EQ(saturate_cast<std::uint32_t>(std::int64_t{-1}), 0u);
  EXPECT_EQ(saturate_cast<std::uint32_t>(std::uint64_t{1} << 40), UINT32_MAX);
}

TEST(Saturate, DoubleToIntegerTable) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    std::uint64_t u;
    std::int64_t i;
  };
  const std::vector<Case> cases = {
      {nan, 0, 0},
      {inf, UINT64_MAX, INT64_MAX},
      {-inf, 0, INT64_MIN},
      {1e300, UINT64_MAX, INT64_MAX},
      {-1e300, 0, INT64_MIN},
      {-1.5, 0, -1},
      {0.9, 0, 0},
      {41.99, 41, 41},
      {0x1p64, UINT64_MAX, INT64_MAX},
      {0x1p64 - 2048, 18'446'744'073'709'549'568u, INT64_MAX},
      {0x1p63, 9'223'372'036'854'775'808u, INT64_MAX},
      {0x1p63 - 1024, 9'223'372'036'854'774'784u, 9'223'372'036'854'774'784},
      {-0x1p63, 0, INT64_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(saturate_to_u64(c.x), c.u);
    EXPECT_EQ(saturate_to_i64(c.x), c.i);
  }
  EXPECT_EQ(round_to_i64(2.5), 3);
  EXPECT_EQ(round_to_i64(-2.5), -3);
  EXPECT_EQ(round_to_i64(1e19), INT64_MAX);
}

}  // namespace
}  // namespace rix
