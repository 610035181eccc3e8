#include "rix/enc_ffmpeg/mux/fragment_manifest/tracker.h"

#include <fmt/format.h>

#include "rix/log/log.h"

namespace rix::enc_ffmpeg::mux::fragment_manifest {

namespace {

constexpr WriterProfile kTrackerProfile{
    kLogTarget,
    kVideoManifest,
    false,
    "Failed to write in-progress manifest to {}: {}",
    "Failed to send segment completed event: {}",
    "Failed to rename tmp segment {} to {}: {}",
    "Finalized pending segment: {} ({} bytes)",
};

}  // namespace

FragmentManifestTracker::FragmentManifestTracker(std::filesystem::path output_dir, CodecInfo codec,
                                                 std::optional<SegmentSender> sender)
    : publisher_(std::move(output_dir), kTrackerProfile, std::move(codec)) {
  publisher_.set_sender(std::move(sender));
}

void FragmentManifestTracker::finalize() {
  publisher_.try_notify_init_segment();
  publisher_.complete_temporary_segments();
  publisher_.flush_pending_segments();
  publisher_.publish_unlisted_segments();
  publisher_.sort_completed();
  if (auto r = publisher_.write_final_manifest(); !r) {
    log::warn(kLogTarget, fmt::format("Failed to write final manifest to {}: {}", publisher_.manifest_path().string(),
                                      r.error().display()));
  }
}

}  // namespace rix::enc_ffmpeg::mux::fragment_manifest
