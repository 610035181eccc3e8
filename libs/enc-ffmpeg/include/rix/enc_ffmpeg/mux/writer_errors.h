#pragma once
// The finish error the MP4, MOV and OGG writers share, and the MOV writer's
// initialisation error.

#include <string>
#include <variant>

#include "rix/enc_ffmpeg/ffmpeg.h"

namespace rix::enc_ffmpeg::mux {

class FinishError {
 public:
  static FinishError already_finished() { return FinishError(std::monostate{}); }
  static FinishError ffmpeg(FfmpegError e) { return FinishError(e); }
  bool is_already_finished() const { return std::holds_alternative<std::monostate>(v_); }
  // "Already finished", or the FFmpeg error's own text.
  std::string display() const {
    return is_already_finished() ? "Already finished" : std::get<FfmpegError>(v_).display();
  }

 private:
  explicit FinishError(std::variant<std::monostate, FfmpegError> v) : v_(v) {}
  std::variant<std::monostate, FfmpegError> v_;
};

class MovInitError {
 public:
  static MovInitError ffmpeg(FfmpegError e) { return MovInitError(e.display()); }
  static MovInitError video(const std::string& encoder_text) { return MovInitError("Video/" + encoder_text); }
  const std::string& display() const { return text_; }

 private:
  explicit MovInitError(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace rix::enc_ffmpeg::mux
