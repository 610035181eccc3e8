#pragma once
// The GIF export's encoder: rendered RGBA frames go in one by one on the
// caller's thread, each timed from its index and the frame rate; a writer
// thread quantises them to a palette and writes the animated GIF, which loops
// forever. `finish` ends the frame stream and waits for the file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <variant>

#include "rix/base/error.h"

namespace rix::enc_gif {

class GifEncodingError {
 public:
  struct Io {
    int errnum = 0;
    std::string text;
  };  // creating the output file
  struct EncoderText {
    std::string text;
  };  // the GIF encoder, its writer, the writer thread
  struct InvalidFrameData {};
  struct AlreadyFinished {};
  using Kind = std::variant<Io, EncoderText, InvalidFrameData, AlreadyFinished>;

  template <typename K>
    requires std::is_constructible_v<Kind, K&&>
  GifEncodingError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)
  const Kind& kind() const noexcept { return kind_; }
  template <typename K>
  bool is() const noexcept {
    return std::holds_alternative<K>(kind_);
  }
  // "IO error: …", "GIF encoder: …", "Invalid frame data", "Encoder already finished".
  std::string display() const;

 private:
  Kind kind_;
};

namespace detail {
class FrameQueue;
struct WriterResult;
}  // namespace detail

class GifEncoderWrapper {
 public:
  // quality 1 to 100; `fast` trades palette quality for speed. Starts the
  // writer thread, which creates the file.
  static Result<GifEncoderWrapper, GifEncodingError> create(const std::filesystem::path& path, std::uint32_t width,
                                                            std::uint32_t height, std::uint32_t frame_rate, bool fast,
                                                            std::uint8_t quality);
  GifEncoderWrapper(GifEncoderWrapper&&) noexcept;
  GifEncoderWrapper& operator=(GifEncoderWrapper&&) noexcept;
  // Ends the stream and waits for the writer when not finished; the result is dropped.
  ~GifEncoderWrapper();

  // One frame of height rows of `stride` bytes (at least width x 4).
  Result<void, GifEncodingError> add_frame(std::span<const std::uint8_t> rgba, std::size_t stride);
  // Ends the frame stream and waits for the file; errors of the writer surface here.
  Result<void, GifEncodingError> finish();

  std::uint32_t frame_count() const { return frame_count_; }

 private:
  GifEncoderWrapper() = default;
  void end_stream();

  std::shared_ptr<detail::FrameQueue> collector_;
  std::unique_ptr<std::thread> writer_;
  std::shared_ptr<detail::WriterResult> result_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t frame_count_ = 0;
  std::uint32_t frame_rate_ = 0;
  bool finished_ = false;
};

}  // namespace rix::enc_gif
