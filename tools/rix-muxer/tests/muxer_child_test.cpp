// Runs the real rix-muxer program: feeds it packets of a real libx264 encode
// over a pipe and checks what it wrote by decoding it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "rix/muxer_protocol/io.h"
#include "rix/muxer_protocol/muxer.h"
#include "rix/muxer_protocol/writer.h"

extern char** environ;

namespace mp = rix::muxer_protocol;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;
constexpr int kTick = 90000 / kFps;  // time base 1/90000

struct Encoded {
  std::vector<std::uint8_t> extradata;
  struct Pkt {
    std::vector<std::uint8_t> data;
    std::int64_t pts, dts, duration;
    bool key;
  };
  std::vector<Pkt> packets;
};

// `frames` frames of a moving pattern through libx264 with a global header,
// a keyframe every `gop` frames.
Encoded encode_h264(int frames, int gop) {
  Encoded out;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = kWidth;
  c->height = kHeight;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = {1, 90000};
  c->framerate = {kFps, 1};
  c->gop_size = gop;
  c->keyint_min = gop;
  c->max_b_frames = 2;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "preset", "ultrafast", 0);
  av_dict_set(&opts, "x264-params", "scenecut=0", 0);
  EXPECT_EQ(avcodec_open2(c, codec, &opts), 0);
  av_dict_free(&opts);
  out.extradata.assign(c->extradata, c->extradata + c->extradata_size);
  AVFrame* f = av_frame_alloc();
  f->format = c->pix_fmt;
  f->width = kWidth;
  f->height = kHeight;
  av_frame_get_buffer(f, 0);
  AVPacket* p = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(c, p) == 0) {
      out.packets.push_back({{p->data, p->data + p->size},
                             p->pts,
                             p->dts,
                             p->duration > 0 ? p->duration : kTick,
                             (p->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(p);
    }
  };
  for (int i = 0; i < frames; ++i) {
    av_frame_make_writable(f);
    for (int plane = 0; plane < 3; ++plane) {
      const int h = plane == 0 ? kHeight : kHeight / 2;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < f->linesize[plane]; ++x)
          f->data[plane][y * f->linesize[plane] + x] = static_cast<std::uint8_t>(x * 2 + y + i * 5 + plane * 40);
    }
    f->pts = static_cast<std::int64_t>(i) * kTick;
    avcodec_send_frame(c, f);
    drain();
  }
  avcodec_send_frame(c, nullptr);
  drain();
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&c);
  return out;
}

const Encoded& clip() {
  static const Encoded e = encode_h264(90, 15);
  return e;
}

struct Child {
  pid_t pid = -1;
  int in = -1;
};

Child spawn_muxer(const std::vector<std::string>& argv_in, const fs::path& stderr_file,
                  const std::vector<std::string>& extra_env = {}) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> env_store = extra_env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("RIX_MUXER_LOG=", 0) != 0) env_store.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv_in;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[0]);
  child.in = fds[1];
  return child;
}

int wait_exit(Child& c) {
  if (c.in >= 0) ::close(c.in);
  c.in = -1;
  int status = 0;
  EXPECT_EQ(::waitpid(c.pid, &status, 0), c.pid);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class MuxerChild : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    std::string tmpl = (fs::temp_directory_path() / "rix-muxer-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    out_ = root_ / "out";
  }
  void TearDown() override { fs::remove_all(root_); }

  mp::VideoConfig video_config(std::uint32_t segment_ms) const {
    return {"libx264", kWidth, kHeight, kFps, 1, 1, 90000, clip().extradata, segment_ms};
  }

  // Sends the configuration, the layout and the first `count` packets.
  void send_start(mp::ByteSink& sink, int count, std::uint32_t segment_ms = 1000) {
    ASSERT_TRUE(mp::write_message(sink, video_config(segment_ms)));
    ASSERT_TRUE(mp::write_message(sink, mp::OutputLayout{out_.string(), "init.mp4", "segment_$Number%03d$.m4s"}));
    for (int i = 0; i < count; ++i) {
      const auto& p = clip().packets[static_cast<std::size_t>(i)];
      ASSERT_TRUE(mp::write_message(
          sink, mp::Packet{0, static_cast<std::uint8_t>(p.key ? 1 : 0), p.pts, p.dts, p.duration, p.data}));
    }
  }

  // Sends the whole clip and the finish to a new child; its exit code.
  int run_whole_clip() {
    Child c = spawn_muxer({RIX_MUXER_BIN}, root_ / "stderr.txt");
    {
      mp::FdSink fd(c.in);
      mp::BufferedSink sink(fd);
      send_start(sink, static_cast<int>(clip().packets.size()));
      (void)mp::write_message(sink, mp::Finish{});
      (void)sink.flush();
    }
    return wait_exit(c);
  }

  // The finished segments in order (no ".tmp" files).
  std::vector<fs::path> segments() const {
    std::vector<fs::path> out;
    for (int n = 1;; ++n) {
      const fs::path p = out_ / fmt::format("segment_{:03}.m4s", n);
      if (!fs::exists(p)) break;
      out.push_back(p);
    }
    return out;
  }

  // init.mp4 and the finished segments laid end to end.
  fs::path joined() const {
    const fs::path j = root_ / "joined.mp4";
    std::ofstream o(j, std::ios::binary);
    o << slurp(out_ / "init.mp4");
    for (const auto& s : segments()) o << slurp(s);
    return j;
  }

  fs::path root_, out_;
};

struct Decoded {
  int frames = 0;
  bool monotonic = true;
  std::string codec;
  int streams = 0;
};

Decoded decode(const fs::path& file) {
  Decoded d;
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, file.c_str(), nullptr, nullptr) < 0) return d;
  avformat_find_stream_info(in, nullptr);
  d.streams = static_cast<int>(in->nb_streams);
  const int vs = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vs < 0) {
    avformat_close_input(&in);
    return d;
  }
  const AVCodec* codec = avcodec_find_decoder(in->streams[vs]->codecpar->codec_id);
  d.codec = codec->name;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(c, in->streams[vs]->codecpar);
  avcodec_open2(c, codec, nullptr);
  AVPacket* p = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  std::int64_t last = INT64_MIN;
  auto receive = [&] {
    while (avcodec_receive_frame(c, f) == 0) {
      if (f->best_effort_timestamp <= last) d.monotonic = false;
      last = f->best_effort_timestamp;
      ++d.frames;
    }
  };
  while (av_read_frame(in, p) >= 0) {
    if (p->stream_index == vs) avcodec_send_packet(c, p);
    av_packet_unref(p);
    receive();
  }
  avcodec_send_packet(c, nullptr);
  receive();
  av_frame_free(&f);
  av_packet_free(&p);
  avcodec_free_context(&c);
  avformat_close_input(&in);
  return d;
}

// Stream copy of a file into a new MP4 (what recovery does with a joined track).
bool remux_to_mp4(const fs::path& in_path, const fs::path& out_path) {
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, in_path.c_str(), nullptr, nullptr) < 0) return false;
  avformat_find_stream_info(in, nullptr);
  AVFormatContext* out = nullptr;
  avformat_alloc_output_context2(&out, nullptr, nullptr, out_path.c_str());
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* s = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar);
    s->codecpar->codec_tag = 0;
    s->time_base = in->streams[i]->time_base;
  }
  bool ok = avio_open(&out->pb, out_path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
  AVPacket* p = av_packet_alloc();
  while (ok && av_read_frame(in, p) >= 0) {
    av_packet_rescale_ts(p, in->streams[p->stream_index]->time_base, out->streams[p->stream_index]->time_base);
    p->pos = -1;
    ok = av_interleaved_write_frame(out, p) >= 0;
  }
  ok = ok && av_write_trailer(out) >= 0;
  av_packet_free(&p);
  avio_closep(&out->pb);
  avformat_free_context(out);
  avformat_close_input(&in);
  return ok;
}

}  // namespace

TEST_F(MuxerChild, CleanStreamGivesSegmentsThatDecodeToEveryFrame) {
  EXPECT_EQ(run_whole_clip(), mp::kExitOk) << slurp(root_ / "stderr.txt");

  EXPECT_TRUE(fs::exists(out_ / "init.mp4"));
  EXPECT_TRUE(fs::exists(out_ / "dash_manifest.mpd"));
  EXPECT_GE(segments().size(), 3u);
  for (const auto& e : fs::directory_iterator(out_)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  const Decoded d = decode(joined());
  EXPECT_EQ(d.codec, "h264");
  EXPECT_EQ(d.streams, 1);
  EXPECT_EQ(d.frames, 90);
  EXPECT_TRUE(d.monotonic);
  // The default filter logs at info.
  EXPECT_NE(slurp(root_ / "stderr.txt").find("Output started"), std::string::npos);
}

TEST_F(MuxerChild, BrokenInputEndsWithAnErrorAndKeepsWhatWasWritten) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;  // applied to the 46th packet frame
    const char* message;
  };
  const Case cases[] = {
      {"bad crc", [](auto& f) { f.back() ^= 0xFF; }, "crc mismatch"},
      {"oversize", [](auto& f) { f[11] = 0x7F; }, "exceeds maximum"},
      {"corrupt magic", [](auto& f) { f[0] = 'X'; }, "bad magic"},
      {"truncated", [](auto& f) { f.resize(f.size() / 2); }, "stream ended inside a frame"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fs::remove_all(out_);
    Child c = spawn_muxer({RIX_MUXER_BIN}, root_ / "stderr.txt", {"RIX_MUXER_LOG=error"});
    mp::FdSink fd(c.in);
    mp::BufferedSink sink(fd);
    send_start(sink, 45);
    const auto& p = clip().packets[45];
    mp::VectorSink one;
    ASSERT_TRUE(mp::write_message(one, mp::Packet{0, 0, p.pts, p.dts, p.duration, p.data}));
    tc.damage(one.bytes);
    ASSERT_TRUE(sink.write_all(one.bytes));
    ASSERT_TRUE(sink.flush());
    EXPECT_EQ(wait_exit(c), mp::kExitProtocol);
    const std::string log = slurp(root_ / "stderr.txt");
    EXPECT_NE(log.find(tc.message), std::string::npos) << log;
    EXPECT_EQ(log.find("Output started"), std::string::npos) << "RIX_MUXER_LOG=error hides info events";
    const Decoded d = decode(joined());
    EXPECT_EQ(d.frames, 45) << "every packet before the damage is kept";
    EXPECT_TRUE(d.monotonic);
  }
}

TEST_F(MuxerChild, KilledChildLeavesSegmentsThatRemuxIntoAPlayableFile) {
  Child c = spawn_muxer({RIX_MUXER_BIN}, root_ / "stderr.txt");
  mp::FdSink fd(c.in);
  mp::BufferedSink sink(fd);
  send_start(sink, 75, 500);
  ASSERT_TRUE(sink.flush());
  // Wait (bounded) until the child has closed two segments, then kill it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(out_ / "segment_002.m4s") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(fs::exists(out_ / "segment_002.m4s"));
  ::kill(c.pid, SIGKILL);
  EXPECT_EQ(wait_exit(c), 128 + SIGKILL);

  const auto segs = segments();
  ASSERT_GE(segs.size(), 2u);
  const Decoded joined_decoded = decode(joined());
  EXPECT_GE(joined_decoded.frames, 30);  // two 0.5 s segments at least
  EXPECT_EQ(joined_decoded.frames % 15, 0) << "segments hold whole groups of pictures";
  EXPECT_TRUE(joined_decoded.monotonic);
  const fs::path remuxed = root_ / "remuxed.mp4";
  ASSERT_TRUE(remux_to_mp4(joined(), remuxed));
  const Decoded d = decode(remuxed);
  EXPECT_EQ(d.frames, joined_decoded.frames);
  EXPECT_TRUE(d.monotonic);
}

TEST_F(MuxerChild, FullDiskExitsWithSixty) {
  // A tiny file system of the child's own, in a private mount namespace.
  const int probe = std::system("unshare -rm true >/dev/null 2>&1");
  if (probe != 0) GTEST_SKIP() << "no private mount namespaces here";
  fs::create_directories(out_);
  Child c = spawn_muxer({"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                         "mount -t tmpfs -o size=128k tmpfs \"$0\" && exec \"$1\"", out_.string(), RIX_MUXER_BIN},
                        root_ / "stderr.txt");
  mp::FdSink fd(c.in);
  mp::BufferedSink sink(fd, 64 * 1024);
  ASSERT_TRUE(mp::write_message(sink, video_config(100)));
  ASSERT_TRUE(mp::write_message(sink, mp::OutputLayout{out_.string(), "init.mp4", "segment_$Number%03d$.m4s"}));
  std::mt19937 rng(7);
  std::vector<std::uint8_t> noise(24 * 1024);
  // One IDR NAL unit in Annex B form holding noise without zero bytes, so
  // that the MP4 muxer keeps all of it.
  for (auto& b : noise) b = static_cast<std::uint8_t>(1 + rng() % 255);
  noise[0] = noise[1] = noise[2] = 0;
  noise[3] = 1;
  noise[4] = 0x65;
  for (int i = 0; i < 60; ++i) {
    // Written until the child stops reading; its exit breaks the pipe.
    if (!mp::write_message(sink, mp::Packet{0, 1, i * kTick, i * kTick, kTick, noise})) break;
  }
  (void)mp::write_message(sink, mp::Finish{});
  (void)sink.flush();
  EXPECT_EQ(wait_exit(c), mp::kExitDiskFull) << slurp(root_ / "stderr.txt");
}

// AAC through libavcodec: one second of a tone, 48 kHz stereo, global header.
struct EncodedAudio {
  std::vector<std::uint8_t> extradata;
  std::vector<Encoded::Pkt> packets;
};

EncodedAudio encode_aac() {
  EncodedAudio out;
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = 48000;
  av_channel_layout_default(&c->ch_layout, 2);
  c->time_base = {1, 48000};
  c->bit_rate = 128000;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
  out.extradata.assign(c->extradata, c->extradata + c->extradata_size);
  AVFrame* f = av_frame_alloc();
  f->format = c->sample_fmt;
  f->nb_samples = c->frame_size;
  f->sample_rate = 48000;
  av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
  av_frame_get_buffer(f, 0);
  AVPacket* p = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(c, p) == 0) {
      out.packets.push_back({{p->data, p->data + p->size}, p->pts, p->dts, p->duration, true});
      av_packet_unref(p);
    }
  };
  for (int i = 0; i < 48000 / c->frame_size; ++i) {
    av_frame_make_writable(f);
    for (int ch = 0; ch < 2; ++ch) {
      auto* samples = reinterpret_cast<float*>(f->data[ch]);
      for (int k = 0; k < f->nb_samples; ++k)
        samples[k] =
            0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i * f->nb_samples + k) / 48000.0f);
    }
    f->pts = static_cast<std::int64_t>(i) * c->frame_size;
    avcodec_send_frame(c, f);
    drain();
  }
  avcodec_send_frame(c, nullptr);
  drain();
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&c);
  return out;
}

TEST_F(MuxerChild, AudioStreamFromAnAacEncode) {
  const EncodedAudio aac = encode_aac();
  Child c = spawn_muxer({RIX_MUXER_BIN}, root_ / "stderr.txt");
  mp::FdSink fd(c.in);
  mp::BufferedSink sink(fd);
  ASSERT_TRUE(mp::write_message(sink, mp::AudioConfig{"aac", 48000, 2, "fltp", 1, 48000, aac.extradata}));
  ASSERT_TRUE(mp::write_message(sink, mp::OutputLayout{out_.string(), "init.mp4", "segment_$Number%03d$.m4s"}));
  for (const auto& p : aac.packets)
    ASSERT_TRUE(mp::write_message(sink, mp::Packet{0, 1, p.pts, p.dts, p.duration, p.data}));
  ASSERT_TRUE(mp::write_message(sink, mp::Finish{}));
  ASSERT_TRUE(sink.flush());
  ASSERT_EQ(wait_exit(c), mp::kExitOk) << slurp(root_ / "stderr.txt");

  AVFormatContext* in = nullptr;
  const fs::path file = joined();
  ASSERT_EQ(avformat_open_input(&in, file.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(in, nullptr), 0);
  ASSERT_EQ(in->nb_streams, 1u);
  EXPECT_EQ(in->streams[0]->codecpar->codec_id, AV_CODEC_ID_AAC);
  EXPECT_EQ(in->streams[0]->codecpar->sample_rate, 48000);
  std::size_t packets = 0;
  std::int64_t last = INT64_MIN;
  bool monotonic = true;
  AVPacket* p = av_packet_alloc();
  while (av_read_frame(in, p) >= 0) {
    monotonic = monotonic && p->dts > last;
    last = p->dts;
    ++packets;
    av_packet_unref(p);
  }
  av_packet_free(&p);
  avformat_close_input(&in);
  EXPECT_EQ(packets, aac.packets.size());
  EXPECT_TRUE(monotonic);
}

TEST_F(MuxerChild, MessagesOutOfOrderAreRefused) {
  const struct {
    const char* name;
    std::vector<mp::MuxerMessage> messages;
  } cases[] = {
      {"packet before layout", {video_config(1000), mp::Packet{0, 1, 0, 0, 1, clip().packets[0].data}}},
      {"layout before configuration", {mp::OutputLayout{"/tmp/x", "init.mp4", "s$Number$.m4s"}}},
      {"names that leave the folder", {video_config(1000), mp::OutputLayout{out_.string(), "../init.mp4", "s.m4s"}}},
      {"video and audio together",
       {video_config(1000), mp::AudioConfig{"aac", 48000, 2, "fltp", 1, 48000, {}},
        mp::OutputLayout{out_.string(), "init.mp4", "s$Number$.m4s"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Child c = spawn_muxer({RIX_MUXER_BIN}, root_ / "stderr.txt");
    mp::FdSink fd(c.in);
    for (const auto& m : tc.messages) (void)mp::write_message(fd, m);
    EXPECT_EQ(wait_exit(c), mp::kExitProtocol) << slurp(root_ / "stderr.txt");
  }
  EXPECT_FALSE(fs::exists(root_ / "init.mp4"));
}

// The names in the output folder, sorted.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(MuxerChild, OutputWithoutPacketsEndsWithAnExitCodeAndLeavesNoFiles) {
  const struct {
    const char* name;
    bool send_finish;
    int exit_code;
  } cases[] = {
      {"finish right after the layout", true, mp::kExitOk},
      {"input cut right after the layout", false, mp::kExitProtocol},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fs::remove_all(out_);
    Child c = spawn_muxer({RIX_MUXER_BIN}, root_ / "stderr.txt");
    mp::FdSink fd(c.in);
    mp::BufferedSink sink(fd);
    send_start(sink, 0);
    if (tc.send_finish) {
      ASSERT_TRUE(mp::write_message(sink, mp::Finish{}));
    }
    ASSERT_TRUE(sink.flush());
    EXPECT_EQ(wait_exit(c), tc.exit_code) << slurp(root_ / "stderr.txt");
    // No media means no init segment, no manifest and no temporary file.
    EXPECT_EQ(entries(out_), std::vector<std::string>{});
  }
}

TEST_F(MuxerChild, ChildKilledBeforeItsFirstPacketLeavesNothingUnderAFinalName) {
  Child c = spawn_muxer({RIX_MUXER_BIN}, root_ / "stderr.txt");
  mp::FdSink fd(c.in);
  mp::BufferedSink sink(fd);
  send_start(sink, 0);
  ASSERT_TRUE(sink.flush());
  // The output is open (its header written) once the child logs its start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (slurp(root_ / "stderr.txt").find("Output started") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_NE(slurp(root_ / "stderr.txt").find("Output started"), std::string::npos);
  ::kill(c.pid, SIGKILL);
  EXPECT_EQ(wait_exit(c), 128 + SIGKILL);
  for (const auto& name : entries(out_)) {
    EXPECT_TRUE(name.ends_with(".tmp")) << name;
  }
  EXPECT_FALSE(fs::exists(out_ / "init.mp4"));
}

TEST_F(MuxerChild, ArgumentsAreRefused) {
  Child c = spawn_muxer({RIX_MUXER_BIN, "--help"}, root_ / "stderr.txt");
  EXPECT_EQ(wait_exit(c), mp::kExitUsage);
}

// The output folder is private and nothing is written through a link in it:
// a missing folder is created 0700 (with its missing parents), a folder that
// is a link and a file name planted as a link are refused, and the link's
// target stays untouched.
TEST_F(MuxerChild, OutputFolderIsPrivateAndLinksInItAreNotFollowed) {
  struct stat st {};
  {
    out_ = root_ / "new" / "deeper" / "out";
    EXPECT_EQ(run_whole_clip(), mp::kExitOk) << slurp(root_ / "stderr.txt");
    for (const fs::path& p : {root_ / "new", root_ / "new" / "deeper", out_}) {
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    EXPECT_EQ(decode(joined()).frames, 90);
  }
  const fs::path victim = root_ / "victim";
  fs::create_directories(victim);
  {
    SCOPED_TRACE("output folder is a link");
    out_ = root_ / "linked";
    fs::create_directory_symlink(victim, out_);
    Child c = spawn_muxer({RIX_MUXER_BIN}, root_ / "stderr.txt");
    mp::FdSink fd(c.in);
    mp::BufferedSink sink(fd);
    send_start(sink, 1);
    (void)mp::write_message(sink, mp::Finish{});
    (void)sink.flush();
    EXPECT_EQ(wait_exit(c), mp::kExitIo) << slurp(root_ / "stderr.txt");
    EXPECT_TRUE(fs::is_empty(victim));
  }
  {
    SCOPED_TRACE("a planted link among the files");
    out_ = root_ / "planted";
    fs::create_directories(out_);
    std::ofstream(victim / "precious") << "keep";
    fs::create_symlink(victim / "precious", out_ / "init.mp4.tmp");
    EXPECT_NE(run_whole_clip(), mp::kExitOk);
    EXPECT_EQ(slurp(victim / "precious"), "keep");
    EXPECT_FALSE(fs::exists(out_ / "init.mp4"));
  }
}
