// The cursor recorder thread: one sample per tick of the pointer, its buttons,
// the pressed keys and the cursor image; events are timed from the
// recording's start (or the start gate's opening, when later).

#include <openssl/evp.h>

#include <cmath>
#include <fstream>

#include <fmt/format.h>
#include <fmt/std.h>

#include "rix/cursor_info/shape.h"
#include "rix/log/log.h"
#include "rix/recording/cursor.h"
#include "rix/tarko_targets/png.h"

namespace rix::recording::detail {
namespace {

namespace fs = std::filesystem;
using cursor_capture::ButtonStates;
using cursor_capture::CursorImage;
using cursor_capture::Keycode;
using cursor_capture::RawCursorPosition;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "rix_recording::cursor";
// How often the display's bounds are read again (a display can move).
constexpr auto kDisplayRefresh = std::chrono::seconds(1);

// The image key: the first 8 bytes, little-endian, of the SHA-256 digest of
// the image's size, hotspot and pixels.
std::uint64_t image_key(const CursorImage& image) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(8 + image.argb.size() * 4);
  for (const std::uint16_t v : {image.width, image.height, image.xhot, image.yhot}) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  for (const std::uint32_t p : image.argb) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len < 8) return 0;
  std::uint64_t key = 0;
  for (int i = 7; i >= 0; --i) key = (key << 8) | digest[i];
  return key;
}

// XFixes gives premultiplied ARGB; PNG wants it straight.
std::vector<std::uint32_t> unpremultiplied(const std::vector<std::uint32_t>& argb) {
  std::vector<std::uint32_t> out(argb.size());
  for (std::size_t i = 0; i < argb.size(); ++i) {
    const std::uint32_t p = argb[i];
    const std::uint32_t a = p >> 24;
    if (a == 0 || a == 255) {
      out[i] = a == 0 ? 0 : p;
      continue;
    }
    auto channel = [&](int shift) {
      const std::uint32_t c = (p >> shift) & 0xff;
      return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a) << shift;
    };
    out[i] = (a << 24) | channel(16) | channel(8) | channel(0);
  }
  return out;
}

Status save_png(const fs::path& path, const CursorImage& image) {
  const auto straight = unpremultiplied(image.argb);
  const auto png = tarko_targets::encode_argb_png(straight.data(), image.width, image.height);
  if (!png) return fail("could not encode the image as PNG");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  out.close();
  if (!out) return failf("could not write {}", path);
  return {};
}

class Recorder {
 public:
  explicit Recorder(CursorRecorderLoop& loop, cursor_capture::InputState& input)
      : loop_(loop), cfg_(loop.config), input_(input) {
    cursors_ = std::move(cfg_.known_cursors);
    next_cursor_id_ = cfg_.next_cursor_id;
  }

  void run() {
    const auto first = input_.mouse();
    last_position_ = first.position;
    last_buttons_ = first.buttons;
    last_keys_ = input_.keys();
    std::error_code ec;
    fs::create_directories(cfg_.cursors_dir, ec);
    if (ec) {
      log::error(kTarget, fmt::format("The cursor recorder cannot create {}: {}", cfg_.cursors_dir, ec.message()));
      return;  // ends without a result
    }
    last_write_ = Clock::now();
    forced_move_ = static_cast<bool>(cfg_.start_gate);
    refresh_display(true);

    for (;;) {
      if (loop_.stop_token.is_cancelled()) break;
      auto stop = loop_.stop_rx.recv_blocking_for(cfg_.tick);
      if (stop) break;
      // A closed stop channel still paces the loop.
      if (stop.error() == rt::TryRecvError::Disconnected && loop_.stop_token.wait_for(cfg_.tick)) break;
      if (input_.connection_lost()) {
        log::warn(kTarget, "The X connection of the cursor recorder was lost; cursor recording ends");
        break;
      }
      sample();
    }

    log::info(kTarget, "cursor recorder done");
    write_files();
    auto output = std::make_shared<CursorRecorderOutput>();
    output->moves = std::move(moves_);
    output->clicks = std::move(clicks_);
    output->keys = std::move(keys_);
    output->cursors = std::move(cursors_);
    output->next_cursor_id = next_cursor_id_;
    loop_.result_tx.send(std::move(output));  // nobody listening is fine
  }

 private:
  std::optional<timestamp::Instant> reference_time() const {
    std::optional<timestamp::Instant> start;
    if (cfg_.start) start = cfg_.start->instant;
    if (!cfg_.start_gate) return start;
    const auto armed = cfg_.start_gate->arm_time();
    if (!armed) return std::nullopt;
    return start ? std::max(*start, armed->instant) : armed->instant;
  }

  void sample() {
    const auto reference = reference_time();
    if (!reference) {
      const auto m = input_.mouse();
      last_position_ = m.position;
      last_buttons_ = m.buttons;
      last_keys_ = input_.keys();
      return;
    }
    const auto now = timestamp::Instant::now();
    const double time_ms =
        now.checked_duration_since(*reference).value_or(timestamp::Duration::zero()).as_secs_f64() * 1000.0;

    const auto mouse = input_.mouse();
    const RawCursorPosition position = mouse.position;
    const bool moved = position != last_position_;
    const bool record_move = moved || forced_move_;
    if (record_move) last_position_ = position;
    forced_move_ = forced_move_ && moved;

    if (auto id = cursor_id()) last_cursor_id_ = std::move(id);
    if (!last_cursor_id_) return;  // buttons and keys are compared at a later sample
    const std::string& cursor_id = *last_cursor_id_;

    if (record_move) record_position(position, cursor_id, time_ms);
    for (std::size_t i = 0; i < mouse.buttons.size(); ++i) {
      if (mouse.buttons[i] != last_buttons_[i]) {
        clicks_.push_back({{}, static_cast<std::uint8_t>(i), cursor_id, time_ms, mouse.buttons[i]});
      }
    }
    last_buttons_ = mouse.buttons;

    const auto keys = input_.keys();
    const auto contains = [](const std::vector<Keycode>& list, Keycode k) {
      return std::find(list.begin(), list.end(), k) != list.end();
    };
    for (const Keycode k : keys) {
      if (!contains(last_keys_, k)) push_key(k, time_ms, true);
    }
    for (const Keycode k : last_keys_) {
      if (!contains(keys, k)) push_key(k, time_ms, false);
    }
    last_keys_ = keys;

    if (Clock::now() - last_write_ >= cfg_.write_interval) {
      write_files();
      last_write_ = Clock::now();
    }
  }

  void push_key(Keycode k, double time_ms, bool down) {
    auto [key, code] = keycode_to_strings(k);
    keys_.push_back({std::move(key), std::move(code), time_ms, down});
  }

  void record_position(RawCursorPosition position, const std::string& cursor_id, double time_ms) {
    refresh_display(false);
    const tarko_targets::DisplayId display = cfg_.display;
    const auto relative = position.relative_to_display(display, display_bounds_);
    const auto normalized = relative.normalize(display_bounds_);
    const double x = (normalized.position.x * normalized.crop_size.width + normalized.crop_position.x - cfg_.crop.x) /
                     cfg_.crop.width;
    const double y = (normalized.position.y * normalized.crop_size.height + normalized.crop_position.y - cfg_.crop.y) /
                     cfg_.crop.height;
    // A display that was never found, or an empty crop, gives no position at
    // all: cursor.json could not hold it.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    moves_.push_back({{}, cursor_id, time_ms, x, y});
  }

  void refresh_display(bool force) {
    const auto now = Clock::now();
    if (!force && now - display_read_ < kDisplayRefresh) return;
    display_read_ = now;
    if (auto d = tarko_targets::DisplayImpl::from_id(cfg_.display)) display_bounds_ = d->logical_bounds();
  }

  // The id of the cursor showing, saving its image the first time; none when
  // there is no usable image or saving it failed (tried again when seen again).
  std::optional<std::string> cursor_id() {
    const auto image = input_.cursor();
    if (!image || image->width == 0 || image->height == 0) return std::nullopt;
    if (image == last_image_ && cached_id_) return cached_id_;
    last_image_ = image;
    cached_id_.reset();
    const std::uint64_t key = image_key(*image);
    if (auto known = cursors_.find(key); known != cursors_.end()) {
      cached_id_ = std::to_string(known->second.id);
      return cached_id_;
    }
    const std::uint32_t id = next_cursor_id_;
    const std::string file_name = fmt::format("cursor_{}.png", id);
    if (auto saved = save_png(cfg_.cursors_dir / file_name, *image); !saved) {
      log::error(kTarget, fmt::format("Failed to save cursor image: {}", saved.error().display()));
      return std::nullopt;
    }
    log::info(kTarget, fmt::format("Saved cursor {} image to: \"{}\"", id, file_name));
    std::optional<project::CursorShape> shape;
    if (auto mac = cursor_info::macos_shape_from_x_cursor_name(image->name)) shape = project::CursorShape{*mac};
    cursors_[key] = RecordedCursor{file_name, id, static_cast<double>(image->xhot) / image->width,
                                   static_cast<double>(image->yhot) / image->height, shape};
    ++next_cursor_id_;
    cached_id_ = std::to_string(id);
    return cached_id_;
  }

  void write_files() {
    if (cfg_.cursor_output) write_cursor_data(*cfg_.cursor_output, moves_, clicks_);
    if (cfg_.keyboard_output) write_keyboard_data(*cfg_.keyboard_output, keys_);
  }

  CursorRecorderLoop& loop_;
  CursorRecorderConfig& cfg_;
  cursor_capture::InputState& input_;

  std::vector<project::CursorMoveEvent> moves_;
  std::vector<project::CursorClickEvent> clicks_;
  std::vector<project::KeyPressEvent> keys_;
  KnownCursors cursors_;
  std::uint32_t next_cursor_id_ = 0;

  RawCursorPosition last_position_;
  ButtonStates last_buttons_{};
  std::vector<Keycode> last_keys_;
  std::optional<std::string> last_cursor_id_;
  Clock::time_point last_write_;
  bool forced_move_ = false;

  std::shared_ptr<const CursorImage> last_image_;
  std::optional<std::string> cached_id_;
  tarko_targets::LogicalBounds display_bounds_{};
  Clock::time_point display_read_{};
};

}  // namespace

void run_cursor_recorder(CursorRecorderLoop loop) {
  // Held until the thread ends, so the pipeline counts the recorder as running.
  const auto completion = std::move(loop.completion);
  auto input = cursor_capture::InputState::open(loop.config.x_display);
  if (!input) {
    log::error(kTarget, fmt::format("The cursor recorder cannot read the input state: {}", input.error().display()));
    return;  // ends without a result
  }
  Recorder(loop, **input).run();
}

}  // namespace rix::recording::detail
