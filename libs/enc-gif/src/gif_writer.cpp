#include "gif_writer.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <gif_lib.h>
#include <libimagequant.h>
#include <unistd.h>

namespace rix::enc_gif::detail {
namespace {

constexpr std::uint32_t kMaxSide = 65535;  // a GIF stores sizes in 16 bits

struct LiqAttr {
  liq_attr* p = liq_attr_create();
  ~LiqAttr() {
    if (p) liq_attr_destroy(p);
  }
};
struct LiqImage {
  liq_image* p = nullptr;
  ~LiqImage() {
    if (p) liq_image_destroy(p);
  }
};
struct LiqResult {
  liq_result* p = nullptr;
  ~LiqResult() {
    if (p) liq_result_destroy(p);
  }
};
struct ColorMap {
  ColorMapObject* p = nullptr;
  ~ColorMap() {
    if (p) GifFreeMapObject(p);
  }
};

struct Output {
  int fd;
  int error = 0;
};

int write_out(GifFileType* gif, const GifByteType* bytes, int len) {
  auto* out = static_cast<Output*>(gif->UserData);
  int done = 0;
  while (done < len) {
    const ssize_t n = ::write(out->fd, bytes + done, static_cast<std::size_t>(len - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      out->error = errno;
      return done;
    }
    done += static_cast<int>(n);
  }
  return len;
}

std::unexpected<std::string> gif_fail(const char* what, int code, const Output& out) {
  if (out.error != 0) return std::unexpected(fmt::format("{}: {}", what, std::strerror(out.error)));
  const char* text = GifErrorString(code);
  return std::unexpected(fmt::format("{}: {}", what, text ? text : "unknown error"));
}

// Centiseconds from the start of the animation, the unit of GIF delays.
std::int64_t centis(double seconds) { return std::llround(seconds * 100.0); }

class GifFile {
 public:
  GifFile(const GifSettings& s, int fd) : settings_(s), out_{fd} {}
  ~GifFile() {
    if (gif_) EGifCloseFile(gif_, nullptr);
  }

  Result<void, std::string> open() {
    int err = 0;
    gif_ = EGifOpen(&out_, write_out, &err);
    if (!gif_) return gif_fail("could not start the GIF", err, out_);
    EGifSetGifVersion(gif_, true);
    if (EGifPutScreenDesc(gif_, static_cast<int>(settings_.width), static_cast<int>(settings_.height), 8, 0, nullptr) !=
        GIF_OK)
      return gif_fail("could not write the screen descriptor", gif_->Error, out_);
    if (settings_.repeat_forever) {
      static const GifByteType kApp[] = "NETSCAPE2.0";
      static const GifByteType kLoop[] = {1, 0, 0};  // loop count 0: forever
      if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
          EGifPutExtensionBlock(gif_, 11, kApp) != GIF_OK || EGifPutExtensionBlock(gif_, 3, kLoop) != GIF_OK ||
          EGifPutExtensionTrailer(gif_) != GIF_OK)
        return gif_fail("could not write the loop extension", gif_->Error, out_);
    }
    return {};
  }

  // Quantises and writes one frame shown for `delay` centiseconds.
  Result<void, std::string> put(const GifFrame& frame, std::int64_t delay) {
    const int w = static_cast<int>(settings_.width);
    const int h = static_cast<int>(settings_.height);
    LiqAttr attr;
    if (!attr.p) return std::unexpected(std::string("out of memory for the quantiser"));
    liq_set_speed(attr.p, settings_.fast ? 10 : 4);
    if (liq_set_quality(attr.p, 0, settings_.quality) != LIQ_OK)
      return std::unexpected(fmt::format("quality {} not accepted", settings_.quality));
    LiqImage image{liq_image_create_rgba(attr.p, frame.rgba.data(), w, h, 0)};
    if (!image.p) return std::unexpected(std::string("could not prepare a frame for quantisation"));
    LiqResult result;
    if (const liq_error e = liq_image_quantize(image.p, attr.p, &result.p); e != LIQ_OK)
      return std::unexpected(fmt::format("could not quantise frame {} (error {})", frame.index, static_cast<int>(e)));
    liq_set_dithering_level(result.p, settings_.fast ? 0.5f : 1.0f);
    pixels_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    if (liq_write_remapped_image(result.p, image.p, pixels_.data(), pixels_.size()) != LIQ_OK)
      return std::unexpected(fmt::format("could not remap frame {}", frame.index));
    const liq_palette* pal = liq_get_palette(result.p);
    ColorMap map{GifMakeMapObject(256, nullptr)};
    if (!map.p) return std::unexpected(std::string("out of memory for a palette"));
    int transparent = NO_TRANSPARENT_COLOR;
    for (unsigned i = 0; i < 256; ++i) {
      const liq_color c = i < pal->count ? pal->entries[i] : liq_color{0, 0, 0, 255};
      map.p->Colors[i] = GifColorType{c.r, c.g, c.b};
      if (i < pal->count && c.a < 128 && transparent == NO_TRANSPARENT_COLOR) transparent = static_cast<int>(i);
    }
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = transparent == NO_TRANSPARENT_COLOR ? DISPOSE_DO_NOT : DISPOSE_BACKGROUND;
    gcb.UserInputFlag = false;
    gcb.DelayTime = static_cast<int>(std::clamp<std::int64_t>(delay, 1, 65535));
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    const auto len = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) != GIF_OK ||
        EGifPutImageDesc(gif_, 0, 0, w, h, false, map.p) != GIF_OK)
      return gif_fail("could not write a frame header", gif_->Error, out_);
    for (int y = 0; y < h; ++y)
      if (EGifPutLine(gif_, pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w), w) != GIF_OK)
        return gif_fail("could not write a frame", gif_->Error, out_);
    return {};
  }

  Result<void, std::string> close() {
    int err = 0;
    GifFileType* gif = std::exchange(gif_, nullptr);
    if (EGifCloseFile(gif, &err) != GIF_OK) return gif_fail("could not finish the GIF", err, out_);
    if (out_.error != 0) return std::unexpected(fmt::format("could not write the GIF: {}", std::strerror(out_.error)));
    return {};
  }

 private:
  GifSettings settings_;
  Output out_;
  GifFileType* gif_ = nullptr;
  std::vector<GifByteType> pixels_;
};

}  // namespace

Result<void, std::string> check_settings(const GifSettings& s) {
  if (s.quality < 1 || s.quality > 100)
    return std::unexpected(fmt::format("quality must be between 1 and 100, got {}", s.quality));
  if (s.width == 0 || s.height == 0 || s.width > kMaxSide || s.height > kMaxSide)
    return std::unexpected(fmt::format("size {}x{} is outside 1 to {}", s.width, s.height, kMaxSide));
  return {};
}

Result<void, std::string> FrameQueue::push(GifFrame frame) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return frames_.size() < capacity_ || stopped_; });
  if (stopped_) return std::unexpected(std::string("the writer has stopped"));
  if (closed_) return std::unexpected(std::string("the frame stream has ended"));
  frames_.push_back(std::move(frame));
  cv_.notify_all();
  return {};
}

std::optional<GifFrame> FrameQueue::pop() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return !frames_.empty() || closed_; });
  if (frames_.empty()) return std::nullopt;
  GifFrame f = std::move(frames_.front());
  frames_.pop_front();
  cv_.notify_all();
  return f;
}

void FrameQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  cv_.notify_all();
}

void FrameQueue::writer_stopped() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  frames_.clear();
  cv_.notify_all();
}

Result<void, std::string> write_gif(const GifSettings& settings, FrameQueue& frames, int fd) {
  GifFile file(settings, fd);
  RIX_TRY(file.open());
  // Each frame shown starts at its own time rounded to centiseconds and lasts
  // until the next frame shown, so delays add up to the exact length however
  // they round. Players read a delay under 2 cs as 10 (60 fps would play
  // 2.9 times too slow), so a frame due less than 2 cs after the one on
  // screen is left out and that one stays. A frame is written once the next
  // one shown is known; the one before it is kept back as well, because a
  // last frame shorter than 2 cs is merged into it instead.
  constexpr std::int64_t kMinDelay = 2;
  struct Shown {
    GifFrame frame;
    std::int64_t at = 0;  // centiseconds from the start
  };
  std::optional<Shown> ready;  // its delay is decided: up to `held`
  std::optional<Shown> held;   // on screen, its end not yet known
  std::optional<double> end_time;
  while (auto next = frames.pop()) {
    const std::int64_t at = centis(next->presentation_time);
    end_time = next->presentation_time + (settings.frame_rate > 0 ? 1.0 / settings.frame_rate : 0.1);
    if (held && at - held->at < kMinDelay) continue;
    if (ready) RIX_TRY(file.put(ready->frame, held->at - ready->at));
    ready = std::move(held);
    held = Shown{std::move(*next), at};
  }
  if (!held) return file.close();
  const std::int64_t end = centis(*end_time);
  if (ready && end - held->at < kMinDelay) {
    RIX_TRY(file.put(ready->frame, end - ready->at));
  } else {
    if (ready) RIX_TRY(file.put(ready->frame, held->at - ready->at));
    // A lone frame shorter than 2 cs is shown for 2, the shortest delay
    // players honour.
    RIX_TRY(file.put(held->frame, std::max(end - held->at, kMinDelay)));
  }
  return file.close();
}

}  // namespace rix::enc_gif::detail
