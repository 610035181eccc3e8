#pragma once
// Managed source files: one folder of recorded media read through verifying
// readers while the folder itself may be moved. A reader only ever delivers
// bytes of the file it identified when it was made (same device, inode,
// length and modification time), reached from the folder through real
// directories, never through a symbolic link. A reader whose read failed once
// stays failed. The folder is renamed through `relocate_from`, after which
// the readers go on at their positions from the new place.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "rix/base/error.h"
#include "rix/media_core/io_error.h"

namespace rix::media_core::relocatable_source {

struct DirectoryIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

struct FileIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t len = 0;
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class SeekFrom : std::uint8_t { Start, End, Current };
struct SeekTarget {
  SeekFrom from = SeekFrom::Start;
  std::int64_t offset = 0;     // for End and Current
  std::uint64_t position = 0;  // for Start
  static SeekTarget start(std::uint64_t p) { return {SeekFrom::Start, 0, p}; }
  static SeekTarget end(std::int64_t o) { return {SeekFrom::End, o, 0}; }
  static SeekTarget current(std::int64_t o) { return {SeekFrom::Current, o, 0}; }
};

struct SourceState;
struct ReaderFile;

class RelocatableReader {
 public:
  RelocatableReader(RelocatableReader&&) noexcept;
  RelocatableReader& operator=(RelocatableReader&&) noexcept;
  ~RelocatableReader();

  // Up to buffer.size() bytes; 0 at the recorded length.
  Result<std::size_t, IoError> read(std::span<std::uint8_t> buffer);
  Result<std::uint64_t, IoError> seek(SeekTarget target);
  // Closes the descriptor and keeps the position; the next read reopens.
  Result<void, IoError> close_file();

  const std::filesystem::path& relative_path() const { return relative_path_; }
  const FileIdentity& identity() const { return identity_; }
  std::uint64_t len() const { return identity_.len; }
  std::uint64_t position() const { return position_; }
  bool has_open_file() const;

 private:
  friend class RelocatableSource;
  RelocatableReader() = default;

  std::filesystem::path relative_path_;
  FileIdentity identity_;
  std::shared_ptr<ReaderFile> file_;
  std::shared_ptr<SourceState> source_;
  std::uint64_t position_ = 0;
  std::optional<IoError> failure_;
};

class RelocatableSource {
 public:
  // The folder (not itself a link) and an object kept alive with the source.
  static Result<RelocatableSource, IoError> create(const std::filesystem::path& root,
                                                   std::shared_ptr<void> keep_alive = nullptr);

  // One reader per relative path, in order; all or nothing.
  Result<std::vector<RelocatableReader>, IoError> readers(const std::vector<std::filesystem::path>& paths) const;
  Result<RelocatableReader, IoError> reader(const std::filesystem::path& path) const;
  // Renames the folder from where it is now (`from`) to `to`.
  Result<void, IoError> relocate_from(const std::filesystem::path& from, const std::filesystem::path& to) const;

  std::filesystem::path root() const;

 private:
  explicit RelocatableSource(std::shared_ptr<SourceState> state) : state_(std::move(state)) {}
  std::shared_ptr<SourceState> state_;
};

}  // namespace rix::media_core::relocatable_source
