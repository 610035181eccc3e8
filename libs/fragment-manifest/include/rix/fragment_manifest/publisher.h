#pragma once
// The publication procedure every segment writer shares: a media segment is
// published once its file under its final name validates (strictly in index
// order while recording), announced on the writer's segment channel and
// listed in the in-progress manifest; at the end, segments left under their
// temporary name are completed, valid unlisted ones published, and the final
// manifest built. The writers differ only in the texts and values of their
// WriterProfile. A publisher is the listener of an in-process segmented
// writer's folder; the tracker drives one for a folder another process
// writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "rix/enc_ffmpeg/mux/segment_listener.h"
#include "rix/fragment_manifest/manifest.h"
#include "rix/fragment_manifest/validation.h"
#include "rix/rt/channel.h"

namespace rix::fragment_manifest {

using SegmentSender = rt::Sender<SegmentCompletedEvent>;

// A pass runs after this many frames.
inline constexpr std::uint32_t kFramesPerCheck = 10;

struct WriterProfile {
  const char* log_target;
  ManifestKind kind;
  bool is_audio;
  const char* in_progress_warning;  // "... to {}: {}" (manifest path, error)
  const char* send_warning;         // "...: {}" (send error)
  const char* rename_warning;       // "... {} to {}: {}" (temporary path, final path, error)
  const char* finalized_debug;      // "... {} ({} bytes)" (final path, size)
};

// The text of a send on a channel whose receiver is gone.
inline constexpr const char* kClosedChannelText = "sending on a closed channel";

class SegmentPublisher final : public enc_ffmpeg::mux::segmented::SegmentListener {
 public:
  SegmentPublisher(std::filesystem::path output_dir, const WriterProfile& profile, std::optional<CodecInfo> codec);

  // Replaces the channel (the previous sender is dropped).
  void set_sender(std::optional<SegmentSender> sender) { sender_ = std::move(sender); }
  // Replaces the channel, then announces an init segment that already exists.
  void set_segment_callback(SegmentSender sender);
  // Subtracted from the duration of segment 1 (not below 0): the audio
  // encoder's priming delay.
  void set_first_segment_trim(timestamp::Duration trim) { first_trim_ = trim; }

  // After each frame handed on without error: the init notice, then a pass on
  // every tenth frame.
  void on_frame();
  // Announces init.mp4 once, when it exists with data.
  void try_notify_init_segment();
  // One publication pass from `next_index`; rewrites the in-progress
  // manifest when it published anything.
  void flush_pending_segments();
  // Completes "segment_*.m4s.tmp" files that validate by renaming them to
  // their final name and syncing them; publishes nothing.
  void complete_temporary_segments();
  // Publishes every valid "segment_<number>.m4s" not yet listed, in number
  // order; `next_index` does not change and no manifest is written.
  void publish_unlisted_segments();
  // Sorts the published list by index (stable).
  void sort_completed();

  void write_in_progress_manifest();
  Result<void, IoError> write_final_manifest();
  void send_segment_event(SegmentCompletedEvent event);

  // As a writer's listener: started trims `priming` from segment 1 and
  // writes the in-progress manifest; each written frame is on_frame; closed
  // sends the init notice, completes temporary segments, runs a last pass,
  // publishes the valid unlisted segments and sorts the list; failed writes
  // the in-progress manifest again; finished writes the final one.
  void started(timestamp::Duration priming) override;
  void frame_written() override { on_frame(); }
  void closed() override;
  void failed() override { write_in_progress_manifest(); }
  Result<void, IoError> finished() override { return write_final_manifest(); }

  const std::filesystem::path& output_dir() const { return output_dir_; }
  std::filesystem::path manifest_path() const { return output_dir_ / kManifestName; }
  const std::vector<CompletedSegment>& completed() const { return completed_; }
  std::uint32_t next_index() const { return next_index_; }
  std::uint32_t frames_since_check() const { return frames_since_check_; }
  bool init_notified() const { return init_notified_; }
  const std::optional<CodecInfo>& codec_info() const { return codec_; }
  const WriterProfile& profile() const { return *profile_; }

 private:
  void publish(std::uint32_t index, std::filesystem::path path, const SegmentMediaInfo& info);
  void sync_segment_file(const std::filesystem::path& path);

  const WriterProfile* profile_;
  std::optional<SegmentSender> sender_;
  std::filesystem::path output_dir_;
  std::vector<CompletedSegment> completed_;
  std::optional<CodecInfo> codec_;
  timestamp::Duration first_trim_;
  std::uint32_t next_index_ = 1;
  std::uint32_t frames_since_check_ = 0;
  bool init_notified_ = false;
};

// The number of a published segment's file name: "segment_" + a decimal
// unsigned 32-bit number (leading zeros and one leading "+" accepted) +
// ".m4s", with no ".tmp" anywhere; nullopt for any other name.
std::optional<std::uint32_t> parse_segment_file_name(std::string_view name);

}  // namespace rix::fragment_manifest
