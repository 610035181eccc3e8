#include "rix/project/keyboard.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>

#include "folder_file.h"
#include "rix/base/utf8.h"
#include "rix/project/keyboard_json.h"

namespace rix::project {
namespace {

// A list's room is reserved for at most this many records up front, so a
// corrupt count cannot cause a huge allocation; the list grows as it reads.
constexpr std::uint64_t kMaxReservedPresses = std::uint64_t{1} << 14;

class PayloadReader {
 public:
  explicit PayloadReader(std::string_view bytes) : rest_(bytes) {}

  Result<std::string_view> take(std::size_t n, std::string_view what) {
    if (n > rest_.size()) {
      return failf("unexpected end of input in {}: {} more byte(s) needed", what, n - rest_.size());
    }
    const auto out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }

  // The variable-length unsigned form: one byte up to 250, else a marker
  // (251, 252, 253) and 2, 4 or 8 little-endian bytes. Any width is accepted.
  Result<std::uint64_t> uint(std::string_view what) {
    const auto first = static_cast<unsigned char>(RIX_TRY(take(1, what))[0]);
    std::size_t width = 0;
    switch (first) {
      case 251: width = 2; break;
      case 252: width = 4; break;
      case 253: width = 8; break;
      case 254:
      case 255: return failf("invalid integer marker {} in {}", first, what);
      default: return first;
    }
    return little_endian(RIX_TRY(take(width, what)));
  }

  Result<std::string> string(std::string_view what) {
    const std::uint64_t len = RIX_TRY(uint(what));
    // Compared with what remains before any room is taken for the text.
    if (len > rest_.size()) {
      return failf("unexpected end of input in {}: {} more byte(s) needed", what, len - rest_.size());
    }
    const auto bytes = RIX_TRY(take(static_cast<std::size_t>(len), what));
    if (!utf8::is_valid(bytes)) return failf("invalid UTF-8 in {}", what);
    return std::string(bytes);
  }

  Result<double> f64(std::string_view what) { return std::bit_cast<double>(little_endian(RIX_TRY(take(8, what)))); }

  Result<bool> boolean(std::string_view what) {
    const auto b = static_cast<unsigned char>(RIX_TRY(take(1, what))[0]);
    if (b > 1) return failf("invalid value {} for {}, expected 0 or 1", b, what);
    return b == 1;
  }

 private:
  static std::uint64_t little_endian(std::string_view bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
  }

  std::string_view rest_;
};

void put_le(std::string& out, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The shortest variable-length form.
void put_uint(std::string& out, std::uint64_t v) {
  if (v <= 250) {
    out.push_back(static_cast<char>(v));
  } else if (v < (std::uint64_t{1} << 16)) {
    out.push_back(static_cast<char>(251));
    put_le(out, v, 2);
  } else if (v < (std::uint64_t{1} << 32)) {
    out.push_back(static_cast<char>(252));
    put_le(out, v, 4);
  } else {
    out.push_back(static_cast<char>(253));
    put_le(out, v, 8);
  }
}

// Text that is not UTF-8 is refused, as the reader refuses it.
Status put_string(std::string& out, std::string_view s, std::string_view what) {
  if (!utf8::is_valid(s)) return failf("invalid UTF-8 in {}", what);
  put_uint(out, s.size());
  out.append(s);
  return {};
}

// The extension of the path's last component: the text after its last dot;
// none when that dot begins the component or the component is "..".
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  std::string_view p = path.native();
  for (;;) {
    if (p.size() > 1 && p.ends_with('/')) {
      p.remove_suffix(1);
    } else if (p.ends_with("/.")) {
      p.remove_suffix(2);
    } else {
      break;
    }
  }
  const auto slash = p.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

}  // namespace

Result<KeyboardEvents> decode_keyboard_payload(std::string_view payload) {
  PayloadReader in(payload);
  const std::uint64_t count = RIX_TRY(in.uint("the press count"));
  KeyboardEvents out;
  out.presses.reserve(static_cast<std::size_t>(std::min(count, kMaxReservedPresses)));
  for (std::uint64_t i = 0; i < count; ++i) {
    KeyPressEvent e;
    e.key = RIX_TRY(in.string("key"));
    e.key_code = RIX_TRY(in.string("keyCode"));
    e.time_ms = RIX_TRY(in.f64("timeMs"));
    e.down = RIX_TRY(in.boolean("down"));
    out.presses.push_back(std::move(e));
  }
  return out;
}

Status encode_keyboard_payload(const KeyboardEvents& events, std::string& out) {
  put_uint(out, events.presses.size());
  for (const auto& e : events.presses) {
    RIX_TRY(put_string(out, e.key, "key"));
    RIX_TRY(put_string(out, e.key_code, "keyCode"));
    put_le(out, std::bit_cast<std::uint64_t>(e.time_ms), 8);
    out.push_back(e.down ? '\1' : '\0');
  }
  return {};
}

Result<KeyboardEvents> KeyboardEvents::from_bytes(std::string_view bytes, const std::filesystem::path& path) {
  if (bytes.starts_with(kKeyboardBinHeader)) {
    auto decoded = decode_keyboard_payload(bytes.substr(kKeyboardBinHeader.size()));
    if (!decoded) return failf("Failed to parse keyboard events binary payload: {}", decoded.error().display());
    return decoded;
  }
  if (extension_of(path) == "bin") {
    // Files written without a header; a failure falls through to the JSON form.
    if (auto decoded = decode_keyboard_payload(bytes)) return decoded;
  }
  auto legacy = json::from_str<KeyboardEvents>(bytes);
  if (!legacy) return failf("Failed to parse keyboard events legacy JSON: {}", legacy.error().display());
  return legacy;
}

Result<KeyboardEvents> KeyboardEvents::load_from_file(const std::filesystem::path& path) {
  auto bytes = folder_file::read_regular(path);
  if (!bytes) return failf("Failed to open keyboard events file: {}", bytes.error().text);
  return from_bytes(*bytes, path);
}

Result<std::string> KeyboardEvents::to_bytes() const {
  std::string out(kKeyboardBinHeader);
  if (auto encoded = encode_keyboard_payload(*this, out); !encoded) {
    return failf("Failed to serialize keyboard events: {}", encoded.error().display());
  }
  return out;
}

Status KeyboardEvents::write_to_file(const std::filesystem::path& path) const {
  const std::string bytes = RIX_TRY(to_bytes());
  auto written = folder_file::replace(path, bytes);
  if (!written) return failf("Failed to write keyboard events file: {}", written.error().text);
  return {};
}

}  // namespace rix::project
