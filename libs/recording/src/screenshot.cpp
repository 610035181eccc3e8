#include "rix/recording/screenshot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <xcb/composite.h>
#include <xcb/xcb.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "rix/log/log.h"
#include "rix/tarko_targets/x11.h"

namespace rix::recording::screenshot {
namespace {

namespace sc = sources::screen_capture;
using tarko_targets::DisplayImpl;
using tarko_targets::WindowImpl;
using tarko_targets::x11util::reply;

constexpr const char* kTarget = "rix_recording::screenshot";

struct Grab {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  std::uint8_t depth = 0;
  std::vector<std::uint8_t> bgra;
};

std::optional<Grab> get_image(xcb_connection_t* c, xcb_drawable_t d, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0 || w > 32767 || h > 32767) return std::nullopt;
  auto r = reply(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                    static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u),
      nullptr));
  if (!r) return std::nullopt;
  Grab g{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), static_cast<std::size_t>(w) * 4, r->depth, {}};
  const auto* data = xcb_get_image_data(r.get());
  g.bgra.assign(data, data + xcb_get_image_data_length(r.get()));
  return g;
}

// Builds the output row by row, honouring the grab's row stride; none when
// the byte counts do not add up.
std::optional<Image> to_image(const Grab& g, bool keep_alpha) {
  if (g.stride < static_cast<std::size_t>(g.width) * 4) return std::nullopt;
  if (g.height != 0 && g.stride > std::numeric_limits<std::size_t>::max() / g.height) return std::nullopt;
  if (g.stride * g.height > g.bgra.size()) return std::nullopt;
  Image img{g.width, g.height, keep_alpha ? 4u : 3u, {}};
  img.pixels.resize(static_cast<std::size_t>(g.width) * g.height * img.channels);
  // A window without an alpha channel (depth 24) is opaque: its fourth byte
  // is padding, not alpha.
  const bool opaque = g.depth != 32;
  std::size_t o = 0;
  for (std::uint32_t y = 0; y < g.height; ++y) {
    const std::uint8_t* row = g.bgra.data() + y * g.stride;
    for (std::uint32_t x = 0; x < g.width; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      img.pixels[o++] = p[2];
      img.pixels[o++] = p[1];
      img.pixels[o++] = p[0];
      if (keep_alpha) img.pixels[o++] = opaque ? 255 : p[3];
    }
  }
  return img;
}

std::optional<Grab> grab_window(xcb_connection_t* c, std::uint32_t window) {
  auto geometry = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!geometry) return std::nullopt;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_composite_id);
  const int bw = geometry->border_width;
  if (ext == nullptr || ext->present == 0) {
    auto g = get_image(c, window, 0, 0, geometry->width, geometry->height);
    if (g) g->depth = geometry->depth;
    return g;
  }
  // Through Composite the window's own content is read, even where covered.
  std::free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  xcb_composite_redirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_composite_name_window_pixmap(c, window, pixmap);
  auto g = get_image(c, pixmap, bw, bw, geometry->width, geometry->height);
  xcb_free_pixmap(c, pixmap);
  xcb_composite_unredirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c);
  if (g) g->depth = geometry->depth;
  return g;
}

std::string debug_bounds(const tarko_targets::LogicalBounds& b) {
  return fmt::format("Some(LogicalBounds {{ x: {}, y: {}, width: {}, height: {} }})", b.x, b.y, b.width, b.height);
}

}  // namespace

std::optional<Image> try_fast_capture(const sc::VazuzoZevtureTarget& target) {
  const auto start = std::chrono::steady_clock::now();
  if (std::holds_alternative<sc::CameraOnlyTarget>(target)) return std::nullopt;
  auto conn = tarko_targets::x11util::connect();
  if (!conn) return std::nullopt;
  xcb_connection_t* c = conn->get();
  const xcb_window_t root = tarko_targets::x11util::first_screen(c)->root;
  std::optional<Grab> grab;
  bool window = false;
  if (const auto* d = std::get_if<sc::DisplayTarget>(&target)) {
    const auto display = DisplayImpl::from_id(d->id);
    if (!display) return std::nullopt;
    const auto& b = display->logical_bounds();
    grab = get_image(c, root, static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.width),
                     static_cast<int>(b.height));
  } else if (const auto* a = std::get_if<sc::AreaTarget>(&target)) {
    const auto display = DisplayImpl::from_id(a->screen);
    if (!display) return std::nullopt;
    const auto& b = display->logical_bounds();
    const auto mode = display->current_mode();
    log::info(kTarget,
              fmt::format("Area screenshot debug: display_id={}, display_logical_bounds={}, display_physical={}",
                          a->screen.value, debug_bounds(b),
                          mode ? fmt::format("Some(({}, {}))", mode->pixel_width, mode->pixel_height) : "None"));
    const auto& r = a->bounds;
    log::info(kTarget, fmt::format("Area screenshot: input logical bounds=({}, {}, {}x{}), scale={}", r.position.x,
                                   r.position.y, r.size.width, r.size.height, display->scale().value_or(1.0)));
    log::info(kTarget, fmt::format("Area screenshot: CGRect for capture (logical/points) = origin({}, {}), size({}x{})",
                                   r.position.x, r.position.y, r.size.width, r.size.height));
    // The area is relative to its display; the grab is on the root.
    const double x0 = std::max(0.0, r.position.x);
    const double y0 = std::max(0.0, r.position.y);
    const double x1 = std::min(b.width, r.position.x + r.size.width);
    const double y1 = std::min(b.height, r.position.y + r.size.height);
    grab = get_image(c, root, static_cast<int>(b.x + x0), static_cast<int>(b.y + y0), static_cast<int>(x1 - x0),
                     static_cast<int>(y1 - y0));
  } else {
    const auto id = std::get<sc::WindowTarget>(target).id;
    if (!WindowImpl::from_id(id)) return std::nullopt;
    window = true;
    grab = grab_window(c, id.value);
  }
  if (!grab) return std::nullopt;
  log::info(kTarget, fmt::format("Fast capture result: image dimensions = {}x{}", grab->width, grab->height));
  auto image = to_image(*grab, window);
  if (!image) return std::nullopt;
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  log::debug(kTarget, fmt::format("Fast capture completed in {:.3f}ms", took * 1000));
  return image;
}

Result<Image> convert_ffmpeg_frame_to_image(const AVFrame* frame) {
  // swscale asserts on a format it does not know instead of failing.
  if (sws_isSupportedInput(static_cast<AVPixelFormat>(frame->format)) == 0) return fail("Failed to create scaler");
  SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                                   frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (sws == nullptr) return fail("Failed to create scaler");
  AVFrame* rgb = av_frame_alloc();
  int rc = rgb != nullptr ? 0 : AVERROR(ENOMEM);
  if (rc == 0) {
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = frame->width;
    rgb->height = frame->height;
    rc = sws_scale_frame(sws, rgb, frame);
  }
  sws_freeContext(sws);
  struct FreeFrame {
    AVFrame* f;
    ~FreeFrame() { av_frame_free(&f); }
  } guard{rgb};
  if (rc < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    return std::unexpected(Error("Failed to scale frame", Error(text)));
  }
  const auto w = static_cast<std::size_t>(frame->width);
  const auto h = static_cast<std::size_t>(frame->height);
  if (rgb->linesize[0] < 0 || static_cast<std::size_t>(rgb->linesize[0]) < w * 3) {
    return failf("Source stride ({}) is less than destination stride ({}); width={}, height={}", rgb->linesize[0],
                 w * 3, w, h);
  }
  Image img{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 3, {}};
  img.pixels.resize(w * h * 3);
  for (std::size_t y = 0; y < h; ++y) {
    std::copy_n(rgb->data[0] + y * static_cast<std::size_t>(rgb->linesize[0]), w * 3, img.pixels.data() + y * w * 3);
  }
  return img;
}

Result<Image> crop_area_if_needed(Image image, const sc::VazuzoZevtureTarget& target, bool already_cropped) {
  const auto* area = std::get_if<sc::AreaTarget>(&target);
  if (already_cropped || area == nullptr) return image;
  const auto display = DisplayImpl::from_id(area->screen);
  if (!display) return fail("Display not found");
  const double scale = display->scale().value_or(1.0);
  auto px = [&](double v) -> std::uint32_t {
    const double s = v * scale;
    if (!(s > 0)) return 0;
    return s >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(s);
  };
  const std::uint32_t left = std::min(image.width, px(area->bounds.position.x));
  const std::uint32_t top = std::min(image.height, px(area->bounds.position.y));
  const std::uint32_t w = std::min(image.width - left, px(area->bounds.size.width));
  const std::uint32_t h = std::min(image.height - top, px(area->bounds.size.height));
  if (w == 0 || h == 0) return image;
  Image out{w, h, image.channels, {}};
  const std::size_t bpp = image.channels;
  out.pixels.resize(static_cast<std::size_t>(w) * h * bpp);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::copy_n(image.pixels.data() + ((static_cast<std::size_t>(top) + y) * image.width + left) * bpp, w * bpp,
                out.pixels.data() + static_cast<std::size_t>(y) * w * bpp);
  }
  return out;
}

Image finalize_screenshot(Image image, const sc::VazuzoZevtureTarget& target) {
  const auto* window = std::get_if<sc::WindowTarget>(&target);
  if (window == nullptr) return image;
  float r = 10;
  if (const auto w = WindowImpl::from_id(window->id)) {
    if (const auto display_id = w->display()) {
      const auto d = DisplayImpl::from_id(*display_id);
      if (d && d->current_mode() && d->logical_bounds().width > 0) {
        r = static_cast<float>(10.0 * d->current_mode()->pixel_width / d->logical_bounds().width);
      }
    }
  }
  Image out{image.width, image.height, 4, {}};
  out.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  const auto width = static_cast<float>(image.width);
  const auto height = static_cast<float>(image.height);
  for (std::uint32_t l = 0; l < image.height; ++l) {
    for (std::uint32_t c = 0; c < image.width; ++c) {
      const std::size_t i = static_cast<std::size_t>(l) * image.width + c;
      std::copy_n(image.pixels.data() + i * image.channels, 3, out.pixels.data() + i * 4);
      std::uint8_t alpha = 255;
      if (r > 0) {
        const float px = static_cast<float>(c) + 0.5f;
        const float py = static_cast<float>(l) + 0.5f;
        const std::optional<float> dx = px < r           ? std::optional(r - px)
                                        : px > width - r ? std::optional(px - (width - r))
                                                         : std::nullopt;
        const std::optional<float> dy = py < r            ? std::optional(r - py)
                                        : py > height - r ? std::optional(py - (height - r))
                                                          : std::nullopt;
        if (dx && dy) {
          const float d = std::sqrt(*dx * *dx + *dy * *dy);
          if (d >= r + 0.5f) {
            alpha = 0;
          } else if (d > r - 0.5f) {
            alpha = static_cast<std::uint8_t>(std::clamp(r + 0.5f - d, 0.0f, 1.0f) * 255.0f);
          }
        }
      }
      out.pixels[i * 4 + 3] = alpha;
    }
  }
  return out;
}

}  // namespace rix::recording::screenshot
