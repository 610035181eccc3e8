#include "rix/decoder/avassetreader/frame_cache.h"

#include <algorithm>
#include <limits>

#include "rix/log/log.h"

namespace rix::decoder::avassetreader {
namespace {

constexpr std::string_view kTarget = "rix_rendering::decoder::avassetreader";

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

std::uint64_t frame_byte_size(const DecodedFrame& frame) {
  if (frame.data() && !frame.data()->empty()) return frame.data()->size();
  const std::uint64_t w = frame.width(), h = frame.height(), ys = frame.y_stride(), uvs = frame.uv_stride();
  switch (frame.format()) {
    case PixelFormat::Rgba: return sat_mul(sat_mul(w, h), 4);
    case PixelFormat::Nv12: return sat_add(sat_mul(ys, h), sat_mul(uvs, h / 2));
    case PixelFormat::Yuv420p: return sat_add(sat_mul(ys, h), sat_mul(2, sat_mul(uvs, h / 2)));
  }
  return 0;
}

void send_frame(PendingFrameRequest& request, const NumberedFrame& frame) {
  (void)request.reply.send(FrameReply{frame.frame, frame.number});
}

void DecodedFrameCache::clear() {
  cache_.clear();
  cache_bytes_ = 0;
  recent_frame_.reset();
  first_decoded_frame_.reset();
  substitute_frame_.reset();
}

void DecodedFrameCache::insert(std::uint32_t n, NumberedFrame frame) {
  if (auto it = cache_.find(n); it != cache_.end()) {
    cache_bytes_ = sat_sub(cache_bytes_, frame_byte_size(it->second.frame));
    cache_.erase(it);
  }
  const std::uint64_t size = frame_byte_size(frame.frame);
  while (!cache_.empty() && (cache_.size() > kMaxCachedFrames - 1 || sat_add(cache_bytes_, size) > kCacheByteBudget)) {
    auto victim = cache_.rbegin()->first < n ? cache_.begin() : std::prev(cache_.end());
    cache_bytes_ = sat_sub(cache_bytes_, frame_byte_size(victim->second.frame));
    cache_.erase(victim);
  }
  cache_bytes_ = sat_add(cache_bytes_, size);
  cache_.insert_or_assign(n, std::move(frame));
}

void DecodedFrameCache::record_gap(std::uint32_t previous, std::uint32_t next) { gap_map_.record(previous, next); }

void DecodedFrameCache::retain_window(std::uint32_t start, std::uint32_t end) {
  std::erase_if(cache_, [&](const auto& kv) { return kv.first < start || kv.first > end; });
  cache_bytes_ = 0;
  for (const auto& [n, f] : cache_) cache_bytes_ = sat_add(cache_bytes_, frame_byte_size(f.frame));
}

void DecodedFrameCache::remember_decoded(const NumberedFrame& frame) {
  if (!first_decoded_frame_) first_decoded_frame_ = frame;
}

std::optional<NumberedFrame> DecodedFrameCache::nearest_earlier(std::uint32_t f,
                                                                const std::optional<RetainedImage>& retained) const {
  std::optional<NumberedFrame> best;
  if (auto it = cache_.upper_bound(f); it != cache_.begin()) best = std::prev(it)->second;
  if (substitute_frame_) {
    const std::uint32_t s = substitute_frame_->number;
    if (gap_map_.has_gap_starting(s, f) && (!best || s >= best->number)) best = substitute_frame_;
  }
  if (retained && retained->number <= f && (!best || retained->number >= best->number))
    best = decoded_frame_from_image_buffer(retained->image, retained->number);
  return best;
}

void DecodedFrameCache::send_substitute(PendingFrameRequest& request, NumberedFrame frame) {
  substitute_frame_ = frame;
  recent_frame_ = frame;
  send_frame(request, frame);
}

std::vector<PendingFrameRequest> DecodedFrameCache::serve_from_cache(std::vector<PendingFrameRequest> batch) {
  std::vector<PendingFrameRequest> kept;
  const NumberedFrame* last_sent = nullptr;
  for (auto& r : batch) {
    if (auto it = cache_.find(r.frame); it != cache_.end()) {
      send_frame(r, it->second);
      last_sent = &it->second;
    } else {
      kept.push_back(std::move(r));
    }
  }
  if (last_sent != nullptr) recent_frame_ = *last_sent;
  std::vector<PendingFrameRequest> remaining;
  for (auto& r : kept) {
    if (auto gap = gap_map_.containing(r.frame)) {
      const std::uint32_t k = gap->first;
      if (auto it = cache_.find(k); it != cache_.end()) {
        send_substitute(r, it->second);
        continue;
      }
      if (substitute_frame_ && substitute_frame_->number == k) {
        recent_frame_ = substitute_frame_;
        send_frame(r, *substitute_frame_);
        continue;
      }
    }
    remaining.push_back(std::move(r));
  }
  return remaining;
}

std::vector<PendingFrameRequest> DecodedFrameCache::serve_decoded(std::uint32_t n, const NumberedFrame& frame,
                                                                  std::vector<PendingFrameRequest> pending,
                                                                  const std::optional<RetainedImage>& retained) {
  std::vector<PendingFrameRequest> still;
  for (auto& r : pending) {
    if (r.frame == n) {
      send_frame(r, frame);
      recent_frame_ = frame;
    } else if (r.frame > n) {
      still.push_back(std::move(r));
    } else if (auto earlier = nearest_earlier(r.frame, retained)) {
      send_substitute(r, std::move(*earlier));
    } else if (auto it = cache_.lower_bound(r.frame); it != cache_.end()) {
      log::debug(kTarget, "serving forward frame across pts gap",
                 {{"req_frame", r.frame}, {"nearest_frame", it->first}});
      send_frame(r, it->second);
    } else {
      log::warn(kTarget, "dropping overshot request: cache empty", {{"req_frame", r.frame}, {"current_frame", n}});
    }
  }
  return still;
}

std::size_t DecodedFrameCache::serve_remaining(std::vector<PendingFrameRequest> remaining, bool allow_fallback,
                                               const std::optional<RetainedImage>& retained,
                                               std::uint32_t frames_iterated) {
  std::size_t unfulfilled = 0;
  for (auto& r : remaining) {
    if (auto it = cache_.find(r.frame); it != cache_.end()) {
      send_frame(r, it->second);
    } else if (auto earlier = nearest_earlier(r.frame, retained)) {
      send_substitute(r, std::move(*earlier));
    } else if (auto later = cache_.lower_bound(r.frame); later != cache_.end()) {
      const std::uint32_t tolerance =
          allow_fallback ? std::max<std::uint32_t>(r.tolerance_frames, 8) : r.tolerance_frames;
      if (later->first - r.frame > tolerance)
        log::debug(kTarget, "serving forward frame across pts gap",
                   {{"req_frame", r.frame}, {"nearest_frame", later->first}});
      send_frame(r, later->second);
    } else if (allow_fallback && recent_frame_) {
      send_frame(r, *recent_frame_);
    } else if (allow_fallback && first_decoded_frame_) {
      send_frame(r, *first_decoded_frame_);
    } else {
      ++unfulfilled;  // the reply is dropped with the request
    }
  }
  if (unfulfilled > 0)
    log::warn(
        kTarget, "Frame requests could not be fulfilled - frames not in cache or nearby",
        {{"unfulfilled_count", unfulfilled}, {"cache_size", cache_.size()}, {"frames_iterated", frames_iterated}});
  return unfulfilled;
}

}  // namespace rix::decoder::avassetreader
