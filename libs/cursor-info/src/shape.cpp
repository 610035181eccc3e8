#include "rix/cursor_info/shape.h"

#include <array>
#include <utility>

#include "drawings.h"

namespace rix::cursor_info {
namespace {

constexpr std::uint8_t kTahoeOffset = 18;  // a Tahoe shape is its classic counterpart plus 18

// Digests of the first platform's cursor images. Those images do not exist on
// X11, so no digest is known here and nothing is recognised by digest; X
// cursors are recognised by name instead.
constexpr std::array<std::pair<std::string_view, CursorShapeMacOS>, 0> kImageDigests{};
constexpr std::array<std::pair<std::string_view, CursorShapeMacOS>, 0> kPixelDigests{};

// Names of the X cursor font glyphs and of the freedesktop cursor themes.
constexpr std::pair<std::string_view, CursorShapeMacOS> kXCursorNames[] = {
    {"left_ptr", CursorShapeMacOS::Arrow},
    {"default", CursorShapeMacOS::Arrow},
    {"arrow", CursorShapeMacOS::Arrow},
    {"top_left_arrow", CursorShapeMacOS::Arrow},
    {"context-menu", CursorShapeMacOS::ContextualMenu},
    {"grabbing", CursorShapeMacOS::ClosedHand},
    {"closedhand", CursorShapeMacOS::ClosedHand},
    {"dnd-none", CursorShapeMacOS::ClosedHand},
    {"crosshair", CursorShapeMacOS::Crosshair},
    {"cross", CursorShapeMacOS::Crosshair},
    {"tcross", CursorShapeMacOS::Crosshair},
    {"copy", CursorShapeMacOS::DragCopy},
    {"dnd-copy", CursorShapeMacOS::DragCopy},
    {"alias", CursorShapeMacOS::DragLink},
    {"link", CursorShapeMacOS::DragLink},
    {"dnd-link", CursorShapeMacOS::DragLink},
    {"xterm", CursorShapeMacOS::IBeam},
    {"text", CursorShapeMacOS::IBeam},
    {"ibeam", CursorShapeMacOS::IBeam},
    {"grab", CursorShapeMacOS::OpenHand},
    {"openhand", CursorShapeMacOS::OpenHand},
    {"not-allowed", CursorShapeMacOS::OperationNotAllowed},
    {"no-drop", CursorShapeMacOS::OperationNotAllowed},
    {"dnd-no-drop", CursorShapeMacOS::OperationNotAllowed},
    {"crossed_circle", CursorShapeMacOS::OperationNotAllowed},
    {"forbidden", CursorShapeMacOS::OperationNotAllowed},
    {"pointer", CursorShapeMacOS::PointingHand},
    {"hand", CursorShapeMacOS::PointingHand},
    {"hand1", CursorShapeMacOS::PointingHand},
    {"hand2", CursorShapeMacOS::PointingHand},
    {"pointing_hand", CursorShapeMacOS::PointingHand},
    {"s-resize", CursorShapeMacOS::ResizeDown},
    {"bottom_side", CursorShapeMacOS::ResizeDown},
    {"w-resize", CursorShapeMacOS::ResizeLeft},
    {"left_side", CursorShapeMacOS::ResizeLeft},
    {"ew-resize", CursorShapeMacOS::ResizeLeftRight},
    {"col-resize", CursorShapeMacOS::ResizeLeftRight},
    {"sb_h_double_arrow", CursorShapeMacOS::ResizeLeftRight},
    {"h_double_arrow", CursorShapeMacOS::ResizeLeftRight},
    {"size_hor", CursorShapeMacOS::ResizeLeftRight},
    {"split_h", CursorShapeMacOS::ResizeLeftRight},
    {"e-resize", CursorShapeMacOS::ResizeRight},
    {"right_side", CursorShapeMacOS::ResizeRight},
    {"n-resize", CursorShapeMacOS::ResizeUp},
    {"top_side", CursorShapeMacOS::ResizeUp},
    {"ns-resize", CursorShapeMacOS::ResizeUpDown},
    {"row-resize", CursorShapeMacOS::ResizeUpDown},
    {"sb_v_double_arrow", CursorShapeMacOS::ResizeUpDown},
    {"v_double_arrow", CursorShapeMacOS::ResizeUpDown},
    {"size_ver", CursorShapeMacOS::ResizeUpDown},
    {"split_v", CursorShapeMacOS::ResizeUpDown},
    {"vertical-text", CursorShapeMacOS::IBeamVerticalForVerticalLayout},
    {"zoom-out", CursorShapeMacOS::TahoeZoomOut},
    {"zoom-in", CursorShapeMacOS::TahoeZoomIn},
};

template <std::size_t N>
std::optional<CursorShapeMacOS> lookup(const std::array<std::pair<std::string_view, CursorShapeMacOS>, N>& table,
                                       std::string_view key) {
  for (const auto& [digest, shape] : table) {
    if (digest == key) return shape;
  }
  return std::nullopt;
}

constexpr std::uint8_t number(CursorShapeMacOS s) { return static_cast<std::uint8_t>(s); }
constexpr bool is_tahoe(CursorShapeMacOS s) { return number(s) >= kTahoeOffset; }

CursorShapeMacOS to_classic(CursorShapeMacOS s) {
  if (s == CursorShapeMacOS::TahoeZoomOut || s == CursorShapeMacOS::TahoeZoomIn) return CursorShapeMacOS::Arrow;
  return is_tahoe(s) ? static_cast<CursorShapeMacOS>(number(s) - kTahoeOffset) : s;
}

CursorShapeMacOS to_tahoe(CursorShapeMacOS s) {
  return is_tahoe(s) ? s : static_cast<CursorShapeMacOS>(number(s) + kTahoeOffset);
}

CursorShapeWindows macos_to_windows(CursorShapeMacOS s) {
  using M = CursorShapeMacOS;
  using W = CursorShapeWindows;
  switch (to_classic(s)) {
    case M::ClosedHand:
    case M::OpenHand: return W::SizeAll;
    case M::Crosshair: return W::Cross;
    case M::IBeam:
    case M::IBeamVerticalForVerticalLayout: return W::IBeam;
    case M::OperationNotAllowed: return W::No;
    case M::PointingHand: return W::Hand;
    case M::ResizeDown:
    case M::ResizeUp:
    case M::ResizeUpDown: return W::SizeNS;
    case M::ResizeLeft:
    case M::ResizeRight:
    case M::ResizeLeftRight: return W::SizeWE;
    default: return W::Arrow;
  }
}

CursorShapeMacOS windows_to_classic(CursorShapeWindows s) {
  using M = CursorShapeMacOS;
  using W = CursorShapeWindows;
  switch (s) {
    case W::IBeam: return M::IBeam;
    case W::Cross: return M::Crosshair;
    case W::SizeWE: return M::ResizeLeftRight;
    case W::SizeNS: return M::ResizeUpDown;
    case W::SizeAll: return M::OpenHand;
    case W::No: return M::OperationNotAllowed;
    case W::Hand: return M::PointingHand;
    default: return M::Arrow;
  }
}

CursorShape arrow_of(CursorFamilyTarget target) {
  switch (target) {
    case CursorFamilyTarget::MacOSClassic: return {CursorShapeMacOS::Arrow};
    case CursorFamilyTarget::MacOSTahoe: return {CursorShapeMacOS::TahoeArrow};
    case CursorFamilyTarget::Windows: break;
  }
  return {CursorShapeWindows::Arrow};
}

CursorShape convert(const CursorShape& shape, CursorFamilyTarget target) {
  if (const auto* mac = std::get_if<CursorShapeMacOS>(&shape.kind)) {
    switch (target) {
      case CursorFamilyTarget::MacOSClassic: return {to_classic(*mac)};
      case CursorFamilyTarget::MacOSTahoe: return {to_tahoe(*mac)};
      case CursorFamilyTarget::Windows: return {macos_to_windows(*mac)};
    }
  }
  const auto win = std::get<CursorShapeWindows>(shape.kind);
  switch (target) {
    case CursorFamilyTarget::MacOSClassic: return {windows_to_classic(win)};
    case CursorFamilyTarget::MacOSTahoe: {
      const auto classic = windows_to_classic(win);
      return {classic == CursorShapeMacOS::Arrow ? CursorShapeMacOS::TahoeArrow : to_tahoe(classic)};
    }
    case CursorFamilyTarget::Windows: break;
  }
  return shape;
}

}  // namespace

std::optional<CursorShapeMacOS> macos_shape_from_hash(std::string_view digest) {
  if (digest.size() != 64) return std::nullopt;
  return lookup(kImageDigests, digest);
}

std::optional<CursorShapeMacOS> macos_shape_from_rgba(std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint8_t> pixels) {
  if (width != 64 || height != 64 || pixels.size() != 64u * 64u * 4u) return std::nullopt;
  // With no digest known on this platform there is nothing to hash against.
  if constexpr (kPixelDigests.empty()) return std::nullopt;
  return std::nullopt;
}

std::optional<CursorShapeMacOS> macos_shape_from_x_cursor_name(std::string_view name) {
  for (const auto& [known, shape] : kXCursorNames) {
    if (known == name) return shape;
  }
  return std::nullopt;
}

std::optional<ResolvedCursor> resolve(const CursorShape& shape) { return drawing_of(shape); }

CursorShape in_family(const CursorShape& shape, CursorFamilyTarget target) {
  CursorShape out = convert(shape, target);
  if (!resolve(out)) return arrow_of(target);
  return out;
}

}  // namespace rix::cursor_info
