#include "rix/recording/diagnostics/redaction.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using nlohmann::ordered_json;
using rix::recording::diagnostics::redact_home_paths;
using rix::recording::diagnostics::redact_json_strings;

TEST(RedactHomePaths, ReplacesEveryOccurrenceOfTheStrippedHome) {
  struct Case {
    std::string home;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"/home/ann", "/home/ann/Movies and /home/ann", "~/Movies and ~"},
      {"/home/ann/", "open /home/ann/x", "open ~/x"},
      {"/home/ann//\\", "/home/ann\\y", "~\\y"},
      // Plain substring matching: a longer folder name keeps its rest.
      {"/home/ann", "/home/anna/file", "~a/file"},
      {"/home/ann", "/HOME/ANN/file", "/HOME/ANN/file"},
      {"", "/home/ann/x", "/home/ann/x"},
      {"/", "/home/ann/x", "/home/ann/x"},
      {"///", "/a/b", "/a/b"},
      {"/a", "/a/a", "~~"},
      // A home folder that is not valid UTF-8 is compared in its lossy form.
      {"/home/\xff", "/home/\xef\xbf\xbd/x /home/\xff/y", "~/x /home/\xff/y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_home_paths(c.input, c.home), c.expected) << "home=" << c.home;
  }
}

TEST(RedactHomePaths, ReadsHomeFromTheEnvironment) {
  ASSERT_EQ(setenv("HOME", "/srv/user/", 1), 0);
  EXPECT_EQ(redact_home_paths("at /srv/user/rec"), "at ~/rec");
  ASSERT_EQ(setenv("HOME", "", 1), 0);
  EXPECT_EQ(redact_home_paths("at /srv/user/rec"), "at /srv/user/rec");
  ASSERT_EQ(unsetenv("HOME"), 0);
  EXPECT_EQ(redact_home_paths("at /srv/user/rec"), "at /srv/user/rec");
}

TEST(RedactJsonStrings, RedactsStringsAtEveryDepthAndKeepsEverythingElse) {
  ASSERT_EQ(setenv("HOME", "/home/ann", 1), 0);
  const auto input = ordered_json::parse(R"({
    "zeta": "/home/ann/a",
    "/home/ann/key": [1, 2.5, true, null, "/home/ann/b", {"inner": ["x /home/ann y"]}],
    "alpha": {"n": -3, "s": "none", "deep": {"deeper": "/home/ann"}}
  })");
  const auto expected = ordered_json::parse(R"({
    "zeta": "~/a",
    "/home/ann/key": [1, 2.5, true, null, "~/b", {"inner": ["x ~ y"]}],
    "alpha": {"n": -3, "s": "none", "deep": {"deeper": "~"}}
  })");
  const auto out = redact_json_strings(input);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out.dump(), expected.dump());  // same key order
  EXPECT_EQ(redact_json_strings(ordered_json(42)), ordered_json(42));
  EXPECT_EQ(redact_json_strings(ordered_json()), ordered_json());
}

}  // namespace
