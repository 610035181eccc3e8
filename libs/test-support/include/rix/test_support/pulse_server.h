#pragma once
// PulseAudio helpers for tests that change the server under a stream: loading
// and unloading modules with pactl, playing a tone into a sink with pacat, and
// a private daemon on its own runtime folder and socket for tests that kill or
// freeze the server (the shared one of scripts/services serves other tests).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace rix::testing {

struct CommandOutput {
  int status = -1;
  std::string out;
};

// Runs a shell command and returns its exit status and standard output.
inline CommandOutput run_command(const std::string& command) {
  CommandOutput r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The server of the environment (PULSE_SERVER), as pactl/pacat take it.
inline std::string environment_pulse_server() {
  const char* s = std::getenv("PULSE_SERVER");
  return s != nullptr ? s : "";
}

inline std::string pactl(const std::string& server, const std::string& args) {
  return "pactl --server='" + server + "' " + args + " 2>&1";
}

// Loads a module; its index, or nothing when pactl failed.
inline std::optional<std::uint32_t> load_pulse_module(const std::string& server, const std::string& args) {
  const auto r = run_command(pactl(server, "load-module " + args));
  if (r.status != 0) return std::nullopt;
  try {
    return static_cast<std::uint32_t>(std::stoul(r.out));
  } catch (...) {
    return std::nullopt;
  }
}

inline bool unload_pulse_module(const std::string& server, std::uint32_t index) {
  return run_command(pactl(server, "unload-module " + std::to_string(index))).status == 0;
}

// A child process started with posix_spawn; killed (SIGKILL) and reaped when
// the object goes away.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ChildProcess(ChildProcess&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
      kill();
      pid_ = std::exchange(o.pid_, -1);
    }
    return *this;
  }
  ~ChildProcess() { kill(); }

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  void signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A sine tone (16-bit mono) played into a sink by pacat until destroyed.
class TonePlayer {
 public:
  TonePlayer(const std::string& server, const std::string& sink, double frequency, std::uint32_t rate = 48000,
             double seconds = 60.0, double amplitude = 0.5) {
    file_ = std::filesystem::temp_directory_path() /
            ("rix-tone-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".raw");
    {
      std::ofstream out(file_, std::ios::binary);
      const auto frames = static_cast<std::size_t>(seconds * rate);
      std::vector<std::int16_t> samples(frames);
      for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<std::int16_t>(amplitude * 32767.0 *
                                               std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate));
      }
      out.write(reinterpret_cast<const char*>(samples.data()),
                static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
    }
    child_ = ChildProcess({"pacat", "--playback", "--raw", "--server=" + server, "--device=" + sink, "--format=s16le",
                           "--rate=" + std::to_string(rate), "--channels=1", "--latency-msec=20", file_.string()});
  }
  ~TonePlayer() {
    child_.kill();
    std::error_code ec;
    std::filesystem::remove(file_, ec);
  }
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path file_;
  ChildProcess child_;
};

// Reads a sink's monitor with low latency (a null sink wakes only every 2 s
// until such a client reads it) and, when built, waits until the sink runs.
class MonitorReader {
 public:
  MonitorReader() = default;
  MonitorReader(const std::string& server, const std::string& sink) {
    file_ =
        std::filesystem::temp_directory_path() / ("rix-monitor-" + std::to_string(::getpid()) + "-" + sink + ".raw");
    child_ = ChildProcess({"pacat", "--record", "--raw", "--server=" + server, "--device=" + sink + ".monitor",
                           "--latency-msec=20", file_.string()});
    for (int i = 0; i < 200 && written() < 4096; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  MonitorReader(MonitorReader&& o) noexcept : file_(std::exchange(o.file_, {})), child_(std::move(o.child_)) {}
  MonitorReader& operator=(MonitorReader&& o) noexcept {
    if (this != &o) {
      stop();
      file_ = std::exchange(o.file_, {});
      child_ = std::move(o.child_);
    }
    return *this;
  }
  ~MonitorReader() { stop(); }

 private:
  std::uintmax_t written() const {
    std::error_code ec;
    const auto n = std::filesystem::file_size(file_, ec);
    return ec ? 0 : n;
  }
  void stop() {
    child_.kill();
    if (!file_.empty()) {
      std::error_code ec;
      std::filesystem::remove(file_, ec);
      file_.clear();
    }
  }
  std::filesystem::path file_;
  ChildProcess child_;
};

// A PulseAudio daemon of the test's own, with a null sink "priv_sink" whose
// monitor is remapped to the source "priv_mic" (the default source), and a
// low-latency reader on that monitor so the null sink runs in real time.
class PrivatePulse {
 public:
  // Nothing when the daemon cannot be started here.
  static std::optional<PrivatePulse> start() {
    if (run_command("command -v pulseaudio >/dev/null && command -v pacat >/dev/null").status != 0) {
      return std::nullopt;
    }
    PrivatePulse p;
    char tmpl[] = "/tmp/rix-private-pulse.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return std::nullopt;
    p.dir_ = tmpl;
    const auto runtime = p.dir_ / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const auto socket = p.dir_ / "pulse.sock";
    {
      std::ofstream pa(p.dir_ / "pulse.pa");
      pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string() << "\n"
         << "load-module module-null-sink sink_name=priv_sink sink_properties=device.description=priv_sink\n"
         << "load-module module-remap-source source_name=priv_mic master=priv_sink.monitor "
            "source_properties=device.description=priv_mic\n"
         << "set-default-source priv_mic\n";
    }
    const std::string cmd = "HOME='" + p.dir_.string() + "' XDG_RUNTIME_DIR='" + runtime.string() +
                            "' exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit "
                            "--use-pid-file=no --system=no -F '" +
                            (p.dir_ / "pulse.pa").string() + "'";
    p.daemon_ = ChildProcess({"/bin/sh", "-c", cmd});
    p.server_ = "unix:" + socket.string();
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!std::filesystem::exists(socket)) return std::nullopt;
    for (int i = 0; i < 100; ++i) {
      if (run_command(pactl(p.server_, "info >/dev/null")).status == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    p.reader_ = MonitorReader(p.server_, "priv_sink");
    return p;
  }

  PrivatePulse(PrivatePulse&&) noexcept = default;
  PrivatePulse& operator=(PrivatePulse&&) noexcept = default;
  ~PrivatePulse() {
    reader_ = MonitorReader();
    daemon_.kill();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  const std::string& server() const { return server_; }
  // Ends the daemon at once, as a crash would.
  void kill() {
    reader_ = MonitorReader();
    daemon_.kill();
  }
  // Freezes and thaws the daemon: a server that stops answering.
  void freeze() const { daemon_.signal(SIGSTOP); }
  void thaw() const { daemon_.signal(SIGCONT); }

 private:
  PrivatePulse() = default;
  std::filesystem::path dir_;
  std::string server_;
  ChildProcess daemon_;
  MonitorReader reader_;
};

// Relative level of a frequency in a signal (Goertzel): about the amplitude
// of a pure tone of that frequency.
inline double tone_level(const std::vector<float>& x, double frequency, double rate) {
  if (x.empty()) return 0.0;
  const double w = 2.0 * M_PI * frequency / rate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0.0;
  double s2 = 0.0;
  for (float v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 2.0 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / static_cast<double>(x.size());
}

// A microphone of the test's own: a null sink and a source remapped from its
// monitor (description = name), named after this process and `tag`; the
// source can be unloaded and loaded again. Unloaded when done.
class TestMicrophone {
 public:
  TestMicrophone(std::string server, const std::string& tag) : server_(std::move(server)) {
    const std::string base = "rixtest_" + std::to_string(::getpid()) + "_" + tag;
    sink_ = base + "_sink";
    name_ = base + "_mic";
    sink_module_ = load_pulse_module(server_, "module-null-sink sink_name=" + sink_);
    load();
    reader_ = MonitorReader(server_, sink_);
  }
  ~TestMicrophone() {
    reader_ = MonitorReader();
    unload();
    if (sink_module_) unload_pulse_module(server_, *sink_module_);
  }
  TestMicrophone(const TestMicrophone&) = delete;
  TestMicrophone& operator=(const TestMicrophone&) = delete;

  bool ok() const { return sink_module_ && source_module_; }
  bool load() {
    source_module_ = load_pulse_module(server_, "module-remap-source source_name=" + name_ + " master=" + sink_ +
                                                    ".monitor source_properties=device.description=" + name_);
    return source_module_.has_value();
  }
  void unload() {
    if (source_module_) unload_pulse_module(server_, *source_module_);
    source_module_.reset();
  }
  const std::string& sink() const { return sink_; }
  // The source's name, which is also its description (the device name).
  const std::string& name() const { return name_; }

 private:
  std::string server_;
  std::string sink_;
  std::string name_;
  std::optional<std::uint32_t> sink_module_;
  std::optional<std::uint32_t> source_module_;
  MonitorReader reader_;
};

}  // namespace rix::testing
