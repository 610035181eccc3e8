#pragma once
// The cursor activity of one studio recording segment (cursor.json): pointer
// moves and button clicks, each tagged with the id of the cursor image that
// was showing; and the recognised system cursor shapes that the recording's
// cursor table stores for its images.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "rix/base/error.h"

namespace rix::project {

// Times are milliseconds on the segment's recording clock; positions are
// fractions of the captured display's width and height.
struct CursorMoveEvent {
  std::vector<std::string> active_modifiers;
  std::string cursor_id;
  double time_ms = 0;
  double x = 0;
  double y = 0;

  bool operator==(const CursorMoveEvent&) const = default;
};

struct CursorClickEvent {
  std::vector<std::string> active_modifiers;
  std::uint8_t cursor_num = 0;
  std::string cursor_id;
  double time_ms = 0;
  bool down = false;  // true for a press, false for a release

  bool operator==(const CursorClickEvent&) const = default;
};

using CursorIdSet = std::unordered_set<std::string>;

struct CursorEvents {
  std::vector<CursorClickEvent> clicks;
  std::vector<CursorMoveEvent> moves;

  bool operator==(const CursorEvents&) const = default;

  // Reads one cursor.json; errors "Failed to open cursor file: {}" (also for
  // a file that is not regular or is over 256 MiB) and "Failed to parse cursor
  // data: {}" (the reader's text ends with the position).
  static Result<CursorEvents> load_from_file(const std::filesystem::path& path);
  // Replaces the file with the indented JSON form (two spaces) as a whole,
  // through a temporary file beside it that is flushed and renamed over it,
  // so a reader (or a crash) never meets a half-written file. Events that
  // would not load again (a position that is not finite) are not written:
  // "Failed to serialize cursor events: {}"; a failed write gives "Failed to
  // write cursor events file: {}".
  Status write_to_file(const std::filesystem::path& path) const;

  // Gives the moves and clicks of a cursor image that shows only briefly
  // (a run of moves shorter than min_run_ms) the id of a longer-lived one:
  // the first run whose id is in keep_ids when there is one, else the id shown
  // longest in total. Runs whose id is in keep_ids are never rewritten; each
  // click then takes the id of the run covering its time. keep_ids may be null;
  // an empty set counts as none.
  void stabilize_short_lived_cursor_shapes(const CursorIdSet* keep_ids, double min_run_ms);
};

enum class CursorShapeMacOS : std::uint8_t {
  Arrow,
  ContextualMenu,
  ClosedHand,
  Crosshair,
  DisappearingItem,
  DragCopy,
  DragLink,
  IBeam,
  OpenHand,
  OperationNotAllowed,
  PointingHand,
  ResizeDown,
  ResizeLeft,
  ResizeLeftRight,
  ResizeRight,
  ResizeUp,
  ResizeUpDown,
  IBeamVerticalForVerticalLayout,
  TahoeArrow,
  TahoeContextualMenu,
  TahoeClosedHand,
  TahoeCrosshair,
  TahoeDisappearingItem,
  TahoeDragCopy,
  TahoeDragLink,
  TahoeIBeam,
  TahoeOpenHand,
  TahoeOperationNotAllowed,
  TahoePointingHand,
  TahoeResizeDown,
  TahoeResizeLeft,
  TahoeResizeLeftRight,
  TahoeResizeRight,
  TahoeResizeUp,
  TahoeResizeUpDown,
  TahoeIBeamVerticalForVerticalLayout,
  TahoeZoomOut,
  TahoeZoomIn,
};

enum class CursorShapeWindows : std::uint8_t {
  Arrow,
  IBeam,
  Wait,
  Cross,
  UpArrow,
  SizeNWSE,
  SizeNESW,
  SizeWE,
  SizeNS,
  SizeAll,
  No,
  Hand,
  AppStarting,
  Help,
  Pin,
  Person,
  Pen,
  ScrollNS,
  ScrollWE,
  ScrollNSEW,
  ScrollN,
  ScrollS,
  ScrollW,
  ScrollE,
  ScrollNW,
  ScrollNE,
  ScrollSW,
  ScrollSE,
  ArrowCD,
};

// A recognised system cursor: a family and a variant of that family. Its
// text form is the family name, "|" and the variant name ("MacOS|Arrow").
struct CursorShape {
  std::variant<CursorShapeMacOS, CursorShapeWindows> kind;

  bool operator==(const CursorShape&) const = default;

  // Splits at the first "|"; errors "Invalid CursorShape. Missing delimiter",
  // "Failed to parse CursorShape kind", "Failed to parse MacOS cursor variant:
  // Matching variant not found" (and the same for Windows).
  static Result<CursorShape> parse(std::string_view text);
  std::string to_string() const;
  // The plain arrow pointer of either family (TahoeArrow is not one).
  bool is_arrow() const;
};

}  // namespace rix::project
