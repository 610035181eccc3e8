#include "rix/audio/streaming.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "decode_common.h"
#include "rix/media_core/segmented_input.h"

namespace rix::audio {

namespace {
constexpr const char* kStageCancelled = "cancelled";

// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

struct InputCloser {
  void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};
}  // namespace

bool AudioStreamError::is_cancelled() const { return std::strcmp(stage, kStageCancelled) == 0; }

bool StreamCancellation::is_cancelled() const {
  return (required && required->load(std::memory_order_acquire)) || (second && second->load(std::memory_order_acquire));
}

AudioStreamError cancelled_error(std::uint64_t position) {
  return AudioStreamError{"Audio decoding cancelled", kStageCancelled, position};
}

enum class StreamState { Reading, Decoding, Draining, Flushing, Finished };

struct AudioStream::Impl {
  explicit Impl(StreamCancellation c) : cancel(std::move(c)) {}

  StreamCancellation cancel;
  std::unique_ptr<AVFormatContext, InputCloser> input;
  std::optional<media_core::segmented_input::SegmentedInput> segmented;
  int stream_index = -1;
  detail::CodecContextPtr codec;
  detail::SwrPtr swr;
  detail::FramePtr decoded;
  media_core::PacketPtr packet;
  std::optional<detail::OutputFrame> out;
  bool frame_ready = false;
  std::size_t pending_offset = 0;
  StreamState state = StreamState::Reading;
  int flush_passes = 0;
  bool finish_after_flush = false;
  int read_failures = 0;
  std::optional<std::pair<std::string, const char*>> stored;
  std::uint64_t position = 0;
  std::uint16_t channels = 1;

  static int interrupt(void* opaque) { return static_cast<const Impl*>(opaque)->cancel.is_cancelled() ? 1 : 0; }

  AVFormatContext* context() const { return segmented ? segmented->context() : input.get(); }

  // An opening failure; reported as cancellation while the stream is cancelled.
  AudioStreamError open_error(std::string message, const char* stage) const {
    if (cancel.is_cancelled()) return cancelled_error(0);
    return AudioStreamError{std::move(message), stage, 0};
  }

  // Steps 5 to 11 of opening, shared by files and fragments.
  std::optional<AudioStreamError> open_decoding() {
    AVFormatContext* ctx = context();
    stream_index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_index < 0) return open_error("No Stream", "stream");
    auto opened = detail::open_decoder(*ctx->streams[stream_index]);
    if (!opened) {
      const bool params = opened.error().step == detail::DecoderOpenError::Step::Parameters;
      return open_error(detail::ffmpeg_text(opened.error().code), params ? "decoder-parameters" : "decoder-open");
    }
    codec = std::move(*opened);
    channels = detail::output_channels(codec->ch_layout.nb_channels);
    auto resampler = detail::create_resampler(*codec, channels);
    if (!resampler) return open_error(detail::ffmpeg_text(resampler.error()), "resampler-open");
    swr = std::move(*resampler);
    if (cancel.is_cancelled()) return cancelled_error(0);
    decoded.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (!decoded || !packet) return open_error(detail::ffmpeg_text(AVERROR(ENOMEM)), "decoder-open");
    out.emplace(channels);
    return std::nullopt;
  }

  void store(std::string message, const char* stage) {
    if (!stored) stored.emplace(std::move(message), stage);
  }
  void store_cancelled() { store("Audio decoding cancelled", kStageCancelled); }

  AudioStreamError stored_error() const { return AudioStreamError{stored->first, stored->second, position}; }

  // Makes the output frame's samples available; a short frame is stored as
  // a failure of `stage`.
  void make_ready(const char* stage) {
    if (auto s = out->samples(); !s) {
      store(s.error(), stage);
      return;
    }
    frame_ready = true;
    pending_offset = 0;
  }

  void resample(const char* stage) {
    const int capacity = detail::convert_capacity(decoded->nb_samples, decoded->sample_rate, swr.get());
    const int r = out->convert(swr.get(), decoded.get(), capacity);
    av_frame_unref(decoded.get());
    if (r < 0) return store(fmt::format("Run Resampler / {}", detail::ffmpeg_text(r)), "resample");
    make_ready(stage);
  }

  void flush_pass() {
    if (finish_after_flush || flush_passes >= 64) {
      state = StreamState::Finished;
      return;
    }
    const std::int64_t delay = swr_get_delay(swr.get(), detail::kOutputRate);
    if (delay < 1) {
      state = StreamState::Finished;
      return;
    }
    const int r = out->convert(swr.get(), nullptr, detail::flush_capacity(delay));
    if (r < 0) return store(fmt::format("Flush Resampler / {}", detail::ffmpeg_text(r)), "flush");
    ++flush_passes;
    if (swr_get_delay(swr.get(), detail::kOutputRate) < 1 || out->frames() == 0) finish_after_flush = true;
    make_ready("flush");
  }

  void read_step() {
    int r = 0;
    if (segmented) {
      auto status = segmented->read_packet(*packet);
      r = status ? 0 : status.error().code;
    } else {
      r = av_read_frame(input.get(), packet.get());
    }
    if (r >= 0) {
      read_failures = 0;
      if (packet->stream_index == stream_index) {
        const int s = avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
        if (s < 0) return store(detail::ffmpeg_text(s), "send-packet");
        state = StreamState::Decoding;
      } else {
        av_packet_unref(packet.get());
      }
      return;
    }
    if (r == AVERROR_EOF) {
      if (int s = avcodec_send_packet(codec.get(), nullptr); s < 0) return store(detail::ffmpeg_text(s), "send-eof");
      state = StreamState::Draining;
      return;
    }
    if (cancel.is_cancelled()) return store_cancelled();
    if (segmented) {
      if (auto kept = segmented->take_error(); kept && !kept->message.empty())
        return store(kept->display(), "input-read");
    }
    if (++read_failures >= detail::kMaxReadFailures) store(detail::ffmpeg_text(r), "input-read");
  }

  // Runs the state machine until the output frame is ready, the stream is
  // finished, an error is stored or the stream is cancelled.
  void advance() {
    while (!frame_ready && !stored && state != StreamState::Finished) {
      if (cancel.is_cancelled()) return store_cancelled();
      switch (state) {
        case StreamState::Reading: read_step(); break;
        case StreamState::Decoding:
        case StreamState::Draining:
          if (avcodec_receive_frame(codec.get(), decoded.get()) >= 0) {
            resample("resample");
          } else {
            state = state == StreamState::Decoding ? StreamState::Reading : StreamState::Flushing;
          }
          break;
        case StreamState::Flushing: flush_pass(); break;
        case StreamState::Finished: break;
      }
    }
  }
};

AudioStream::AudioStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioStream::AudioStream(AudioStream&&) noexcept = default;
AudioStream& AudioStream::operator=(AudioStream&&) noexcept = default;
AudioStream::~AudioStream() = default;

std::uint16_t AudioStream::channels() const { return impl_->channels; }
std::uint64_t AudioStream::position() const { return impl_->position; }

Result<AudioStream, AudioStreamError> AudioStream::open(const std::filesystem::path& path, StreamCancellation cancel) {
  auto impl = std::make_unique<Impl>(std::move(cancel));
  if (impl->cancel.is_cancelled()) return std::unexpected(cancelled_error(0));
  const std::string& text = path.native();
  if (!is_utf8(text)) return std::unexpected(impl->open_error("Input path is not UTF-8", "input-open"));
  if (auto nul = text.find('\0'); nul != std::string::npos)
    return std::unexpected(
        impl->open_error(fmt::format("nul byte found in provided data at position: {}", nul), "input-open"));

  AVFormatContext* ctx = avformat_alloc_context();
  if (ctx == nullptr) return std::unexpected(impl->open_error("Failed to allocate input context", "input-open"));
  ctx->interrupt_callback = AVIOInterruptCB{&Impl::interrupt, impl.get()};
  if (int r = avformat_open_input(&ctx, text.c_str(), nullptr, nullptr); r < 0)  // frees ctx on failure
    return std::unexpected(impl->open_error(detail::ffmpeg_text(r), "input-open"));
  impl->input.reset(ctx);
  if (int r = avformat_find_stream_info(ctx, nullptr); r < 0)
    return std::unexpected(impl->open_error(detail::ffmpeg_text(r), "input-open"));
  if (auto e = impl->open_decoding()) return std::unexpected(std::move(*e));
  return AudioStream(std::move(impl));
}

Result<AudioStream, AudioStreamError> AudioStream::open_segmented(
    const media_core::relocatable_source::RelocatableSource& source,
    const std::vector<std::filesystem::path>& fragments, StreamCancellation cancel) {
  auto impl = std::make_unique<Impl>(std::move(cancel));
  if (impl->cancel.is_cancelled()) return std::unexpected(cancelled_error(0));
  auto opened = media_core::segmented_input::SegmentedInput::open_managed(
      source, fragments, [c = impl->cancel] { return c.is_cancelled(); });
  if (!opened) return std::unexpected(impl->open_error(opened.error().display(), "input-open"));
  impl->segmented.emplace(std::move(*opened));
  if (auto e = impl->open_decoding()) return std::unexpected(std::move(*e));
  return AudioStream(std::move(impl));
}

Result<AudioStreamRead, AudioStreamError> AudioStream::read_chunk(std::uint32_t frames) {
  Impl& s = *impl_;
  if (frames == 0 || frames > kMaxChunkFrames)
    return std::unexpected(AudioStreamError{"Chunk size must be 1..=48000 frames", "request", s.position});
  const std::size_t target = static_cast<std::size_t>(frames) * s.channels;
  std::vector<float> collected;
  collected.reserve(target);
  while (collected.size() < target) {
    if (s.stored ? s.stored->second == kStageCancelled : s.cancel.is_cancelled()) {
      s.store_cancelled();
      return std::unexpected(cancelled_error(s.position));
    }
    if (s.frame_ready) {
      const auto available = *s.out->samples();  // checked when the frame was made ready
      if (s.pending_offset < available.size()) {
        const std::size_t n = std::min(available.size() - s.pending_offset, target - collected.size());
        collected.insert(collected.end(), available.begin() + static_cast<std::ptrdiff_t>(s.pending_offset),
                         available.begin() + static_cast<std::ptrdiff_t>(s.pending_offset + n));
        s.pending_offset += n;
        continue;
      }
    }
    s.frame_ready = false;
    s.pending_offset = 0;
    if (s.stored || s.state == StreamState::Finished) break;
    s.advance();
  }
  if (!collected.empty()) {
    AudioStreamChunk chunk{std::move(collected), s.position, s.channels};
    s.position += chunk.frames();
    return chunk;
  }
  if (s.stored) return std::unexpected(s.stored_error());
  return AudioStreamEnd{s.position};
}

}  // namespace rix::audio
