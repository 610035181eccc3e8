#pragma once
// The manifest and segment events of a video track whose init segment and
// media segments another writer puts into the folder (the rix-muxer child
// process). The owner drives it from its muxing thread:
//   1. build it; with a channel, try_notify_init_segment; then
//      write_in_progress_manifest (the placeholder of segment 1);
//   2. on_frame after each frame handed to the child without error;
//   3. at the end (also when the child is gone): flush_pending_segments, then
//      finalize.
// Failures are logged, never returned.

#include <filesystem>
#include <optional>

#include "rix/fragment_manifest/publisher.h"

namespace rix::fragment_manifest {

class FragmentManifestTracker {
 public:
  FragmentManifestTracker(std::filesystem::path output_dir, CodecInfo codec, std::optional<SegmentSender> sender);

  void on_frame() { publisher_.on_frame(); }
  void try_notify_init_segment() { publisher_.try_notify_init_segment(); }
  void flush_pending_segments() { publisher_.flush_pending_segments(); }
  // Completes temporary segments, runs a last pass, publishes the valid
  // unlisted segments and writes the final manifest (a failure is the warning
  // "Failed to write final manifest to {}: {}"). Called once.
  void finalize();
  void write_in_progress_manifest() { publisher_.write_in_progress_manifest(); }
  void send_segment_event(SegmentCompletedEvent event) { publisher_.send_segment_event(std::move(event)); }

  const SegmentPublisher& state() const { return publisher_; }

 private:
  SegmentPublisher publisher_;
};

}  // namespace rix::fragment_manifest
