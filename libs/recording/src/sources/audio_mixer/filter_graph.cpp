#include "rix/recording/sources/audio_mixer/filter_graph.h"

#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/samplefmt.h>
}

#include "rix/base/panic.h"
#include "rix/log/log.h"
#include "rix/media_info/media_error.h"
#include "rix/recording/sources/audio_mixer/log_target.h"

namespace rix::recording::sources::audio_mixer {

namespace {

const AVFilter* find_filter(const char* name) {
  const AVFilter* f = avfilter_get_by_name(name);
  // Every Debian build of libavfilter has these; one missing means a broken
  // installation, not a condition to carry on from.
  if (f == nullptr) fatal(fmt::format("Failed to find {} filter", name));
  return f;
}

}  // namespace

Error ffmpeg_failure(std::string what, int code) {
  return Error(media_info::ffmpeg_error_text(code)).context(std::move(what));
}

uint64_t channel_layout_mask(std::size_t channels) {
  switch (channels) {
    case 0:
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x33;
    case 5: return 0x607;
    case 6: return 0x60f;
    case 7: return 0x70f;
    default: return 0x63f;
  }
}

Result<std::string> abuffer_args(const media_info::AudioInfo& info) {
  const char* fmt_name = av_get_sample_fmt_name(media_info::sample_format_to_av(info.sample_format));
  if (info.sample_format.kind == media_info::SampleKind::None || fmt_name == nullptr)
    return fail("audio mixer input has no sample format", ErrorKind::InvalidInput);
  if (info.sample_rate == 0) return fail("audio mixer input has a sample rate of 0", ErrorKind::InvalidInput);
  if (info.time_base.num <= 0 || info.time_base.den <= 0)
    return fail(fmt::format("audio mixer input has an invalid time base {}/{}", info.time_base.num, info.time_base.den),
                ErrorKind::InvalidInput);
  return fmt::format("time_base={}/{}:sample_rate={}:sample_fmt={}:channel_layout=0x{:x}", info.time_base.num,
                     info.time_base.den, info.sample_rate, fmt_name, channel_layout_mask(info.channels));
}

Result<MixerGraph> MixerGraph::build(std::span<const media_info::AudioInfo> inputs) {
  const AVFilter* abuffer = find_filter("abuffer");
  const AVFilter* aresample = find_filter("aresample");
  const AVFilter* amix = find_filter("amix");
  const AVFilter* aformat = find_filter("aformat");
  const AVFilter* abuffersink = find_filter("abuffersink");

  MixerGraph g;
  g.graph_ = avfilter_graph_alloc();
  if (g.graph_ == nullptr) return fail("Failed to allocate the audio mixer filter graph");
  // Audio filters gain nothing from slice threads; one thread keeps the graph
  // on the mixer thread alone.
  g.graph_->nb_threads = 1;

  auto create = [&](AVFilterContext** out, const AVFilter* filter, const std::string& name,
                    const std::string& args) -> Status {
    const int r = avfilter_graph_create_filter(out, filter, name.c_str(), args.empty() ? nullptr : args.c_str(),
                                               nullptr, g.graph_);
    if (r < 0) return std::unexpected(ffmpeg_failure(fmt::format("Failed to create {} filter", name), r));
    return {};
  };

  const std::string out_args =
      fmt::format("out_sample_rate={}:out_sample_fmt={}:out_chlayout=0x{:x}", kOutputRate, "flt", kOutputLayoutMask);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string args = RIX_TRY(abuffer_args(inputs[i]));
    log::debug(kLogTarget, fmt::format("audio mixer input {}: {}", i, args));
    AVFilterContext* src = nullptr;
    RIX_TRY(create(&src, abuffer, fmt::format("src{}", i), args));
    g.sources_.push_back(src);
    AVFilterContext* res = nullptr;
    RIX_TRY(create(&res, aresample, fmt::format("resample{}", i), out_args));
    g.resamplers_.push_back(res);
  }
  RIX_TRY(create(&g.amix_, amix, "amix", fmt::format("inputs={}:duration=longest", inputs.size())));
  RIX_TRY(create(
      &g.aformat_, aformat, "aformat",
      fmt::format("sample_fmts={}:sample_rates={}:channel_layouts=0x{:x}", "flt", kOutputRate, kOutputLayoutMask)));
  RIX_TRY(create(&g.sink_, abuffersink, "sink", ""));

  // A bad link shows up as a failed configuration below.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    avfilter_link(g.sources_[i], 0, g.resamplers_[i], 0);
    avfilter_link(g.resamplers_[i], 0, g.amix_, static_cast<unsigned>(i));
  }
  avfilter_link(g.amix_, 0, g.aformat_, 0);
  avfilter_link(g.aformat_, 0, g.sink_, 0);
  if (const int r = avfilter_graph_config(g.graph_, nullptr); r < 0)
    return std::unexpected(ffmpeg_failure("Failed to configure the audio mixer filter graph", r));
  return g;
}

MixerGraph::MixerGraph(MixerGraph&& o) noexcept
    : graph_(std::exchange(o.graph_, nullptr)),
      sources_(std::move(o.sources_)),
      resamplers_(std::move(o.resamplers_)),
      amix_(std::exchange(o.amix_, nullptr)),
      aformat_(std::exchange(o.aformat_, nullptr)),
      sink_(std::exchange(o.sink_, nullptr)) {}

MixerGraph& MixerGraph::operator=(MixerGraph&& o) noexcept {
  if (this != &o) {
    avfilter_graph_free(&graph_);
    graph_ = std::exchange(o.graph_, nullptr);
    sources_ = std::move(o.sources_);
    resamplers_ = std::move(o.resamplers_);
    amix_ = std::exchange(o.amix_, nullptr);
    aformat_ = std::exchange(o.aformat_, nullptr);
    sink_ = std::exchange(o.sink_, nullptr);
  }
  return *this;
}

MixerGraph::~MixerGraph() { avfilter_graph_free(&graph_); }

int MixerGraph::add_frame(std::size_t input, AVFrame* frame) {
  if (input >= sources_.size()) return AVERROR(EINVAL);
  return av_buffersrc_add_frame(sources_[input], frame);
}

int MixerGraph::pull(AVFrame* out) {
  if (sink_ == nullptr) return AVERROR(EINVAL);
  return av_buffersink_get_frame(sink_, out);
}

}  // namespace rix::recording::sources::audio_mixer
