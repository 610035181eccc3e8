#include "rix/rendering/display_layer.h"

#include <cmath>

#include "rix/log/log.h"

namespace rix::rendering {

namespace {

constexpr const char* kTarget = "rix_rendering::layers::display";

const char* format_name(decoder::PixelFormat format) {
  switch (format) {
    case decoder::PixelFormat::Rgba: return "Rgba";
    case decoder::PixelFormat::Nv12: return "Nv12";
    case decoder::PixelFormat::Yuv420p: return "Yuv420p";
  }
  return "unknown";
}

}  // namespace

YuvColorSpace yuv_color_space_of(const decoder::ColourTags& tags) {
  return {tags.matrix == decoder::YuvMatrix::Bt601 ? YuvMatrix::Bt601 : YuvMatrix::Bt709,
          tags.range == decoder::YuvRange::Full ? YuvRange::Full : YuvRange::Limited};
}

Result<std::unique_ptr<DisplayLayer>> DisplayLayer::create(gpu::Device& device,
                                                           std::shared_ptr<const CompositeVideoFramePipeline> pipeline,
                                                           std::shared_ptr<const YuvConverterPipelines> yuv,
                                                           bool prefer_cpu_conversion) {
  std::unique_ptr<DisplayLayer> layer(new DisplayLayer());
  auto converter = YuvToRgbaConverter::create(device, std::move(yuv));
  if (!converter) return std::unexpected(converter.error());
  auto buffer = create_composite_uniform_buffer(device);
  if (!buffer) return std::unexpected(buffer.error());
  layer->converter_.emplace(std::move(*converter));
  layer->uniform_buffer_ = *buffer;
  layer->pipeline_ = std::move(pipeline);
  layer->prefer_cpu_ = prefer_cpu_conversion;
  if (prefer_cpu_conversion) log::info(kTarget, "DisplayLayer initialized with CPU YUV conversion preference");
  return layer;
}

void DisplayLayer::write_uniforms(gpu::Device& device, const CompositeVideoFrameUniforms& uniforms) {
  if (auto s = device.queue().write_buffer(uniform_buffer_, 0, std::as_bytes(std::span(&uniforms, 1))); !s) {
    log::warn(kTarget, "Display uniforms not written", {{"error", s.error().display()}});
  }
}

bool DisplayLayer::upload(gpu::Device& device, const decoder::DecodedFrame& frame, std::uint32_t slot,
                          gpu::CommandEncoder& encoder) {
  const std::uint32_t w = frame.width();
  const std::uint32_t h = frame.height();
  if (w == 0 || h == 0) return false;
  auto& texture = textures_[slot];
  if (!texture || texture->size().width != w || texture->size().height != h) {
    auto made = device.create_texture(
        {"Frame Composite texture",
         {w, h},
         gpu::TextureFormat::Rgba8Unorm,
         gpu::texture_usage::CopyDst | gpu::texture_usage::TextureBinding | gpu::texture_usage::RenderAttachment});
    if (!made) return false;
    auto group = pipeline_->bind_group(device, uniform_buffer_, *made);
    if (!group) return false;
    texture = *made;
    groups_[slot] = *group;
  }
  const auto space = yuv_color_space_of(frame.colour());
  switch (frame.format()) {
    case decoder::PixelFormat::Rgba: {
      const auto data = frame.cpu_data();
      const std::uint64_t row = std::max<std::uint64_t>(frame.y_stride(), std::uint64_t{w} * 4);
      if (row > UINT32_MAX || data.size() < row * h) return false;
      auto s = device.queue().write_texture(texture, std::as_bytes(data.first(static_cast<std::size_t>(row * h))),
                                            static_cast<std::uint32_t>(row));
      return s.has_value();
    }
    case decoder::PixelFormat::Nv12: {
      const auto y = frame.y_plane();
      const auto uv = frame.uv_plane();
      if (!y || !uv) return false;
      auto out = prefer_cpu_
                     ? converter_->convert_nv12_cpu(device, *y, *uv, w, h, frame.y_stride(), frame.uv_stride(), space)
                     : converter_->convert_nv12_to_encoder(device, encoder, *y, *uv, w, h, frame.y_stride(),
                                                           frame.uv_stride(), space);
      if (!out) return false;
      pending_ = PendingCopy{slot, w, h};
      pending_source_ = out->texture;
      return true;
    }
    case decoder::PixelFormat::Yuv420p: {
      const auto y = frame.y_plane();
      const auto u = frame.u_plane();
      const auto v = frame.v_plane();
      if (!y || !u || !v) return false;
      auto out = prefer_cpu_ ? converter_->convert_yuv420p_cpu(device, *y, *u, *v, w, h, frame.y_stride(),
                                                               frame.uv_stride(), space)
                             : converter_->convert_yuv420p_to_encoder(device, encoder, *y, *u, *v, w, h,
                                                                      frame.y_stride(), frame.uv_stride(), space);
      if (!out) return false;
      pending_ = PendingCopy{slot, w, h};
      pending_source_ = out->texture;
      return true;
    }
  }
  return false;
}

bool DisplayLayer::prepare_with_encoder(gpu::Device& device, const decoder::DecodedFrame* frame, float recording_time,
                                        const CompositeVideoFrameUniforms& uniforms, gpu::CommandEncoder& encoder) {
  pending_.reset();
  pending_source_.reset();
  if (frame == nullptr) {
    log::debug(kTarget, "DisplayLayer::prepare_with_encoder - screen_frame is None, skipping display rendering");
    write_uniforms(device, uniforms);
    return false;
  }
  const std::weak_ptr<const std::vector<std::uint8_t>> data = frame->data();
  const bool same_frame = last_frame_ && frame->data() && !last_frame_->data.owner_before(data) &&
                          !data.owner_before(last_frame_->data) && !last_frame_->data.expired() &&
                          last_frame_->width == frame->width() && last_frame_->height == frame->height() &&
                          last_frame_->format == frame->format() && last_frame_->y_stride == frame->y_stride() &&
                          last_frame_->uv_stride == frame->uv_stride();
  const bool same_time = last_time_ && std::abs(*last_time_ - recording_time) < 0.001F;
  if (same_frame || same_time) {
    write_uniforms(device, uniforms);
    return has_frame_;
  }
  const std::uint32_t next = 1 - current_;
  if (!upload(device, *frame, next, encoder)) {
    pending_.reset();
    log::warn(kTarget, "Display frame upload failed",
              {{"recording_time", static_cast<double>(recording_time)},
               {"width", static_cast<std::int64_t>(frame->width())},
               {"height", static_cast<std::int64_t>(frame->height())},
               {"format", std::string(format_name(frame->format()))}});
    write_uniforms(device, uniforms);
    return false;
  }
  ++uploads_;
  last_time_ = recording_time;
  last_frame_ = Identity{data, frame->width(), frame->height(), frame->y_stride(), frame->uv_stride(), frame->format()};
  current_ = next;
  has_frame_ = true;
  write_uniforms(device, uniforms);
  return true;
}

void DisplayLayer::copy_pending(gpu::CommandEncoder& encoder) const {
  if (!pending_) return;
  // From the converter's output texture the conversion wrote.
  encoder.copy_texture_to_texture(pending_source_, textures_[pending_->slot], pending_->width, pending_->height);
}

void DisplayLayer::render(gpu::CommandEncoder& encoder) const {
  if (!has_frame_) return;
  if (!groups_[current_]) {
    log::warn(kTarget, "DisplayLayer::render - no bind group available",
              {{"current_texture_index", static_cast<std::int64_t>(current_)}});
    return;
  }
  pipeline_->draw(encoder, groups_[current_]);
}

}  // namespace rix::rendering
