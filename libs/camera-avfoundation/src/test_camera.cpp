// The in-process test camera: generated pictures with the frame number in
// them, paced on the monotonic clock, delivered through pooled buffers like
// a V4L2 device's, with switches for vanishing, stalling and hanging.

#include "rix/camera_avfoundation/test_camera.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "rix/timestamp/clocks.h"

namespace rix::camera_avfoundation {
namespace {

constexpr int kBits = 32;
constexpr std::uint8_t kOn = 235;
constexpr std::uint8_t kOff = 16;

struct Registry {
  std::mutex mutex;
  std::vector<TestCameraEntry> cameras;
  bool env_checked = false;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::size_t block_size(std::uint32_t width, std::uint32_t height) {
  std::size_t b = width / kBits;
  b = std::min<std::size_t>(b, 16);
  return std::min<std::size_t>(b, height);
}

// Luma of the picture: a gradient with the bits of the frame number in blocks
// along the top.
void draw_luma(std::uint8_t* y, std::size_t stride, std::uint32_t width, std::uint32_t height, std::uint32_t number) {
  for (std::uint32_t r = 0; r < height; ++r) {
    std::uint8_t* row = y + r * stride;
    for (std::uint32_t c = 0; c < width; ++c) row[c] = static_cast<std::uint8_t>(64 + ((c + r + number) & 63));
  }
  const std::size_t b = block_size(width, height);
  for (int bit = 0; bit < kBits && b > 0; ++bit) {
    const std::uint8_t v = ((number >> (kBits - 1 - bit)) & 1u) != 0 ? kOn : kOff;
    for (std::size_t r = 0; r < b; ++r) std::memset(y + r * stride + static_cast<std::size_t>(bit) * b, v, b);
  }
}

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

Result<std::vector<std::uint8_t>> encode_jpeg(std::uint32_t width, std::uint32_t height, std::uint32_t number) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) return fail("MJPEG encoder missing", ErrorKind::Unsupported);
  std::unique_ptr<AVCodecContext, CodecFree> ctx(avcodec_alloc_context3(codec));
  ctx->width = static_cast<int>(width);
  ctx->height = static_cast<int>(height);
  ctx->pix_fmt = AV_PIX_FMT_YUVJ422P;
  ctx->time_base = {1, 30};
  ctx->flags |= AV_CODEC_FLAG_QSCALE;
  ctx->global_quality = FF_QP2LAMBDA * 3;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return fail("MJPEG encoder did not open");
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  frame->format = ctx->pix_fmt;
  frame->width = ctx->width;
  frame->height = ctx->height;
  if (av_frame_get_buffer(frame.get(), 32) < 0) return fail("MJPEG frame allocation failed");
  draw_luma(frame->data[0], static_cast<std::size_t>(frame->linesize[0]), width, height, number);
  for (int p = 1; p < 3; ++p)
    for (std::uint32_t r = 0; r < height; ++r)
      std::memset(frame->data[p] + r * static_cast<std::size_t>(frame->linesize[p]), 128, (width + 1) / 2);
  frame->quality = ctx->global_quality;
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  if (avcodec_send_frame(ctx.get(), frame.get()) < 0 || avcodec_receive_packet(ctx.get(), pkt.get()) < 0)
    return fail("MJPEG encoding failed");
  return std::vector<std::uint8_t>(pkt->data, pkt->data + pkt->size);
}

// The picture's bytes in one format, with its plane layout.
Result<std::pair<std::vector<std::uint8_t>, std::vector<PlaneLayout>>> picture_bytes(std::uint32_t code,
                                                                                     std::uint32_t width,
                                                                                     std::uint32_t height,
                                                                                     std::uint32_t number) {
  const std::size_t w = width;
  const std::size_t h = height;
  std::vector<std::uint8_t> bytes;
  switch (code) {
    case kYUYV: {
      std::vector<std::uint8_t> y(w * h);
      draw_luma(y.data(), w, width, height, number);
      bytes.resize(w * 2 * h);
      for (std::size_t i = 0; i < w * h; ++i) {
        bytes[i * 2] = y[i];
        bytes[i * 2 + 1] = 128;
      }
      break;
    }
    case kNV12: {
      const auto layout = plane_layout(kNV12, width, height, w, 0);
      bytes.assign(layout[1].offset + layout[1].bytes_per_row * layout[1].height, 128);
      draw_luma(bytes.data(), w, width, height, number);
      break;
    }
    case kMJPG: bytes = RIX_TRY(encode_jpeg(width, height, number)); break;
    default: return failf("The test camera has no format {}", code_text(code));
  }
  auto planes = plane_layout(code, width, height, code == kYUYV ? w * 2 : w, bytes.size());
  return std::pair{std::move(bytes), std::move(planes)};
}

class TestDevice final : public Device {
 public:
  TestDevice(TestCameraSpec spec, std::shared_ptr<TestCameraControl> control)
      : spec_(std::move(spec)), control_(std::move(control)) {
    control_->count_open(1);
    if (!spec_.formats.empty()) {
      const auto& f = spec_.formats.front();
      format_ = f;
      interval_ = f.intervals.empty() ? Fraction{1, 30} : f.intervals.front();
    }
  }
  ~TestDevice() override { control_->count_open(-1); }

  Result<std::vector<NativeFormat>> formats() override {
    RIX_TRY(check_present());
    return spec_.formats;
  }
  Status set_format(std::uint32_t code, std::uint32_t width, std::uint32_t height) override {
    RIX_TRY(check_present());
    for (const auto& f : spec_.formats) {
      if (f.code == code && f.width == width && f.height == height) {
        format_ = f;
        configured_ = true;
        return {};
      }
    }
    return std::unexpected(Error::os("VIDIOC_S_FMT: Invalid argument", EINVAL));
  }
  Status set_frame_interval(Fraction interval) override {
    RIX_TRY(check_present());
    if (interval.numerator == 0 || interval.denominator == 0)
      return std::unexpected(Error::os("VIDIOC_S_PARM: Invalid argument", EINVAL));
    interval_ = interval;
    configured_ = true;
    return {};
  }
  Status start() override {
    RIX_TRY(check_present());
    // Enough pooled memory for the largest picture of the format.
    const std::size_t block = static_cast<std::size_t>(format_.width) * format_.height * 2 + 4096;
    pool_ = RIX_TRY(SampleBufferPool::create(block, 8, 8 * block));
    started_ = std::chrono::steady_clock::now();
    return {};
  }
  Result<NextBuffer> next(std::chrono::milliseconds limit) override {
    control_->wait_while_hung();
    RIX_TRY(check_present());
    if (!pool_) return fail("The camera is not streaming");
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * interval_.numerator / interval_.denominator);
    const auto due = started_ + period * sequence_;
    const auto now = std::chrono::steady_clock::now();
    const bool silent = control_->stalled() || (configured_ && control_->stall_when_configured());
    if (silent || due > now + limit) {
      std::this_thread::sleep_for(limit);
      if (silent) return NextBuffer{};
      if (due > std::chrono::steady_clock::now()) return NextBuffer{};
    } else if (due > now) {
      std::this_thread::sleep_until(due);
    }
    const std::uint32_t number = sequence_++;
    auto picture = RIX_TRY(picture_bytes(format_.code, format_.width, format_.height, number));
    const auto pts = timestamp::MachAbsoluteTime::now().ticks;
    NextBuffer out;
    out.buffer = copy_into_pool(*pool_, picture.first, format_.code, static_cast<int>(format_.width),
                                static_cast<int>(format_.height), std::move(picture.second), pts, number);
    if (!out.buffer) {
      out.dropped = 1;
      out.drop_reason = "buffer pool full";
    } else {
      control_->count_delivered();
    }
    return out;
  }
  void stop() override {
    control_->wait_while_hung();
    pool_.reset();
  }

 private:
  Status check_present() const {
    if (!control_->present()) return std::unexpected(Error::os("No such device", ENODEV));
    return {};
  }
  TestCameraSpec spec_;
  std::shared_ptr<TestCameraControl> control_;
  NativeFormat format_;
  Fraction interval_{1, 30};
  bool configured_ = false;
  std::optional<SampleBufferPool> pool_;
  std::chrono::steady_clock::time_point started_;
  std::uint32_t sequence_ = 0;
};

void register_from_env(Registry& r) {
  if (r.env_checked) return;
  r.env_checked = true;
  const char* v = std::getenv("RIX_TEST_CAMERA");
  if (v == nullptr || std::strcmp(v, "1") != 0) return;
  TestCameraSpec spec;
  spec.formats = default_test_camera_formats();
  r.cameras.push_back({std::move(spec), std::make_shared<TestCameraControl>()});
}

}  // namespace

void TestCameraControl::set_present(bool present) { present_.store(present); }

void TestCameraControl::set_hung(bool hung) {
  {
    std::lock_guard lock(mutex_);
    hung_ = hung;
  }
  cv_.notify_all();
}

void TestCameraControl::wait_while_hung() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return !hung_; });
}

std::vector<NativeFormat> default_test_camera_formats() {
  std::vector<NativeFormat> out;
  for (std::uint32_t code : {kYUYV, kNV12, kMJPG}) {
    for (auto [w, h] : {std::pair{640u, 480u}, {1280u, 720u}, {1920u, 1080u}}) out.push_back({code, w, h, {{1, 30}}});
  }
  return out;
}

std::shared_ptr<TestCameraControl> register_test_camera(TestCameraSpec spec) {
  if (spec.formats.empty()) spec.formats = default_test_camera_formats();
  auto control = std::make_shared<TestCameraControl>();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  register_from_env(r);
  std::erase_if(r.cameras, [&](const TestCameraEntry& e) { return e.spec.unique_id == spec.unique_id; });
  r.cameras.push_back({std::move(spec), control});
  return control;
}

void remove_test_camera(const std::string& unique_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.cameras, [&](const TestCameraEntry& e) { return e.spec.unique_id == unique_id; });
}

std::vector<TestCameraEntry> test_cameras() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  register_from_env(r);
  std::vector<TestCameraEntry> out;
  for (const auto& e : r.cameras)
    if (e.control->present()) out.push_back(e);
  return out;
}

Result<std::unique_ptr<Device>> open_test_camera(const std::string& unique_id) {
  for (auto& e : test_cameras()) {
    if (e.spec.unique_id == unique_id) return std::unique_ptr<Device>(std::make_unique<TestDevice>(e.spec, e.control));
  }
  return std::unexpected(Error::os("No such device", ENODEV));
}

Result<SampleBuffer> make_test_picture(std::uint32_t code, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t frame_number) {
  auto picture = RIX_TRY(picture_bytes(code, width, height, frame_number));
  auto pool = RIX_TRY(SampleBufferPool::create(picture.first.size() + 1, 1, picture.first.size() + 64));
  auto buffer = copy_into_pool(pool, picture.first, code, static_cast<int>(width), static_cast<int>(height),
                               std::move(picture.second), timestamp::MachAbsoluteTime::now().ticks, frame_number);
  if (!buffer) return fail("Test picture does not fit its pool");
  return std::move(*buffer);
}

std::optional<std::uint32_t> read_frame_number(std::span<const std::uint8_t> luma, std::size_t stride,
                                               std::uint32_t width, std::uint32_t height) {
  const std::size_t b = block_size(width, height);
  if (b == 0) return std::nullopt;
  const std::size_t r = b / 2;
  if (r * stride + static_cast<std::size_t>(kBits) * b > luma.size()) return std::nullopt;
  std::uint32_t n = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const std::uint8_t v = luma[r * stride + static_cast<std::size_t>(bit) * b + b / 2];
    if (v > 200) {
      n |= 1u << (kBits - 1 - bit);
    } else if (v > 50) {
      return std::nullopt;
    }
  }
  return n;
}

}  // namespace rix::camera_avfoundation
