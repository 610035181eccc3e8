#pragma once
// Stream-copy remuxing and joining of recorded media: the whole-file remux,
// the merge of a video file with an audio file, the joins of fragment files
// through the concat demuxer and of fragmented-MP4 segments behind their init
// segment, and the remux that validates the video while copying it. (The
// read-only probes of a file are the media core's: rix/media_core/probe.h.)
//
// Every operation runs synchronously on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rix/base/error.h"
#include "rix/enc_ffmpeg/audio/opus.h"
#include "rix/enc_ffmpeg/ffmpeg.h"
#include "rix/media_info/audio_info.h"

namespace rix::enc_ffmpeg::remux {

inline constexpr const char* kLogTarget = "rix_enc_ffmpeg::remux";

// ---- Errors --------------------------------------------------------------

class RemuxError {
 public:
  struct Io {
    IoError error;
  };
  struct Ffmpeg {
    int code = AVERROR_UNKNOWN;
  };
  struct NoFragments {};
  struct FragmentNotFound {
    std::filesystem::path path;
  };
  struct InvalidConcatPath {
    std::filesystem::path path;
  };
  struct NoAudioStream {};
  struct OpusEncoder {
    audio::opus::OpusEncoderError error;
  };
  struct AudioInfo {
    media_info::AudioInfoError error;
  };
  struct ConcatDemuxerNotFound {};
  struct VideoValidation {
    std::string text;
  };

  using Kind = std::variant<Io, Ffmpeg, NoFragments, FragmentNotFound, InvalidConcatPath, NoAudioStream, OpusEncoder,
                            AudioInfo, ConcatDemuxerNotFound, VideoValidation>;

  template <typename K>
    requires std::is_constructible_v<Kind, K&&>
  RemuxError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT(google-explicit-constructor)
  RemuxError(IoError e) : kind_(Io{std::move(e)}) {}      // NOLINT(google-explicit-constructor)
  RemuxError(FfmpegError e) : kind_(Ffmpeg{e.code}) {}    // NOLINT(google-explicit-constructor)

  const Kind& kind() const noexcept { return kind_; }
  template <typename K>
  const K* as() const noexcept {
    return std::get_if<K>(&kind_);
  }
  std::string display() const;

 private:
  Kind kind_;
};

using RemuxResult = Result<void, RemuxError>;

// ---- Owned inputs and outputs --------------------------------------------

// An output whose muxer follows the file name, with its file open for writing.
Result<OutputPtr, RemuxError> open_output(const std::filesystem::path& path);

// ---- Stream copy ---------------------------------------------------------

struct RemuxState {
  std::vector<std::optional<std::size_t>> stream_mapping;  // input stream -> output stream
  std::vector<std::int64_t> last_dts;                      // per output stream
  std::vector<std::int64_t> dts_offsets;                   // per output stream
};

// Adds an output stream per video and audio input stream and writes the header.
Result<RemuxState, RemuxError> setup_remux_output(AVFormatContext& input, AVFormatContext& output);
// Writes one input packet with its timestamps repaired; the packet is
// released in every case.
RemuxResult write_remuxed_packet(RemuxState& state, AVPacket& packet, AVRational input_time_base,
                                 AVFormatContext& output);
// Copies every packet of the input into the output, then the trailer.
RemuxResult remux_packets(AVFormatContext& input, AVFormatContext& output);

RemuxResult remux_file(const std::filesystem::path& input, const std::filesystem::path& output);
RemuxResult merge_video_audio(const std::filesystem::path& video, const std::filesystem::path& audio,
                              const std::filesystem::path& output);

// ---- Concatenation -------------------------------------------------------

// The output path with its last extension replaced (or appended after a dot).
std::filesystem::path with_extension_replaced(const std::filesystem::path& output, std::string_view extension);

Result<std::string, RemuxError> concat_list_line(const std::filesystem::path& fragment,
                                                 const std::filesystem::path& list);
RemuxResult write_concat_list(const std::vector<std::filesystem::path>& fragments, const std::filesystem::path& list);
Result<InputPtr, RemuxError> open_concat_input(const std::filesystem::path& list, Dictionary options);

RemuxResult concatenate_video_fragments(const std::vector<std::filesystem::path>& fragments,
                                        const std::filesystem::path& output);
RemuxResult concatenate_audio_to_ogg(const std::vector<std::filesystem::path>& fragments,
                                     const std::filesystem::path& output);

// ---- Fragmented-MP4 segments ---------------------------------------------

RemuxResult concatenate_m4s_segments_with_init(const std::filesystem::path& init,
                                               const std::vector<std::filesystem::path>& segments,
                                               const std::filesystem::path& output);
RemuxResult concatenate_m4s_segments_with_init_validated(const std::filesystem::path& init,
                                                         const std::vector<std::filesystem::path>& segments,
                                                         const std::filesystem::path& output);
// Remuxes while checking every video packet and the decoded frames for
// corruption.
RemuxResult remux_validated(AVFormatContext& input, AVFormatContext& output);
// Presents the init and the segments as one input (no copy) and remuxes it
// validated into the output; an I/O error met while reading wins.
RemuxResult remux_segmented_input_validated(const std::filesystem::path& init,
                                            const std::vector<std::filesystem::path>& segments,
                                            const std::filesystem::path& output);

}  // namespace rix::enc_ffmpeg::remux

template <>
struct fmt::formatter<rix::enc_ffmpeg::remux::RemuxError> : fmt::formatter<std::string> {
  auto format(const rix::enc_ffmpeg::remux::RemuxError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.display(), ctx);
  }
};
