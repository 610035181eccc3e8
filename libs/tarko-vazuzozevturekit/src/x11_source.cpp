#include "x11_source.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

namespace rix::tarko_vazuzozevturekit::x11 {
namespace {

using tarko_targets::x11util::reply;

constexpr std::uint8_t kBadMatch = 8;

bool has_extension(xcb_connection_t* c, xcb_extension_t* ext) {
  const xcb_query_extension_reply_t* r = xcb_get_extension_data(c, ext);
  return r != nullptr && r->present != 0;
}

// The monitor's rectangle on the root, none when it is gone.
std::optional<Rect> monitor_rect(xcb_connection_t* c, xcb_window_t root, std::uint32_t name) {
  auto monitors = reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
  if (!monitors) return std::nullopt;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    if (it.data->name == name) return Rect{it.data->x, it.data->y, it.data->width, it.data->height};
  }
  return std::nullopt;
}

// A crop relative to `whole`, clipped to it.
Rect cropped(const Rect& whole, const std::optional<tarko_targets::LogicalBounds>& crop) {
  if (!crop) return whole;
  const Rect r{whole.x + static_cast<int>(std::lround(crop->x)), whole.y + static_cast<int>(std::lround(crop->y)),
               static_cast<int>(std::lround(crop->width)), static_cast<int>(std::lround(crop->height))};
  return r.intersect(whole);
}

}  // namespace

Rect Rect::intersect(const Rect& o) const {
  const int x0 = std::max(x, o.x);
  const int y0 = std::max(y, o.y);
  const int x1 = std::min(x + w, o.x + o.w);
  const int y1 = std::min(y + h, o.y + o.h);
  return Rect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

Status ShmSegment::ensure(std::size_t bytes) {
  if (bytes <= size_) return {};
  release();
  const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return std::unexpected(errno_error("shmget"));
  void* addr = ::shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return std::unexpected(errno_error("shmat"));
  }
  const xcb_shm_seg_t seg = xcb_generate_id(c_);
  xcb_generic_error_t* err = xcb_request_check(c_, xcb_shm_attach_checked(c_, seg, static_cast<std::uint32_t>(id), 0));
  // Both sides have attached (or failed): the segment goes when both detach.
  ::shmctl(id, IPC_RMID, nullptr);
  if (err != nullptr) {
    std::free(err);
    ::shmdt(addr);
    return fail("The X server could not attach the shared-memory segment", ErrorKind::Unsupported);
  }
  seg_ = seg;
  data_ = static_cast<std::uint8_t*>(addr);
  size_ = bytes;
  return {};
}

void ShmSegment::release() {
  if (data_ == nullptr) return;
  xcb_shm_detach(c_, seg_);
  ::shmdt(data_);
  data_ = nullptr;
  size_ = 0;
}

Source::~Source() {
  if (!conn_) return;
  xcb_connection_t* c = conn_.get();
  scratch_.reset();
  shm_.reset();
  if (pixmap_ != 0) xcb_free_pixmap(c, pixmap_);
  if (damage_ != 0) xcb_damage_destroy(c, damage_);
  xcb_flush(c);
}

Result<Source> Source::open(const ContentFilter& filter, const StreamConfig& config) {
  auto conn = tarko_targets::x11util::connect(filter.x_display);
  if (!conn) return fail("Cannot connect to the X server", ErrorKind::NotFound);
  Source s;
  s.conn_ = std::move(*conn);
  xcb_connection_t* c = s.conn_.get();
  s.root_ = tarko_targets::x11util::first_screen(c)->root;
  s.crop_ = config.source_rect;
  s.shows_cursor_ = config.shows_cursor;
  if (const auto* d = std::get_if<ContentFilter::DisplayTarget>(&filter.target)) {
    s.target_ = d->display.value;
    for (const auto& w : d->excluded) s.excluded_.push_back(w.value);
  } else {
    s.window_mode_ = true;
    s.target_ = std::get<ContentFilter::WindowTarget>(filter.target).window.value;
  }

  const std::pair<xcb_extension_t*, const char*> wanted[] = {
      {&xcb_shm_id, "MIT-SHM"}, {&xcb_damage_id, "DAMAGE"}, {&xcb_xfixes_id, "XFIXES"}, {&xcb_randr_id, "RANDR"}};
  for (const auto& [ext, name] : wanted) {
    if (!has_extension(c, ext)) return failf("The X server lacks the {} extension", name);
  }
  const bool needs_composite = s.window_mode_ || !s.excluded_.empty();
  if (needs_composite && !has_extension(c, &xcb_composite_id)) {
    return fail("The X server lacks the Composite extension");
  }
  // Versions must be asked for before the extensions' requests are used.
  std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
  if (needs_composite) {
    std::free(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  }
  s.damage_event_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
  s.randr_event_ = xcb_get_extension_data(c, &xcb_randr_id)->first_event;

  xcb_drawable_t watched = s.root_;
  if (s.window_mode_) {
    auto attrs = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, s.target_), nullptr));
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) {
      return fail("The window to capture is not on screen", ErrorKind::NotFound);
    }
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, s.target_, XCB_CW_EVENT_MASK, &mask);
    xcb_composite_redirect_window(c, s.target_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    watched = s.target_;
  } else if (!s.excluded_.empty()) {
    // Every top-level keeps its own pixmap, so the windows under an excluded
    // one can be painted from theirs.
    xcb_composite_redirect_subwindows(c, s.root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
  xcb_randr_select_input(
      c, s.root_,
      XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  if (auto stopped = s.locate()) return fail(stopped->reason, ErrorKind::NotFound);
  s.damage_ = xcb_generate_id(c);
  xcb_damage_create(c, s.damage_, watched, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  s.shm_ = std::make_unique<ShmSegment>(c);
  s.scratch_ = std::make_unique<ShmSegment>(c);
  xcb_flush(c);
  if (xcb_connection_has_error(c) != 0) return fail("The X connection broke while setting up the capture");
  return s;
}

std::optional<Stopped> Source::locate() {
  xcb_connection_t* c = conn_.get();
  if (!window_mode_) {
    const auto monitor = monitor_rect(c, root_, target_);
    if (!monitor) return Stopped{"The captured display is gone"};
    screen_region_ = cropped(*monitor, crop_);
    region_ = screen_region_;
    if (region_.empty()) return Stopped{"The capture region lies outside the display"};
    return std::nullopt;
  }
  auto geometry = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, target_), nullptr));
  auto at = reply(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, target_, root_, 0, 0), nullptr));
  if (!geometry || !at) return Stopped{"The captured window is gone"};
  const int bw = geometry->border_width;
  const Rect content{bw, bw, geometry->width, geometry->height};
  const Rect region = cropped(content, crop_);
  if (region.empty()) return Stopped{"The capture region lies outside the window"};
  if (pixmap_ == 0 || !(region == region_)) {
    if (pixmap_ != 0) xcb_free_pixmap(c, pixmap_);
    pixmap_ = xcb_generate_id(c);
    xcb_composite_name_window_pixmap(c, target_, pixmap_);
  }
  region_ = region;
  screen_region_ = Rect{at->dst_x + region.x - bw, at->dst_y + region.y - bw, region.w, region.h};
  return std::nullopt;
}

std::optional<Stopped> Source::handle_event(const xcb_generic_event_t* e, bool& damaged) {
  const std::uint8_t type = e->response_type & 0x7f;
  if (type == 0) {
    const auto* err = reinterpret_cast<const xcb_generic_error_t*>(e);
    if (err->error_code == kBadMatch) return Stopped{"The capture region no longer matches the source (BadMatch)"};
    return std::nullopt;
  }
  if (type == damage_event_ + XCB_DAMAGE_NOTIFY) {
    damaged = true;
  } else if (type == XCB_CONFIGURE_NOTIFY && window_mode_) {
    damaged = true;
    return locate();
  } else if ((type == XCB_DESTROY_NOTIFY || type == XCB_UNMAP_NOTIFY) && window_mode_) {
    return Stopped{"The captured window is gone"};
  } else if (type == randr_event_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randr_event_ + XCB_RANDR_NOTIFY) {
    damaged = true;
    return recheck();
  }
  return std::nullopt;
}

std::optional<Stopped> Source::recheck() {
  const Rect before = region_;
  if (auto stopped = locate()) return stopped;
  (void)before;
  return std::nullopt;
}

bool Source::poll_cursor() {
  if (!shows_cursor_) return false;
  xcb_connection_t* c = conn_.get();
  auto r = reply(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
  if (!r) return false;
  Cursor next{r->x, r->y, r->cursor_serial, r->xhot, r->yhot, r->width, r->height, {}};
  const bool same_shape = cursor_ && cursor_->serial == next.serial;
  const bool same_place = same_shape && cursor_->x == next.x && cursor_->y == next.y;
  if (same_place) return false;
  const std::uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r.get());
  next.pixels.assign(px, px + static_cast<std::size_t>(next.w) * static_cast<std::size_t>(next.h));
  // A change matters when the old or the new cursor overlaps the region.
  auto overlaps = [&](const Cursor& k) {
    return !Rect{k.x - k.hot_x, k.y - k.hot_y, k.w, k.h}.intersect(screen_region_).empty();
  };
  const bool matters = overlaps(next) || (cursor_ && overlaps(*cursor_));
  cursor_ = std::move(next);
  return matters;
}

Result<void, Stopped> Source::get_image(xcb_drawable_t d, const Rect& r, ShmSegment& shm) {
  xcb_connection_t* c = conn_.get();
  if (auto ok = shm.ensure(static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h) * 4); !ok) {
    return std::unexpected(Stopped{ok.error().display()});
  }
  xcb_generic_error_t* err = nullptr;
  auto rep = reply(
      xcb_shm_get_image_reply(c,
                              xcb_shm_get_image(c, d, static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                                                static_cast<std::uint16_t>(r.w), static_cast<std::uint16_t>(r.h), ~0u,
                                                XCB_IMAGE_FORMAT_Z_PIXMAP, shm.id(), 0),
                              &err));
  if (err != nullptr) {
    const int code = err->error_code;
    std::free(err);
    return std::unexpected(Stopped{code == kBadMatch ? "The capture region no longer matches the source (BadMatch)"
                                                     : "The X server refused the grab"});
  }
  if (!rep) return std::unexpected(Stopped{"The X connection broke"});
  return {};
}

Result<const std::uint8_t*, Stopped> Source::grab(timestamp::Instant& captured) {
  xcb_connection_t* c = conn_.get();
  // Clear the damage first: drawing during the grab reports anew.
  xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
  captured = timestamp::Instant::now();
  if (auto r = get_image(window_mode_ ? pixmap_ : root_, region_, *shm_); !r) return std::unexpected(r.error());
  std::uint8_t* out = shm_->data();
  if (!window_mode_ && !excluded_.empty()) {
    if (auto stopped = compose_excluded(out)) return std::unexpected(*stopped);
  }
  if (shows_cursor_ && cursor_) draw_cursor(out);
  return out;
}

namespace {

struct TopLevel {
  xcb_window_t id;
  Rect bounds;  // border included, on the root
  bool viewable;
};

}  // namespace

std::optional<Stopped> Source::compose_excluded(std::uint8_t* out) {
  xcb_connection_t* c = conn_.get();
  auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root_), nullptr));
  if (!tree) return Stopped{"The X connection broke"};
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  const int n = xcb_query_tree_children_length(tree.get());
  // Ask for every child's state at once, then read the answers.
  std::vector<xcb_get_window_attributes_cookie_t> attr_cookies;
  std::vector<xcb_get_geometry_cookie_t> geo_cookies;
  for (int i = 0; i < n; ++i) {
    attr_cookies.push_back(xcb_get_window_attributes(c, kids[i]));
    geo_cookies.push_back(xcb_get_geometry(c, kids[i]));
  }
  std::vector<TopLevel> tops;
  for (int i = 0; i < n; ++i) {
    auto a = reply(xcb_get_window_attributes_reply(c, attr_cookies[static_cast<std::size_t>(i)], nullptr));
    auto g = reply(xcb_get_geometry_reply(c, geo_cookies[static_cast<std::size_t>(i)], nullptr));
    if (!a || !g) continue;
    const bool shown = a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    tops.push_back(
        TopLevel{kids[i], Rect{g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width}, shown});
  }
  // An excluded window counts by its top-level ancestor (its frame under a
  // reparenting window manager).
  std::vector<xcb_window_t> excluded_tops;
  for (std::uint32_t w : excluded_) {
    xcb_window_t cur = w;
    for (int depth = 0; depth < 16; ++depth) {
      auto q = reply(xcb_query_tree_reply(c, xcb_query_tree(c, cur), nullptr));
      if (!q) break;
      if (q->parent == root_ || q->parent == XCB_NONE) {
        excluded_tops.push_back(cur);
        break;
      }
      cur = q->parent;
    }
  }
  auto is_excluded = [&](xcb_window_t w) {
    return std::find(excluded_tops.begin(), excluded_tops.end(), w) != excluded_tops.end();
  };
  const std::size_t out_stride = static_cast<std::size_t>(region_.w) * 4;
  for (const TopLevel& e : tops) {
    if (!e.viewable || !is_excluded(e.id)) continue;
    const Rect hole = e.bounds.intersect(region_);
    if (hole.empty()) continue;
    for (int y = 0; y < hole.h; ++y) {
      std::memset(out + static_cast<std::size_t>(hole.y - region_.y + y) * out_stride +
                      static_cast<std::size_t>(hole.x - region_.x) * 4,
                  0, static_cast<std::size_t>(hole.w) * 4);
    }
    for (const TopLevel& w : tops) {
      if (!w.viewable || is_excluded(w.id)) continue;
      const Rect part = w.bounds.intersect(hole);
      if (part.empty()) continue;
      const xcb_pixmap_t pix = xcb_generate_id(c);
      xcb_composite_name_window_pixmap(c, w.id, pix);
      auto got = get_image(pix, Rect{part.x - w.bounds.x, part.y - w.bounds.y, part.w, part.h}, *scratch_);
      xcb_free_pixmap(c, pix);
      if (!got) continue;  // the window went away meanwhile
      for (int y = 0; y < part.h; ++y) {
        std::memcpy(out + static_cast<std::size_t>(part.y - region_.y + y) * out_stride +
                        static_cast<std::size_t>(part.x - region_.x) * 4,
                    scratch_->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(part.w) * 4,
                    static_cast<std::size_t>(part.w) * 4);
      }
    }
  }
  return std::nullopt;
}

void Source::draw_cursor(std::uint8_t* out) {
  const Cursor& k = *cursor_;
  const int left = k.x - k.hot_x - screen_region_.x;
  const int top = k.y - k.hot_y - screen_region_.y;
  const int x0 = std::max(0, left);
  const int y0 = std::max(0, top);
  const int x1 = std::min(region_.w, left + k.w);
  const int y1 = std::min(region_.h, top + k.h);
  const std::size_t stride = static_cast<std::size_t>(region_.w) * 4;
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* row = out + static_cast<std::size_t>(y) * stride;
    const std::uint32_t* src = &k.pixels[static_cast<std::size_t>(y - top) * static_cast<std::size_t>(k.w)];
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t p = src[x - left];
      const std::uint32_t a = p >> 24;
      if (a == 0) continue;
      std::uint8_t* d = row + static_cast<std::size_t>(x) * 4;
      // Premultiplied source over the destination.
      for (int ch = 0; ch < 3; ++ch) {
        const std::uint32_t s = (p >> (8 * ch)) & 0xffu;
        d[ch] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, s + (d[ch] * (255 - a) + 127) / 255));
      }
    }
  }
}

}  // namespace rix::tarko_vazuzozevturekit::x11
