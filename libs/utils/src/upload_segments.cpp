#include "rix/utils/upload_segments.h"

#include <algorithm>

namespace rix::utils::upload_segments {

nlohmann::ordered_json UploadSegmentKey::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["track"] = track == SegmentTrack::Video ? "video" : "audio";
  out["index"] = index;
  return out;
}

nlohmann::ordered_json to_json(std::span<const UploadSegmentKey> keys) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& key : keys) out.push_back(key.to_json());
  return out;
}

std::vector<UploadSegmentKey> select_prepare_batch(std::map<UploadSegmentKey, std::uint8_t>& request_counts,
                                                   const std::set<UploadSegmentKey>& prepared,
                                                   std::span<const UploadedSegment> video,
                                                   std::span<const UploadedSegment> audio) {
  std::vector<UploadSegmentKey> batch;
  auto consider = [&](SegmentTrack track, std::span<const UploadedSegment> segments) {
    for (const auto& segment : segments) {
      const UploadSegmentKey key{track, segment.index};
      if (key.index < 1 || key.index > kMaxPrepareIndex) continue;
      if (prepared.contains(key)) continue;
      if (auto it = request_counts.find(key); it != request_counts.end() && it->second >= kMaxPrepareRequests) continue;
      batch.push_back(key);
    }
  };
  consider(SegmentTrack::Video, video);
  consider(SegmentTrack::Audio, audio);

  // Lower segment numbers first, whatever the track: not the key's own order.
  std::stable_sort(batch.begin(), batch.end(), [](const UploadSegmentKey& a, const UploadSegmentKey& b) {
    return a.index != b.index ? a.index < b.index : a.track < b.track;
  });
  if (batch.size() > kMaxPrepareBatch) batch.resize(kMaxPrepareBatch);
  for (const auto& key : batch) ++request_counts[key];
  return batch;
}

}  // namespace rix::utils::upload_segments
