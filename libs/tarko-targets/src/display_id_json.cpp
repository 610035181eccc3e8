#include "rix/tarko_targets/display_id_json.h"

namespace rix::tarko_targets {
namespace {

struct SavedPosition {
  std::optional<DisplayId> display_id;
};

}  // namespace
}  // namespace rix::tarko_targets

namespace rix::json {

template <>
struct Describe<tarko_targets::SavedPosition> {
  using T = tarko_targets::SavedPosition;
  static constexpr std::string_view name = "SavedPosition";
  static constexpr auto fields = std::tuple{field("displayId", &T::display_id).or_default()};
};

Read<tarko_targets::DisplayId> Codec<tarko_targets::DisplayId>::read(Source& s) {
  if (RIX_TRY(s.peek()) != Kind::String) return std::unexpected(s.invalid_type("a string"));
  auto id = tarko_targets::DisplayIdImpl::from_str(RIX_TRY(s.string()));
  if (!id) return read_error(id.error().display());
  return *id;
}

Read<tarko_targets::WindowId> Codec<tarko_targets::WindowId>::read(Source& s) {
  if (RIX_TRY(s.peek()) != Kind::String) return std::unexpected(s.invalid_type("a string"));
  auto id = tarko_targets::WindowIdImpl::from_str(RIX_TRY(s.string()));
  if (!id) return read_error(id.error().display());
  return *id;
}

}  // namespace rix::json

namespace rix::tarko_targets {

Result<std::optional<DisplayId>> stored_display_id(std::string_view position_json) {
  auto position = json::from_str<SavedPosition>(position_json);
  if (!position) return std::unexpected(position.error());
  return position->display_id;
}

}  // namespace rix::tarko_targets
