#pragma once
// Media segments of an instant recording's upload, and the choice of the next
// batch the sharing server is asked to prepare.

#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

namespace rix::utils::upload_segments {

enum class SegmentTrack : std::uint8_t { Video = 0, Audio = 1 };

// One media segment: its track and its number within the track. Ordered by
// track (video first), then by index.
struct UploadSegmentKey {
  SegmentTrack track = SegmentTrack::Video;
  std::uint32_t index = 0;

  friend auto operator<=>(const UploadSegmentKey&, const UploadSegmentKey&) = default;

  // {"track": "video" | "audio", "index": n}, in that order.
  nlohmann::ordered_json to_json() const;
};

// A list of keys as a JSON array, in list order.
nlohmann::ordered_json to_json(std::span<const UploadSegmentKey> keys);

// A segment whose upload has finished: its index beside a value the selection
// does not read.
struct UploadedSegment {
  std::uint32_t index = 0;
  std::uint64_t value = 0;
};

inline constexpr std::size_t kMaxPrepareBatch = 32;
inline constexpr std::uint32_t kMaxPrepareIndex = 50000;
// A key is offered in at most this many batches over one upload.
inline constexpr std::uint8_t kMaxPrepareRequests = 2;

// The next batch: uploaded segments with index 1..50000 that are not prepared
// and were offered fewer than twice, lowest index first (video before audio at
// equal index), at most 32. Raises the request count of every returned key.
std::vector<UploadSegmentKey> select_prepare_batch(std::map<UploadSegmentKey, std::uint8_t>& request_counts,
                                                   const std::set<UploadSegmentKey>& prepared,
                                                   std::span<const UploadedSegment> video,
                                                   std::span<const UploadedSegment> audio);

}  // namespace rix::utils::upload_segments
