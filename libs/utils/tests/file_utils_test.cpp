#include "rix/utils/file_utils.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "rix/test_support/temp_folder.h"
#include "rix/test_support/result.h"

namespace fs = std::filesystem;
using rix::testing::TempFolder;
using rix::utils::ensure_dir;
using rix::utils::ensure_unique_filename_with_attempts;

TEST(EnsureDir, CreatesMissingParentsAndAcceptsAnExistingFolder) {
  TempFolder tmp;
  const auto deep = tmp / "a/b/c";
  auto created = ensure_dir(deep);
  ASSERT_OK(created);
  EXPECT_EQ(*created, deep);
  EXPECT_TRUE(fs::is_directory(deep));

  auto again = ensure_dir(deep);
  ASSERT_OK(again);
  EXPECT_EQ(*again, deep);
}

TEST(EnsureDir, UsesFullPermissionsBeforeTheUmask) {
  TempFolder tmp;
  const mode_t old = ::umask(022);
  auto created = ensure_dir(tmp / "p/q");
  ::umask(old);
  ASSERT_TRUE(created);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "p").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(EnsureDir, AFileInTheWayIsAnError) {
  TempFolder tmp;
  tmp.write("blocker", 1);
  EXPECT_FALSE(ensure_dir(tmp / "blocker"));
  EXPECT_FALSE(ensure_dir(tmp / "blocker/inner"));
}

TEST(UniqueFilename, NumbersTheNameUntilItIsFree) {
  struct Case {
    const char* name;
    std::vector<const char*> taken;
    const char* expected;
  };
  const Case cases[] = {
      {"clip.mp4", {}, "clip.mp4"},
      {"clip.mp4", {"clip.mp4", "clip (1).mp4"}, "clip (2).mp4"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {".env", {".env"}, ".env (1)"},
      {"notes", {"notes"}, "notes (1)"},
      {"trail.", {"trail."}, "trail (1)."},
  };
  for (const Case& c : cases) {
    TempFolder tmp;
    for (const char* t : c.taken) tmp.write(t, 0);
    auto name = ensure_unique_filename_with_attempts(c.name, tmp.path(), 50);
    ASSERT_TRUE(name) << c.name << ": " << name.error().display();
    EXPECT_EQ(*name, c.expected) << c.name;
  }
}

TEST(UniqueFilename, FoldersAndLinksCountByWhatTheyPointTo) {
  TempFolder tmp;
  fs::create_directory(tmp / "take");
  EXPECT_EQ(ensure_unique_filename_with_attempts("take", tmp.path(), 50).value(), "take (1)");

  // A dangling link does not hold its name; a link to an existing file does.
  fs::create_symlink(tmp / "missing", tmp / "dangling.mp4");
  EXPECT_EQ(ensure_unique_filename_with_attempts("dangling.mp4", tmp.path(), 50).value(), "dangling.mp4");
  tmp.write("real.mp4", 1);
  fs::create_symlink(tmp / "real.mp4", tmp / "linked.mp4");
  EXPECT_EQ(ensure_unique_filename_with_attempts("linked.mp4", tmp.path(), 50).value(), "linked (1).mp4");
}

TEST(UniqueFilename, GivesUpAfterTheLastAttempt) {
  TempFolder tmp;
  tmp.write("clip.mp4", 0);
  for (int n = 1; n <= 50; ++n) tmp.write("clip (" + std::to_string(n) + ").mp4", 0);
  auto name = ensure_unique_filename_with_attempts("clip.mp4", tmp.path(), 50);
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().display(), "Too many filename conflicts, unable to create unique filename");
  EXPECT_EQ(ensure_unique_filename_with_attempts("clip.mp4", tmp.path(), 51).value(), "clip (51).mp4");
}

TEST(UniqueFilename, TheFirstCandidateIsTriedEvenWithNoAttempts) {
  TempFolder tmp;
  tmp.write("a.txt", 0);
  EXPECT_EQ(ensure_unique_filename_with_attempts("a.txt", tmp.path(), 0).value(), "a (1).txt");
  tmp.write("a (1).txt", 0);
  EXPECT_FALSE(ensure_unique_filename_with_attempts("a.txt", tmp.path(), 0));
}

TEST(UniqueFilename, RefusesPathSeparatorsBeforeLookingAtTheFolder) {
  for (const char* name : {"a/b.mp4", "a\\b.mp4", "/abs"}) {
    auto r = ensure_unique_filename_with_attempts(name, "/nonexistent/folder", 50);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().display(), "Filename cannot contain path separators");
  }
}
