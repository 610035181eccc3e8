#include "rix/recording/recovery/preparing_observer.h"

#include <limits>
#include <string_view>
#include <vector>

#include "rix/base/uuid.h"

namespace rix::recording::recovery {
namespace {

// The components of a path as the file system sees them: empty components
// (repeated or trailing separators) and "." after the first are dropped.
std::vector<std::string_view> components(const std::filesystem::path& p) {
  std::vector<std::string_view> out;
  std::string_view rest = p.native();
  if (rest.starts_with('/')) out.emplace_back("/");
  bool first = true;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    const bool leading = first && out.empty();
    first = false;
    if (part.empty() || (part == "." && !leading)) continue;
    out.push_back(part);
  }
  return out;
}

}  // namespace

bool same_recording_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native() || components(a) == components(b);
}

std::uint32_t segment_folder_key(const std::filesystem::path& entry) {
  constexpr std::uint32_t kOther = std::numeric_limits<std::uint32_t>::max();
  constexpr std::string_view kPrefix = "segment-";
  const std::string name = entry.filename().native();
  std::string_view digits(name);
  if (!digits.starts_with(kPrefix)) return kOther;
  digits.remove_prefix(kPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kOther;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return kOther;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return kOther;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::pair<PreparingStudioJob, PreparingStudioObserver>> PreparingStudioJob::claim(
    const PreparingContext& context, std::any owner) {
  const auto& session = context.session;
  if (!session) return std::nullopt;
  if (!same_recording_path(context.recording_path, session->recording_path)) return std::nullopt;
  std::uint8_t expected = 0;
  if (!session->claimed.compare_exchange_strong(expected, 1)) return std::nullopt;

  auto job = std::make_shared<PreparingJobRecord>();
  job->recording_path = session->recording_path;
  job->owner = std::move(owner);
  job->job_id = random_uuid_v4();
  auto [tx, rx] = rt::watch<PreparingStudioState>(PreparingStatePreparing{});
  PreparingStudioObserver observer(job, std::move(rx));
  return std::pair{PreparingStudioJob(job, std::move(tx), session), std::move(observer)};
}

bool PreparingStudioJob::preparing_and_active() const {
  return job_->active.load() && std::holds_alternative<PreparingStatePreparing>(tx_.borrow());
}

bool PreparingStudioJob::complete(std::any result, std::shared_ptr<void> extra) {
  std::lock_guard lock(*mutex_);
  if (!preparing_and_active() || !session_) return false;
  auto ready = std::make_shared<PreparingReady>();
  ready->result = std::move(result);
  ready->job = job_;
  ready->session = std::exchange(session_, nullptr);
  ready->extra = std::move(extra);
  tx_.send(std::shared_ptr<const PreparingReady>(std::move(ready)));
  return true;
}

void PreparingStudioJob::fail(std::string message) {
  std::lock_guard lock(*mutex_);
  if (!preparing_and_active()) return;
  tx_.send(PreparingStateFailed{std::move(message)});
}

void PreparingStudioJob::mark_ready_seen() {
  std::lock_guard lock(*mutex_);
  if (!job_->active.load()) return;
  if (std::holds_alternative<std::shared_ptr<const PreparingReady>>(tx_.borrow())) job_->ready_seen.store(true);
}

PreparingStudioState PreparingStudioObserver::latest() const {
  if (!job_->active.load()) return PreparingStateInactive{};
  return rx_.borrow();
}

bool PreparingStudioObserver::wait_changed_for(std::chrono::steady_clock::duration limit) {
  auto changed = rx_.changed_blocking_for(limit);
  return changed.has_value() && changed->has_value();
}

}  // namespace rix::recording::recovery
