#pragma once
// Errors of the segmented video and audio encoders. Each shows its inner
// error after a prefix: "FFmpeg: {}", "Encoder: {}", "IO: {}", "Init: {}",
// "Init segment validation failed: {}"; an encode error of the H.264 encoder
// shows its own text.

#include <string>

namespace rix::enc_ffmpeg::mux::segmented {

class InitError {
 public:
  enum class Kind { FFmpeg, Encoder, Io };
  InitError(Kind kind, std::string inner) : kind_(kind), inner_(std::move(inner)) {}
  Kind kind() const { return kind_; }
  const std::string& inner() const { return inner_; }
  std::string display() const;

 private:
  Kind kind_;
  std::string inner_;
};

class QueueFrameError {
 public:
  enum class Kind { FFmpeg, Init, Encode, InitSegmentValidation };
  QueueFrameError(Kind kind, std::string inner) : kind_(kind), inner_(std::move(inner)) {}
  Kind kind() const { return kind_; }
  const std::string& inner() const { return inner_; }
  std::string display() const;

 private:
  Kind kind_;
  std::string inner_;
};

class FinishError {
 public:
  enum class Kind { FFmpeg, Io };
  FinishError(Kind kind, std::string inner) : kind_(kind), inner_(std::move(inner)) {}
  Kind kind() const { return kind_; }
  const std::string& inner() const { return inner_; }
  std::string display() const;

 private:
  Kind kind_;
  std::string inner_;
};

}  // namespace rix::enc_ffmpeg::mux::segmented
