#include "rix/utils/project_ext.h"

#include <gtest/gtest.h>

TEST(ProjectExt, RecognisesRecordingFolderNames) {
  struct Case {
    const char* path;
    bool expected;
  };
  const Case cases[] = {
      {"Demo.RIX", true},
      {"demo.rix", true},
      {"/tmp/demo.rix/", true},
      {"/a/b/show.Tarko", true},
      {"demo.rix//", true},
      {"./demo.rix/.", true},
      {".rix", false},
      {"demo.rix.bak", false},
      {"demo", false},
      {"/tmp/demo.rix/..", false},
      {"/", false},
      {"", false},
      {"demo.rixx", false},
      {"demo.", false},
      {"demo.r\xffx", false},
  };
  for (const Case& c : cases) EXPECT_EQ(rix::utils::project_ext::is_project_path(c.path), c.expected) << c.path;
}
