#include "rix/utils/date_pattern.h"

#include <gtest/gtest.h>

TEST(DatePattern, ConvertsTokensLeftmostLongest) {
  struct Case {
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {"YYYY-MM-DD HH.mm.ss", "%Y-%m-%d %H.%M.%S"},
      {"MMMM D, YYYY", "%B %-d, %Y"},
      {"YYY", "%yY"},
      {"hh:mm A", "%I:%M %p"},
      {"Do", "%-do"},
      {"DDDD DDD MMM M", "%A %a %b %-m"},
      {"H:m:s h a", "%-H:%-M:%-S %-I %P"},
      {"MMMMM", "%B%-m"},
      {"100% YY", "100% %y"},
      {"Recording", "Recording"},
      {"", ""},
      {"Y y d", "Y y d"},
  };
  for (const Case& c : cases) EXPECT_EQ(rix::utils::date_pattern_to_strftime(c.pattern), c.expected) << c.pattern;
}
