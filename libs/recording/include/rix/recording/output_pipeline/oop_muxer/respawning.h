#pragma once
// The muxer child client the out-of-process encoder thread holds for a whole
// recording. It writes every video packet to its current child; when a write
// fails it reports the child once (crash, or full disk), kills it and starts
// a replacement that writes into a fresh sibling folder "respawn-<n>" of the
// output folder (created 0700, never through a symbolic link), then writes
// the same packet again. Children that fail within 5 s of their start use up
// a budget of consecutive fast failures; a child that lived longer resets it.
// A child that exited with code 60 (disk full) is never replaced.
//
// A new folder must decode from its first packet, so after a respawn the
// client writes nothing until a keyframe comes: it drops the packets before
// it and raises keyframe_requested(), which the encoder honours by forcing a
// keyframe on its next frame (and the optional callback fires at once).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "rix/base/error.h"
#include "rix/media_core/packet.h"
#include "rix/recording/output_pipeline/core/health.h"
#include "rix/recording/output_pipeline/oop_muxer/errors.h"
#include "rix/recording/output_pipeline/oop_muxer/subprocess.h"

namespace rix::recording::output_pipeline::oop_muxer {

// A child that lived longer than this proved stable.
inline constexpr auto kStableUptime = std::chrono::seconds(5);
// Respawns after a failure start at least this far apart.
inline constexpr auto kRespawnSpacing = std::chrono::milliseconds(500);

class RespawningMuxerSubprocess {
 public:
  // Starts the first child in config.output_dir.
  static Result<RespawningMuxerSubprocess, MuxerSubprocessError> create(std::filesystem::path bin_path,
                                                                        MuxerSubprocessConfig config,
                                                                        std::optional<HealthSender> health_tx,
                                                                        std::uint32_t max_consecutive_fast_failures);

  RespawningMuxerSubprocess(RespawningMuxerSubprocess&&) noexcept = default;
  RespawningMuxerSubprocess& operator=(RespawningMuxerSubprocess&&) noexcept = default;

  // Writes one video packet (stream 0) into the current child's input
  // buffer; a keyframe is sent on to the child at once (a child that died
  // shows by the next keyframe). Errors: DiskFull, RespawnExhausted, Write "stdin closed", and
  // Spawn, ExitDuringInit or Write from a respawn that failed (the next call
  // tries again). Never Crashed: a crash leads to a respawn. A packet that
  // is not a keyframe while a respawned child awaits its first keyframe is
  // dropped (Ok, counted in packets_dropped_for_keyframe).
  Result<void, MuxerSubprocessError> write_video_packet(std::int64_t pts, std::int64_t dts, std::int64_t duration,
                                                        bool is_keyframe, std::span<const std::uint8_t> data);

  // Finishes the current child; "no active subprocess at finish" without one.
  Result<MuxerFinishReport, MuxerSubprocessFinishError> finish() &&;

  std::uint32_t respawn_attempts() const { return respawn_attempts_; }
  std::uint32_t consecutive_fast_failures() const { return consecutive_fast_failures_; }
  std::uint32_t max_consecutive_fast_failures() const { return max_consecutive_fast_failures_; }
  bool has_current() const { return current_.has_value(); }
  const std::optional<std::string>& disk_full_reason() const { return disk_full_reason_; }
  // The current child (for its pid, stderr tail), or nullptr.
  MuxerSubprocess* current() { return current_ ? &*current_ : nullptr; }

  // Set by a respawn until a keyframe has been written to the new child.
  bool keyframe_requested() const { return awaiting_keyframe_; }
  // Called once per respawn (on the writing thread), for an encoder that
  // prefers to be told.
  void set_keyframe_request_callback(std::function<void()> callback) { on_keyframe_request_ = std::move(callback); }
  std::uint64_t packets_dropped_for_keyframe() const { return dropped_for_keyframe_; }

 private:
  RespawningMuxerSubprocess(std::filesystem::path bin_path, MuxerSubprocessConfig config,
                            std::optional<HealthSender> health_tx, std::uint32_t max, MuxerSubprocess first);

  // Starts the next child in respawn-<n>; the error leaves no child.
  Result<void, MuxerSubprocessError> respawn();
  // A failed write of the current child: report, count, kill; the error to
  // return when no respawn follows.
  std::optional<MuxerSubprocessError> evaluate_failure(const std::string& error_text);

  std::filesystem::path bin_path_;
  MuxerSubprocessConfig config_;
  std::optional<MuxerSubprocess> current_;
  std::optional<std::string> disk_full_reason_;
  std::chrono::steady_clock::time_point current_started_at_{};
  std::optional<std::chrono::steady_clock::time_point> last_respawn_at_;
  std::optional<HealthSender> health_tx_;
  std::uint32_t respawn_attempts_ = 0;
  std::uint32_t consecutive_fast_failures_ = 0;
  std::uint32_t max_consecutive_fast_failures_ = 0;
  bool awaiting_keyframe_ = false;
  std::uint64_t dropped_for_keyframe_ = 0;
  std::function<void()> on_keyframe_request_;
};

// The respawning client as the packet sink of an encoder: the packets keep
// the encoder's time base (the one announced in the video configuration). A
// refused packet is the encoder's error; the client's own error is kept.
class RespawningPacketSink final : public media_core::PacketSink {
 public:
  explicit RespawningPacketSink(RespawningMuxerSubprocess& client) : client_(&client) {}
  std::optional<AVRational> time_base(unsigned) const override { return std::nullopt; }
  media_core::FfmpegStatus write(media_core::EncodedPacket packet) override;
  media_core::FfmpegStatus end_stream(unsigned) override { return {}; }
  const std::optional<MuxerSubprocessError>& last_error() const { return last_error_; }

 private:
  RespawningMuxerSubprocess* client_;
  std::optional<MuxerSubprocessError> last_error_;
};

}  // namespace rix::recording::output_pipeline::oop_muxer
