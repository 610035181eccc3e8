#include "rix/project/cursor.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <unordered_map>

#include "folder_file.h"
#include "rix/project/cursor_json.h"

namespace rix::project {
namespace {

constexpr std::array<std::string_view, 38> kMacOSNames = {"Arrow",
                                                          "ContextualMenu",
                                                          "ClosedHand",
                                                          "Crosshair",
                                                          "DisappearingItem",
                                                          "DragCopy",
                                                          "DragLink",
                                                          "IBeam",
                                                          "OpenHand",
                                                          "OperationNotAllowed",
                                                          "PointingHand",
                                                          "ResizeDown",
                                                          "ResizeLeft",
                                                          "ResizeLeftRight",
                                                          "ResizeRight",
                                                          "ResizeUp",
                                                          "ResizeUpDown",
                                                          "IBeamVerticalForVerticalLayout",
                                                          "TahoeArrow",
                                                          "TahoeContextualMenu",
                                                          "TahoeClosedHand",
                                                          "TahoeCrosshair",
                                                          "TahoeDisappearingItem",
                                                          "TahoeDragCopy",
                                                          "TahoeDragLink",
                                                          "TahoeIBeam",
                                                          "TahoeOpenHand",
                                                          "TahoeOperationNotAllowed",
                                                          "TahoePointingHand",
                                                          "TahoeResizeDown",
                                                          "TahoeResizeLeft",
                                                          "TahoeResizeLeftRight",
                                                          "TahoeResizeRight",
                                                          "TahoeResizeUp",
                                                          "TahoeResizeUpDown",
                                                          "TahoeIBeamVerticalForVerticalLayout",
                                                          "TahoeZoomOut",
                                                          "TahoeZoomIn"};
constexpr std::array<std::string_view, 29> kWindowsNames = {
    "Arrow",    "IBeam",    "Wait",     "Cross",      "UpArrow",     "SizeNWSE", "SizeNESW", "SizeWE",
    "SizeNS",   "SizeAll",  "No",       "Hand",       "AppStarting", "Help",     "Pin",      "Person",
    "Pen",      "ScrollNS", "ScrollWE", "ScrollNSEW", "ScrollN",     "ScrollS",  "ScrollW",  "ScrollE",
    "ScrollNW", "ScrollNE", "ScrollSW", "ScrollSE",   "ArrowCD"};

static_assert(kMacOSNames.size() == static_cast<std::size_t>(CursorShapeMacOS::TahoeZoomIn) + 1);
static_assert(kWindowsNames.size() == static_cast<std::size_t>(CursorShapeWindows::ArrowCD) + 1);

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  const auto at = std::find(names.begin(), names.end(), name);
  if (at == names.end()) return std::nullopt;
  return static_cast<std::size_t>(at - names.begin());
}

// A run of consecutive moves with byte-equal cursor ids.
struct Run {
  std::string id;
  std::size_t first = 0;
  std::size_t last = 0;  // one past the run's last move
  double start = 0;
  double duration = 0;
  double end = 0;  // the next run's start; the largest finite value for the last run
};

std::vector<Run> runs_of(const std::vector<CursorMoveEvent>& moves) {
  std::vector<Run> runs;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (runs.empty() || runs.back().id != moves[i].cursor_id) {
      if (!runs.empty()) runs.back().last = i;
      runs.push_back(Run{moves[i].cursor_id, i, i, moves[i].time_ms});
    }
  }
  if (!runs.empty()) runs.back().last = moves.size();
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const bool last = k + 1 == runs.size();
    const double next_start = last ? moves.back().time_ms : runs[k + 1].start;
    double d = next_start - runs[k].start;
    if (d < 0) d = 0;  // a NaN stays NaN and counts as short
    runs[k].duration = d;
    runs[k].end = last ? std::numeric_limits<double>::max() : runs[k + 1].start;
  }
  return runs;
}

// The id with the largest total duration; among equal totals the first met.
std::string dominant_id(const std::vector<Run>& runs) {
  std::unordered_map<std::string, double> totals;
  for (const auto& r : runs) totals[r.id] += r.duration;
  const std::string* best = &runs.front().id;
  double best_total = totals[*best];
  for (const auto& r : runs) {
    const double total = totals[r.id];
    if (total > best_total || (best_total != best_total && total == total)) {
      best = &r.id;
      best_total = total;
    }
  }
  return *best;
}

}  // namespace

Result<CursorEvents> CursorEvents::load_from_file(const std::filesystem::path& path) {
  auto text = folder_file::read_regular(path);
  if (!text) {
    if (text.error().step == "cannot open") return failf("Failed to open cursor file: {}", text.error().text);
    return failf("Failed to parse cursor data: {}", text.error().text);
  }
  auto events = json::from_str<CursorEvents>(*text);
  if (!events) return failf("Failed to parse cursor data: {}", events.error().display());
  return events;
}

void CursorEvents::stabilize_short_lived_cursor_shapes(const CursorIdSet* keep_ids, double min_run_ms) {
  if (moves.size() < 2) return;
  std::vector<Run> runs = runs_of(moves);
  if (runs.size() < 2) return;
  if (keep_ids != nullptr && keep_ids->empty()) keep_ids = nullptr;
  auto kept = [&](const std::string& id) { return keep_ids != nullptr && keep_ids->contains(id); };

  const std::string dominant = dominant_id(runs);
  std::optional<std::string> preferred;
  for (const auto& r : runs) {
    if (kept(r.id)) {
      preferred = r.id;
      break;
    }
  }
  const std::string& replacement = preferred ? *preferred : dominant;

  for (auto& r : runs) {
    if (kept(r.id) || r.duration >= min_run_ms) continue;
    if (r.id == replacement) continue;
    for (std::size_t i = r.first; i < r.last; ++i) moves[i].cursor_id = replacement;
    r.id = replacement;
  }

  std::size_t k = 0;
  for (auto& click : clicks) {
    while (click.time_ms >= runs[k].end && k + 1 < runs.size()) ++k;
    click.cursor_id = runs[k].id;
  }
}

Result<CursorShape> CursorShape::parse(std::string_view text) {
  const auto bar = text.find('|');
  if (bar == std::string_view::npos) return fail("Invalid CursorShape. Missing delimiter");
  const std::string_view family = text.substr(0, bar);
  const std::string_view variant = text.substr(bar + 1);
  if (family == "MacOS") {
    const auto i = index_of(kMacOSNames, variant);
    if (!i) return fail("Failed to parse MacOS cursor variant: Matching variant not found");
    return CursorShape{static_cast<CursorShapeMacOS>(*i)};
  }
  if (family == "Windows") {
    const auto i = index_of(kWindowsNames, variant);
    if (!i) return fail("Failed to parse Windows cursor variant: Matching variant not found");
    return CursorShape{static_cast<CursorShapeWindows>(*i)};
  }
  return fail("Failed to parse CursorShape kind");
}

std::string CursorShape::to_string() const {
  if (const auto* mac = std::get_if<CursorShapeMacOS>(&kind)) {
    return fmt::format("MacOS|{}", kMacOSNames[static_cast<std::size_t>(*mac)]);
  }
  return fmt::format("Windows|{}", kWindowsNames[static_cast<std::size_t>(std::get<CursorShapeWindows>(kind))]);
}

bool CursorShape::is_arrow() const {
  return kind == decltype(kind){CursorShapeMacOS::Arrow} || kind == decltype(kind){CursorShapeWindows::Arrow};
}

}  // namespace rix::project
