// The filter graph of voice levelling, the loudness meter and the chain that
// a voice profile describes.

#include "rix/audio/voice_level.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "rix/base/panic.h"

namespace rix::audio {
namespace {

// 100 ms at 48 kHz: the block size of the loudness meter's input.
constexpr std::size_t kMeasureBlockFrames = 4800;
// Linear compressor thresholds: about -15 dBFS for mono, -18 dBFS otherwise.
constexpr float kMonoThreshold = 0.17677669F;
constexpr float kStereoThreshold = 0.125F;

std::unexpected<FfmpegError> ffmpeg_fail(int code) { return std::unexpected(FfmpegError{code}); }

struct InOutDeleter {
  void operator()(AVFilterInOut* p) const noexcept { avfilter_inout_free(&p); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutDeleter>;

// FFmpeg 5.1's parser reports an unknown filter as invalid argument. When a
// parse fails, look for a filter name the build does not know, so the caller
// sees the filter-not-found error. Names are the words of each chain element
// before its arguments, after any [label]s.
bool names_unknown_filter(std::string_view description) {
  std::size_t pos = 0;
  while (pos <= description.size()) {
    std::size_t end = description.find_first_of(",;", pos);
    if (end == std::string_view::npos) end = description.size();
    std::string_view element = description.substr(pos, end - pos);
    pos = end + 1;
    for (;;) {
      const auto first = element.find_first_not_of(" \t\n\r");
      if (first == std::string_view::npos) {
        element = {};
        break;
      }
      element.remove_prefix(first);
      if (element.front() != '[') break;
      const auto close = element.find(']');
      if (close == std::string_view::npos) return false;
      element.remove_prefix(close + 1);
    }
    const std::string name(element.substr(0, element.find_first_of("=@[ \t\n\r")));
    if (!name.empty() && avfilter_get_by_name(name.c_str()) == nullptr) return true;
  }
  return false;
}

}  // namespace

std::uint64_t default_layout_mask(std::uint16_t channels) {
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  const std::uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  av_channel_layout_uninit(&layout);
  return mask;
}

std::string filter_number(float value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf, end);
}

VoiceFilter::VoiceFilter(VoiceFilter&& o) noexcept
    : graph_(std::exchange(o.graph_, nullptr)),
      source_(std::exchange(o.source_, nullptr)),
      sink_(std::exchange(o.sink_, nullptr)),
      channels_(o.channels_),
      next_pts_(o.next_pts_),
      frame_(std::exchange(o.frame_, nullptr)) {}

VoiceFilter& VoiceFilter::operator=(VoiceFilter&& o) noexcept {
  if (this != &o) {
    release();
    graph_ = std::exchange(o.graph_, nullptr);
    source_ = std::exchange(o.source_, nullptr);
    sink_ = std::exchange(o.sink_, nullptr);
    channels_ = o.channels_;
    next_pts_ = o.next_pts_;
    frame_ = std::exchange(o.frame_, nullptr);
  }
  return *this;
}

VoiceFilter::~VoiceFilter() { release(); }

void VoiceFilter::release() noexcept {
  av_frame_free(&frame_);
  avfilter_graph_free(&graph_);  // frees the filters with it
  source_ = nullptr;
  sink_ = nullptr;
}

std::expected<VoiceFilter, FfmpegError> VoiceFilter::create(std::uint16_t channels, std::string_view description) {
  const std::uint64_t mask = default_layout_mask(channels);
  VoiceFilter f;
  f.channels_ = channels;
  f.graph_ = avfilter_graph_alloc();
  if (f.graph_ == nullptr) return ffmpeg_fail(AVERROR(ENOMEM));
  f.graph_->nb_threads = 1;

  const AVFilter* abuffer = avfilter_get_by_name("abuffer");
  const AVFilter* abuffersink = avfilter_get_by_name("abuffersink");
  if (abuffer == nullptr || abuffersink == nullptr) return ffmpeg_fail(AVERROR_FILTER_NOT_FOUND);
  const std::string source_args =
      fmt::format("time_base=1/{0}:sample_rate={0}:sample_fmt=flt:channel_layout=0x{1:x}", kVoiceSampleRate, mask);
  if (int r = avfilter_graph_create_filter(&f.source_, abuffer, "in", source_args.c_str(), nullptr, f.graph_); r < 0) {
    return ffmpeg_fail(r);
  }
  if (int r = avfilter_graph_create_filter(&f.sink_, abuffersink, "out", nullptr, nullptr, f.graph_); r < 0) {
    return ffmpeg_fail(r);
  }

  // The parsed chain's open input is fed by "in"; its open output feeds "out".
  InOutPtr outputs(avfilter_inout_alloc());
  InOutPtr inputs(avfilter_inout_alloc());
  if (!outputs || !inputs) return ffmpeg_fail(AVERROR(ENOMEM));
  outputs->name = av_strdup("in");
  outputs->filter_ctx = f.source_;
  outputs->pad_idx = 0;
  outputs->next = nullptr;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = f.sink_;
  inputs->pad_idx = 0;
  inputs->next = nullptr;
  const std::string chain = fmt::format("{},aformat=sample_fmts=flt:sample_rates={}:channel_layouts=0x{:x}",
                                        description, kVoiceSampleRate, mask);
  AVFilterInOut* in_raw = inputs.release();
  AVFilterInOut* out_raw = outputs.release();
  const int parsed = avfilter_graph_parse_ptr(f.graph_, chain.c_str(), &in_raw, &out_raw, nullptr);
  inputs.reset(in_raw);
  outputs.reset(out_raw);
  if (parsed < 0) return ffmpeg_fail(names_unknown_filter(description) ? AVERROR_FILTER_NOT_FOUND : parsed);
  if (int r = avfilter_graph_config(f.graph_, nullptr); r < 0) return ffmpeg_fail(r);
  f.frame_ = av_frame_alloc();
  if (f.frame_ == nullptr) return ffmpeg_fail(AVERROR(ENOMEM));
  f.next_pts_ = 0;
  return f;
}

FfmpegStatus VoiceFilter::push(std::span<const float> samples) {
  const std::size_t frames = samples.size() / channels_;
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) return ffmpeg_fail(AVERROR(ENOMEM));
  auto free_frame = [&] { av_frame_free(&frame); };
  frame->format = AV_SAMPLE_FMT_FLT;
  frame->nb_samples = static_cast<int>(frames);
  av_channel_layout_default(&frame->ch_layout, channels_);
  frame->sample_rate = kVoiceSampleRate;
  frame->pts = next_pts_;
  if (int r = av_frame_get_buffer(frame, 0); r < 0) {
    free_frame();
    return ffmpeg_fail(r);
  }
  if (frames > 0) std::memcpy(frame->data[0], samples.data(), frames * channels_ * sizeof(float));
  const int r = av_buffersrc_add_frame(source_, frame);
  free_frame();
  if (r < 0) return ffmpeg_fail(r);
  next_pts_ += static_cast<std::int64_t>(frames);
  return {};
}

FfmpegStatus VoiceFilter::drain(const std::function<void(const AVFrame&)>& on_frame) {
  for (;;) {
    const int r = av_buffersink_get_frame(sink_, frame_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
    if (r < 0) return ffmpeg_fail(r);
    on_frame(*frame_);
    av_frame_unref(frame_);
  }
}

FfmpegStatus VoiceFilter::end_of_stream() {
  if (int r = av_buffersrc_add_frame(source_, nullptr); r < 0) return ffmpeg_fail(r);
  return {};
}

FfmpegStatus VoiceFilter::process(std::span<const float> samples, std::deque<float>& output) {
  if (auto pushed = push(samples); !pushed) return pushed;
  return drain([&](const AVFrame& frame) {
    // The trailing format step guarantees packed float with our layout.
    if (frame.format != AV_SAMPLE_FMT_FLT || frame.ch_layout.nb_channels != channels_ || frame.data[0] == nullptr) {
      rix::fatal("voice filter produced a frame that is not packed float of its channel count");
    }
    const auto* data = reinterpret_cast<const float*>(frame.data[0]);
    output.insert(output.end(), data, data + static_cast<std::size_t>(frame.nb_samples) * channels_);
  });
}

std::expected<std::optional<float>, FfmpegError> measure(std::span<const float> samples, std::uint16_t channels,
                                                         std::string_view filter) {
  auto built = VoiceFilter::create(channels, fmt::format("{},ebur128=metadata=1:framelog=verbose", filter));
  if (!built) return std::unexpected(built.error());
  VoiceFilter graph = std::move(*built);

  std::optional<float> result;
  auto read = [&](const AVFrame& frame) {
    const AVDictionaryEntry* e = av_dict_get(frame.metadata, "lavfi.r128.I", nullptr, 0);
    if (e == nullptr) return;
    const std::string_view text(e->value);
    float value = 0.0F;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
      result.reset();
    } else {
      result = value;
    }
  };

  const std::size_t block = static_cast<std::size_t>(channels) * kMeasureBlockFrames;
  for (std::size_t at = 0; at < samples.size(); at += block) {
    if (auto pushed = graph.push(samples.subspan(at, std::min(block, samples.size() - at))); !pushed) {
      return std::unexpected(pushed.error());
    }
    if (auto drained = graph.drain(read); !drained) return std::unexpected(drained.error());
  }
  if (auto ended = graph.end_of_stream(); !ended) return std::unexpected(ended.error());
  if (auto drained = graph.drain(read); !drained) return std::unexpected(drained.error());
  return result;
}

std::string VoiceProfile::compressor(std::uint16_t channels) {
  const float threshold = channels == 1 ? kMonoThreshold : kStereoThreshold;
  return fmt::format("acompressor=threshold={}:ratio=2:attack=15:release=180:knee=2.828:makeup=1",
                     filter_number(threshold));
}

std::string VoiceProfile::filter(std::uint16_t channels) const {
  return fmt::format(
      "volume={}dB,{},volume={}dB,aresample=192000,"
      "alimiter=limit=0.841395:attack=5:release=80:level=false:latency=true,aresample=48000",
      filter_number(gain_db), compressor(channels), filter_number(trim_db));
}

}  // namespace rix::audio
