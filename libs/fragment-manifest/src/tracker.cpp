#include "rix/fragment_manifest/tracker.h"

#include <fmt/format.h>

#include "rix/fragment_manifest/writers.h"
#include "rix/log/log.h"

namespace rix::fragment_manifest {

namespace {

constexpr WriterProfile kTrackerProfile = video_profile(kLogTarget);

}  // namespace

FragmentManifestTracker::FragmentManifestTracker(std::filesystem::path output_dir, CodecInfo codec,
                                                 std::optional<SegmentSender> sender)
    : publisher_(std::move(output_dir), kTrackerProfile, std::move(codec)) {
  publisher_.set_sender(std::move(sender));
}

void FragmentManifestTracker::finalize() {
  publisher_.closed();
  if (auto r = publisher_.finished(); !r) {
    log::warn(kLogTarget, fmt::format("Failed to write final manifest to {}: {}", publisher_.manifest_path().string(),
                                      r.error().display()));
  }
}

}  // namespace rix::fragment_manifest
