#include "folder_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "rix/base/fd.h"
#include "rix/base/file_io.h"
#include "rix/base/uuid.h"

namespace rix::project::folder_file {
namespace {

constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
constexpr std::string_view kNotRegular = "not a regular file";

bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

using Fault = FileError::Fault;

std::unexpected<FileError> os_fault(std::string_view step, const std::filesystem::path& path, int err,
                                    Fault kind = Fault::System) {
  return std::unexpected(FileError{kind, step, err, std::strerror(err), path});
}

std::unexpected<FileError> fault(Fault kind, std::string_view step, const std::filesystem::path& path,
                                 std::string text) {
  return std::unexpected(FileError{kind, step, 0, std::move(text), path});
}

std::string size_text(std::size_t limit) {
  return limit % (std::size_t{1} << 20) == 0 ? fmt::format("{} MiB", limit >> 20) : fmt::format("{} bytes", limit);
}

std::filesystem::path temp_beside(const std::filesystem::path& target) {
  const auto name = target.filename();
  return target.parent_path() /
         fmt::format(".{}-{}{}.tmp", name.stem().string(), random_uuid_v4(), name.extension().string());
}

}  // namespace

FileResult<std::string> read_regular(const std::filesystem::path& path, std::size_t limit) {
  if (has_nul(path)) return fault(Fault::BadPath, "cannot open", path, std::string(kNulInPath));
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return os_fault("cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_fault("cannot read", path, errno);
  if (S_ISDIR(st.st_mode)) return os_fault("cannot read", path, EISDIR, Fault::NotRegular);
  if (!S_ISREG(st.st_mode)) return fault(Fault::NotRegular, "cannot open", path, std::string(kNotRegular));
  const auto too_large = [&] {
    return fault(Fault::TooLarge, "cannot open", path, fmt::format("file is larger than {}", size_text(limit)));
  };
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return too_large();

  // Sized from the file and read to its end; a file that grows meanwhile (or
  // reports no size) is still bounded by the limit.
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t used = 0;
  for (;;) {
    char spill[4096];
    const bool full = used == out.size();
    // Once the expected bytes are in, the end is looked for in a small buffer
    // rather than by growing the text.
    char* into = full ? spill : out.data() + used;
    const std::size_t room = full ? sizeof spill : out.size() - used;
    const ssize_t n = ::read(fd.get(), into, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fault("cannot read", path, errno);
    }
    if (n == 0) break;
    if (full) {
      if (used + static_cast<std::size_t>(n) > limit) return too_large();
      out.append(spill, static_cast<std::size_t>(n));
      out.resize(out.capacity());  // read straight into the room the append made
    }
    used += static_cast<std::size_t>(n);
    if (used > limit) return too_large();
  }
  out.resize(used);
  return out;
}

FileResult<void> replace(const std::filesystem::path& target, std::string_view bytes, const ReplaceOptions& options) {
  if (has_nul(target)) return fault(Fault::BadPath, "cannot replace", target, std::string(kNulInPath));
  struct stat st {};
  bool existed = true;
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return os_fault("cannot replace", target, errno);
    existed = false;
  }
  if (existed) {
    if (S_ISDIR(st.st_mode)) return os_fault("cannot replace", target, EISDIR, Fault::NotRegular);
    if (!S_ISREG(st.st_mode)) return fault(Fault::NotRegular, "cannot replace", target, std::string(kNotRegular));
    if (options.refuse_read_only && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return fault(Fault::ReadOnly, "cannot replace", target, "read-only");
    }
  }

  std::filesystem::path temp;
  UniqueFd fd;
  for (;;) {
    temp = temp_beside(target);
    // An existing file's mode is set once the temporary file is ours.
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    existed ? S_IRUSR | S_IWUSR : options.new_file_mode));
    if (fd) break;
    if (errno != EEXIST && errno != EINTR) return os_fault("cannot create", temp, errno);
  }
  auto finish = [&]() -> FileResult<void> {
    if (existed && ::fchmod(fd.get(), st.st_mode & 07777) != 0) return os_fault("cannot set the mode of", temp, errno);
    if (const int err = io::write_all(fd.get(), bytes)) return os_fault("cannot write", temp, err);
    if (const int err = io::sync(fd.get())) return os_fault("cannot flush", temp, err);
    if (::close(fd.release()) != 0) return os_fault("cannot close", temp, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return os_fault("cannot replace", target, errno);
    return {};
  };
  auto done = finish();
  if (!done) ::unlink(temp.c_str());  // the target is untouched; a failed removal changes nothing for the caller
  return done;
}

}  // namespace rix::project::folder_file
