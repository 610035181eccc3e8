#include "rix/project/keyboard_grouping.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdint>
#include <cwctype>
#include <utility>

#include <locale.h>

#include "rix/base/utf8.h"
#include "rix/project/unicode_text.h"

namespace rix::project {
namespace {

constexpr std::array<std::string_view, 10> kModifiers = {"LShift", "RShift", "LControl", "RControl", "LAlt",
                                                         "RAlt",   "LMeta",  "RMeta",    "Meta",     "Command"};
constexpr std::array<std::string_view, 6> kShortcutModifiers = {"Meta",  "Command",  "LMeta",
                                                                "RMeta", "LControl", "RControl"};

struct PrefixSymbol {
  std::string_view symbol;
  std::array<std::string_view, 4> names;
};
constexpr std::array<PrefixSymbol, 4> kPrefix = {{
    {"\u2318", {"Meta", "Command", "LMeta", "RMeta"}},
    {"\u2303", {"LControl", "RControl"}},
    {"\u2325", {"LAlt", "RAlt"}},
    {"\u21E7", {"LShift", "RShift"}},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kSpecial = {{
    {"Enter", "\u23CE"},
    {"Return", "\u23CE"},
    {"Tab", "\u21E5"},
    {"Backspace", "\u232B"},
    {"Delete", "\u2326"},
    {"Escape", "\u238B"},
    {"Space", "\u2423"},
    {"Up", "\u2191"},
    {"Down", "\u2193"},
    {"Left", "\u2190"},
    {"Right", "\u2192"},
    {"Home", "\u21F1"},
    {"End", "\u21F2"},
    {"PageUp", "\u21DE"},
    {"PageDown", "\u21DF"},
}};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Upper case by the Unicode simple mapping of the C.UTF-8 locale (whatever the
// process locale is); ASCII only if that locale is missing.
std::string to_upper(std::string_view text) {
  static const locale_t utf8_locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  for (const auto ch : split_chars(text)) {
    auto cp = static_cast<std::uint32_t>(first_char(ch));
    if (utf8_locale != static_cast<locale_t>(nullptr)) {
      cp = static_cast<std::uint32_t>(::towupper_l(static_cast<wint_t>(cp), utf8_locale));
    } else if (cp >= 'a' && cp <= 'z') {
      cp -= 'a' - 'A';
    }
    rix::utf8::append(out, cp);
  }
  return out;
}

// Removes the last Unicode scalar value.
void pop_scalar(std::string& text) {
  const auto chars = split_chars(text);
  if (!chars.empty()) text.resize(text.size() - chars.back().size());
}

class Grouper {
 public:
  Grouper(std::span<const KeyPressEvent> presses, double threshold, double linger, bool show_modifiers,
          bool show_special_keys)
      : presses_(presses),
        threshold_(threshold),
        linger_(linger),
        show_modifiers_(show_modifiers),
        show_special_keys_(show_special_keys) {}

  std::vector<KeyboardTrackSegment> run() {
    for (const auto& press : presses_) {
      if (press.down) visit(press.key, press.time_ms);
    }
    if (open_ && !text_.empty()) emit(group_start_, last_ + linger_, text_, std::move(shown_));
    return std::move(out_);
  }

 private:
  void visit(const std::string& k, double t) {
    const double gap = t - last_;
    const bool modifier = is_modifier_key(k);
    if (modifier && !show_modifiers_) return;
    if (k != "Space" && special_key_symbol(k) && !show_special_keys_) return;

    if (k == "Space") {
      if (open_ && !text_.empty()) {
        if (gap <= threshold_) {
          emit(group_start_, t + linger_, text_, std::move(shown_));
          clear();
          last_ = t;
          return;
        }
        close();
      }
      if (gap > threshold_) emit(t, t + linger_, "\u2423", {{k, 0.0}});
      last_ = t;
      return;
    }

    const bool continuing = open_ && !(gap > threshold_) && !modifier;
    if (open_ && !continuing) close();
    open_ = continuing;

    if (modifier) {
      std::string prefix = modifier_prefix(held_modifiers_at(presses_, t));
      if (prefix.empty()) return;
      group_start_ = t;
      text_ = std::move(prefix);
      shown_ = {{k, 0.0}};
      last_ = t;
      open_ = true;
      return;
    }
    if (k == "Backspace" && !text_.empty()) {
      pop_scalar(text_);
      last_ = t;
      return;
    }
    const auto held = held_modifiers_at(presses_, t);
    const bool shortcut =
        std::any_of(held.begin(), held.end(), [](const std::string& m) { return contains(kShortcutModifiers, m); });
    if (show_modifiers_ && shortcut) {
      const std::string label = key_label(k).value_or(k);
      emit(t, t + linger_, modifier_prefix(held) + to_upper(label), {{k, 0.0}});
      clear();
      last_ = t;
      return;
    }
    const auto label = key_label(k);
    if (!label) return;
    if (!continuing) group_start_ = t;
    text_ += *label;
    shown_.push_back({k, t - group_start_});
    last_ = t;
    open_ = true;
  }

  void emit(double start, double end, std::string display, std::vector<KeyPressDisplay> shown) {
    KeyboardTrackSegment seg;
    seg.id = "kb-" + std::to_string(++counter_);
    seg.start = start / 1000.0;
    seg.end = end / 1000.0;
    seg.display_text = std::move(display);
    seg.keys = std::move(shown);
    out_.push_back(std::move(seg));
  }

  void clear() {
    text_.clear();
    shown_.clear();
    open_ = false;
  }

  void close() {
    if (!text_.empty()) emit(group_start_, last_ + linger_, text_, std::move(shown_));
    clear();
  }

  std::span<const KeyPressEvent> presses_;
  double threshold_;
  double linger_;
  bool show_modifiers_;
  bool show_special_keys_;

  std::string text_;
  std::vector<KeyPressDisplay> shown_;
  double group_start_ = 0;
  double last_ = 0;
  bool open_ = false;
  std::uint64_t counter_ = 0;
  std::vector<KeyboardTrackSegment> out_;
};

}  // namespace

bool is_modifier_key(std::string_view name) { return contains(kModifiers, name); }

std::vector<std::string> held_modifiers_at(std::span<const KeyPressEvent> presses, double t) {
  std::vector<std::string> held;
  for (const auto& p : presses) {
    if (p.time_ms > t) break;
    if (!is_modifier_key(p.key)) continue;
    const auto at = std::find(held.begin(), held.end(), p.key);
    if (p.down) {
      if (at == held.end()) held.push_back(p.key);
    } else if (at != held.end()) {
      held.erase(at);
    }
  }
  return held;
}

std::string modifier_prefix(std::span<const std::string> held) {
  std::string out;
  for (const auto& entry : kPrefix) {
    const bool any = std::any_of(held.begin(), held.end(), [&](const std::string& m) {
      return std::find(entry.names.begin(), entry.names.end(), m) != entry.names.end() && !m.empty();
    });
    if (any) out += entry.symbol;
  }
  return out;
}

std::optional<std::string_view> special_key_symbol(std::string_view name) {
  for (const auto& [key, symbol] : kSpecial) {
    if (key == name) return symbol;
  }
  return std::nullopt;
}

std::optional<std::string> key_label(std::string_view name) {
  if (name.size() == 1) return std::string(name);
  if (auto symbol = special_key_symbol(name)) return std::string(*symbol);
  return std::nullopt;
}

std::vector<KeyboardTrackSegment> group_key_events(std::span<const KeyPressEvent> presses, double threshold_ms,
                                                   double linger_ms, bool show_modifiers, bool show_special_keys) {
  return Grouper(presses, threshold_ms, linger_ms, show_modifiers, show_special_keys).run();
}

std::vector<KeyboardTrackSegment> group_key_events(std::span<const KeyPressEvent> presses,
                                                   const KeyboardSettings& settings) {
  return group_key_events(presses, settings.grouping_threshold_ms,
                          static_cast<double>(settings.linger_duration) * 1000.0, settings.show_modifiers,
                          settings.show_special_keys);
}

}  // namespace rix::project
