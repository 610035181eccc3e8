#include "rix/decoder/ffmpeg_decoder_thread.h"

#include <pthread.h>

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "rix/log/log.h"
#include "frame_server.h"

namespace rix::decoder {

namespace {
constexpr std::string_view kTarget = "rix_rendering::decoder::ffmpeg";

void info(std::string message) { log::emit(log::Level::Info, kTarget, message, {{"message", message}}); }
}  // namespace

std::uint32_t parse_read_ahead(std::optional<std::string_view> value) {
  if (!value || value->empty()) return 0;
  std::string_view v = *value;
  if (v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() < '0' || v.front() > '9') return 0;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return 0;
  return std::min(n, kMaxReadAhead);
}

Result<FFmpegDecoder, std::string> open_input(const FfmpegVideoInput& input, std::optional<AVHWDeviceType> device,
                                              const std::shared_ptr<ManagedVideoControl>& control,
                                              const HwDeviceFactory& create_device) {
  DecoderOptions options{.hw_device = device, .create_device = create_device};
  if (const auto* path = std::get_if<std::filesystem::path>(&input)) return FFmpegDecoder::open(*path, options);
  const auto& managed = std::get<ManagedVideoTrackInput>(input);
  if (!control) return std::unexpected(std::string("Managed video input requires a cancellation owner"));
  std::weak_ptr<ManagedVideoControl> weak = control;
  auto seg = media_core::segmented_input::SegmentedInput::open_managed(managed.source, managed.fragments, [weak] {
    auto c = weak.lock();
    return !c || c->is_cancelled();
  });
  if (!seg) return std::unexpected(fmt::format("open fragmented video / {}", seg.error().display()));
  return FFmpegDecoder::from_input(FFmpegInput(std::move(*seg)), options);
}

void run_decoder_loop(FfmpegDecoderConfig config, RequestReceiver requests, ReadySender ready) {
  const auto& control = config.control;
  using K = ManagedVideoError::Kind;
  auto record_open_failure = [&](const std::string& text) {
    if (!control) return;
    control->fail(control->is_cancelled() ? ManagedVideoError::of(K::Cancelled)
                                          : ManagedVideoError::initialization_failed(text));
  };
  const auto device = preferred_hw_device(config.hw_accel, config.dri_dir);
  auto opened = open_input(config.input, device, control, config.create_device);
  if (!opened) {
    record_open_failure(opened.error());
    (void)ready.send(std::unexpected(opened.error()));
    return;
  }
  info(fmt::format("FFmpeg decoder created for '{}': {}x{}, hw_accel={}", config.name, opened->width(),
                   opened->height(), opened->has_hw_device()));
  auto server = std::make_unique<FrameServer>(config.name, config.fps, std::move(*opened), control);
  auto first = server->decode_first_frame(true);
  bool retried = false;
  if (first == FrameServer::FirstFrame::Missing && server->has_hw_device()) {
    auto sw = open_input(config.input, std::nullopt, control, config.create_device);
    if (!sw) {
      record_open_failure(sw.error());
      (void)ready.send(std::unexpected(fmt::format("Software fallback failed: {}", sw.error())));
      return;
    }
    server = std::make_unique<FrameServer>(config.name, config.fps, std::move(*sw), control);
    first = server->decode_first_frame(false);
    retried = true;
  }
  if (first == FrameServer::FirstFrame::Failed) {
    (void)ready.send(
        std::unexpected(control && control->failure() ? control->failure()->display() : std::string("decode failed")));
    return;
  }
  if (first == FrameServer::FirstFrame::Missing) {
    // A video without a decodable first frame would otherwise be served as
    // black frames and export "successfully": it is not ready.
    const std::string text = control ? control->fail(ManagedVideoError::of(K::NoDecodableFrames)).display()
                                     : std::string("Video contains no decodable frames");
    (void)ready.send(std::unexpected(text));
    return;
  }
  (void)ready.send(DecoderReady{server->width(), server->height(),
                                server->has_hw_device() ? DecoderType::FfmpegHardware : DecoderType::FfmpegSoftware});
  std::uint32_t read_ahead = 0;
  if (!retried) {
    if (config.read_ahead) {
      read_ahead = std::min(*config.read_ahead, kMaxReadAhead);
    } else {
      const char* env = std::getenv("RIX_DECODER_READAHEAD");
      read_ahead = parse_read_ahead(env ? std::optional<std::string_view>(env) : std::nullopt);
    }
  }
  server->run(requests, read_ahead);
}

Result<void, std::string> spawn_ffmpeg_decoder(FfmpegDecoderConfig config, RequestReceiver requests,
                                               ReadySender ready) {
  auto control = config.control;
  const std::string thread_name = fmt::format("managed-video-{}", config.name).substr(0, 15);
  auto body = [config = std::move(config), requests = std::move(requests), ready = std::move(ready)]() mutable {
    auto ctl = config.control;
    try {
      run_decoder_loop(std::move(config), std::move(requests), std::move(ready));
    } catch (...) {
      // The thread's boundary: a panic ends this decoder, not the program.
      if (ctl) ctl->fail(ManagedVideoError::of(ManagedVideoError::Kind::WorkerPanicked));
      log::emit(log::Level::Error, kTarget, "FFmpeg decoder thread panicked");
    }
    if (ctl)
      ctl->fail(ManagedVideoError::of(ctl->is_cancelled() ? ManagedVideoError::Kind::Cancelled
                                                          : ManagedVideoError::Kind::WorkerExited));
  };
  if (!control) {
    std::thread(std::move(body)).detach();
    return {};
  }
  try {
    std::thread t(std::move(body));
    pthread_setname_np(t.native_handle(), thread_name.c_str());
    control->store_thread(std::move(t));
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace rix::decoder
