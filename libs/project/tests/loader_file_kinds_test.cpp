// The loaders of a recording folder's files open only regular files and load
// at most 256 MiB: a FIFO in a file's place, a link to /dev/zero or a huge
// file gives an error at once instead of blocking or reading without end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "rix/base/file_io.h"
#include "rix/project/configuration.h"
#include "rix/project/cursor.h"
#include "rix/project/keyboard.h"
#include "rix/project/meta.h"
#include "rix/test_support/temp_folder.h"

namespace fs = std::filesystem;
using namespace rix::project;
using rix::testing::TempFolder;

namespace {

// Runs one load in a child process with bounded memory and time, so that a
// loader that blocks or reads without end fails the test instead of hanging
// or exhausting the machine. Returns the load's error text, or nullopt when
// the child did not come back on its own.
std::optional<std::string> load_in_child(const std::function<std::string()>& load) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
    const struct rlimit as {
      limit, limit
    };
    ::setrlimit(RLIMIT_AS, &as);
    ::alarm(10);
    const std::string text = load();
    rix::io::write_all(fds[1], text);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

template <typename T>
std::string error_text(const T& result) {
  return result ? std::string("(loaded)") : result.error().display();
}

struct Loader {
  const char* file;
  std::function<std::string(const fs::path& folder)> load;
  std::string prefix;  // the loader's own words before the fault
};

}  // namespace

TEST(LoaderFileKinds, OnlyRegularFilesOfBoundedSizeAreRead) {
  TempFolder dir;
  const fs::path project = dir / "project-config.json";
  const Loader loaders[] = {
      {"project-config.json", [](const fs::path& f) { return error_text(ProjectConfiguration::load(f)); }, "cannot "},
      {"recording-meta.json", [](const fs::path& f) { return error_text(RecordingMeta::load_for_project(f)); }, ""},
      {"cursor.json", [](const fs::path& f) { return error_text(CursorEvents::load_from_file(f / "cursor.json")); },
       "Failed to open cursor file: "},
      {"keyboard.bin", [](const fs::path& f) { return error_text(KeyboardEvents::load_from_file(f / "keyboard.bin")); },
       "Failed to open keyboard events file: "},
  };
  struct Kind {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string fault;
  };
  const Kind kinds[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
      {"file over 256 MiB",
       [](const fs::path& p) {
         std::ofstream(p) << "{}";
         fs::resize_file(p, (std::uintmax_t{256} << 20) + 1);  // sparse: takes no room
       },
       "file is larger than 256 MiB"},
  };
  for (const auto& loader : loaders) {
    for (const auto& kind : kinds) {
      const fs::path file = dir / loader.file;
      kind.make(file);
      const auto error = load_in_child([&] { return loader.load(dir.path()); });
      ASSERT_TRUE(error) << loader.file << " as a " << kind.what << ": the load did not return";
      std::string expected = loader.prefix + kind.fault;
      if (loader.prefix == "cannot ") expected = "cannot open " + project.string() + ": " + kind.fault;
      EXPECT_EQ(*error, expected) << loader.file << " as a " << kind.what;
      fs::remove(file);
    }
  }
}
