#pragma once
// The screen recording drawn as a card through the shared composite
// pipeline. Each frame it uploads (RGBA) or converts (NV12, YUV420P) the
// decoded screen frame into one of two alternating textures, skipping the
// upload when the same frame or a frame of the same time comes again. A GPU
// conversion leaves a pending copy from the converter's output into the
// slot texture, which the frame's render step performs before the pass.

#include <cstdint>
#include <memory>
#include <optional>

#include "rix/decoder/decoded_frame.h"
#include "rix/gpu/command.h"
#include "rix/gpu/device.h"
#include "rix/rendering/composite_frame.h"
#include "rix/rendering/yuv_converter.h"

namespace rix::rendering {

class DisplayLayer {
 public:
  struct PendingCopy {
    std::uint32_t slot = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };

  static Result<std::unique_ptr<DisplayLayer>> create(gpu::Device& device,
                                                      std::shared_ptr<const CompositeVideoFramePipeline> pipeline,
                                                      std::shared_ptr<const YuvConverterPipelines> yuv,
                                                      bool prefer_cpu_conversion);

  // Uploads or converts `frame` (may be null) recorded at `recording_time`
  // seconds, always writes the uniforms; whether there is a frame to draw.
  bool prepare_with_encoder(gpu::Device& device, const decoder::DecodedFrame* frame, float recording_time,
                            const CompositeVideoFrameUniforms& uniforms, gpu::CommandEncoder& encoder);
  // The converted frame into its slot (before the display pass).
  void copy_pending(gpu::CommandEncoder& encoder) const;
  // Inside the display pass.
  void render(gpu::CommandEncoder& encoder) const;

  const std::optional<PendingCopy>& pending_copy() const { return pending_; }
  bool has_frame() const { return has_frame_; }
  std::uint32_t current_slot() const { return current_; }
  // The slot's texture (tests; null before its first frame).
  const std::shared_ptr<gpu::Texture>& slot_texture(std::uint32_t slot) const { return textures_[slot]; }
  std::uint64_t uploads() const { return uploads_; }

 private:
  DisplayLayer() = default;
  struct Identity {
    std::weak_ptr<const std::vector<std::uint8_t>> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t y_stride = 0;
    std::uint32_t uv_stride = 0;
    decoder::PixelFormat format = decoder::PixelFormat::Rgba;
  };
  bool upload(gpu::Device& device, const decoder::DecodedFrame& frame, std::uint32_t slot,
              gpu::CommandEncoder& encoder);
  void write_uniforms(gpu::Device& device, const CompositeVideoFrameUniforms& uniforms);

  std::optional<PendingCopy> pending_;
  std::shared_ptr<gpu::Texture> pending_source_;
  std::optional<float> last_time_;
  std::shared_ptr<gpu::Texture> textures_[2];
  std::optional<YuvToRgbaConverter> converter_;
  std::optional<Identity> last_frame_;
  std::shared_ptr<gpu::Buffer> uniform_buffer_;
  std::shared_ptr<const CompositeVideoFramePipeline> pipeline_;
  std::uint32_t current_ = 0;
  std::shared_ptr<gpu::BindGroup> groups_[2];
  bool prefer_cpu_ = false;
  bool has_frame_ = false;
  std::uint64_t uploads_ = 0;
};

// The converter's colour space of a decoded frame's tags (BT.2020 read as
// BT.709, the nearest the converter has).
YuvColorSpace yuv_color_space_of(const decoder::ColourTags& tags);

}  // namespace rix::rendering
