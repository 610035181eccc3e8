#pragma once
// Starting a recorded video's decoder and asking it for frames: the start
// chooses the decoder (the asset reader when one is plugged in, else or after
// its failure FFmpeg), waits for the thread's ready value, and returns the
// handle; the handle sends a frame request with its own reply and time-out,
// so a slow or dead decoder yields no frame rather than an error, and a
// handle served by the asset reader switches once to FFmpeg in software when
// the reader stops answering. Times are doubles (seconds) throughout.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "rix/decoder/ffmpeg_decoder_thread.h"
#include "rix/decoder/messages.h"
#include "rix/rt/once_cell.h"

namespace rix::decoder {

struct AsyncVideoDecoderHandle;
using DecoderHandlePtr = std::shared_ptr<const AsyncVideoDecoderHandle>;

// The software decoder a reader-served handle switches to, started at most
// once on first need.
struct SoftwareFallback {
  std::filesystem::path path;
  std::string name;
  double fps = 30.0;
  rt::OnceCell<Result<DecoderHandlePtr, std::string>> decoder;
};

// Starts an asset-reader decoder thread (the reader family plugs it in);
// returns at once, the thread reports on `ready`.
using AssetReaderSpawner = std::function<void(const std::string& name, const std::filesystem::path& path, double fps,
                                              RequestReceiver requests, ReadySender ready)>;

struct DecoderStartOptions {
  std::chrono::milliseconds init_timeout{30'000};
  // Absent: no asset reader here, FFmpeg serves every video.
  AssetReaderSpawner asset_reader;
  // Tests: where render nodes are looked for, how devices are made.
  std::filesystem::path dri_dir = "/dev/dri";
  HwDeviceFactory create_device;
};

inline constexpr std::uint32_t kCacheWindow = 90;

struct AsyncVideoDecoderHandle {
  RequestSender sender;
  std::optional<std::string> fallback_reason;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  DecoderType decoder_type = DecoderType::FfmpegSoftware;
  double start_offset = 0.0;
  std::shared_ptr<SoftwareFallback> software_fallback;
  std::uint32_t cache_window = kCacheWindow;

  // 2 s up to 2,000,000 pixels, 3 s up to 4,000,000, else 4 s.
  std::chrono::milliseconds frame_timeout() const;
};

// Ordinary request (time-out by size). `index`, when the caller knows the
// frame (export), travels with the request.
asio::awaitable<std::optional<DecodedFrame>> get_frame(DecoderHandlePtr handle, double time,
                                                       std::optional<std::uint32_t> index = std::nullopt);
// The first frame of a segment: 10 s, window at most 2.
asio::awaitable<std::optional<DecodedFrame>> get_frame_initial(DecoderHandlePtr handle, double time,
                                                               std::optional<std::uint32_t> index = std::nullopt);
asio::awaitable<std::optional<DecodedFrame>> get_frame_with_timeout(DecoderHandlePtr handle, double time,
                                                                    std::chrono::milliseconds timeout,
                                                                    std::uint32_t window,
                                                                    std::optional<std::uint32_t> index);
// One request to the handle's own thread, no switching.
asio::awaitable<std::optional<DecodedFrame>> request_frame(DecoderHandlePtr handle, double time,
                                                           std::chrono::milliseconds timeout, std::uint32_t window,
                                                           std::optional<std::uint32_t> index);

asio::awaitable<Result<DecoderHandlePtr, std::string>> spawn_decoder(std::string name, std::filesystem::path path,
                                                                     double fps, double start_offset, bool force_ffmpeg,
                                                                     DecoderStartOptions options = {});
asio::awaitable<Result<DecoderHandlePtr, std::string>> spawn_ffmpeg_decoder_handle(std::string name,
                                                                                   std::filesystem::path path,
                                                                                   double fps, double start_offset,
                                                                                   bool hardware,
                                                                                   DecoderStartOptions options = {});

}  // namespace rix::decoder
