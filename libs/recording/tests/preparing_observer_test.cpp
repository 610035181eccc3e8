#include "rix/recording/recovery/preparing_observer.h"

#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using rix::recording::recovery::PreparingContext;
using rix::recording::recovery::PreparingReady;
using rix::recording::recovery::PreparingSession;
using rix::recording::recovery::PreparingStateFailed;
using rix::recording::recovery::PreparingStateInactive;
using rix::recording::recovery::PreparingStatePreparing;
using rix::recording::recovery::PreparingStudioJob;
using rix::recording::recovery::same_recording_path;
using rix::recording::recovery::segment_folder_key;

std::shared_ptr<PreparingSession> session(const char* path) { return std::make_shared<PreparingSession>(path); }

TEST(PreparingStudioJob, ASessionIsClaimedOnceAndOnlyForItsRecording) {
  auto s = session("/rec/one.rix");
  EXPECT_FALSE(PreparingStudioJob::claim({"/rec/one.rix", nullptr}, 1));
  EXPECT_FALSE(PreparingStudioJob::claim({"/rec/two.rix", s}, 1));
  EXPECT_EQ(s->claimed.load(), 0);  // a refused claim leaves it unclaimed

  auto claimed = PreparingStudioJob::claim({"/rec/one.rix/", s}, std::string("editor"));
  ASSERT_TRUE(claimed);
  auto& [job, observer] = *claimed;
  EXPECT_EQ(s->claimed.load(), 1);
  EXPECT_EQ(job.job()->job_id.size(), 36u);
  EXPECT_EQ(job.job()->job_id[14], '4');
  EXPECT_EQ(std::any_cast<std::string>(job.job()->owner), "editor");
  EXPECT_EQ(job.job(), observer.job());
  EXPECT_TRUE(std::holds_alternative<PreparingStatePreparing>(observer.latest()));
  EXPECT_FALSE(PreparingStudioJob::claim({"/rec/one.rix", s}, 2));
}

TEST(PreparingStudioJob, PathsCompareByteForByteOrByComponent) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/a/b", "/a/b", true}, {"/a/b/", "/a/b", true},   {"/a//b", "/a/b", true}, {"/a/./b", "/a/b", true},
      {"a/b", "/a/b", false}, {"/a/b/c", "/a/b", false}, {"/a/B", "/a/b", false}, {"./a", "a", false},
  };
  for (const auto& [a, b, same] : cases) EXPECT_EQ(same_recording_path(a, b), same) << a << " vs " << b;
}

TEST(PreparingStudioJob, PublishesOneOutcome) {
  {  // complete twice, then fail: the first completion stays
    auto s = session("/r");
    auto claimed = PreparingStudioJob::claim({"/r", s}, {});
    auto& [job, observer] = *claimed;
    job.mark_ready_seen();
    EXPECT_FALSE(job.job()->ready_seen.load());  // not Ready yet
    auto extra = std::make_shared<int>(7);
    EXPECT_TRUE(job.complete(std::string("result"), extra));
    EXPECT_FALSE(job.complete(std::string("again"), nullptr));
    job.fail("too late");
    const auto state = observer.latest();
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const PreparingReady>>(state));
    const auto& ready = std::get<std::shared_ptr<const PreparingReady>>(state);
    EXPECT_EQ(std::any_cast<std::string>(ready->result), "result");
    EXPECT_EQ(ready->session, s);
    EXPECT_EQ(ready->job, job.job());
    EXPECT_EQ(ready->extra, extra);
    job.mark_ready_seen();
    EXPECT_TRUE(job.job()->ready_seen.load());
  }
  {  // fail, then complete: the failure stays
    auto s = session("/r");
    auto claimed = PreparingStudioJob::claim({"/r", s}, {});
    auto& [job, observer] = *claimed;
    job.fail("The completed recording no longer matches its stopped snapshot");
    EXPECT_FALSE(job.complete(1, nullptr));
    job.fail("second");
    EXPECT_EQ(observer.latest(), rix::recording::recovery::PreparingStudioState(PreparingStateFailed{
                                     "The completed recording no longer matches its stopped snapshot"}));
  }
  {  // an inactive job publishes nothing and is observed as Inactive
    auto s = session("/r");
    auto claimed = PreparingStudioJob::claim({"/r", s}, {});
    auto& [job, observer] = *claimed;
    job.job()->active = false;
    EXPECT_FALSE(job.complete(1, nullptr));
    EXPECT_TRUE(std::holds_alternative<PreparingStateInactive>(observer.latest()));
    job.job()->active = true;
    EXPECT_TRUE(std::holds_alternative<PreparingStatePreparing>(observer.latest()));
  }
}

TEST(PreparingStudioJob, ObserversWaitForTheOutcomeFromAnotherThread) {
  auto s = session("/r");
  auto claimed = PreparingStudioJob::claim({"/r", s}, {});
  auto& [job, observer] = *claimed;
  auto second = observer;
  EXPECT_FALSE(observer.wait_changed_for(10ms));
  std::thread finaliser([&job] {
    std::this_thread::sleep_for(20ms);
    job.complete(42, nullptr);
  });
  EXPECT_TRUE(observer.wait_changed_for(5s));
  EXPECT_TRUE(second.wait_changed_for(5s));
  finaliser.join();
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const PreparingReady>>(second.latest()));
}

TEST(SegmentFolderKey, NumbersSegmentsAndPutsEverythingElseLast) {
  constexpr std::uint32_t kLast = 4294967295u;
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"segment-0", 0},
      {"segment-12", 12},
      {"segment-+3", 3},
      {"segment-", kLast},
      {"segment-+", kLast},
      {"segment-x", kLast},
      {"segment-4294967296", kLast},
      {"segment-4294967295", kLast},
      {"segment--1", kLast},
      {"display", kLast},
      {"segment-1a", kLast},
      {"segment", kLast},
      {"/rec/content/segments/segment-7", 7},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(segment_folder_key(name), key) << name;
}

}  // namespace
