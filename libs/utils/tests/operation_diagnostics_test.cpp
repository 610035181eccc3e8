#include "rix/utils/operation_diagnostics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace rix::utils::operation_diagnostics {
namespace {

using nlohmann::ordered_json;

class ManualClock final : public Clock {
 public:
  std::int64_t uptime_ns() const override { return uptime.load(); }
  std::int64_t wall_ns() const override { return wall.load(); }
  void advance_ms(std::int64_t ms) {
    uptime += ms * 1'000'000;
    wall += ms * 1'000'000;
  }
  std::atomic<std::int64_t> uptime{5'000'000'000};
  std::atomic<std::int64_t> wall{1'766'000'000'123'456'789};
};

class OperationDiagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset();
    set_clock(&clock_);
    install_emission_epoch(clock_.uptime_ns());
    install_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    testing::reset();
    set_clock(nullptr);
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The JSON object of line i, after checking the line's frame.
  ordered_json record(std::size_t i) {
    const auto all = lines();
    EXPECT_LT(i, all.size());
    if (i >= all.size()) return {};
    const auto& line = all[i];
    EXPECT_TRUE(line.starts_with("RIX_DIAGNOSTIC ")) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    return ordered_json::parse(line.substr(15));
  }

  ManualClock clock_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(OperationDiagnostics, FirstOperationOfTheProcessWritesTheWholeRecordInOrder) {
  install_app({"rora", "1.2.3", std::nullopt, true, std::nullopt});
  install_parent({7, 42, 9});
  auto op = Operation::start("studio_recording", {{"resource", FieldValue::hex(255)},
                                                  {"segments", FieldValue::number(3)},
                                                  {"camera", FieldValue::boolean(true)},
                                                  {"kind", FieldValue::text("mp4")}});
  const auto pid = std::to_string(::getpid());
  const std::string nulls = "null,null,null,null,null,null,null,null,null,null,null,null";
  EXPECT_EQ(
      lines().at(0),
      "RIX_DIAGNOSTIC {\"schemaVersion\":2,\"id\":0,\"revision\":1,\"operationId\":{\"session\":1766000000123,"
      "\"process\":" +
          pid +
          ",\"sequence\":0},\"parentOperationId\":{\"session\":7,\"process\":42,\"sequence\":9},"
          "\"app\":{\"flavor\":\"rora\",\"version\":\"1.2.3\",\"sourceRevision\":null,\"debugBuild\":true,"
          "\"sourceDirty\":null},\"os\":\"linux\",\"binaryArchitecture\":\"x86_64\",\"operation\":\"studio_recording\","
          "\"startedAtUnixMs\":1766000000123,\"elapsedMs\":0,\"stage\":\"started\",\"outcome\":\"in_progress\","
          "\"fields\":[{\"name\":\"resource\",\"value\":\"00000000000000ff\"},{\"name\":\"segments\",\"value\":3},"
          "{\"name\":\"camera\",\"value\":true},{\"name\":\"kind\",\"value\":\"mp4\"}," +
          nulls +
          "],"
          "\"omittedFields\":0}\n");
  EXPECT_EQ(session(), 1766000000123u);  // created from the wall clock by the first operation

  clock_.advance_ms(1500);
  op.set_stage("finalizing");
  op.finish(Outcome::ReturnedOk);
  const auto last = record(1);
  EXPECT_EQ(last["revision"], 2);
  EXPECT_EQ(last["elapsedMs"], 1500);
  EXPECT_EQ(last["stage"], "finalizing");
  EXPECT_EQ(last["outcome"], "returned_ok");
  EXPECT_EQ(lines().size(), 2u);  // a finished operation writes nothing more when discarded
}

TEST_F(OperationDiagnostics, FieldSlotsKeepSixteenAndCountTheRest) {
  static const std::array<std::string, 21> names = [] {
    std::array<std::string, 21> n;
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = "f" + std::to_string(i);
    return n;
  }();
  std::vector<OperationField> fields;
  for (std::size_t i = 0; i < 20; ++i) fields.push_back({names[i], FieldValue::number(i)});
  auto op = Operation::create("export", fields);
  EXPECT_EQ(op.record().omitted_fields, 4u);
  op.field({names[20], FieldValue::number(99)});
  EXPECT_EQ(op.record().omitted_fields, 5u);
  op.field({names[3], FieldValue::text("replaced")});
  EXPECT_EQ(op.record().omitted_fields, 5u);
  EXPECT_EQ(op.record().fields[3]->value, FieldValue::text("replaced"));
  op.emit();
  const auto r = record(0);
  EXPECT_EQ(r["fields"].size(), 16u);
  EXPECT_EQ(r["fields"][15]["name"], "f15");
  EXPECT_EQ(r["omittedFields"], 5);
  op.mark_finished();

  auto two = Operation::start("editor_playback", {{"a", FieldValue::number(1)}, {"a", FieldValue::number(2)}});
  const auto t = record(1);
  ASSERT_EQ(t["fields"].size(), 16u);
  EXPECT_EQ(t["fields"][0]["value"], 1);  // duplicates given at creation are kept as given
  EXPECT_EQ(t["fields"][1]["value"], 2);
  for (std::size_t i = 2; i < 16; ++i) EXPECT_TRUE(t["fields"][i].is_null()) << i;
  two.mark_finished();
}

TEST_F(OperationDiagnostics, TextsAreEscapedSoARecordIsOneLine) {
  auto op = Operation::start("x", {{"t", FieldValue::text("a\"b\\c\nd\te\x01\x1f\b\f\r\x7f caf\xc3\xa9 \xff")}});
  op.mark_finished();
  const auto line = lines().at(0);
  EXPECT_NE(line.find(R"("value":"a\"b\\c\nd\te\u0001\u001f\b\f\r)"
                      "\x7f caf\xc3\xa9 \xff\"}"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST_F(OperationDiagnostics, DiscardingAnUnfinishedOperationWritesIncomplete) {
  {
    auto op = Operation::start("instant_recording");
    op.emit();
    auto moved = std::move(op);  // the moved-from object writes nothing
  }
  ASSERT_EQ(lines().size(), 3u);
  const auto r = record(2);
  EXPECT_EQ(r["outcome"], "incomplete");
  EXPECT_EQ(r["revision"], 3);
  const auto snap = snapshot();
  ASSERT_EQ(snap.records.size(), 1u);
  EXPECT_EQ(snap.records[0].outcome, Outcome::Incomplete);
}

TEST_F(OperationDiagnostics, AFullRegistryCountsUpdatesUntilASlotIsFreed) {
  std::vector<Operation> ops;
  for (int i = 0; i < 64; ++i) ops.push_back(Operation::start("pipeline_task"));
  EXPECT_EQ(dropped_updates(), 0u);
  auto extra = Operation::start("pipeline_task");
  EXPECT_FALSE(extra.registered());
  EXPECT_EQ(dropped_updates(), 1u);
  extra.emit();
  EXPECT_EQ(dropped_updates(), 2u);
  EXPECT_EQ(lines().size(), 66u);  // its lines are written all the same

  ops[5].finish(Outcome::ReturnedError);
  extra.emit();
  EXPECT_TRUE(extra.registered());
  EXPECT_EQ(extra.slot(), ops[5].slot());
  EXPECT_EQ(dropped_updates(), 2u);

  const auto snap = snapshot();
  EXPECT_EQ(snap.total_started, 65u);
  ASSERT_EQ(snap.records.size(), 64u);
  EXPECT_EQ(snap.records.back().id, 64u);
  for (std::size_t i = 1; i < snap.records.size(); ++i) EXPECT_LT(snap.records[i - 1].id, snap.records[i].id);
  for (auto& op : ops) op.mark_finished();
  extra.mark_finished();
}

TEST_F(OperationDiagnostics, ABusyRegistryNeverDelaysTheCaller) {
  std::optional<Operation> op;
  DiagnosticsSnapshot snap;
  {
    testing::RegistryHold hold;
    std::thread([&] {
      op.emplace(Operation::start("export"));
      snap = snapshot();
      checkpoint_active();
    }).join();
  }
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_FALSE(op->registered());
  EXPECT_EQ(dropped_updates(), 1u);
  EXPECT_TRUE(snap.busy);
  EXPECT_TRUE(snap.records.empty());
  EXPECT_NE(to_json(snap).find(R"("status":"busy")"), std::string::npos);
  op->emit();
  EXPECT_TRUE(op->registered());
  op->mark_finished();
}

TEST_F(OperationDiagnostics, CheckpointsRefreshElapsedTimeOfRunningOperationsOnly) {
  auto running = Operation::start("studio_recording");
  auto done = Operation::start("export");
  done.finish(Outcome::ReturnedOk);
  clock_.advance_ms(60'000);
  checkpoint_active();
  ASSERT_EQ(lines().size(), 4u);
  const auto r = record(3);
  EXPECT_EQ(r["id"], 0);
  EXPECT_EQ(r["revision"], 1);
  EXPECT_EQ(r["stage"], "started");
  EXPECT_EQ(r["elapsedMs"], 60'000);
  EXPECT_EQ(snapshot().records[0].elapsed_ms, 0u);  // the registry is not changed
  running.mark_finished();
}

TEST_F(OperationDiagnostics, HealthEventsAreRecordedAtMostOnceAMinutePerIndex) {
  health_event(1, "audio_gap", {{"gap_ms", FieldValue::number(120)}});
  clock_.advance_ms(30'000);
  health_event(1, "audio_gap", {{"gap_ms", FieldValue::number(80)}});
  health_event(16, "ignored");
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_EQ(health_occurrences(1), 2u);
  clock_.advance_ms(31'000);
  health_event(1, "audio_gap", {{"gap_ms", FieldValue::number(40)}});
  ASSERT_EQ(lines().size(), 2u);
  const auto r = record(1);
  EXPECT_EQ(r["operation"], "process_health");
  EXPECT_EQ(r["outcome"], "observed");
  EXPECT_EQ(r["fields"][0], (ordered_json{{"name", "gap_ms"}, {"value", 40}}));
  EXPECT_EQ(r["fields"][1], (ordered_json{{"name", "event"}, {"value", "audio_gap"}}));
  EXPECT_EQ(r["fields"][2], (ordered_json{{"name", "occurrences_in_process"}, {"value", 3}}));
  health_event(2, "audio_degraded_to_video_only");  // another index has its own minute
  EXPECT_EQ(lines().size(), 3u);
}

TEST_F(OperationDiagnostics, LinesOverTheSecondsByteBudgetAreDroppedAndCounted) {
  static const std::string big(2500, 'b');
  std::size_t sent = 0;
  std::size_t big_len = 0;
  while (omitted_records() == 0) {
    const auto before = lines().size();
    Operation::create("big", {{"blob", FieldValue::text(big)}}).finish(Outcome::Observed);
    if (lines().size() > before) {
      big_len = lines().back().size();
      sent += big_len;
    }
  }
  EXPECT_LE(sent, kBytesPerSecond);
  EXPECT_GT(sent + big_len, kBytesPerSecond);
  const auto before = lines().size();
  Operation::create("small").finish(Outcome::Observed);  // a shorter line that still fits is sent
  ASSERT_EQ(lines().size(), before + 1);
  EXPECT_LE(sent + lines().back().size(), kBytesPerSecond);
  EXPECT_EQ(omitted_records(), 1u);

  clock_.advance_ms(1000);  // the next second starts a new budget
  Operation::create("big", {{"blob", FieldValue::text(big)}}).finish(Outcome::Observed);
  EXPECT_NE(lines().back().find("\"operation\":\"big\""), std::string::npos);
  EXPECT_EQ(omitted_records(), 1u);
}

TEST_F(OperationDiagnostics, ALineIsAtMost4096BytesWithPrefixAndLineFeed) {
  Operation::create("limit", {{"blob", FieldValue::text("")}}).finish(Outcome::Observed);
  const auto base = lines().at(0).size();
  static const std::string fits(4096 - base, 'x');
  static const std::string over(4097 - base, 'x');
  clock_.advance_ms(1000);
  Operation::create("limit", {{"blob", FieldValue::text(fits)}}).finish(Outcome::Observed);
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_EQ(lines().back().size(), 4096u);
  clock_.advance_ms(1000);
  Operation::create("limit", {{"blob", FieldValue::text(over)}}).finish(Outcome::Observed);
  EXPECT_EQ(lines().size(), 2u);
  EXPECT_EQ(omitted_records(), 1u);

  RecordBuffer buffer;
  ASSERT_TRUE(buffer.write(std::string(4000, 'a')));
  const auto err = buffer.write(std::string(97, 'a'));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "Diagnostic record exceeded its budget");
  EXPECT_EQ(buffer.size(), 4000u);
}

TEST_F(OperationDiagnostics, WithoutASinkRecordsVanishUncounted) {
  testing::reset();
  Operation::start("export").finish(Outcome::ReturnedOk);
  EXPECT_EQ(omitted_records(), 0u);
  const auto snap = snapshot();
  EXPECT_FALSE(snap.journal_sink_installed);
  EXPECT_FALSE(snap.logger_dropped_messages);
  EXPECT_EQ(snap.records.size(), 1u);
}

TEST_F(OperationDiagnostics, SnapshotJsonListsCountersThenRecordsByIdInOrder) {
  install_queue_loss_counter([] { return std::uint64_t{17}; });
  auto a = Operation::start("a");
  auto b = Operation::start("b");
  b.finish(Outcome::ReturnedOk);
  const auto j = ordered_json::parse(to_json(snapshot()));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"schemaVersion", "scope", "outcomeSemantics", "status", "processId", "capacity",
                                      "storageBytes", "totalStarted", "droppedUpdates", "journalSinkInstalled",
                                      "journalWriteFailures", "loggerDroppedMessages", "omittedRecords", "records"}));
  EXPECT_EQ(j["scope"], "current_process_only");
  EXPECT_EQ(j["outcomeSemantics"], "return_value_only_not_media_validation");
  EXPECT_EQ(j["status"], "available");
  EXPECT_EQ(j["capacity"], 64);
  EXPECT_GT(j["storageBytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(j["totalStarted"], 2);
  EXPECT_EQ(j["journalSinkInstalled"], true);
  EXPECT_EQ(j["loggerDroppedMessages"], 17);
  ASSERT_EQ(j["records"].size(), 2u);
  EXPECT_EQ(j["records"][0]["operation"], "a");
  EXPECT_EQ(j["records"][1]["outcome"], "returned_ok");
  a.mark_finished();
}

TEST_F(OperationDiagnostics, ResourceIdsIgnoreRepeatedSeparatorsAndDotComponents) {
  install_resource_hash_keys(1, 2);
  const auto id = resource_id("/home/u/Movies/a.rix");
  EXPECT_EQ(resource_id("/home//u/./Movies/a.rix/"), id);
  EXPECT_NE(resource_id("home/u/Movies/a.rix"), id);
  EXPECT_NE(resource_id("/home/u/Movies/b.rix"), id);
  EXPECT_NE(resource_id("/home/u/Movies/../a.rix"), id);
  EXPECT_NE(resource_id("/ho/meu/Movies/a.rix"), id);
  testing::reset();
  install_resource_hash_keys(3, 4);  // another process, other keys
  EXPECT_NE(resource_id("/home/u/Movies/a.rix"), id);
}

TEST_F(OperationDiagnostics, ThreadsEmitWhileOthersTakeSnapshotsAndCheckpoints) {
  constexpr int kThreads = 6, kEach = 150;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      (void)snapshot();
      checkpoint_active();
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto op = Operation::start("pipeline_task", {{"i", FieldValue::number(static_cast<std::uint64_t>(i))}});
        if (i % 2 == 0) op.finish(Outcome::ReturnedOk);  // the others end "incomplete"
      }
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  reader.join();
  const auto snap = snapshot();
  EXPECT_EQ(snap.total_started, std::uint64_t{kThreads * kEach});
  for (const auto& r : snap.records) EXPECT_TRUE(r.is_final()) << r.id;
  // Every record of every operation was either handed to the sink or counted.
  EXPECT_GE(lines().size() + omitted_records(), std::size_t{2 * kThreads * kEach});
}

TEST(OperationIdJson, ParsesOnlyTheExactObjectForm) {
  EXPECT_EQ(to_json(OperationId{1, 2, 3}), R"({"session":1,"process":2,"sequence":3})");
  const std::optional<OperationId> none;
  const struct {
    std::string_view text;
    std::optional<OperationId> want;
  } cases[] = {
      {R"({"session":1,"process":2,"sequence":3})", OperationId{1, 2, 3}},
      {" {\"sequence\":3,\"process\":2,\"session\":18446744073709551615}\n\t", OperationId{UINT64_MAX, 2, 3}},
      {R"({"session":1,"process":2,"sequence":3,"extra":true})", OperationId{1, 2, 3}},
      {R"({"session":1,"process":2,"sequence":3} x)", none},
      {R"({"session":1,"process":2,"sequence":3}{})", none},
      {R"({"session":1,"process":2})", none},
      {R"({"session":-1,"process":2,"sequence":3})", none},
      {R"({"session":1.5,"process":2,"sequence":3})", none},
      {R"({"session":1,"process":4294967296,"sequence":3})", none},
      {R"({"session":"1","process":2,"sequence":3})", none},
      {R"([1,2,3])", none},
      {"", none},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_operation_id(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace rix::utils::operation_diagnostics
