#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "rix/log/capture.h"
#include "rix/log/log.h"
#include "rix/log/writer.h"
#include "rix/base/panic.h"
#include "rix/test_support/result.h"

namespace rix::log {
namespace {

TEST(Log, EventsKeepFieldsApartUntilFormatted) {
  ScopedCapture cap;
  info("rix_recording::studio_recording", "Segment started", {{"index", 3}, {"path", "/tmp/a b"}, {"ok", true}});
  const auto e = cap->find("Segment started");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->target, "rix_recording::studio_recording");
  EXPECT_EQ(std::get<std::int64_t>(*e->field("index")), 3);
  EXPECT_EQ(e->formatted(), "Segment started index=3 path=\"/tmp/a b\" ok=true");
}

TEST(Log, SpansAddTheirFieldsToEveryEventBelowThem) {
  ScopedCapture cap;
  {
    Span outer({{"task", "mux-audio"}});
    Span inner({{"segment", 2u}});
    warn("t", "inside");
  }
  info("t", "outside");
  EXPECT_EQ(cap->find("inside")->formatted(), "inside task=mux-audio segment=2");
  EXPECT_EQ(cap->find("outside")->formatted(), "outside");
}

TEST(Log, SpanContextFollowsWorkToAnotherThread) {
  ScopedCapture cap;
  SpanContext ctx;
  {
    Span s({{"task", "upload"}});
    ctx = current_spans();
  }
  std::thread([ctx] {
    SpanContextGuard g(ctx);
    info("t", "on worker");
  }).join();
  EXPECT_EQ(cap->find("on worker")->formatted(), "on worker task=upload");
}

TEST(Log, FilterDirectivesByTargetPrefix) {
  ScopedCapture cap;
  set_filter("warn,rix_recording=debug,rix_recording::feeds=error");
  EXPECT_TRUE(enabled(Level::Debug, "rix_recording::studio_recording"));
  EXPECT_TRUE(enabled(Level::Debug, "rix_recording"));
  EXPECT_FALSE(enabled(Level::Warn, "rix_recording::feeds::camera"));
  EXPECT_FALSE(enabled(Level::Info, "rix_export"));
  EXPECT_FALSE(enabled(Level::Debug, "rix_recordingx"));
  EXPECT_TRUE(enabled(Level::Error, "rix_export"));
  info("rix_export", "dropped by the filter");
  EXPECT_EQ(cap->count("dropped by the filter"), 0u);
}

TEST(Log, ThreadNamesLongerThanTheOsAllowsAreKeptWhole) {
  ScopedCapture cap;
  std::thread([] {
    set_thread_name("export-resource-check");
    info("t", "named");
  }).join();
  EXPECT_EQ(cap->find("named")->thread, "export-resource-check");
}

class CollectingDestination : public LineDestination {
 public:
  void write_line(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

TEST(Writer, WritesLinesInOrderThroughTheBackgroundThread) {
  auto dest = std::make_shared<CollectingDestination>();
  NonBlockingWriter w;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(w.try_write(dest, std::to_string(i) + "\n"));
  w.flush();
  ASSERT_EQ(dest->lines.size(), 1000u);
  EXPECT_EQ(dest->lines.front(), "0\n");
  EXPECT_EQ(dest->lines.back(), "999\n");
  EXPECT_EQ(w.dropped(), 0u);
}

TEST(Writer, AStalledWriterDropsTheNewestLineAndCountsIt) {
  auto dest = std::make_shared<CollectingDestination>();
  NonBlockingWriter w(4);
  w.pause_for_test();
  for (int i = 0; i < 10; ++i) w.try_write(dest, std::to_string(i) + "\n");
  EXPECT_EQ(w.dropped(), 6u);
  EXPECT_EQ(*w.drop_counter(), 6u);
  w.resume_for_test();
  w.flush();
  EXPECT_EQ(dest->lines, (std::vector<std::string>{"0\n", "1\n", "2\n", "3\n"}));
}

TEST(Writer, FileSinkFormatsEventLines) {
  const auto dir = std::filesystem::temp_directory_path() / ("rix-log-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "rix-rora.log").string();
  {
    auto writer = std::make_shared<NonBlockingWriter>();
    auto file = FileDestination::open(path);
    ASSERT_OK(file);
    auto sink = std::make_shared<WriterSink>(writer, *file);
    add_sink(sink);
    info("rix_utils", "hello", {{"n", 1}});
    remove_sink(sink);
    sink->flush();
  }
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find(" INFO rix_utils: hello n=1"), std::string::npos) << line;
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  std::filesystem::remove_all(dir);
}

TEST(Writer, OpenFailureIsAnError) {
  const auto r = FileDestination::open("/nonexistent-dir/x.log");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("could not open log file /nonexistent-dir/x.log"), std::string::npos);
}

TEST(Log, PanicBoundariesBecomeEvents) {
  ScopedCapture cap;
  install_panic_reporter();
  rix::catch_panic("actor loop", [] { rix::panic("bad state"); });
  const auto e = cap->find("Suppressed panic in actor loop");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->level, Level::Error);
  EXPECT_EQ(std::get<std::string>(*e->field("panic")), "bad state");
  rix::set_panic_reporter(nullptr);
}

}  // namespace
}  // namespace rix::log
