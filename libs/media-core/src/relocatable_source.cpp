#include "rix/media_core/relocatable_source.h"

#include <cerrno>
#include <exception>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rix/base/fd.h"
#include "rix/base/relative_path.h"

namespace rix::media_core::relocatable_source {

namespace fs = std::filesystem;

namespace {

template <typename T = void>
std::unexpected<IoError> io_fail(IoKind kind, const char* text) {
  return std::unexpected(IoError::make(kind, text));
}
std::unexpected<IoError> os_fail() { return std::unexpected(IoError::last_os_error()); }

// A lock's "broken" mark: set when an operation ends by an exception (an
// internal failure that is not an I/O error) while holding it.
struct PoisonOnUnwind {
  bool& flag;
  int entered = std::uncaught_exceptions();
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > entered) flag = true;
  }
};

Result<UniqueFd, IoError> open_read(const fs::path& p) {
  for (;;) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return os_fail();
  }
}

Result<DirectoryIdentity, IoError> directory_identity(const fs::path& p) {
  auto fd = RIX_TRY(open_read(p));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_fail();
  if (!S_ISDIR(st.st_mode)) return io_fail(IoKind::InvalidInput, "Invalid source directory");
  return DirectoryIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<FileIdentity, IoError> file_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_fail();
  if (!S_ISREG(st.st_mode)) return io_fail(IoKind::InvalidInput, "Managed sources must be regular files");
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                      static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

Result<void, IoError> verify_file_identity(int fd, const FileIdentity& recorded) {
  const FileIdentity now = RIX_TRY(file_identity(fd));
  if (now != recorded)
    return io_fail(IoKind::InvalidData, "Managed source identity, length, or modification time changed");
  return {};
}

// A valid relative path: not empty, not absolute, no leading "." part, no
// ".." part (later "." and empty parts are skipped).
Result<RelativePath, IoError> parse_managed_path(const fs::path& p) {
  auto parsed = RelativePath::parse(p.native());
  if (!parsed) return io_fail(IoKind::InvalidInput, "Invalid managed source path");
  return std::move(*parsed);
}

// Opens a file below the root without passing through a symbolic link.
Result<UniqueFd, IoError> open_link_free(const fs::path& root, const RelativePath& path) {
  auto fd = open_under(root, path, O_RDONLY);
  if (fd) return std::move(*fd);
  if (fd.error().link) return io_fail(IoKind::InvalidInput, "Managed source paths cannot contain links");
  return std::unexpected(IoError::from_errno(fd.error().errnum));
}

Result<fs::path, IoError> real_path(const fs::path& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return os_fail();
  fs::path out(r);
  ::free(r);
  return out;
}

}  // namespace

struct ReaderFile {
  std::mutex mutex;
  bool broken = false;
  UniqueFd fd;
};

struct SourceState {
  std::shared_mutex lock;
  bool broken = false;
  fs::path root;
  DirectoryIdentity root_identity;
  std::vector<std::weak_ptr<ReaderFile>> reader_files;
  std::size_t prune_threshold = 64;
  std::shared_ptr<void> keep_alive;

  void prune() {
    std::erase_if(reader_files, [](const auto& w) { return w.expired(); });
  }
};

// ---- Source ---------------------------------------------------------------

Result<RelocatableSource, IoError> RelocatableSource::create(const fs::path& root, std::shared_ptr<void> keep_alive) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return os_fail();
  if (S_ISLNK(st.st_mode)) return io_fail(IoKind::InvalidInput, "Managed source roots cannot be links");
  const fs::path resolved = RIX_TRY(real_path(root));
  const DirectoryIdentity id = RIX_TRY(directory_identity(resolved));
  auto state = std::make_shared<SourceState>();
  state->root = resolved;
  state->root_identity = id;
  state->keep_alive = std::move(keep_alive);
  return RelocatableSource(std::move(state));
}

fs::path RelocatableSource::root() const {
  std::shared_lock lock(state_->lock);
  return state_->root;
}

Result<std::vector<RelocatableReader>, IoError> RelocatableSource::readers(const std::vector<fs::path>& paths) const {
  std::vector<RelativePath> names;
  for (const auto& p : paths) names.push_back(RIX_TRY(parse_managed_path(p)));
  SourceState& s = *state_;
  std::unique_lock lock(s.lock);
  if (s.broken) return io_fail(IoKind::Other, "Source poisoned");
  PoisonOnUnwind poison{s.broken};
  if (RIX_TRY(directory_identity(s.root)) != s.root_identity)
    return io_fail(IoKind::InvalidData, "Managed source directory changed");
  std::vector<RelocatableReader> out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    FileIdentity id;
    {
      auto fd = RIX_TRY(open_link_free(s.root, names[i]));
      id = RIX_TRY(file_identity(fd.get()));
    }
    auto file = std::make_shared<ReaderFile>();
    if (s.reader_files.size() >= s.prune_threshold) {
      s.prune();
      s.prune_threshold = std::max<std::size_t>(64, s.reader_files.size() * 2);
    }
    s.reader_files.push_back(file);
    RelocatableReader r;
    r.relative_path_ = paths[i];
    r.identity_ = id;
    r.file_ = std::move(file);
    r.source_ = state_;
    out.push_back(std::move(r));
  }
  return out;
}

Result<RelocatableReader, IoError> RelocatableSource::reader(const fs::path& path) const {
  auto all = RIX_TRY(readers({path}));
  if (all.empty()) return io_fail(IoKind::Other, "Missing managed reader");
  return std::move(all.back());
}

Result<void, IoError> RelocatableSource::relocate_from(const fs::path& from, const fs::path& to) const {
  const fs::path name = to.filename();
  if (name.empty() || name == "." || name == "..") return io_fail(IoKind::InvalidInput, "Invalid source destination");
  fs::path parent = to.parent_path();
  if (parent.empty()) parent = ".";
  const fs::path destination = RIX_TRY(real_path(parent)) / name;

  SourceState& s = *state_;
  std::unique_lock lock(s.lock);
  if (s.broken) return io_fail(IoKind::Other, "Source poisoned");
  PoisonOnUnwind poison{s.broken};
  if (RIX_TRY(directory_identity(s.root)) != s.root_identity)
    return io_fail(IoKind::InvalidData, "Managed source directory changed");
  auto mismatch = [] {
    return io_fail(IoKind::InvalidInput, "Relocation does not match the managed source directory");
  };
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return os_fail();
  if (S_ISLNK(st.st_mode)) return mismatch();
  if (RIX_TRY(real_path(from)) != s.root) return mismatch();
  if (RIX_TRY(directory_identity(from)) != s.root_identity) return mismatch();
  if (destination == s.root) return {};
  if (::lstat(destination.c_str(), &st) == 0)
    return io_fail(IoKind::AlreadyExists, "Source destination already exists");
  if (errno != ENOENT) return os_fail();

  s.prune();
  std::vector<std::shared_ptr<ReaderFile>> live;
  for (const auto& w : s.reader_files)
    if (auto f = w.lock()) live.push_back(std::move(f));
  for (const auto& f : live) {
    std::lock_guard file_lock(f->mutex);
    if (f->broken) return io_fail(IoKind::Other, "Reader poisoned");
  }
  for (const auto& f : live) {
    std::lock_guard file_lock(f->mutex);
    f->fd.reset();
  }
  if (::rename(s.root.c_str(), destination.c_str()) != 0) return os_fail();
  s.root = destination;
  return {};
}

// ---- Reader ---------------------------------------------------------------

RelocatableReader::RelocatableReader(RelocatableReader&&) noexcept = default;
RelocatableReader& RelocatableReader::operator=(RelocatableReader&&) noexcept = default;
RelocatableReader::~RelocatableReader() = default;

bool RelocatableReader::has_open_file() const {
  std::lock_guard lock(file_->mutex);
  return file_->fd.valid();
}

Result<std::size_t, IoError> RelocatableReader::read(std::span<std::uint8_t> buffer) {
  if (failure_) return std::unexpected(IoError{failure_->kind, failure_->errnum, failure_->message});
  if (buffer.empty() || position_ >= identity_.len) return std::size_t{0};
  auto attempt = [&]() -> Result<std::size_t, IoError> {
    SourceState& s = *source_;
    std::shared_lock lock(s.lock);
    if (s.broken) return io_fail(IoKind::Other, "Source poisoned");
    std::lock_guard file_lock(file_->mutex);
    if (file_->broken) return io_fail(IoKind::Other, "Reader poisoned");
    PoisonOnUnwind poison{file_->broken};
    if (!file_->fd) {
      const auto path = RIX_TRY(parse_managed_path(relative_path_));
      auto fd = RIX_TRY(open_link_free(s.root, path));
      RIX_TRY(verify_file_identity(fd.get(), identity_));
      if (::lseek(fd.get(), static_cast<off_t>(position_), SEEK_SET) < 0) return os_fail();
      file_->fd = std::move(fd);
    }
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), identity_.len - position_);
    ssize_t n;
    do n = ::read(file_->fd.get(), buffer.data(), static_cast<std::size_t>(want));
    while (n < 0 && errno == EINTR);
    if (n < 0) return os_fail();
    if (n == 0) return io_fail(IoKind::UnexpectedEof, "Managed source was truncated");
    const auto got = static_cast<std::uint64_t>(n);
    if (position_ > std::numeric_limits<std::uint64_t>::max() - got)
      return io_fail(IoKind::InvalidData, "Managed source position overflow");
    if (position_ + got == identity_.len) RIX_TRY(verify_file_identity(file_->fd.get(), identity_));
    position_ += got;
    return static_cast<std::size_t>(got);
  };
  auto r = attempt();
  if (!r) failure_ = r.error();
  return r;
}

Result<std::uint64_t, IoError> RelocatableReader::seek(SeekTarget target) {
  if (failure_) return std::unexpected(*failure_);
  auto invalid = [] { return io_fail(IoKind::InvalidInput, "Invalid managed source seek"); };
  std::uint64_t next = 0;
  if (target.from == SeekFrom::Start) {
    next = target.position;
  } else {
    const std::uint64_t base = target.from == SeekFrom::End ? identity_.len : position_;
    if (target.offset < 0) {
      const std::uint64_t back = static_cast<std::uint64_t>(-(target.offset + 1)) + 1;
      if (back > base) return invalid();
      next = base - back;
    } else {
      const auto fwd = static_cast<std::uint64_t>(target.offset);
      if (base > std::numeric_limits<std::uint64_t>::max() - fwd) return invalid();
      next = base + fwd;
    }
  }
  if (next == position_) return next;
  RIX_TRY(close_file());
  position_ = next;
  return next;
}

Result<void, IoError> RelocatableReader::close_file() {
  std::lock_guard lock(file_->mutex);
  if (file_->broken) return io_fail(IoKind::Other, "Reader poisoned");
  file_->fd.reset();
  return {};
}

}  // namespace rix::media_core::relocatable_source
