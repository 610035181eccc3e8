#include "rix/fragment_manifest/publisher.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "rix/base/utf8.h"
#include "rix/media_core/file_sync.h"
#include "rix/log/log.h"

namespace rix::fragment_manifest {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSegmentPrefix = "segment_";
constexpr std::string_view kSegmentSuffix = ".m4s";
constexpr std::string_view kTmpSuffix = ".m4s.tmp";

// The entry names of a folder that are valid text; nullopt when it cannot be
// listed. Entries that cannot be read are skipped.
std::optional<std::vector<std::string>> list_names(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    if (utf8::is_valid(name)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

std::optional<std::uint32_t> parse_segment_file_name(std::string_view name) {
  if (!name.starts_with(kSegmentPrefix) || !name.ends_with(kSegmentSuffix)) return std::nullopt;
  if (name.find(".tmp") != std::string_view::npos) return std::nullopt;
  if (name.size() < kSegmentPrefix.size() + kSegmentSuffix.size()) return std::nullopt;
  std::string_view digits =
      name.substr(kSegmentPrefix.size(), name.size() - kSegmentPrefix.size() - kSegmentSuffix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

SegmentPublisher::SegmentPublisher(fs::path output_dir, const WriterProfile& profile, std::optional<CodecInfo> codec)
    : profile_(&profile), output_dir_(std::move(output_dir)), codec_(std::move(codec)) {}

void SegmentPublisher::set_segment_callback(SegmentSender sender) {
  set_sender(std::move(sender));
  try_notify_init_segment();
}

void SegmentPublisher::started(timestamp::Duration priming) {
  set_first_segment_trim(priming);
  write_in_progress_manifest();
}

void SegmentPublisher::closed() {
  try_notify_init_segment();
  complete_temporary_segments();
  flush_pending_segments();
  publish_unlisted_segments();
  sort_completed();
}

void SegmentPublisher::on_frame() {
  try_notify_init_segment();
  if (++frames_since_check_ >= kFramesPerCheck) {
    frames_since_check_ = 0;
    flush_pending_segments();
  }
}

void SegmentPublisher::try_notify_init_segment() {
  if (init_notified_) return;
  const fs::path init = output_dir_ / kInitSegmentName;
  std::error_code ec;
  const auto size = fs::file_size(init, ec);
  if (ec || size == 0) return;
  init_notified_ = true;
  send_segment_event(SegmentCompletedEvent{init, 0, 0.0, size, true, profile_->is_audio});
}

void SegmentPublisher::publish(std::uint32_t index, fs::path path, const SegmentMediaInfo& info) {
  timestamp::Duration duration = info.duration;
  if (index == 1) duration = info.duration.saturating_sub(first_trim_);
  completed_.push_back(CompletedSegment{info.file_size, path, duration, index});
  send_segment_event(
      SegmentCompletedEvent{std::move(path), index, duration.as_secs_f64(), info.file_size, false, profile_->is_audio});
}

void SegmentPublisher::flush_pending_segments() {
  const std::uint32_t start = next_index_;
  for (;;) {
    fs::path path = output_dir_ / segment_file_name(next_index_);
    auto info = validate_segment_media(path);
    if (!info) {
      if (info.error().kind != IoKind::NotFound) {
        log::debug(profile_->log_target, "Waiting for finalized segment media",
                   {{"index", next_index_}, {"error", info.error().display()}});
      }
      break;
    }
    publish(next_index_, std::move(path), *info);
    ++next_index_;
  }
  if (next_index_ != start) write_in_progress_manifest();
}

void SegmentPublisher::sync_segment_file(const fs::path& path) {
  if (auto r = media_core::file_sync::sync_media_file(path); !r)
    log::warn(profile_->log_target, fmt::format("File fsync failed for {}: {}", path.string(), r.error().display()));
}

void SegmentPublisher::complete_temporary_segments() {
  const auto names = list_names(output_dir_);
  if (!names) return;
  for (const auto& name : *names) {
    if (!name.starts_with(kSegmentPrefix) || !name.ends_with(kTmpSuffix)) continue;
    const fs::path tmp = output_dir_ / name;
    auto info = validate_segment_media(tmp);
    if (!info) continue;
    const fs::path final_path = output_dir_ / name.substr(0, name.size() - 4);
    std::error_code ec;
    fs::rename(tmp, final_path, ec);
    if (ec) {
      log::warn(profile_->log_target,
                fmt::format(fmt::runtime(profile_->rename_warning), tmp.string(), final_path.string(), ec.message()));
      continue;
    }
    log::debug(profile_->log_target,
               fmt::format(fmt::runtime(profile_->finalized_debug), final_path.string(), info->file_size));
    sync_segment_file(final_path);
  }
}

void SegmentPublisher::publish_unlisted_segments() {
  std::set<std::uint32_t> listed;
  for (const auto& s : completed_) listed.insert(s.index);
  const auto names = list_names(output_dir_);
  if (!names) return;
  std::vector<std::pair<std::uint32_t, fs::path>> found;
  for (const auto& name : *names) {
    const auto index = parse_segment_file_name(name);
    if (index && !listed.contains(*index)) found.emplace_back(*index, output_dir_ / name);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [index, path] : found) {
    auto info = validate_segment_media(path);
    if (!info) {
      log::warn(profile_->log_target, "Cannot finalize invalid segment media",
                {{"index", index}, {"error", info.error().display()}});
      continue;
    }
    sync_segment_file(path);
    publish(index, std::move(path), *info);
  }
}

void SegmentPublisher::sort_completed() {
  std::stable_sort(completed_.begin(), completed_.end(),
                   [](const auto& a, const auto& b) { return a.index < b.index; });
}

void SegmentPublisher::write_in_progress_manifest() {
  const fs::path path = manifest_path();
  if (auto r = write_manifest(path, in_progress_manifest(profile_->kind, codec_, completed_, next_index_)); !r) {
    log::warn(profile_->log_target,
              fmt::format(fmt::runtime(profile_->in_progress_warning), path.string(), r.error().display()));
  }
}

Result<void, IoError> SegmentPublisher::write_final_manifest() {
  return write_manifest(manifest_path(), final_manifest(profile_->kind, codec_, completed_));
}

void SegmentPublisher::send_segment_event(SegmentCompletedEvent event) {
  if (!sender_) return;
  if (!sender_->send_blocking(std::move(event)))
    log::warn(profile_->log_target, fmt::format(fmt::runtime(profile_->send_warning), kClosedChannelText));
}

}  // namespace rix::fragment_manifest
