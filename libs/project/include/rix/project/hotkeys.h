#pragma once
// Hotkey display stored with a project.

namespace rix::project {

struct HotkeysConfiguration {
  bool show = false;  // whether the hotkeys are shown

  bool operator==(const HotkeysConfiguration&) const = default;
};

}  // namespace rix::project
