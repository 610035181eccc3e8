#include "rix/base/relative_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rix/test_support/temp_folder.h"

namespace rix {
namespace {

namespace fs = std::filesystem;
using Fault = RelativePath::Fault;

TEST(RelativePath, ParseTable) {
  const RelativePath::Rules strict{};
  const RelativePath::Rules lenient{.allow_empty = true, .allow_leading_dot = true};
  const struct {
    std::string text;
    RelativePath::Rules rules;
    std::optional<Fault> fault;
    std::vector<std::string> components;
    std::string path;
  } cases[] = {
      {"a/b", strict, {}, {"a", "b"}, "a/b"},
      {"a//./b/", strict, {}, {"a", ".", "b"}, "a/b"},
      {"a/.", strict, {}, {"a", "."}, "a"},
      {"", strict, Fault::Empty, {}, ""},
      {"", lenient, {}, {}, ""},
      {"/a", strict, Fault::Absolute, {}, ""},
      {"/..", lenient, Fault::Absolute, {}, ""},
      {"./a", strict, Fault::LeadingDot, {}, ""},
      {".", strict, Fault::LeadingDot, {}, ""},
      {"./a", lenient, {}, {".", "a"}, "a"},
      {"..", lenient, Fault::ParentStep, {}, ""},
      {"a/../b", strict, Fault::ParentStep, {}, ""},
      {"a/b/..", lenient, Fault::ParentStep, {}, ""},
      {"a..b/..c", strict, {}, {"a..b", "..c"}, "a..b/..c"},
  };
  for (const auto& c : cases) {
    const auto r = RelativePath::parse(c.text, c.rules);
    if (c.fault) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), *c.fault) << c.text;
      continue;
    }
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->components(), c.components) << c.text;
    EXPECT_EQ(r->path(), fs::path(c.path)) << c.text;
  }
  // Resolving keeps the components as written, so a path compares as given.
  EXPECT_EQ(RelativePath::parse("content//./x/", lenient)->under("/rec"), fs::path("/rec/content/./x"));
}

TEST(RelativePath, LastName) {
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"/rec/a/segment_007.m4s", "segment_007.m4s"},
      {"dir/b/", "b"},
      {"dir/b/.", "b"},
      {"./b", "b"},
      {"a/../b", "b"},
      {"a/..", ""},
      {"/", ""},
      {".", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(last_name(c.path), c.name) << c.path;
}

class OpenUnder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "a");
    std::ofstream(root_ / "a" / "f") << "x";
    std::ofstream(root_ / "plain") << "y";
    fs::create_directory_symlink(root_ / "a", root_ / "linked_dir");
    fs::create_symlink(root_ / "a" / "f", root_ / "a" / "linked_file");
  }
  Result<UniqueFd, OpenUnderError> open(std::string_view text) {
    return open_under(root_, *RelativePath::parse(text), O_RDONLY);
  }
  rix::testing::TempFolder tmp_;
  fs::path root_ = tmp_.path() / "root";
};

TEST_F(OpenUnder, OpensRealFilesAndRefusesLinksOnTheWay) {
  auto f = open("a/./f");
  ASSERT_TRUE(f);
  char c = 0;
  EXPECT_EQ(::read(f->get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');

  for (const char* through_link : {"linked_dir/f", "a/linked_file"}) {
    auto r = open(through_link);
    ASSERT_FALSE(r) << through_link;
    EXPECT_TRUE(r.error().link) << through_link;
  }
  const struct {
    const char* text;
    int errnum;
  } failures[] = {{"a/missing", ENOENT}, {"missing/f", ENOENT}, {"plain/f", ENOTDIR}};
  for (const auto& failure : failures) {
    auto r = open(failure.text);
    ASSERT_FALSE(r) << failure.text;
    EXPECT_FALSE(r.error().link) << failure.text;
    EXPECT_EQ(r.error().errnum, failure.errnum) << failure.text;
  }
}

}  // namespace
}  // namespace rix
