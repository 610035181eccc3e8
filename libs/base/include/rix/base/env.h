#pragma once
// Environment variables that size buffers and queues.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rix::env {

// The variable's value, or nullopt when it is unset.
std::optional<std::string> get(const char* name);

// An unsigned decimal number: an optional leading "+", then one or more ASCII
// digits and nothing else, without overflow. Anything else is nullopt.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
// The same with an optional leading "-" as well, within signed 64 bits.
std::optional<std::int64_t> parse_signed(std::string_view text);

// The named variable parsed as above, or the fallback when it is unset, empty
// or does not parse.
std::uint64_t buffer_size(const char* name, std::uint64_t fallback);
std::int64_t signed_value(const char* name, std::int64_t fallback);

}  // namespace rix::env
