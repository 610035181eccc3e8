#include "rix/tarko_targets/display_id_json.h"

#include <fmt/format.h>

namespace rix::tarko_targets {
namespace {

// How the JSON reader names a value of the wrong kind.
std::string describe(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

}  // namespace

Result<DisplayId> display_id_from_json(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return failf("invalid type: {}, expected a string", describe(value));
  return DisplayIdImpl::from_str(value.get_ref<const std::string&>());
}

nlohmann::ordered_json display_id_to_json(DisplayId id) { return id.to_string(); }

Result<std::optional<DisplayId>> stored_display_id(const nlohmann::ordered_json& position) {
  if (!position.is_object()) return std::optional<DisplayId>{};
  const auto it = position.find("displayId");
  if (it == position.end() || it->is_null()) return std::optional<DisplayId>{};
  return std::optional<DisplayId>(RIX_TRY(display_id_from_json(*it)));
}

}  // namespace rix::tarko_targets
