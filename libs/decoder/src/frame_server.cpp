// g++ 12 reports the message inside the channel's blocking receive as maybe
// uninitialised (a false positive of its expected<> flow analysis).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "frame_server.h"

#include <algorithm>

#include <fmt/format.h>

#include "rix/log/log.h"

namespace rix::decoder {

namespace {
constexpr std::string_view kTarget = "rix_rendering::decoder::ffmpeg";
constexpr std::uint32_t kKeepBelow = 45;
constexpr std::uint32_t kForwardDecodeLimit = 90;
constexpr std::uint32_t kBackwardSlack = 3;
using K = ManagedVideoError::Kind;
}  // namespace

FrameServer::FrameServer(std::string name, double fps, FFmpegDecoder decoder,
                         std::shared_ptr<ManagedVideoControl> control)
    : name_(std::move(name)),
      fps_(fps > 0 ? fps : 30.0),
      decoder_(std::move(decoder)),
      start_time_(decoder_.start_time() == AV_NOPTS_VALUE ? 0 : decoder_.start_time()),
      time_base_(decoder_.time_base()),
      width_(decoder_.width()),
      height_(decoder_.height()),
      control_(std::move(control)) {}

bool FrameServer::alive() const {
  if (stop_) return false;
  return !control_ || (!control_->is_cancelled() && !control_->failure());
}

std::uint32_t FrameServer::number_of(const AVFrame& frame) const {
  const double seconds = static_cast<double>(frame.pts - start_time_) * av_q2d(time_base_);
  return frame_at_pts_seconds(seconds, fps_);
}

FrameServer::Step FrameServer::next_frame() {
  if (!control_) {
    for (;;) {
      auto r = decoder_.next_frame();
      // A persistent read error ends the input (the decoder bounds the run).
      if (!r) return {Step::Kind::End, nullptr};
      if (!*r) return {Step::Kind::End, nullptr};
      return {Step::Kind::Frame, std::move(**r)};
    }
  }
  if (control_->failure()) return {Step::Kind::Stop, nullptr};
  if (control_->is_cancelled()) {
    control_->fail(ManagedVideoError::of(K::Cancelled));
    return {Step::Kind::Stop, nullptr};
  }
  auto r = decoder_.next_frame();
  if (control_->is_cancelled()) {
    control_->fail(ManagedVideoError::of(K::Cancelled));
    return {Step::Kind::Stop, nullptr};
  }
  if (!r) {
    control_->fail(ManagedVideoError::decode_failed(r.error().display()));
    return {Step::Kind::Stop, nullptr};
  }
  if (!*r) return {Step::Kind::End, nullptr};
  return {Step::Kind::Frame, std::move(**r)};
}

void FrameServer::fail_decode(const std::string& text) {
  if (control_) {
    control_->fail(ManagedVideoError::decode_failed(text));
    stop_ = true;
  }
  previous_decoded_.reset();
}

FrameServer::FirstFrame FrameServer::decode_first_frame(bool log_it) {
  for (;;) {
    Step s = next_frame();
    if (s.kind == Step::Kind::Stop) return FirstFrame::Failed;
    if (s.kind == Step::Kind::End) return FirstFrame::Missing;
    if (s.frame->pts == AV_NOPTS_VALUE) s.frame->pts = start_time_;
    const std::uint32_t n = number_of(*s.frame);
    CachedFrame entry(std::move(s.frame), n);
    auto d = entry.to_decoded_frame(converter_);
    if (!d) {
      fail_decode(d.error());
      if (control_) return FirstFrame::Failed;
      continue;
    }
    cache_.insert(n, std::move(entry));
    first_frame_ = *d;
    last_sent_ = *d;
    previous_decoded_ = n;
    if (log_it) {
      const std::string m =
          fmt::format("FFmpeg decoder '{}': pre-decoded first frame {} ({}x{})", name_, n, width_, height_);
      log::emit(log::Level::Info, kTarget, m, {{"message", m}});
    }
    return FirstFrame::Decoded;
  }
}

void FrameServer::run(RequestReceiver& requests, std::uint32_t read_ahead) {
  for (;;) {
    std::optional<VideoDecoderMessage> first;
    if (read_ahead > 0) {
      auto m = requests.try_recv();
      if (m) {
        first = std::move(*m);
      } else if (m.error() == rt::TryRecvError::Disconnected) {
        return;
      } else {
        if (!alive()) return;
        if (read_ahead_step(read_ahead)) continue;
        if (!alive()) return;
        first = requests.recv_blocking();
        if (!first) return;
      }
    } else {
      first = requests.recv_blocking();
      if (!first) return;
    }
    if (!alive()) return;
    std::vector<Pending> batch;
    batch.reserve(8);
    auto queue = [&](VideoDecoderMessage m) {
      if (m.reply.is_closed()) return;
      const std::uint32_t f = m.frame_index ? *m.frame_index : frame_at_time(m.requested_time, fps_);
      double t = m.frame_index ? static_cast<double>(*m.frame_index) / fps_ : m.requested_time;
      if (std::isnan(t) || t < 0) t = 0;
      batch.push_back(Pending{std::move(m.reply), t, f});
    };
    queue(std::move(*first));
    for (;;) {
      if (!alive()) return;
      auto more = requests.try_recv();
      if (!more) break;
      queue(std::move(*more));
    }
    std::stable_sort(batch.begin(), batch.end(), [](const Pending& a, const Pending& b) { return a.frame < b.frame; });
    for (auto& r : batch)
      if (!serve(r)) return;
  }
}

void FrameServer::send(const FrameReply& frame, Pending& request, bool warn_decoded) {
  last_sent_ = frame;
  if (request.answered) return;
  request.answered = true;
  if (!request.reply.send(frame) && warn_decoded)
    log::emit(log::Level::Warn, kTarget,
              fmt::format("Failed to send decoded frame {}: receiver dropped", frame.second));
}

std::optional<FrameReply> FrameServer::convert_entry(std::uint32_t n) {
  CachedFrame* e = cache_.find(n);
  if (e == nullptr) return std::nullopt;
  auto d = e->to_decoded_frame(converter_);
  if (!d) return std::nullopt;
  return *d;
}

bool FrameServer::seek(double time) {
  auto r = decoder_.reset(time);
  if (!r && control_) {
    control_->fail(ManagedVideoError::seek_failed(r.error().display()));
    return false;
  }
  last_sent_.reset();
  cache_.clear();
  previous_decoded_.reset();
  end_of_stream_ = false;
  return true;
}

bool FrameServer::serve(Pending& request) {
  if (!alive()) return false;
  if (request.reply.is_closed()) return true;
  const std::uint32_t f = request.frame;
  if (auto hit = convert_entry(f)) {
    last_sent_ = *hit;
    request.answered = true;
    if (!request.reply.send(*hit))
      log::emit(log::Level::Warn, kTarget,
                fmt::format("FFmpeg '{}': Failed to send cached frame {}: receiver dropped", name_, f));
    return true;
  }
  bool seeked = false;
  if (last_sent_ && f < last_sent_->second) {
    // A nearby earlier frame answers only when the frames between it and the
    // request are known not to exist: anything else would show (and export)
    // a frame that is not the one at that time.
    const auto gap = gaps_.containing(f);
    const auto k = cache_.floor(f);
    if (k && f - *k < kBackwardSlack && gap && gap->first == *k) {
      if (auto c = convert_entry(*k)) {
        send(*c, request, false);
        return true;
      }
    }
    if (f < kBackwardSlack && first_frame_ &&
        (f <= first_frame_->second || (gap && gap->first == first_frame_->second))) {
      send(*first_frame_, request, false);
      return true;
    }
    if (!seek(request.time)) return false;
    seeked = true;
  } else if (auto gap = gaps_.containing(f)) {
    std::optional<FrameReply> candidate = convert_entry(gap->first);
    if (!candidate && fallback_frame_ && fallback_frame_->second == gap->first) candidate = fallback_frame_;
    if (candidate) {
      fallback_frame_ = candidate;
      send(*candidate, request, false);
      return true;
    }
  }
  return decode_forward(request, seeked);
}

std::optional<FrameReply> FrameServer::fallback_candidate(std::uint32_t f) {
  struct Choice {
    std::uint32_t n;
    int source;
  };
  std::optional<Choice> best;
  auto consider = [&](std::uint32_t n, int source) {
    if (n <= f && (!best || n > best->n)) best = Choice{n, source};
  };
  if (auto k = cache_.floor(f)) consider(*k, 0);
  if (held_frame_) consider(held_frame_->frame_number(), 1);
  if (fallback_frame_ && gaps_.has_gap_starting(fallback_frame_->second, f)) consider(fallback_frame_->second, 2);
  if (last_sent_) consider(last_sent_->second, 3);
  if (!best) return std::nullopt;
  switch (best->source) {
    case 0: return convert_entry(best->n);
    case 1: {
      CachedFrame held = std::move(*held_frame_);
      held_frame_.reset();
      auto d = held.to_decoded_frame(converter_);
      if (!d) return std::nullopt;
      return *d;
    }
    case 2: return fallback_frame_;
    default: return last_sent_;
  }
}

bool FrameServer::decode_forward(Pending& request, bool seeked) {
  if (request.reply.is_closed()) return true;
  const std::uint32_t f = request.frame;
  const std::uint32_t keep_from = f > kKeepBelow ? f - kKeepBelow : 0;
  if (!seeked) {
    std::optional<std::uint32_t> anchor;
    if (last_sent_)
      anchor = last_sent_->second;
    else if (first_frame_)
      anchor = first_frame_->second;
    const bool far = anchor ? (f > *anchor && f - *anchor > kForwardDecodeLimit) : f != 0;
    if (far) {
      if (!seek(request.time)) return false;
      seeked = true;
    }
  }
  // A seek lands on a keyframe by decode time; with reordered frames that
  // keyframe may show after the request. Then seek further back (1 s, 2 s,
  // 4 s, then the start) rather than answer with a later frame.
  bool first_after_seek = seeked;
  double back = 1.0;
  for (;;) {
    Step s = next_frame();
    if (s.kind == Step::Kind::Stop) return false;
    if (s.kind == Step::Kind::End) {
      end_of_stream_ = true;
      if (auto c = fallback_candidate(f)) {
        fallback_frame_ = c;
        send(*c, request, true);
      } else if (last_sent_) {
        send(FrameReply(*last_sent_), request, true);
      } else if (first_frame_) {
        send(FrameReply(*first_frame_), request, true);
      } else {
        std::vector<std::uint8_t> black(std::size_t{width_} * height_ * 4, 0);
        send({DecodedFrame::from_bytes(std::move(black), width_, height_, width_ * 4, 0, PixelFormat::Rgba), f},
             request, true);
      }
      break;
    }
    if (request.reply.is_closed() || request.answered) {
      previous_decoded_.reset();
      break;
    }
    if (s.frame->pts == AV_NOPTS_VALUE) {
      previous_decoded_.reset();
      continue;
    }
    const std::uint32_t n = number_of(*s.frame);
    if (first_after_seek && n > f && request.time > 0.0) {
      const double target = back > 4.0 ? 0.0 : std::max(request.time - back, 0.0);
      back *= 2;
      if (!seek(target)) return false;
      first_after_seek = target > 0.0;
      continue;
    }
    first_after_seek = false;
    if (previous_decoded_) gaps_.record(*previous_decoded_, n);
    end_of_stream_ = false;
    if (!first_frame_) {
      media_core::FramePtr copy(av_frame_clone(s.frame.get()));
      if (copy) {
        auto d = convert_frame(*copy, converter_);
        if (d) first_frame_ = FrameReply{*d, n};
      }
    }
    if (n < keep_from) {
      held_frame_.emplace(std::move(s.frame), n);
      previous_decoded_ = n;
      continue;
    }
    CachedFrame entry(std::move(s.frame), n);
    if (n < f) {
      // Frames on the way stay as decoded until someone asks for them: a
      // seek then costs decoding only, not a copy of every frame passed.
      cache_.insert_with_eviction(n, std::move(entry), f, last_requested_);
      previous_decoded_ = n;
      continue;
    }
    auto d = entry.to_decoded_frame(converter_);
    if (!d) {
      fail_decode(d.error());
      if (stop_) return false;
      continue;
    }
    cache_.insert_with_eviction(n, std::move(entry), f, last_requested_);
    previous_decoded_ = n;
    if (n == f) {
      send(*d, request, true);
      break;
    }
    if (n > f) {
      if (auto c = fallback_candidate(f)) {
        fallback_frame_ = c;
        send(*c, request, true);
      } else {
        send(*d, request, true);
      }
      break;
    }
  }
  last_requested_ = f;
  held_frame_.reset();
  return true;
}

bool FrameServer::read_ahead_step(std::uint32_t read_ahead) {
  std::optional<std::uint32_t> anchor = last_sent_ ? std::optional(last_sent_->second) : last_requested_;
  if (!anchor || end_of_stream_) return false;
  if (cache_.count_at_or_after(*anchor) > read_ahead) return false;
  const std::uint32_t limit = *anchor > std::numeric_limits<std::uint32_t>::max() - read_ahead
                                  ? std::numeric_limits<std::uint32_t>::max()
                                  : *anchor + read_ahead;
  if (auto largest = cache_.largest(); largest && *largest >= limit) return false;
  Step s = next_frame();
  if (s.kind == Step::Kind::Stop) {
    stop_ = true;
    return false;
  }
  if (s.kind == Step::Kind::End) {
    end_of_stream_ = true;
    return true;
  }
  end_of_stream_ = false;
  if (s.frame->pts == AV_NOPTS_VALUE) {
    previous_decoded_.reset();
    return true;
  }
  const std::uint32_t n = number_of(*s.frame);
  if (previous_decoded_) gaps_.record(*previous_decoded_, n);
  CachedFrame entry(std::move(s.frame), n);
  if (!entry.to_decoded_frame(converter_)) {
    fail_decode("frame conversion failed");
    return !stop_;
  }
  cache_.insert_with_eviction(n, std::move(entry), n, last_requested_);
  previous_decoded_ = n;
  return true;
}

}  // namespace rix::decoder
