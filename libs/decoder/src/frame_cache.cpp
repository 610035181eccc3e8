#include "rix/decoder/frame_cache.h"

#include <limits>

namespace rix::decoder {

std::uint64_t FrameCache::bytes() const {
  std::uint64_t total = 0;
  for (const auto& [n, e] : entries_) {
    const std::uint64_t s = e.byte_size();
    total =
        s > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max() : total + s;
  }
  return total;
}

void FrameCache::insert(std::uint32_t n, CachedFrame entry) {
  entries_.erase(n);
  entries_.emplace(n, std::move(entry));
}

void FrameCache::insert_with_eviction(std::uint32_t n, CachedFrame entry, std::uint32_t position,
                                      std::optional<std::uint32_t> last_request) {
  const std::uint64_t incoming = entry.byte_size();
  std::uint64_t total = bytes();
  auto over = [&] { return entries_.size() >= max_frames_ || total > max_bytes_ || incoming > max_bytes_ - total; };
  if (last_request) {
    while (!entries_.empty() && over()) {
      bool smallest = false;
      if (position > *last_request)
        smallest = true;
      else if (position < *last_request)
        smallest = false;
      else
        smallest = n > entries_.rbegin()->first;
      auto victim = smallest ? entries_.begin() : std::prev(entries_.end());
      const std::uint64_t s = victim->second.byte_size();
      total = s > total ? 0 : total - s;
      entries_.erase(victim);
    }
  } else if (over()) {
    entries_.clear();
  }
  insert(n, std::move(entry));
}

CachedFrame* FrameCache::find(std::uint32_t n) {
  auto it = entries_.find(n);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<std::uint32_t> FrameCache::floor(std::uint32_t n) const {
  auto it = entries_.upper_bound(n);
  if (it == entries_.begin()) return std::nullopt;
  return std::prev(it)->first;
}

std::optional<std::uint32_t> FrameCache::largest() const {
  if (entries_.empty()) return std::nullopt;
  return entries_.rbegin()->first;
}

std::size_t FrameCache::count_at_or_after(std::uint32_t n) const {
  return static_cast<std::size_t>(std::distance(entries_.lower_bound(n), entries_.end()));
}

void GapMap::record(std::uint32_t previous, std::uint32_t n) {
  if (previous == std::numeric_limits<std::uint32_t>::max() || previous + 1 >= n) return;
  gaps_[previous] = n;
  if (gaps_.size() <= kMaxGaps) return;
  auto victim = gaps_.begin();
  std::uint32_t narrowest = std::numeric_limits<std::uint32_t>::max();
  for (auto it = gaps_.begin(); it != gaps_.end(); ++it) {
    const std::uint32_t span = it->second > it->first ? it->second - it->first : 0;
    if (span < narrowest) {
      narrowest = span;
      victim = it;
    }
  }
  gaps_.erase(victim);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> GapMap::containing(std::uint32_t f) const {
  auto it = gaps_.upper_bound(f);
  if (it == gaps_.begin()) return std::nullopt;
  --it;
  if (f < it->second) return std::pair{it->first, it->second};
  return std::nullopt;
}

bool GapMap::has_gap_starting(std::uint32_t s, std::uint32_t f) const {
  auto it = gaps_.find(s);
  return it != gaps_.end() && s <= f && f < it->second;
}

}  // namespace rix::decoder
