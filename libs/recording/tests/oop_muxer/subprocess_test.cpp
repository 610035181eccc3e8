// The client of one muxer child: finding the program, starting it with its
// start-up messages, classifying how it ended, bounding every wait on it, and
// killing it when dropped. Runs the real rix-muxer for the media path and
// small shell programs for the children that misbehave.

#include "rix/recording/output_pipeline/oop_muxer/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "oop_fixture.h"
#include "rix/muxer_protocol/reader.h"
#include "rix/muxer_protocol/writer.h"
#include "rix/recording/output_pipeline/oop_muxer/binary.h"
#include "rix/test_support/result.h"

namespace rix::recording::output_pipeline::oop_muxer {
namespace {

namespace fs = std::filesystem;
namespace mp = muxer_protocol;
using namespace std::chrono_literals;
using testing::LogGuard;
using testing::write_script;
using TempDir = rix::testing::TempFolder;

MuxerSubprocessConfig config_in(const fs::path& out) {
  MuxerSubprocessConfig c;
  c.output_dir = out;
  return c;
}

// Sends an encoder's packets to the child's input as stream 0.
class InputSink final : public media_core::PacketSink {
 public:
  explicit InputSink(MuxerSubprocess& child) : child_(child) {}
  std::optional<AVRational> time_base(unsigned) const override { return std::nullopt; }
  media_core::FfmpegStatus write(media_core::EncodedPacket p) override {
    const mp::Packet wire{
        0, static_cast<std::uint8_t>(p.key() ? mp::kKeyframeFlag : 0), p.pts(), p.dts(), p.duration(), p.data()};
    if (!mp::write_message(*child_.input(), wire)) return std::unexpected(media_core::FfmpegError{AVERROR(EPIPE)});
    child_.packets_written().fetch_add(1);
    return {};
  }
  media_core::FfmpegStatus end_stream(unsigned) override { return {}; }

 private:
  MuxerSubprocess& child_;
};

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(MuxerBinary, SearchOrderAndRefusals) {
  TempDir dir;
  const fs::path app = dir / "bin";
  fs::create_directories(app);
  const fs::path beside = write_script(app, "rix-muxer", "exit 0");
  fs::create_directories(dir / "libexec" / "lumivo");
  const fs::path installed = write_script(dir / "libexec" / "lumivo", "rix-muxer", "exit 0");
  const fs::path dev_tree = dir / "src";
  fs::create_directories(dev_tree / "build" / "tools" / "rix-muxer");
  write_script(dev_tree / "build" / "tools" / "rix-muxer", "rix-muxer", "exit 0");
  const fs::path other = dir / "other";
  fs::create_directories(other);

  // A set variable is never bypassed, even with a program beside us.
  MuxerBinarySearch s{std::string((dir / "nowhere").string()), app / "lumivo", dev_tree, true};
  EXPECT_THAT(resolve_muxer_binary(s),
              IsErrorWithText("RIX_MUXER_BIN points to missing path: " + (dir / "nowhere").string()));
  // A relative value is refused rather than looked up in the working folder.
  s.env_value = "rix-muxer";
  EXPECT_THAT(resolve_muxer_binary(s), IsErrorWithText("RIX_MUXER_BIN must be an absolute path: rix-muxer"));
  s.env_value = installed.string();
  EXPECT_EQ(*resolve_muxer_binary(s), installed);

  s.env_value.reset();
  EXPECT_EQ(*resolve_muxer_binary(s), beside);
  fs::remove(beside);
  EXPECT_EQ(*resolve_muxer_binary(s), installed);
  fs::remove(installed);
  // The working folder counts only in a developer build.
  EXPECT_EQ(*resolve_muxer_binary(s), dev_tree / "build" / "tools" / "rix-muxer" / "rix-muxer");
  s.developer_build = false;
  EXPECT_THAT(resolve_muxer_binary(s),
              IsErrorWithText("rix-muxer binary not found; set RIX_MUXER_BIN or place it next to the main executable"));
  s.current_exe = std::unexpected(Error("no such file"));
  EXPECT_THAT(resolve_muxer_binary(s), IsErrorWithText("current_exe: no such file"));
}

TEST(MuxerSubprocess, RealChildWritesSegmentsThatDecode) {
  TempDir dir;
  const fs::path out = dir / "video";
  auto enc = testing::make_encoder();
  auto cfg = config_in(out);
  cfg.video = testing::video_config_of(enc);
  auto [tx, rx] = health_channel();
  ASSERT_OK_AND_ASSIGN(auto child, MuxerSubprocess::spawn(RIX_MUXER_TEST_BIN, cfg, tx));
  InputSink sink(child);
  constexpr int kFrames = 60;
  for (int i = 0; i < kFrames; ++i) {
    auto f = media_core::testing::make_video_frame(AV_PIX_FMT_YUV420P, testing::kWidth, testing::kHeight, i);
    ASSERT_TRUE(
        enc.encode(f.get(), timestamp::Duration::from_nanos(static_cast<std::uint64_t>(i) * 1'000'000'000 / 30), sink));
  }
  ASSERT_TRUE(enc.encode(nullptr, enc_ffmpeg::kNoTimestamp, sink));
  const std::uint64_t sent = child.packets_written().load();
  ASSERT_OK_AND_ASSIGN(auto report, std::move(child).finish());
  EXPECT_EQ(report.exit_code, 0);
  EXPECT_EQ(report.packets, sent);
  EXPECT_GE(report.uptime, 100ms);
  EXPECT_FALSE(rx.try_recv());  // a clean finish reports nothing

  const auto played = testing::play(testing::joined(out));
  EXPECT_TRUE(played.decodes_cleanly) << played.errors;
  ASSERT_EQ(played.key_frames.size(), static_cast<std::size_t>(kFrames));
  EXPECT_TRUE(played.key_frames.front());
}

TEST(MuxerSubprocess, StartUpMessagesInOrderThenFinish) {
  TempDir dir;
  const fs::path capture = dir / "stdin.bin";
  ::setenv("RIX_TEST_CAPTURE", capture.c_str(), 1);
  const fs::path prog = write_script(dir.path(), "child", "exec cat > \"$RIX_TEST_CAPTURE\"");
  struct Case {
    bool video, audio;
    std::vector<mp::Kind> kinds;
  };
  for (const Case& c :
       {Case{false, false, {mp::Kind::OutputLayout, mp::Kind::Finish}},
        Case{true, true, {mp::Kind::VideoConfig, mp::Kind::AudioConfig, mp::Kind::OutputLayout, mp::Kind::Finish}}}) {
    auto cfg = config_in(dir / "out");
    if (c.video) cfg.video = mp::VideoConfig{"libx264", 64, 64, 30, 1, 1, 30, {}, 1000};
    if (c.audio) cfg.audio = mp::AudioConfig{"aac", 48000, 2, "fltp", 1, 48000, {}};
    ASSERT_OK_AND_ASSIGN(auto child, MuxerSubprocess::spawn(prog, cfg, std::nullopt));
    ASSERT_OK(std::move(child).finish());
    std::ifstream in(capture, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    mp::SpanSource source(bytes);
    mp::FrameReader reader(source);
    std::vector<mp::Kind> kinds;
    while (auto next = reader.next()) {
      if (!*next) break;
      kinds.push_back(mp::kind_of(**next));
      if (const auto* layout = std::get_if<mp::OutputLayout>(&**next)) {
        EXPECT_EQ(layout->output_folder, (dir / "out").string());
        EXPECT_EQ(layout->init_segment_name, "init.mp4");
        EXPECT_EQ(layout->media_segment_pattern, "segment_$Number%03d$.m4s");
      }
    }
    EXPECT_EQ(kinds, c.kinds);
  }
  ::unsetenv("RIX_TEST_CAPTURE");
}

TEST(MuxerSubprocess, ExitDuringInit) {
  TempDir dir;
  struct Case {
    std::string body, display;
  };
  for (const Case& c : {
           Case{"head -c 1 >/dev/null; echo 'bad config' >&2; exit 2",
                "subprocess exited during init: exit_code=2 stderr=[\"bad config\"]"},
           Case{"head -c 1 >/dev/null; kill -9 $$", "subprocess exited during init: exit_code=signal stderr=[]"},
           Case{"head -c 1 >/dev/null; printf 'a\\nb \"q\"\\nc\\nd\\n' >&2; exit 1",
                "subprocess exited during init: exit_code=1 stderr=[\"b \\\"q\\\"\", \"c\", \"d\"]"},
       }) {
    const fs::path prog = write_script(dir.path(), "child", c.body);
    auto r = MuxerSubprocess::spawn(prog, config_in(dir / "out"), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<MuxerSubprocessError::ExitDuringInit>());
    EXPECT_EQ(r.error().display(), c.display);
  }
}

TEST(MuxerSubprocess, SpawnFailuresAndUnusablePaths) {
  TempDir dir;
  auto missing = MuxerSubprocess::spawn(dir / "missing", config_in(dir / "out"), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "spawn: failed to spawn " + (dir / "missing").string() + ": No such file or directory");

  // A folder name that is not UTF-8 is refused before anything starts.
  const fs::path marker = dir / "started";
  ::setenv("RIX_TEST_MARKER", marker.c_str(), 1);
  const fs::path prog = write_script(dir.path(), "child", "touch \"$RIX_TEST_MARKER\"; exec cat >/dev/null");
  auto bad = MuxerSubprocess::spawn(prog, config_in(dir.path() / std::string("bad\xff\xfe")), std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<MuxerSubprocessError::Write>());
  EXPECT_EQ(bad.error().display(),
            "write: start: output folder is not valid UTF-8: " + dir.path().string() + "/bad\xEF\xBF\xBD\xEF\xBF\xBD");
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(marker));
  ::unsetenv("RIX_TEST_MARKER");
}

TEST(MuxerSubprocess, FinishClassifiesTheExit) {
  TempDir dir;
  struct Case {
    std::string body;
    std::string display;
    std::string_view event;  // the one health event, or empty
  };
  for (const Case& c : {
           Case{"cat >/dev/null; exit 60",
                "subprocess was reaped with unusable output: disk full: non-zero exit Some(60): []",
                "disk_space_exhausted"},
           Case{"cat >/dev/null; echo 'segment write failed' >&2; exit 74",
                "subprocess was reaped with unusable output: subprocess crashed: non-zero exit Some(74): "
                "[\"segment write failed\"]",
                "muxer_crashed"},
           Case{"cat >/dev/null; kill -9 $$",
                "subprocess was reaped with unusable output: subprocess crashed: non-zero exit None: []",
                "muxer_crashed"},
       }) {
    LogGuard logs;
    const fs::path prog = write_script(dir.path(), "child", c.body);
    auto [tx, rx] = health_channel();
    ASSERT_OK_AND_ASSIGN(auto child, MuxerSubprocess::spawn(prog, config_in(dir / "out"), tx));
    auto finished = std::move(child).finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().display(), c.display);
    // A second report of the same child is silent.
    child.report_crash("again");
    child.report_disk_full("again");
    auto event = rx.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->name(), c.event);
    if (const auto* full = event->as<PipelineHealthEvent::DiskSpaceExhausted>()) {
      EXPECT_EQ(full->bytes_remaining, 0u);
    }
    if (const auto* crash = event->as<PipelineHealthEvent::MuxerCrashed>()) {
      EXPECT_EQ("subprocess was reaped with unusable output: subprocess crashed: " + crash->message, c.display);
    }
    EXPECT_FALSE(rx.try_recv());
    EXPECT_EQ(logs->count(rix::log::Level::Error, "rix-muxer subprocess crashed") +
                  logs->count(rix::log::Level::Error, "rix-muxer subprocess exited with disk full"),
              1u);
  }
}

TEST(MuxerSubprocess, StandardErrorIsBoundedAndReadPastBadBytes) {
  TempDir dir;
  // 600 lines, the second one not UTF-8; the child then reads to its end.
  const fs::path prog = write_script(dir.path(), "child",
                                     "i=1; while [ $i -le 600 ]; do if [ $i -eq 2 ]; then printf 'x\\377y\\n' >&2; "
                                     "else echo \"line $i\" >&2; fi; i=$((i+1)); done; exec cat >/dev/null");
  ASSERT_OK_AND_ASSIGN(auto child, MuxerSubprocess::spawn(prog, config_in(dir / "out"), std::nullopt));
  ASSERT_OK_AND_ASSIGN(auto report, std::move(child).finish());
  ASSERT_EQ(report.stderr_lines.size(), 472u);
  EXPECT_EQ(report.stderr_lines.front(), "line 129");
  EXPECT_EQ(report.stderr_lines.back(), "line 600");
  const auto tail = child.stderr_tail_snapshot();
  ASSERT_EQ(tail.size(), 128u);
  EXPECT_EQ(tail.front(), "line 473");

  // The bad bytes are replaced and reading goes on.
  const fs::path early = write_script(dir.path(), "early", "printf 'x\\377y\\nnext\\n' >&2; exec cat >/dev/null");
  ASSERT_OK_AND_ASSIGN(auto other, MuxerSubprocess::spawn(early, config_in(dir / "out"), std::nullopt));
  ASSERT_OK_AND_ASSIGN(auto lines, std::move(other).finish());
  EXPECT_EQ(lines.stderr_lines, (std::vector<std::string>{"x\xEF\xBF\xBDy", "next"}));
}

TEST(MuxerSubprocess, ChildStartsWithDefaultSigpipeAndNoInheritedDescriptors) {
  TempDir dir;
  // A descriptor of ours without close-on-exec must not reach the child.
  const fs::path leaked = dir / "leaked-marker";
  const int fd = ::open(leaked.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  const fs::path prog =
      write_script(dir.path(), "child",
                   "grep SigIgn /proc/$$/status >&2; for f in /proc/$$/fd/*; do readlink \"$f\" >&2; done; "
                   "exec cat >/dev/null");
  ASSERT_OK_AND_ASSIGN(auto child, MuxerSubprocess::spawn(prog, config_in(dir / "out"), std::nullopt));
  ASSERT_OK_AND_ASSIGN(auto report, std::move(child).finish());
  ::close(fd);
  bool saw_mask = false;
  for (const auto& line : report.stderr_lines) {
    EXPECT_EQ(line.find("leaked-marker"), std::string::npos) << line;
    if (line.rfind("SigIgn:", 0) == 0) {
      saw_mask = true;
      const auto mask = std::stoull(line.substr(7), nullptr, 16);
      EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << line;
    }
  }
  EXPECT_TRUE(saw_mask);
  // This process ignores SIGPIPE, so writing to a gone child fails instead.
  struct sigaction current {};
  ::sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST(MuxerSubprocess, WritesToAGoneChildFailAndTheProcessSurvives) {
  TempDir dir;
  const fs::path prog = write_script(dir.path(), "child", "exec sleep 0.3");
  ASSERT_OK_AND_ASSIGN(auto child, MuxerSubprocess::spawn(prog, config_in(dir / "out"), std::nullopt));
  std::this_thread::sleep_for(600ms);
  const std::vector<std::uint8_t> bytes(2 * kInputBufferBytes, 0);
  auto written = child.input()->write_all(bytes);
  ASSERT_FALSE(written);
  ASSERT_TRUE(written.error().as<mp::ProtocolError::Io>());
  EXPECT_EQ(written.error().as<mp::ProtocolError::Io>()->errnum, EPIPE);
}

TEST(MuxerSubprocess, AChildThatStopsReadingMakesWritesFailInTime) {
  TempDir dir;
  const fs::path prog = write_script(dir.path(), "child", "exec sleep 30");
  auto cfg = config_in(dir / "out");
  cfg.limits.write_timeout = 200ms;
  ASSERT_OK_AND_ASSIGN(auto child, MuxerSubprocess::spawn(prog, cfg, std::nullopt));
  const std::vector<std::uint8_t> bytes(8 * kInputBufferBytes, 0);
  const auto start = std::chrono::steady_clock::now();
  auto written = child.input()->write_all(bytes);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().as<mp::ProtocolError::Io>()->errnum, ETIMEDOUT);
  EXPECT_LT(took, 3s);
}

TEST(MuxerSubprocess, AHungChildIsKilledAfterTheFinishBound) {
  TempDir dir;
  LogGuard logs;
  const fs::path prog = write_script(dir.path(), "child", "cat >/dev/null; exec sleep 30");
  auto cfg = config_in(dir / "out");
  cfg.limits.finish_timeout = 300ms;
  auto [tx, rx] = health_channel();
  ASSERT_OK_AND_ASSIGN(auto child, MuxerSubprocess::spawn(prog, cfg, tx));
  const pid_t pid = child.child()->pid();
  const auto start = std::chrono::steady_clock::now();
  auto finished = std::move(child).finish();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().display(),
            "subprocess was reaped with unusable output: subprocess crashed: non-zero exit None: []");
  EXPECT_EQ(logs->count(rix::log::Level::Warn, "rix-muxer subprocess did not exit after finish; killing"), 1u);
  EXPECT_TRUE(process_gone(pid));
  auto event = rx.try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name(), "muxer_crashed");
}

TEST(MuxerSubprocess, DroppingARunningChildKillsAndReapsIt) {
  TempDir dir;
  LogGuard logs;
  const fs::path prog = write_script(dir.path(), "child", "exec sleep 30");
  pid_t pid = -1;
  {
    ASSERT_OK_AND_ASSIGN(auto child, MuxerSubprocess::spawn(prog, config_in(dir / "out"), std::nullopt));
    pid = child.child()->pid();
  }
  EXPECT_TRUE(process_gone(pid));  // killed and reaped: not even a zombie
  EXPECT_EQ(logs->count(rix::log::Level::Warn, "rix-muxer subprocess being dropped while still running; killing"), 1u);
}

}  // namespace
}  // namespace rix::recording::output_pipeline::oop_muxer
