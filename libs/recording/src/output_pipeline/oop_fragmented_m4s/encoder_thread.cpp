// g++ 12 reports a false maybe-uninitialized for the shared frame inside the
// channel's expected result (the same as rix/rt/waker.h works around); the
// report points into the channel's header, so it is off before any include.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "rix/recording/output_pipeline/oop_fragmented_m4s/encoder_thread.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "rix/enc_ffmpeg/video/h264_packet.h"
#include "rix/fragment_manifest/tracker.h"
#include "rix/fragment_manifest/writers.h"
#include "rix/log/log.h"
#include "rix/muxer_protocol/messages.h"
#include "rix/recording/output_pipeline/macos_frame_convert.h"
#include "rix/recording/output_pipeline/oop_muxer/respawning.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace rix::recording::output_pipeline::oop_fragmented_m4s {
namespace fs = std::filesystem;
using enc_ffmpeg::video::h264::H264EncoderBuilder;
using enc_ffmpeg::video::h264::QueueFrameError;
using enc_ffmpeg::video::h264_packet::H264PacketEncoder;
using macos_frame_convert::fill_frame_from_sample_buf;
using oop_muxer::MuxerSubprocessError;
using oop_muxer::RespawningMuxerSubprocess;
using timestamp::Duration;

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto d = Clock::now() - start;
  return d.count() < 0 ? 0
                       : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string percent(std::uint64_t count, std::uint64_t total) {
  return fmt::format("{:.1f}%", static_cast<double>(count) * 100.0 / static_cast<double>(total));
}

bool budget_exhausted(const RespawningMuxerSubprocess& client) {
  return !client.has_current() && client.consecutive_fast_failures() > client.max_consecutive_fast_failures();
}

// The packets of one encoder on their way to the child: decode times made
// strictly increasing (and never above the presentation time), the keyframe
// seen, and a refused write logged by its kind. The respawning client's own
// packet-sink adapter does the writing.
class RepairingSink final : public media_core::PacketSink {
 public:
  RepairingSink(RespawningMuxerSubprocess& client, bool& saw_keyframe) : inner_(client), saw_keyframe_(&saw_keyframe) {}

  std::optional<AVRational> time_base(unsigned) const override { return std::nullopt; }
  media_core::FfmpegStatus end_stream(unsigned) override { return {}; }
  media_core::FfmpegStatus write(media_core::EncodedPacket packet) override {
    AVPacket& p = packet.av();
    if (p.pts == AV_NOPTS_VALUE && p.dts == AV_NOPTS_VALUE) {
      p.pts = p.dts = 0;
      last_dts_.reset();
    } else {
      if (p.pts == AV_NOPTS_VALUE) p.pts = p.dts;
      if (p.dts == AV_NOPTS_VALUE) p.dts = p.pts;
      if (last_dts_ && p.dts <= *last_dts_) p.dts = *last_dts_ + 1;
      if (p.pts < p.dts) p.pts = p.dts;
      last_dts_ = p.dts;
    }
    if (p.duration < 0) p.duration = 0;
    if (packet.key()) *saw_keyframe_ = true;
    auto written = inner_.write(std::move(packet));
    if (written) return {};
    const auto& error = inner_.last_error();
    if (error && error->is<MuxerSubprocessError::DiskFull>()) {
      rix::log::warn(kLogTarget, "OOP subprocess exited with disk full",
                     {{"reason", error->as<MuxerSubprocessError::DiskFull>()->message}});
    } else if (error && !error->is<MuxerSubprocessError::RespawnExhausted>()) {
      rix::log::warn(kLogTarget, "OOP subprocess transient error", {{"error", error->display()}});
    }
    return std::unexpected(media_core::FfmpegError{AVERROR_EXTERNAL});
  }
  // A rebuilt encoder starts without a remembered decode time.
  void reset() { last_dts_.reset(); }

 private:
  oop_muxer::RespawningPacketSink inner_;
  bool* saw_keyframe_;
  std::optional<std::int64_t> last_dts_;
};

H264EncoderBuilder builder_of(const OopEncoderThreadSetup& s) {
  H264EncoderBuilder b;
  b.with_input(s.video_info).with_bpp(s.bpp).with_preset(s.preset);
  if (s.output_size) b.with_output_size(s.output_size->first, s.output_size->second);
  if (s.encoders) b.with_encoders(*s.encoders);
  return b;
}

std::string pixel_format_name(AVPixelFormat format) {
  const char* name = av_get_pix_fmt_name(format);
  std::string text = name != nullptr ? name : "none";
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

muxer_protocol::VideoConfig video_config_of(const H264PacketEncoder& enc, Duration segment_duration) {
  const AVCodecContext& c = *enc.encoder;
  std::vector<std::uint8_t> extradata;
  if (c.extradata != nullptr && c.extradata_size > 0) extradata.assign(c.extradata, c.extradata + c.extradata_size);
  return {std::string(muxer_protocol::wire_codec_name(enc.encoder_name)),
          static_cast<std::uint32_t>(c.width),
          static_cast<std::uint32_t>(c.height),
          c.framerate.num,
          c.framerate.den,
          c.time_base.num,
          c.time_base.den,
          std::move(extradata),
          muxer_protocol::segment_duration_millis(segment_duration.secs(), segment_duration.subsec_nanos())};
}

// A frame descriptor of the capture's size in the encoder-side format.
media_info::FramePtr new_slot(const media_info::VideoInfo& info) {
  media_info::FramePtr f(av_frame_alloc());
  f->format = macos_frame_convert::slot_format_for(static_cast<AVPixelFormat>(info.pixel_format));
  f->width = static_cast<int>(info.width);
  f->height = static_cast<int>(info.height);
  return f;
}

Status report(rt::OneshotSender<Status>& ready, Error error) {
  (void)ready.send(std::unexpected(error));
  return std::unexpected(std::move(error));
}

}  // namespace

std::uint64_t slow_threshold_ms(media_info::Rational frame_rate) {
  if (frame_rate.num < 1 || frame_rate.den < 1) return 25;
  const double fps = static_cast<double>(frame_rate.num) / static_cast<double>(frame_rate.den);
  const double ms = std::round(1000.0 / fps * 0.75);
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(ms), 5);
}

Status run_oop_encoder_thread(OopEncoderThreadSetup setup) {
  auto& ready = setup.ready;
  const auto& state = setup.state;
  // Start-up.
  if (setup.output_size && (setup.output_size->first == 0 || setup.output_size->second == 0)) {
    const auto invalid = enc_ffmpeg::video::h264::H264EncoderError::invalid_output_dimensions(
        setup.output_size->first, setup.output_size->second);
    return report(ready, Error(fmt::format("Invalid output size: {}", invalid.debug())));
  }
  const H264EncoderBuilder builder = builder_of(setup);
  auto built = builder.build_standalone();
  if (!built)
    return report(ready, Error(fmt::format("Failed to open standalone H264 encoder: {}", built.error().debug())));
  auto encoder = std::make_unique<H264PacketEncoder>(std::move(*built));
  const auto config = video_config_of(*encoder, setup.segment_duration);
  rix::log::debug(kLogTarget, "OOP standalone H264 encoder opened",
                  {{"codec", encoder->encoder_name}, {"extradata_bytes", config.extradata.size()}});

  auto codec = fragment_manifest::codec_info_of(setup.video_info);
  codec.pixel_format = pixel_format_name(static_cast<AVPixelFormat>(setup.video_info.pixel_format));
  fragment_manifest::FragmentManifestTracker manifest(setup.output_dir, codec, setup.segment_tx);
  if (setup.segment_tx) manifest.try_notify_init_segment();
  manifest.write_in_progress_manifest();

  oop_muxer::MuxerSubprocessConfig child_config;
  child_config.output_dir = setup.output_dir;
  child_config.video = config;
  child_config.limits = setup.limits;
  auto spawned = RespawningMuxerSubprocess::create(setup.bin_path, std::move(child_config), setup.health.get(),
                                                   setup.max_consecutive_fast_failures);
  if (!spawned)
    return report(ready, Error(fmt::format("Failed to spawn rix-muxer subprocess: {}", spawned.error().display())));
  auto client = std::make_unique<RespawningMuxerSubprocess>(std::move(*spawned));
  auto publish_pid = [&] {
    auto* child = client->current();
    state->child_pid.store(child != nullptr && child->child() != nullptr ? child->child()->pid() : 0);
  };
  publish_pid();

  DiskSpaceMonitor disk(setup.free_bytes);
  (void)disk.poll(setup.output_dir, setup.health);
  if (!ready.send(Status{})) {
    client.reset();  // kills the running child
    state->child_pid.store(0);
    return fail("OOP encoder ready signal receiver dropped");
  }

  // The per-frame loop.
  media_info::FramePtr slot = new_slot(setup.video_info);
  const std::uint64_t threshold = slow_threshold_ms(setup.video_info.frame_rate);
  bool saw_keyframe = false;
  std::uint32_t attempt = 0;
  bool draining = false;
  bool disk_exhausted = false;
  std::uint64_t total_frames = 0;
  std::uint32_t slow_converts = 0;
  std::uint32_t slow_encodes = 0;
  Duration last_timestamp;
  RepairingSink sink(*client, saw_keyframe);
  const auto log_slow = [&](const char* what, std::uint64_t ms, std::uint32_t count) {
    if (count < 6 || count % 100 == 0)
      rix::log::debug(kLogTarget, fmt::format("OOP {} exceeded {}ms threshold", what, threshold),
                      {{"elapsed_ms", ms}, {"count", count}});
  };

  while (auto item = setup.frames.recv_blocking()) {
    if (item->end) break;
    last_timestamp = item->timestamp;
    (void)disk.poll(setup.output_dir, setup.health);
    if (disk.stopped()) disk_exhausted = true;
    if (disk_exhausted || draining || budget_exhausted(*client)) continue;

    if (!slot) slot = new_slot(setup.video_info);
    const auto convert_start = Clock::now();
    auto filled = fill_frame_from_sample_buf(item->frame, *slot);
    if (const auto ms = elapsed_ms(convert_start); ms > threshold)
      log_slow("fill_frame_from_sample_buf", ms, ++slow_converts);
    if (!filled) {
      rix::log::warn(kLogTarget, fmt::format("OOP failed to convert frame: {}", filled.error().debug()));
      ++total_frames;
      continue;
    }
    const media_info::FramePtr frame = std::move(slot);  // a new slot comes with the next frame
    // A respawned child writes nothing before a keyframe: ask for one.
    if (client->keyframe_requested()) frame->pict_type = AV_PICTURE_TYPE_I;
    const auto encode_start = Clock::now();
    auto encoded = encoder->encode(frame.get(), item->timestamp, sink);
    if (const auto ms = elapsed_ms(encode_start); ms > threshold) log_slow("encode_frame", ms, ++slow_encodes);
    publish_pid();

    if (encoded) {
      manifest.on_frame();
      state->encoded_frames.fetch_add(1, std::memory_order_relaxed);
    } else if (encoded.error().kind() == QueueFrameError::Kind::Converter) {
      rix::log::warn(kLogTarget, fmt::format("OOP encoder converter failure: {}", encoded.error().error().display()));
    } else if (budget_exhausted(*client)) {
      rix::log::error(kLogTarget,
                      "OOP subprocess respawn budget exhausted; draining further frames to disk-only fragments",
                      {{"respawn_attempts", client->respawn_attempts()},
                       {"max_consecutive_fast_failures", client->max_consecutive_fast_failures()}});
      draining = true;
    } else if (!saw_keyframe || attempt != 0) {
      rix::log::warn(kLogTarget, "OOP encoder transient ffmpeg error (subprocess still active)");
    } else {
      attempt = 1;
      rix::log::warn(kLogTarget, "OOP encoder mid-stream error; attempting same-codec rebuild",
                     {{"attempt", attempt}, {"error", encoded.error().display()}});
      (void)encoder->encode(nullptr, item->timestamp, sink);
      auto rebuilt = builder.build_standalone();
      if (!rebuilt) {
        rix::log::error(kLogTarget, "OOP encoder rebuild failed", {{"error", rebuilt.error().debug()}});
      } else {
        const std::string old_codec = encoder->encoder_name;
        encoder = std::make_unique<H264PacketEncoder>(std::move(*rebuilt));
        sink.reset();
        rix::log::info(kLogTarget, "OOP encoder rebuilt mid-stream",
                       {{"old_codec", old_codec}, {"new_codec", encoder->encoder_name}, {"attempt", attempt}});
        setup.health.emit(PipelineHealthEvent::EncoderRebuilt{encoder->encoder_name, attempt});
      }
    }
    ++total_frames;
  }

  // End of stream.
  if (!draining && !budget_exhausted(*client)) {
    if (auto flushed = encoder->encode(nullptr, last_timestamp, sink); !flushed)
      rix::log::warn(kLogTarget, fmt::format("OOP encoder flush error: {}", flushed.error().display()));
  }
  auto finished = std::move(*client).finish();
  client.reset();
  state->child_pid.store(0);
  manifest.flush_pending_segments();
  manifest.finalize();
  if (!finished) {
    rix::log::warn(kLogTarget, fmt::format("OOP subprocess finish error: {}", finished.error().display()));
    if (finished.error().as<oop_muxer::MuxerSubprocessFinishError::Reaped>() != nullptr)
      state->finish_reaped.store(true);
    return std::unexpected(finished.error().to_error());
  }
  if (total_frames != 0)
    rix::log::debug(kLogTarget, "OOP M4S encoder timing summary",
                    {{"total_frames", total_frames},
                     {"slow_converts", slow_converts},
                     {"slow_encodes", slow_encodes},
                     {"slow_convert_pct", percent(slow_converts, total_frames)},
                     {"slow_encode_pct", percent(slow_encodes, total_frames)},
                     {"subprocess_packets", finished->packets}});
  return {};
}

}  // namespace rix::recording::output_pipeline::oop_fragmented_m4s
