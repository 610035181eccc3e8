// The A/V sync fixture: a window on the X display that flashes white while a
// click plays into the default PulseAudio sink (through pacat), every 2 s;
// and the analysis of a recorded file with the ffmpeg CLI: flash onsets from
// the window's mean luma (signalstats), click onsets from the decoded audio,
// each flash paired with the nearest click, mean and largest offset and the
// drift as a least-squares slope.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rix::recording::testing::av_sync {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWinX = 100, kWinY = 100, kWinW = 160, kWinH = 120;
constexpr int kRate = 48000;

inline std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The flashing window and the click player.
class Flasher {
 public:
  Flasher() {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    win_ = xcb_generate_id(conn_);
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win_, screen->root, kWinX, kWinY, kWinW, kWinH, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(conn_, win_);
    gc_ = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc_, win_, 0, nullptr);
    white_ = screen->white_pixel;
    black_ = screen->black_pixel;
    fill(false);
    // Stereo s16 into the default sink with a small buffer: the click is heard
    // as soon as it is written.
    player_ = ::popen("pacat --playback --raw --format=s16le --rate=48000 --channels=2 --latency-msec=5", "w");
    // A null sink runs in real time only once a low-latency client reads its
    // monitor: without one, a fresh sink's monitor delivers what was played
    // up to ~2 s late for its first seconds while the server reports far less
    // latency (seen: 0.1-0.6 s audio offset in the recorded file, 1.9 s of
    // the audio track missing).
    reader_ = ::fork();
    if (reader_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execlp("parec", "parec", "--raw", "--latency-msec=5", "-d", "@DEFAULT_MONITOR@", nullptr);
      ::_exit(127);
    }
    made_ = Clock::now();
  }
  // Waits until the sink has been read in real time for 3 s.
  void warm_up() const { std::this_thread::sleep_until(made_ + 3s); }
  ~Flasher() {
    stop();
    // The reader first: it may hold a copy of the player's pipe.
    if (reader_ > 0) {
      ::kill(reader_, SIGTERM);
      ::waitpid(reader_, nullptr, 0);
    }
    if (player_) ::pclose(player_);
    if (conn_) xcb_disconnect(conn_);
  }
  bool ok() const { return conn_ && !xcb_connection_has_error(conn_) && player_ && reader_ > 0; }

  void fill(bool white) {
    const std::uint32_t colour[] = {white ? white_ : black_};
    xcb_change_gc(conn_, gc_, XCB_GC_FOREGROUND, colour);
    const xcb_rectangle_t r{0, 0, kWinW, kWinH};
    xcb_poly_fill_rectangle(conn_, win_, gc_, 1, &r);
    xcb_flush(conn_);
  }

  // Flashes every 2 s from `first`, until stop(). A 4x4 corner square
  // changes every 16 ms meanwhile (outside the measured area), so the screen
  // delivers frames all the time, not only at the flashes.
  void start(Clock::time_point first) {
    thread_ = std::thread([this, first] {
      // 10 ms of a 1 kHz tone at -6 dBFS.
      std::vector<std::int16_t> click(kRate / 100 * 2);
      for (std::size_t i = 0; i < click.size() / 2; ++i) {
        const auto v =
            static_cast<std::int16_t>(16000.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / kRate));
        click[2 * i] = click[2 * i + 1] = v;
      }
      int next = 0;
      bool white = false;
      for (std::uint32_t tick = 0; !stop_.load(); ++tick) {
        const auto now = Clock::now();
        const auto flash_at = first + next * 2s;
        if (!white && now >= flash_at) {
          white = true;
          fill(true);
          std::fwrite(click.data(), sizeof(std::int16_t), click.size(), player_);
          std::fflush(player_);
        } else if (white && now >= flash_at + 200ms) {
          white = false;
          fill(false);
          ++next;
        }
        tick_square(tick);
        std::this_thread::sleep_until(std::min(now + 16ms, white ? flash_at + 200ms : first + next * 2s));
      }
    });
  }
  void tick_square(std::uint32_t tick) {
    const std::uint32_t colour[] = {(tick & 1) ? white_ : black_};
    xcb_change_gc(conn_, gc_, XCB_GC_FOREGROUND, colour);
    const xcb_rectangle_t r{0, 0, 4, 4};
    xcb_poly_fill_rectangle(conn_, win_, gc_, 1, &r);
    xcb_flush(conn_);
  }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t win_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::uint32_t white_ = 0, black_ = 0;
  FILE* player_ = nullptr;
  pid_t reader_ = -1;
  Clock::time_point made_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// Times (s, on the file's time line as ffmpeg presents it) where the flash
// window turns bright.
inline std::vector<double> flash_onsets(const fs::path& file, int x, int y) {
  const auto text = run("ffmpeg -v error -i '" + file.string() + "' -map 0:v:0 -vf crop=" + std::to_string(kWinW - 20) +
                        ":" + std::to_string(kWinH - 20) + ":" + std::to_string(x + 10) + ":" + std::to_string(y + 10) +
                        ",signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null - 2>/dev/null");
  std::vector<double> onsets;
  double t = 0;
  bool bright = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (auto p = line.find("pts_time:"); p != std::string::npos) t = std::stod(line.substr(p + 9));
    if (auto p = line.find("YAVG="); p != std::string::npos) {
      const bool now = std::stod(line.substr(p + 5)) > 128.0;
      if (now && !bright) onsets.push_back(t);
      bright = now;
    }
  }
  return onsets;
}

inline double stream_start(const fs::path& file, const char* which) {
  const auto s = run(std::string("ffprobe -v error -select_streams ") + which +
                     " -show_entries stream=start_time -of csv=p=0 '" + file.string() + "'");
  return s.empty() ? 0.0 : std::atof(s.c_str());
}

// Times where a click starts: first sample above a threshold after at least
// 0.5 s of quiet.
inline std::vector<double> click_onsets(const fs::path& file) {
  const auto raw = run("ffmpeg -v error -i '" + file.string() + "' -map 0:a:0 -ac 1 -ar 48000 -f s16le - 2>/dev/null");
  const double offset = stream_start(file, "a:0") - std::min(stream_start(file, "a:0"), stream_start(file, "v:0"));
  std::vector<double> onsets;
  const auto* s = reinterpret_cast<const std::int16_t*>(raw.data());
  const std::size_t n = raw.size() / 2;
  std::size_t quiet = kRate;  // a click at the very start counts
  for (std::size_t i = 0; i < n; ++i) {
    if (std::abs(static_cast<int>(s[i])) > 2000) {
      if (quiet >= kRate / 2) onsets.push_back(offset + static_cast<double>(i) / kRate);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

struct SyncReport {
  std::vector<double> flashes, clicks;
  std::vector<std::pair<double, double>> pairs;  // (flash time, audio - video) in s
  double mean = 0, largest = 0;                  // s
  double drift = 0;                              // s per s (least-squares slope)
};

// Pairs each flash with the nearest click (within 0.5 s) in the recorded file;
// (x, y) is the flash window's top-left corner in the picture.
inline SyncReport analyse(const fs::path& file, int x, int y) {
  SyncReport r;
  r.flashes = flash_onsets(file, x, y);
  r.clicks = click_onsets(file);
  for (double f : r.flashes) {
    double best = 1e9;
    for (double c : r.clicks)
      if (std::abs(c - f) < std::abs(best)) best = c - f;
    if (std::abs(best) < 0.5) r.pairs.emplace_back(f, best);
  }
  for (auto [t, d] : r.pairs) {
    r.largest = std::max(r.largest, std::abs(d));
    r.mean += d;
  }
  if (!r.pairs.empty()) r.mean /= static_cast<double>(r.pairs.size());
  if (r.pairs.size() >= 2) {
    double st = 0, so = 0, stt = 0, sto = 0;
    for (auto [t, d] : r.pairs) st += t, so += d, stt += t * t, sto += t * d;
    const double k = static_cast<double>(r.pairs.size());
    r.drift = (k * sto - st * so) / (k * stt - st * st);
  }
  return r;
}

// ffprobe's packets of one track ("v:0", "a:0") in decode order: pts, dts,
// duration in seconds.
struct Packet {
  double pts = 0, dts = 0, duration = 0;
};
inline std::vector<Packet> packets(const fs::path& file, const std::string& track) {
  const auto text = run("ffprobe -v error -select_streams " + track +
                        " -show_entries packet=pts_time,dts_time,duration_time -of csv=p=0 '" + file.string() + "'");
  std::vector<Packet> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    Packet p;
    if (std::sscanf(line.c_str(), "%lf,%lf,%lf", &p.pts, &p.dts, &p.duration) == 3) out.push_back(p);
  }
  return out;
}

// What is wrong with a track's time stamps, empty when nothing: decode times
// strictly rising, presentation times (sorted) never apart by more than
// `largest_gap` s.
inline std::string timestamp_faults(const std::vector<Packet>& p, double largest_gap) {
  std::string faults;
  std::vector<double> pts;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i > 0 && !(p[i].dts > p[i - 1].dts))
      faults += "dts not rising at packet " + std::to_string(i) + " (" + std::to_string(p[i].dts) + ")\n";
    pts.push_back(p[i].pts);
  }
  std::sort(pts.begin(), pts.end());
  for (std::size_t i = 1; i < pts.size(); ++i)
    if (pts[i] - pts[i - 1] > largest_gap)
      faults += "gap of " + std::to_string(pts[i] - pts[i - 1]) + " s at " + std::to_string(pts[i - 1]) + "\n";
  return faults;
}

}  // namespace rix::recording::testing::av_sync
