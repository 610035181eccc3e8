#pragma once
// Errors of the segmented video and audio encoders. Each shows its inner
// error after a prefix: "FFmpeg: {}", "Encoder: {}", "IO: {}", "Init: {}",
// "Init segment validation failed: {}"; an encode error of the H.264 encoder
// shows its own text.

#include <string>

namespace rix::enc_ffmpeg::mux::segmented {

enum class InitKind { FFmpeg, Encoder, Io };
enum class QueueKind { FFmpeg, Init, Encode, InitSegmentValidation };
enum class FinishKind { FFmpeg, Io };

// A variant kind with the display text of its inner error.
template <typename K>
class KindError {
 public:
  using Kind = K;
  KindError(Kind kind, std::string inner) : kind_(kind), inner_(std::move(inner)) {}
  Kind kind() const { return kind_; }
  const std::string& inner() const { return inner_; }
  std::string display() const;

 private:
  Kind kind_;
  std::string inner_;
};

using InitError = KindError<InitKind>;
using QueueFrameError = KindError<QueueKind>;
using FinishError = KindError<FinishKind>;

}  // namespace rix::enc_ffmpeg::mux::segmented
