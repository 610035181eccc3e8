// A fragmented-MP4 track (init segment and media segments) turned into one
// ordinary file by stream copy, plainly or with the video validated.

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "rix/base/fd.h"
#include "rix/media_core/segmented_input.h"
#include "rix/log/log.h"

namespace rix::enc_ffmpeg::remux {
namespace {

namespace fs = std::filesystem;
using detail::ffmpeg_error;

std::atomic<std::uint64_t> g_validation_copies{0};

std::unexpected<RemuxError> os_error() { return std::unexpected(RemuxError(IoError::last_os_error())); }

RemuxResult check_inputs(const fs::path& init, const std::vector<fs::path>& segments) {
  if (segments.empty()) return std::unexpected(RemuxError(RemuxError::NoFragments{}));
  struct stat st {};
  if (::stat(init.c_str(), &st) != 0) return std::unexpected(RemuxError(RemuxError::FragmentNotFound{init}));
  for (const auto& s : segments)
    if (::stat(s.c_str(), &st) != 0) return std::unexpected(RemuxError(RemuxError::FragmentNotFound{s}));
  return {};
}

RemuxResult write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) return std::unexpected(RemuxError(IoError::make(IoKind::WriteZero, "failed to write whole buffer")));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Appends the whole file at `path` to `out`, through a bounded buffer.
RemuxResult copy_file_into(const fs::path& path, int out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error();
  UniqueFd in(fd);
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) return {};
    RIX_TRY(write_all(out, buf.data(), static_cast<std::size_t>(n)));
  }
}

void remove_logged(const fs::path& path, const char* message) {
  if (::unlink(path.c_str()) != 0)
    log::warn(kLogTarget, fmt::format(fmt::runtime(message), path.string(), IoError::last_os_error().display()));
}

}  // namespace

RemuxResult concatenate_m4s_segments_with_init(const fs::path& init, const std::vector<fs::path>& segments,
                                               const fs::path& output) {
  RIX_TRY(check_inputs(init, segments));
  const fs::path combined = with_extension_replaced(output, "combined_fmp4.mp4");
  {
    const int fd = ::open(combined.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_error();
    UniqueFd out(fd);
    RIX_TRY(copy_file_into(init, out.get()));
    for (const auto& s : segments) RIX_TRY(copy_file_into(s, out.get()));
    if (::fsync(out.get()) != 0) return os_error();
  }
  auto result = remux_file(combined, output);
  remove_logged(combined, "failed to remove combined file {}: {}");
  return result;
}

RemuxResult concatenate_m4s_segments_with_init_validated(const fs::path& init, const std::vector<fs::path>& segments,
                                                         const fs::path& output) {
  RIX_TRY(check_inputs(init, segments));
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0) {
    if (errno != ENOENT) return os_error();
    return remux_segmented_input_validated(init, segments, output);
  }
  // The output exists (it may even be one of the inputs): read a private copy.
  const fs::path copy = with_extension_replaced(
      output, fmt::format("validated-combined-{}-{}.mp4", ::getpid(), g_validation_copies.fetch_add(1)));
  const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return os_error();
  auto run = [&]() -> RemuxResult {
    {
      UniqueFd out(fd);
      RIX_TRY(copy_file_into(init, out.get()));
      for (const auto& s : segments) RIX_TRY(copy_file_into(s, out.get()));
    }
    auto in = RIX_TRY(open_input(copy));
    auto out = RIX_TRY(open_output(output));
    return remux_validated(*in, *out);
  };
  auto result = run();
  remove_logged(copy, "failed to remove validated combined file {}: {}");
  return result;
}

RemuxResult remux_segmented_input_validated(const fs::path& init, const std::vector<fs::path>& segments,
                                            const fs::path& output) {
  auto input = media_core::segmented_input::SegmentedInput::open_files(init, segments);
  if (!input) {
    if (const auto* io = std::get_if<IoError>(&input.error().error)) return std::unexpected(RemuxError(*io));
    return ffmpeg_error(std::get<FfmpegError>(input.error().error).code);
  }
  auto out = RIX_TRY(open_output(output));
  auto result = remux_validated(*input->context(), *out);
  if (auto kept = input->take_error()) return std::unexpected(RemuxError(std::move(*kept)));
  return result;
}

RemuxResult remux_validated(AVFormatContext& input, AVFormatContext& output) {
  auto validation = [](const char* text) { return std::unexpected(RemuxError(RemuxError::VideoValidation{text})); };
  const int video = av_find_best_stream(&input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return validation("No video stream found");
  auto made = detail::context_from_stream(*input.streams[video]);
  if (!made) return ffmpeg_error(made.error());
  CodecContextPtr dec = std::move(*made);
  const AVCodec* codec = avcodec_find_decoder(dec->codec_id);
  if (!codec) return validation("Video decoder unavailable");
  dec->err_recognition = AV_EF_CRCCHECK | AV_EF_EXPLODE;
  if (!av_codec_is_decoder(codec)) return ffmpeg_error(AVERROR_DECODER_NOT_FOUND);
  if (const int r = avcodec_open2(dec.get(), codec, nullptr); r < 0) return ffmpeg_error(r);
  detail::FrameGuard frame{av_frame_alloc()};
  RemuxState state = RIX_TRY(setup_remux_output(input, output));

  bool decoded = false;
  // Receives until the decoder answers anything but a frame; that answer.
  auto receive = [&](int& answer) -> RemuxResult {
    for (;;) {
      answer = avcodec_receive_frame(dec.get(), frame.f);
      if (answer != 0) return {};
      const bool corrupt = (frame.f->flags & AV_FRAME_FLAG_CORRUPT) != 0;
      av_frame_unref(frame.f);
      if (corrupt) return validation("Corrupt decoded video frame");
      decoded = true;
    }
  };
  detail::PacketGuard pkt{av_packet_alloc()};
  for (;;) {
    const int r = av_read_frame(&input, pkt.p);
    if (r == AVERROR_EOF) break;
    if (r < 0) return ffmpeg_error(r);
    if (pkt.p->stream_index == video) {
      if (pkt.p->flags & AV_PKT_FLAG_CORRUPT) {
        av_packet_unref(pkt.p);
        return validation("Corrupt video packet");
      }
      if (!decoded) {
        if (const int s = avcodec_send_packet(dec.get(), pkt.p); s < 0) {
          av_packet_unref(pkt.p);
          return ffmpeg_error(s);
        }
        int answer = 0;
        if (auto ok = receive(answer); !ok) {
          av_packet_unref(pkt.p);
          return ok;
        }
        if (answer != AVERROR(EAGAIN)) {
          av_packet_unref(pkt.p);
          return ffmpeg_error(answer);
        }
      }
    }
    if (pkt.p->stream_index < 0 || static_cast<unsigned>(pkt.p->stream_index) >= input.nb_streams) {
      av_packet_unref(pkt.p);
      return ffmpeg_error(AVERROR_STREAM_NOT_FOUND);
    }
    RIX_TRY(write_remuxed_packet(state, *pkt.p, input.streams[pkt.p->stream_index]->time_base, output));
  }
  if (const int s = avcodec_send_packet(dec.get(), nullptr); s < 0) return ffmpeg_error(s);
  const bool decoded_before_drain = decoded;
  int answer = 0;
  RIX_TRY(receive(answer));
  if (answer != AVERROR_EOF) return ffmpeg_error(answer);
  if (!decoded_before_drain && !decoded) return validation("Video contains no decoded frames");
  if (const int r = av_write_trailer(&output); r != 0) return ffmpeg_error(r);
  return {};
}

}  // namespace rix::enc_ffmpeg::remux
