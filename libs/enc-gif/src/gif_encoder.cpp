#include "rix/enc_gif/gif_encoder.h"

#include <cerrno>
#include <cstring>
#include <future>

#include <fcntl.h>
#include <unistd.h>

#include "gif_writer.h"
#include "rix/base/fd.h"
#include "rix/base/panic.h"
#include "rix/log/log.h"

namespace rix::enc_gif {

namespace detail {
// What the writer thread hands back.
struct WriterResult {
  std::promise<Result<void, GifEncodingError>> promise;
  std::future<Result<void, GifEncodingError>> future = promise.get_future();
};
}  // namespace detail

namespace {

constexpr std::size_t kQueuedFrames = 4;

std::unexpected<GifEncodingError> invalid_frame() {
  return std::unexpected(GifEncodingError(GifEncodingError::InvalidFrameData{}));
}

Result<void, GifEncodingError> run_writer(const std::filesystem::path& path, const detail::GifSettings& settings,
                                          detail::FrameQueue& frames) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(GifEncodingError(GifEncodingError::Io{errno, std::strerror(errno)}));
  UniqueFd file(fd);
  auto written = detail::write_gif(settings, frames, file.get());
  if (!written) return std::unexpected(GifEncodingError(GifEncodingError::EncoderText{written.error()}));
  if (::close(file.release()) != 0)
    return std::unexpected(GifEncodingError(GifEncodingError::Io{errno, std::strerror(errno)}));
  return {};
}

}  // namespace

std::string GifEncodingError::display() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Io>)
          return fmt::format("IO error: {}", k.text);
        else if constexpr (std::is_same_v<K, EncoderText>)
          return fmt::format("GIF encoder: {}", k.text);
        else if constexpr (std::is_same_v<K, InvalidFrameData>)
          return "Invalid frame data";
        else
          return "Encoder already finished";
      },
      kind_);
}

Result<GifEncoderWrapper, GifEncodingError> GifEncoderWrapper::create(const std::filesystem::path& path,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      std::uint32_t frame_rate, bool fast,
                                                                      std::uint8_t quality) {
  if (width == 0 || height == 0 || frame_rate == 0) return invalid_frame();
  const detail::GifSettings settings{width, height, quality, fast, true, frame_rate};
  if (auto ok = detail::check_settings(settings); !ok)
    return std::unexpected(GifEncodingError(GifEncodingError::EncoderText{ok.error()}));
  GifEncoderWrapper w;
  w.collector_ = std::make_shared<detail::FrameQueue>(kQueuedFrames);
  w.result_ = std::make_shared<detail::WriterResult>();
  w.width_ = width;
  w.height_ = height;
  w.frame_rate_ = frame_rate;
  auto queue = w.collector_;
  auto result = w.result_;
  try {
    w.writer_ = std::make_unique<std::thread>([path, settings, queue, result] {
      Result<void, GifEncodingError> r = std::unexpected(GifEncodingError::EncoderText{"Writer thread panicked"});
      try {
        r = run_writer(path, settings, *queue);
      } catch (...) {
        log::error("rix_enc_gif", "GIF writer thread failed", {{"error", current_exception_message()}});
      }
      // Frames offered after a failure are refused instead of waiting forever.
      queue->writer_stopped();
      result->promise.set_value(std::move(r));
    });
  } catch (const std::system_error& e) {
    return std::unexpected(GifEncodingError(
        GifEncodingError::EncoderText{fmt::format("could not start the writer thread: {}", e.what())}));
  }
  return w;
}

GifEncoderWrapper::GifEncoderWrapper(GifEncoderWrapper&&) noexcept = default;

GifEncoderWrapper& GifEncoderWrapper::operator=(GifEncoderWrapper&& o) noexcept {
  if (this != &o) {
    end_stream();
    collector_ = std::move(o.collector_);
    writer_ = std::move(o.writer_);
    result_ = std::move(o.result_);
    width_ = o.width_;
    height_ = o.height_;
    frame_count_ = o.frame_count_;
    frame_rate_ = o.frame_rate_;
    finished_ = std::exchange(o.finished_, true);
  }
  return *this;
}

GifEncoderWrapper::~GifEncoderWrapper() { end_stream(); }

void GifEncoderWrapper::end_stream() {
  if (collector_ && !finished_) {
    std::exchange(collector_, nullptr)->close();
    if (writer_ && writer_->joinable()) writer_->join();
    finished_ = true;
  }
}

Result<void, GifEncodingError> GifEncoderWrapper::add_frame(std::span<const std::uint8_t> rgba, std::size_t stride) {
  if (finished_ || !collector_) return std::unexpected(GifEncodingError(GifEncodingError::AlreadyFinished{}));
  const std::size_t row = static_cast<std::size_t>(width_) * 4;
  if (stride < row || rgba.size() < row + stride * (height_ - 1)) return invalid_frame();
  detail::GifFrame frame;
  frame.rgba.resize(row * height_);
  if (stride == row) {
    std::memcpy(frame.rgba.data(), rgba.data(), frame.rgba.size());
  } else {
    for (std::size_t y = 0; y < height_; ++y) std::memcpy(frame.rgba.data() + y * row, rgba.data() + y * stride, row);
  }
  frame.index = frame_count_;
  frame.presentation_time = static_cast<double>(frame_count_) / static_cast<double>(frame_rate_);
  if (auto pushed = collector_->push(std::move(frame)); !pushed)
    return std::unexpected(GifEncodingError(GifEncodingError::EncoderText{pushed.error()}));
  ++frame_count_;
  return {};
}

Result<void, GifEncodingError> GifEncoderWrapper::finish() {
  if (finished_) return {};
  if (collector_) std::exchange(collector_, nullptr)->close();
  auto writer = std::move(writer_);
  if (!writer) {
    finished_ = true;
    return {};
  }
  writer->join();
  auto r = result_->future.get();
  if (r) finished_ = true;
  return r;
}

}  // namespace rix::enc_gif
