// Saving "recording-meta.json": the whole text is written to a temporary file
// in the recording folder, flushed to the device and renamed over the
// document, so a reader sees the old document or the new one, never a part.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "rix/base/fd.h"
#include "rix/base/file_io.h"
#include "rix/project/meta.h"

namespace rix::project {
namespace {

constexpr std::string_view kMetaFile = "recording-meta.json";

std::unexpected<Error> io_error(int err) { return fail(std::strerror(err)); }

std::string temp_name() {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string name = ".recording-meta-";
  for (int i = 0; i < 6; ++i) name += kChars[pick(gen)];
  return name + ".json.tmp";
}

// Creates the temporary file exclusively, owner-only; a taken name is retried.
Result<std::pair<UniqueFd, std::filesystem::path>> create_temp(const std::filesystem::path& folder) {
  for (;;) {
    auto path = folder / temp_name();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) return std::pair{UniqueFd(fd), std::move(path)};
    if (errno != EEXIST && errno != EINTR) return io_error(errno);
  }
}


}  // namespace

Status RecordingMeta::save_for_project() const {
  const std::string text = RIX_TRY(to_json());
  const std::filesystem::path target = project_path / kMetaFile;

  struct stat st {};
  bool existed = true;
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return io_error(errno);
    existed = false;
  }
  if (existed) {
    if (!S_ISREG(st.st_mode)) return fail("Recording metadata must be a regular file");
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return fail("Recording metadata is read-only");
  }

  auto [fd, temp] = RIX_TRY(create_temp(project_path));
  auto finish = [&]() -> Status {
    if (existed && ::fchmod(fd.get(), st.st_mode & 07777) != 0) return io_error(errno);
    if (const int err = io::write_all(fd.get(), text)) return io_error(err);
    if (const int err = io::sync(fd.get())) return io_error(err);
    if (::rename(temp.c_str(), target.c_str()) != 0) return io_error(errno);
    return {};
  };
  if (auto done = finish(); !done) {
    ::unlink(temp.c_str());  // the document itself is untouched; a failed removal changes nothing
    return done;
  }
  return {};
}

}  // namespace rix::project
