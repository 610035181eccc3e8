#pragma once
// Key press grouping: turns recorded key presses into the captions of the
// keyboard overlay (a word typed in one go, a shortcut such as ⌘C, a lone
// arrow or Return key). Pure functions of their inputs.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rix/project/keyboard.h"
#include "rix/project/keyboard_settings.h"
#include "rix/project/keyboard_track.h"

namespace rix::project {

// "LShift", "RShift", "LControl", "RControl", "LAlt", "RAlt", "LMeta",
// "RMeta", "Meta", "Command" (byte for byte).
bool is_modifier_key(std::string_view name);

// The modifiers held at time t (ms): every record up to the first one later
// than t, in list order; names in the order they went down.
std::vector<std::string> held_modifiers_at(std::span<const KeyPressEvent> presses, double t);

// The symbols of the held modifiers, always in the order ⌘ ⌃ ⌥ ⇧, each once.
std::string modifier_prefix(std::span<const std::string> held);

// The symbol of one of the fifteen special keys (Enter, Tab, arrows...).
std::optional<std::string_view> special_key_symbol(std::string_view name);

// A one-byte name itself, else a special key's symbol, else none.
std::optional<std::string> key_label(std::string_view name);

// Groups presses (releases included, ascending time) into captions with ids
// "kb-1", "kb-2"... threshold_ms and linger_ms are milliseconds.
std::vector<KeyboardTrackSegment> group_key_events(std::span<const KeyPressEvent> presses, double threshold_ms,
                                                   double linger_ms, bool show_modifiers, bool show_special_keys);

// The same with the four values of the project's keyboard settings (the
// linger, in seconds there, widened and multiplied by 1000).
std::vector<KeyboardTrackSegment> group_key_events(std::span<const KeyPressEvent> presses,
                                                   const KeyboardSettings& settings);

}  // namespace rix::project
