#pragma once
// The X side of one capture stream: the connection, the shared-memory
// segments, what is grabbed (a monitor's region of the root, or one window's
// Composite pixmap), the excluded windows painted over from the windows
// below them, and the cursor drawn in.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "rix/base/error.h"
#include "rix/tarko_targets/x11.h"
#include "rix/tarko_vazuzozevturekit/capture.h"

namespace rix::tarko_vazuzozevturekit::x11 {

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  Rect intersect(const Rect& o) const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A shared-memory segment attached to the server.
class ShmSegment {
 public:
  explicit ShmSegment(xcb_connection_t* c) : c_(c) {}
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;
  ~ShmSegment() { release(); }
  // At least `bytes` large.
  Status ensure(std::size_t bytes);
  xcb_shm_seg_t id() const { return seg_; }
  std::uint8_t* data() const { return data_; }

 private:
  void release();
  xcb_connection_t* c_;
  xcb_shm_seg_t seg_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Why a grab or a check failed: the stream ends as stopped by the system.
struct Stopped {
  std::string reason;
};

class Source {
 public:
  static Result<Source> open(const ContentFilter& filter, const StreamConfig& config);
  Source(Source&&) = default;
  ~Source();

  xcb_connection_t* connection() const { return conn_.get(); }
  // The size of the region grabbed now.
  int width() const { return region_.w; }
  int height() const { return region_.h; }
  std::uint8_t damage_event() const { return damage_event_; }
  std::uint8_t randr_event() const { return randr_event_; }

  // Takes an event; true when the picture may have changed.
  std::optional<Stopped> handle_event(const xcb_generic_event_t* e, bool& damaged);
  // Looks at the monitor or window again (size, position, presence).
  std::optional<Stopped> recheck();
  // Reads the cursor; true when drawing it changes the picture.
  bool poll_cursor();
  // Grabs the region as BGRX rows of width() * 4 bytes and stamps the instant
  // just before the request. The result stays valid until the next grab.
  Result<const std::uint8_t*, Stopped> grab(timestamp::Instant& captured);

 private:
  Source() = default;
  std::optional<Stopped> locate();
  std::optional<Stopped> compose_excluded(std::uint8_t* out);
  void draw_cursor(std::uint8_t* out);
  Result<void, Stopped> get_image(xcb_drawable_t d, const Rect& r, ShmSegment& shm);

  tarko_targets::x11util::Connection conn_;
  xcb_window_t root_ = 0;
  bool window_mode_ = false;
  std::uint32_t target_ = 0;  // the monitor's name atom, or the window
  std::vector<std::uint32_t> excluded_;
  std::optional<tarko_targets::LogicalBounds> crop_;
  bool shows_cursor_ = true;

  xcb_pixmap_t pixmap_ = 0;  // the window's Composite pixmap
  Rect region_;              // in the grabbed drawable's coordinates
  Rect screen_region_;       // the same on the root
  xcb_damage_damage_t damage_ = 0;
  std::uint8_t damage_event_ = 0;
  std::uint8_t randr_event_ = 0;
  std::unique_ptr<ShmSegment> shm_;
  std::unique_ptr<ShmSegment> scratch_;

  struct Cursor {
    int x = 0;
    int y = 0;
    std::uint32_t serial = 0;
    int hot_x = 0;
    int hot_y = 0;
    int w = 0;
    int h = 0;
    std::vector<std::uint32_t> pixels;  // premultiplied ARGB
  };
  std::optional<Cursor> cursor_;
};

}  // namespace rix::tarko_vazuzozevturekit::x11
