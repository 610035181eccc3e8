#include <atomic>

#include <gtest/gtest.h>
#include <unistd.h>

#include "remux_fixture.h"
#include "rix/media_core/segmented_input.h"
#include "rix/test_support/result.h"

namespace fs = std::filesystem;
using namespace rix::media_core;
using namespace rix::media_core::segmented_input;
namespace t = rix::media_core::testing;

namespace {

class SegmentedInputTest : public ::testing::Test {
 protected:
  ConcatenatedFiles two_files() {
    t::write_file(tmp_.path() / "one", std::string(100, '1'));
    t::write_file(tmp_.path() / "two", std::string(50, '2'));
    std::vector<Segment> segs;
    std::uint64_t total = 0;
    EXPECT_TRUE(ConcatenatedFiles::append(segs, total, tmp_.path() / "one", 100));
    EXPECT_TRUE(ConcatenatedFiles::append(segs, total, tmp_.path() / "two", 50));
    return ConcatenatedFiles(std::move(segs), total);
  }
  std::size_t packets(SegmentedInput& in) {
    std::size_t n = 0;
    AVPacket* p = av_packet_alloc();
    while (in.read_packet(*p)) {
      ++n;
      av_packet_unref(p);
    }
    av_packet_free(&p);
    return n;
  }
  t::TempDir tmp_;
};

const std::vector<fs::path>& segments() {
  static t::TempDir dir;
  static const auto segs = t::make_segments(dir.path() / "track", 1, false);
  return segs;
}

}  // namespace

TEST_F(SegmentedInputTest, ReadsAcrossFileBoundaries) {
  auto files = two_files();
  EXPECT_EQ(files.total_length(), 150u);
  std::array<std::uint8_t, 80> buf{};
  files.set_position(100);
  EXPECT_EQ(*files.read(std::span(buf).first(5)), 5u);
  EXPECT_EQ(buf[0], '2');
  files.set_position(90);
  EXPECT_EQ(*files.read(buf), 10u) << "a read stops at the end of its file";
  EXPECT_EQ(buf[9], '1');
  EXPECT_EQ(files.position(), 100u);
  files.set_position(150);
  EXPECT_EQ(*files.read(buf), 0u);
  std::uint64_t total = std::uint64_t{1} << 62;
  std::vector<Segment> segs;
  EXPECT_EQ(ConcatenatedFiles::append(segs, total, "x", total).error().message, "Segmented input is too large");
}

TEST_F(SegmentedInputTest, LengthChangesAreReported) {
  auto files = two_files();
  std::array<std::uint8_t, 200> buf{};
  { std::ofstream(tmp_.path() / "two", std::ios::app) << "extra"; }
  files.set_position(100);
  EXPECT_EQ(files.read(buf).error().message, "Segmented input length changed");

  auto cut = two_files();
  ASSERT_EQ(*cut.read(std::span(buf).first(10)), 10u);
  ASSERT_EQ(::truncate((tmp_.path() / "one").c_str(), 20), 0);
  ASSERT_EQ(*cut.read(std::span(buf).first(10)), 10u);
  const auto e = cut.read(buf);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, IoKind::UnexpectedEof);
  EXPECT_EQ(e.error().message, "Segmented input was truncated");
}

TEST_F(SegmentedInputTest, FirstKeptErrorWins) {
  auto files = two_files();
  files.keep(IoError::make(IoKind::Other, "first"));
  files.keep(IoError::make(IoKind::Other, "second"));
  EXPECT_EQ(files.take_error()->message, "first");
  EXPECT_FALSE(files.take_error());
}

TEST_F(SegmentedInputTest, PlainFilesDemuxAsOneInput) {
  const auto& segs = segments();
  ASSERT_FALSE(segs.empty());
  const fs::path init = segs[0].parent_path() / "init.mp4";
  auto in = SegmentedInput::open_files(init, segs);
  ASSERT_OK(in);
  EXPECT_EQ(packets(*in), 30u);
  EXPECT_FALSE(in->take_error());

  fs::create_directories(tmp_.path() / "dir");
  auto dir = SegmentedInput::open_files(init, {tmp_.path() / "dir"});
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().display(), "Segmented input must contain regular files");
  fs::create_symlink(init, tmp_.path() / "init-link");
  EXPECT_TRUE(SegmentedInput::open_files(tmp_.path() / "init-link", segs));
}

TEST_F(SegmentedInputTest, ManagedReadersDemuxAsOneInput) {
  const auto& segs = segments();
  auto source = relocatable_source::RelocatableSource::create(segs[0].parent_path());
  ASSERT_TRUE(source);
  std::vector<fs::path> names = {"init.mp4"};
  for (const auto& s : segs) names.push_back(s.filename());
  auto in = SegmentedInput::open_managed(*source, names, [] { return false; });
  ASSERT_OK(in);
  EXPECT_EQ(packets(*in), 30u);
  EXPECT_TRUE(in->seek(0));
  EXPECT_GT(packets(*in), 0u);
}

TEST_F(SegmentedInputTest, CancellingWhileProbingFailsTheOpenAndLatches) {
  const auto& segs = segments();
  std::vector<Segment> list;
  std::uint64_t total = 0;
  const fs::path init = segs[0].parent_path() / "init.mp4";
  ASSERT_TRUE(ConcatenatedFiles::append(list, total, init, fs::file_size(init)));
  for (const auto& s : segs) ASSERT_TRUE(ConcatenatedFiles::append(list, total, s, fs::file_size(s)));
  ConcatenatedFiles files(std::move(list), total);
  auto asked = std::make_shared<std::atomic<int>>(0);
  files.set_cancel_check([asked] { return ++*asked >= 3; });
  auto in = SegmentedInput::open_reader(std::move(files));
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().display(), "Segmented input cancelled");
  EXPECT_EQ(asked->load(), 3) << "a latched cancellation is not asked again";
}
