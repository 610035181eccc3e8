#include "rix/fragment_manifest/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "rix/base/fd.h"
#include "rix/log/log.h"

namespace rix::fragment_manifest {

std::string segment_file_name(std::uint32_t index) { return fmt::format("segment_{:03}.m4s", index); }

namespace {

SegmentManifest manifest_head(ManifestKind kind, const std::optional<CodecInfo>& codec) {
  SegmentManifest m;
  m.version = kind.version;
  m.type = kind.type;
  m.codec_info = codec;
  return m;
}

}  // namespace

SegmentManifest in_progress_manifest(ManifestKind kind, const std::optional<CodecInfo>& codec,
                                     std::span<const CompletedSegment> completed, std::uint32_t next_index) {
  SegmentManifest m = manifest_head(kind, codec);
  m.segments = to_manifest_segments(completed);
  m.segments.push_back(ManifestSegment{segment_file_name(next_index), next_index, 0.0, false, std::nullopt});
  m.is_complete = false;
  return m;
}

SegmentManifest final_manifest(ManifestKind kind, const std::optional<CodecInfo>& codec,
                               std::span<const CompletedSegment> completed) {
  std::vector<CompletedSegment> sorted(completed.begin(), completed.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  // Whole seconds and nanoseconds are summed exactly, then converted once.
  timestamp::Duration total;
  for (const auto& s : sorted) {
    total = timestamp::Duration::from_secs_nanos(total.secs() + s.duration.secs(),
                                                 std::uint64_t{total.subsec_nanos()} + s.duration.subsec_nanos());
  }
  SegmentManifest m = manifest_head(kind, codec);
  m.segments = to_manifest_segments(sorted);
  m.total_duration = total.as_secs_f64();
  m.is_complete = true;
  return m;
}

Result<std::string, IoError> manifest_text(const SegmentManifest& manifest) {
  auto text = json::to_string(manifest);
  if (!text) return std::unexpected(IoError::make(IoKind::InvalidData, text.error().message()));
  return std::move(*text);
}

Result<SegmentManifest> read_manifest(std::string_view text) { return json::from_str<SegmentManifest>(text); }

namespace {

Result<void, IoError> write_synced(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(IoError::last_os_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) return std::unexpected(IoError::make(IoKind::WriteZero, "failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  return {};
}

}  // namespace

Result<void, IoError> write_manifest(const std::filesystem::path& path, const SegmentManifest& manifest) {
  const std::string text = RIX_TRY(manifest_text(manifest));
  std::filesystem::path tmp = path;
  tmp.replace_extension("json.tmp");
  RIX_TRY(write_synced(tmp, text));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(IoError::last_os_error());

  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return {};
  while (::fsync(dir.get()) != 0) {
    if (errno == EINTR) continue;
    const IoError e = IoError::last_os_error();
    log::warn(kLogTarget, fmt::format("Directory fsync failed after rename for {}: {}", folder.string(), e.display()));
    break;
  }
  return {};
}

}  // namespace rix::fragment_manifest
