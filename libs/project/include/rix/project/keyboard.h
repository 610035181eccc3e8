#pragma once
// The keys pressed during one studio recording segment, and keyboard.bin, the
// file that keeps them: the six bytes "RXKB01" followed by a compact binary
// encoding of the presses. Older recordings kept the same records as JSON in
// keyboard.json; reading accepts both and tells them apart by the header.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "rix/base/error.h"

namespace rix::project {

// One key going down or up.
struct KeyPressEvent {
  std::string key;       // a character key by its character, other keys by name ("Space", "LMeta"...)
  std::string key_code;  // the key's code name, carried along, never interpreted
  double time_ms = 0;    // milliseconds on the segment's event clock
  bool down = false;

  bool operator==(const KeyPressEvent&) const = default;
};

// The key presses of one recording segment, in the order the recorder
// appended them (ascending time). Readers keep the stored order.
struct KeyboardEvents {
  std::vector<KeyPressEvent> presses;

  bool operator==(const KeyboardEvents&) const = default;

  // Reads the whole file and decodes it with from_bytes; a file that is not
  // regular or is over 256 MiB is refused without reading it.
  static Result<KeyboardEvents> load_from_file(const std::filesystem::path& path);
  // Decodes a file's bytes: the headed binary form, else (for a path whose
  // extension is exactly "bin") the binary payload without header, else the
  // legacy JSON form. The path is used only for its extension.
  static Result<KeyboardEvents> from_bytes(std::string_view bytes, const std::filesystem::path& path);

  // The whole file: header, then the encoded presses. Text that is not UTF-8
  // fails ("Failed to serialize keyboard events: invalid UTF-8 in key").
  Result<std::string> to_bytes() const;
  // Replaces the file with to_bytes() as a whole, through a temporary file
  // beside it that is flushed and renamed over it; an existing file keeps its
  // mode, and anything but a regular file in its place is refused.
  Status write_to_file(const std::filesystem::path& path) const;
};

// The six bytes every keyboard.bin begins with.
inline constexpr std::string_view kKeyboardBinHeader = "RXKB01";

// The binary payload after the header. Bytes after the last record are
// ignored. The error describes the fault (an input that ends early says how
// many more bytes were needed).
Result<KeyboardEvents> decode_keyboard_payload(std::string_view payload);
// Appends the payload; a key or key code that is not UTF-8 fails.
Status encode_keyboard_payload(const KeyboardEvents& events, std::string& out);

}  // namespace rix::project
