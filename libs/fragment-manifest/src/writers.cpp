#include "rix/fragment_manifest/writers.h"

#include "rix/enc_ffmpeg/mux/dash_audio.h"
#include "rix/enc_ffmpeg/mux/segmented_stream.h"

namespace rix::fragment_manifest {

constinit const WriterProfile kVideoWriterProfile = video_profile(enc_ffmpeg::mux::segmented_stream::kLogTarget);

constinit const WriterProfile kAudioWriterProfile{
    enc_ffmpeg::mux::dash_audio::kLogTarget,
    kAudioManifest,
    true,
    "Failed to write audio in-progress manifest to {}: {}",
    "Failed to send audio segment completed event: {}",
    "Failed to rename tmp audio segment {} to {}: {}",
    "Finalized pending audio segment: {} ({} bytes)",
};

CodecInfo codec_info_of(const media_info::VideoInfo& input) {
  return CodecInfo{input.width,
                   input.height,
                   input.frame_rate.num,
                   input.frame_rate.den,
                   input.time_base.num,
                   input.time_base.den,
                   media_info::pixel_format_name(input.pixel_format)};
}

std::shared_ptr<SegmentPublisher> video_writer_publisher(const std::filesystem::path& output_dir,
                                                         const media_info::VideoInfo& input) {
  return std::make_shared<SegmentPublisher>(output_dir, kVideoWriterProfile, codec_info_of(input));
}

std::shared_ptr<SegmentPublisher> audio_writer_publisher(const std::filesystem::path& output_dir) {
  return std::make_shared<SegmentPublisher>(output_dir, kAudioWriterProfile, std::nullopt);
}

}  // namespace rix::fragment_manifest
