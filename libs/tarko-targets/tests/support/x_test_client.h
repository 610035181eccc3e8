#pragma once
// Starts the test X client (x_test_client.cpp) as a child process and waits
// until its window shows its first picture. The child is killed when the
// object goes. Test programs that use it get RIX_X_TEST_CLIENT, the client's
// path, from their CMakeLists.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace rix::testing {

class XTestClient {
 public:
  // Starts the client with the given options; none when it fails to start
  // or to show its window.
  static std::unique_ptr<XTestClient> start(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> all{RIX_X_TEST_CLIENT};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, RIX_X_TEST_CLIENT, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return nullptr;
    }
    std::unique_ptr<XTestClient> client(new XTestClient(pid));
    FILE* out = ::fdopen(fds[0], "r");
    unsigned window = 0;
    const bool ok = out != nullptr && std::fscanf(out, "ready %u", &window) == 1;
    if (out != nullptr) std::fclose(out);
    if (!ok) return nullptr;
    client->window_ = window;
    return client;
  }

  ~XTestClient() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  XTestClient(const XTestClient&) = delete;
  XTestClient& operator=(const XTestClient&) = delete;

  std::uint32_t window() const { return window_; }
  pid_t pid() const { return pid_; }

 private:
  explicit XTestClient(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::uint32_t window_ = 0;
};

// Reads the frame number the client draws in counter mode from a Y (luma)
// plane: 16 blocks of 24 pixels from (x + 8, y + 8), white for a set bit.
inline std::optional<std::uint32_t> read_frame_number(const std::uint8_t* luma, int stride, int x, int y) {
  std::uint32_t n = 0;
  for (int bit = 0; bit < 16; ++bit) {
    const std::uint8_t v = luma[static_cast<std::ptrdiff_t>(y + 8 + 12) * stride + x + 8 + bit * 24 + 12];
    if (v > 200) {
      n |= 1u << bit;
    } else if (v > 40) {
      return std::nullopt;  // neither black nor white: not the counter
    }
  }
  return n;
}

}  // namespace rix::testing
