#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "remux_fixture.h"
#include "rix/media_core/relocatable_source.h"
#include "rix/test_support/result.h"

namespace fs = std::filesystem;
using namespace rix::media_core;
using namespace rix::media_core::relocatable_source;
namespace t = rix::media_core::testing;

namespace {

class ManagedSource : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path() / "segments";
    fs::create_directories(root_ / "a");
    t::write_file(root_ / "a" / "b", "0123456789");
    t::write_file(root_ / "ten", "abcdefghij");
  }
  RelocatableSource source() {
    auto s = RelocatableSource::create(root_);
    EXPECT_OK(s);
    return *s;
  }
  static std::string read_all(RelocatableReader& r) {
    std::string out;
    std::array<std::uint8_t, 4> buf{};
    for (;;) {
      auto n = r.read(buf);
      EXPECT_OK(n);
      if (!n || *n == 0) return out;
      out.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
  }
  t::TempDir tmp_;
  fs::path root_;
};

}  // namespace

TEST_F(ManagedSource, RelativePathRule) {
  auto s = source();
  auto r = s.reader("a/./b");
  ASSERT_TRUE(r);
  EXPECT_EQ(read_all(*r), "0123456789");
  EXPECT_TRUE(s.reader("a//b/"));
  for (const char* bad : {"./a/b", "/a/b", "a/../b", ""}) {
    auto e = s.reader(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().message, "Invalid managed source path") << bad;
    EXPECT_EQ(e.error().kind, IoKind::InvalidInput);
  }
  auto none = s.readers({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(ManagedSource, LinksAndNonFilesAreRefused) {
  fs::create_directory_symlink(root_ / "a", root_ / "link");
  fs::create_symlink(root_ / "ten", root_ / "filelink");
  auto s = source();
  for (const char* p : {"link/b", "filelink"})
    EXPECT_EQ(s.reader(p).error().message, "Managed source paths cannot contain links") << p;
  EXPECT_EQ(s.reader("a").error().message, "Managed sources must be regular files");
  // All or nothing.
  EXPECT_FALSE(s.readers({"ten", "link/b"}));
  fs::create_directory_symlink(root_, tmp_.path() / "rootlink");
  EXPECT_EQ(RelocatableSource::create(tmp_.path() / "rootlink").error().message,
            "Managed source roots cannot be links");
  EXPECT_EQ(RelocatableSource::create(root_ / "ten").error().message, "Invalid source directory");
}

TEST_F(ManagedSource, ReaderOpensLazilyAndFailsForGood) {
  auto s = source();
  auto r = *s.reader("ten");
  EXPECT_FALSE(r.has_open_file());
  std::array<std::uint8_t, 4> empty{};
  fs::remove(root_ / "ten");
  EXPECT_EQ(*r.read(std::span(empty).first(0)), 0u);  // an empty read touches nothing
  auto first = r.read(empty);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, IoKind::NotFound);
  auto again = r.read(empty);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), first.error());
  EXPECT_EQ(r.seek(SeekTarget::start(0)).error(), first.error());
}

TEST_F(ManagedSource, ChangesUnderAReaderAreNoticed) {
  auto s = source();
  auto grow = *s.reader("ten");
  std::array<std::uint8_t, 8> buf{};
  ASSERT_EQ(*grow.read(buf), 8u);
  { std::ofstream(root_ / "ten", std::ios::app) << "MORE"; }
  auto r = grow.read(buf);  // reaches the recorded length
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Managed source identity, length, or modification time changed");
  EXPECT_EQ(r.error().kind, IoKind::InvalidData);

  t::write_file(root_ / "ten", "abcdefghij");
  auto cut = *s.reader("ten");
  ASSERT_EQ(*cut.read(std::span(buf).first(2)), 2u);
  ASSERT_EQ(::truncate((root_ / "ten").c_str(), 4), 0);
  ASSERT_EQ(*cut.read(std::span(buf).first(2)), 2u);
  r = cut.read(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::UnexpectedEof);
  EXPECT_EQ(r.error().message, "Managed source was truncated");

  // Replaced before the reader opened it: a new inode fails at the open.
  t::write_file(root_ / "ten", "abcdefghij");
  auto replaced = *s.reader("ten");
  const fs::path copy = tmp_.path() / "copy";
  fs::copy_file(root_ / "ten", copy);
  fs::last_write_time(copy, fs::last_write_time(root_ / "ten"));
  fs::rename(copy, root_ / "ten");
  EXPECT_EQ(replaced.read(buf).error().message, "Managed source identity, length, or modification time changed");
}

TEST_F(ManagedSource, Seeking) {
  auto s = source();
  auto r = *s.reader("ten");
  EXPECT_EQ(*r.seek(SeekTarget::end(-1)), 9u);
  EXPECT_EQ(r.seek(SeekTarget::end(-11)).error().message, "Invalid managed source seek");
  EXPECT_EQ(*r.seek(SeekTarget::start(0)), 0u);
  EXPECT_EQ(r.seek(SeekTarget::current(-1)).error().message, "Invalid managed source seek");
  std::array<std::uint8_t, 3> buf{};
  ASSERT_EQ(*r.read(buf), 3u);
  EXPECT_TRUE(r.has_open_file());
  EXPECT_EQ(*r.seek(SeekTarget::current(0)), 3u);
  EXPECT_TRUE(r.has_open_file()) << "a seek to the current position keeps the file";
  EXPECT_EQ(*r.seek(SeekTarget::start(5)), 5u);
  EXPECT_FALSE(r.has_open_file());
  ASSERT_EQ(*r.read(buf), 3u);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "fgh");
  EXPECT_EQ(*r.seek(SeekTarget::start(1000)), 1000u);
  EXPECT_EQ(*r.read(buf), 0u);
}

TEST_F(ManagedSource, RelocationMovesTheFolderUnderItsReaders) {
  auto s = source();
  auto open = *s.reader("ten");
  auto lazy = *s.reader("a/b");
  std::array<std::uint8_t, 4> buf{};
  ASSERT_EQ(*open.read(buf), 4u);
  ASSERT_TRUE(s.relocate_from(root_, root_));  // same place: nothing to do
  const fs::path moved = tmp_.path() / "moved";
  auto r = s.relocate_from(root_, moved);
  ASSERT_OK(r);
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_EQ(s.root(), fs::canonical(moved));
  EXPECT_FALSE(open.has_open_file());
  EXPECT_EQ(read_all(open), "efghij");
  EXPECT_EQ(read_all(lazy), "0123456789");
  EXPECT_TRUE(s.reader("a/b"));
}

TEST_F(ManagedSource, RelocationRefusals) {
  auto s = source();
  fs::create_directories(tmp_.path() / "taken");
  EXPECT_EQ(s.relocate_from(root_, tmp_.path() / "taken").error().kind, IoKind::AlreadyExists);
  fs::create_symlink(tmp_.path() / "nowhere", tmp_.path() / "dangling");
  EXPECT_EQ(s.relocate_from(root_, tmp_.path() / "dangling").error().message, "Source destination already exists");
  EXPECT_EQ(s.relocate_from(root_, tmp_.path() / "no" / "dest").error().kind, IoKind::NotFound);
  EXPECT_EQ(s.relocate_from(root_, "/").error().message, "Invalid source destination");
  fs::create_directory_symlink(root_, tmp_.path() / "rootlink");
  for (const fs::path& from : {tmp_.path() / "rootlink", tmp_.path() / "taken", tmp_.path()})
    EXPECT_EQ(s.relocate_from(from, tmp_.path() / "new").error().message,
              "Relocation does not match the managed source directory")
        << from;
}

TEST_F(ManagedSource, FolderMovedBehindItsBack) {
  auto s = source();
  fs::rename(root_, tmp_.path() / "elsewhere");
  EXPECT_EQ(s.reader("ten").error().kind, IoKind::NotFound);
  fs::create_directories(root_);
  t::write_file(root_ / "ten", "abcdefghij");
  EXPECT_EQ(s.reader("ten").error().message, "Managed source directory changed");
  EXPECT_EQ(s.relocate_from(root_, tmp_.path() / "x").error().message, "Managed source directory changed");
}
