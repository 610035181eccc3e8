#include "rix/tarko_vazuzozevturekit/capture.h"

namespace rix::tarko_vazuzozevturekit {

VideoFrame::VideoFrame(media_frame::Frame frame, PixelFormat format, timestamp::Instant captured)
    : frame_(std::move(frame)),
      format_(static_cast<std::uint32_t>(format)),
      width_(frame_.width()),
      height_(frame_.height()),
      captured_(captured) {
  const AVFrame* f = frame_.av();
  const auto rows = static_cast<std::size_t>(height_);
  if (format == PixelFormat::Nv12) {
    planes_ = {Plane{f->data[0], static_cast<std::size_t>(f->linesize[0]), rows},
               Plane{f->data[1], static_cast<std::size_t>(f->linesize[1]), (rows + 1) / 2}};
  } else {
    planes_ = {Plane{f->data[0], static_cast<std::size_t>(f->linesize[0]), rows}};
  }
}

VideoFrame::VideoFrame(std::shared_ptr<const void> owner, std::uint32_t format_code, int width, int height,
                       std::vector<Plane> planes, timestamp::Instant captured)
    : owner_(std::move(owner)),
      format_(format_code),
      width_(width),
      height_(height),
      planes_(std::move(planes)),
      captured_(captured) {}

}  // namespace rix::tarko_vazuzozevturekit
