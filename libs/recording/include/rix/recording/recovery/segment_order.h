#pragma once
// The order in which recovery takes up a recording's segment folders
// (content/segments/segment-<n>): by segment number, every folder whose name
// yields no number after all numbered ones, equal keys in listing order.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string_view>
#include <vector>

namespace rix::recording::recovery {

inline constexpr std::uint32_t kUnnumberedSegmentKey = std::numeric_limits<std::uint32_t>::max();

// "segment-" then an unsigned 32-bit decimal (one optional "+", digits,
// leading zeros allowed) gives that number; anything else the largest u32.
// Bytes that are not UTF-8 are replaced before the name is read.
std::uint32_t segment_sort_key(std::string_view file_name);
std::uint32_t segment_sort_key(const std::filesystem::directory_entry& entry);

// Sorts by ascending key, keeping the given order between equal keys.
void order_segment_folders(std::vector<std::filesystem::directory_entry>& folders);

}  // namespace rix::recording::recovery
