#pragma once
// Health events of a running pipeline: trouble that does not end the
// recording (dropped frames, audio gaps, restarts, a crashed muxer child, low
// disk). Each event goes to the diagnostics journal and, without ever
// waiting, to the pipeline's health channel (capacity 32), which the
// recording passes on to the user interface. An event that cannot be
// delivered at once is dropped: reporting never slows capture.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "rix/rt/channel.h"

namespace rix::recording {

class PipelineHealthEvent {
 public:
  struct HighFrameDropRate {
    std::string source;  // "microphone", "screen-video", "muxer:macos-mp4", ...
    double drop_rate_pct = 0;
  };
  struct AudioGap {
    std::uint64_t gap_ms = 0;
  };
  struct AudioDegradedToVideoOnly {
    std::string message;
  };
  struct SourceRestarting {};
  struct SourceRestarted {};
  struct PipelineStalled {
    std::string source;
    std::uint64_t waited_ms = 0;
  };
  struct MuxerCrashed {
    std::string message;
  };
  struct DiskSpaceLow {
    std::uint64_t bytes_remaining = 0;
  };
  struct DiskSpaceExhausted {
    std::uint64_t bytes_remaining = 0;
  };
  struct DeviceLost {
    std::string message;
  };
  struct EncoderRebuilt {
    std::string message;
    std::uint32_t attempt = 0;
  };
  struct SourceAudioReset {
    std::string source;
    std::uint64_t starvation_ms = 0;
  };
  struct RecoveryFragmentCorrupt {
    std::string fragment;
    std::string problem;
  };
  struct CaptureTargetLost {
    std::string source;  // "display"
  };

  // In index order: the alternative's index is the kind's index (0 to 13)
  // and the diagnostics counter it uses.
  using Kind = std::variant<HighFrameDropRate, AudioGap, AudioDegradedToVideoOnly, SourceRestarting, SourceRestarted,
                            PipelineStalled, MuxerCrashed, DiskSpaceLow, DiskSpaceExhausted, DeviceLost, EncoderRebuilt,
                            SourceAudioReset, RecoveryFragmentCorrupt, CaptureTargetLost>;

  template <typename K>
    requires std::is_constructible_v<Kind, K&&>
  PipelineHealthEvent(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)

  const Kind& kind() const noexcept { return kind_; }
  template <typename K>
  const K* as() const noexcept {
    return std::get_if<K>(&kind_);
  }
  std::size_t index() const noexcept { return kind_.index(); }
  // The fixed snake_case name ("high_frame_drop_rate", ...): the journal's
  // `event` field and the kind the user interface tells apart.
  std::string_view name() const noexcept;

 private:
  Kind kind_;
};

// "drop_rate_basis_points": the rate x 100, negative (and NaN) as 0, rounded
// toward zero, saturating at the largest unsigned 64-bit value.
std::uint64_t drop_rate_basis_points(double drop_rate_pct);

inline constexpr std::size_t kHealthChannelCapacity = 32;

using HealthSender = rt::Sender<PipelineHealthEvent>;
using HealthReceiver = rt::Receiver<PipelineHealthEvent>;

// The health channel of one pipeline: at most 32 events queued in total,
// whatever the number of senders.
std::pair<HealthSender, HealthReceiver> health_channel();

// Records the event in the diagnostics journal (at most one record per kind
// a minute; the occurrence count keeps counting) and offers it to the
// channel without waiting: full or closed drops it silently.
void emit_health(const HealthSender& sender, PipelineHealthEvent event);

// A replaceable sender shared by the parts of a pipeline created before its
// channel exists: clones share one slot, so a sender installed later reaches
// every holder.
class SharedHealthSender {
 public:
  SharedHealthSender() : slot_(std::make_shared<Slot>()) {}

  // Installs the sender, releasing any earlier one.
  void set(HealthSender sender) const;
  // A clone of the installed sender, or nothing.
  std::optional<HealthSender> get() const;
  // Delivers through the installed sender; without one the event is neither
  // journalled nor sent.
  void emit(PipelineHealthEvent event) const;

 private:
  struct Slot {
    mutable std::shared_mutex mutex;
    std::optional<HealthSender> sender;
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace rix::recording
