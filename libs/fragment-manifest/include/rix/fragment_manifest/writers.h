#pragma once
// The publishers of the in-process segmented writers (the H.264 video writer
// and the AAC audio writer of libs/enc-ffmpeg): each lists its writer's
// folder with the writer's own texts, under the writer's log target. A
// publisher is made before its writer and handed to the writer's init as its
// listener; the caller keeps it to set the segment channel and to read what
// was published.

#include <filesystem>
#include <memory>

#include "rix/fragment_manifest/publisher.h"
#include "rix/media_info/video_info.h"

namespace rix::fragment_manifest {

// The texts of a video track's publisher, logged under `log_target`: the
// segmented video writer's and the tracker of the muxer child's folder.
constexpr WriterProfile video_profile(const char* log_target) {
  return {log_target,
          kVideoManifest,
          false,
          "Failed to write in-progress manifest to {}: {}",
          "Failed to send segment completed event: {}",
          "Failed to rename tmp segment {} to {}: {}",
          "Finalized pending segment: {} ({} bytes)"};
}

extern const WriterProfile kVideoWriterProfile;
extern const WriterProfile kAudioWriterProfile;

// The video stream a writer is started with, as the manifest records it.
CodecInfo codec_info_of(const media_info::VideoInfo& input);

// The publisher of a segmented video writer's folder (manifest version 5,
// with the input's codec information).
std::shared_ptr<SegmentPublisher> video_writer_publisher(const std::filesystem::path& output_dir,
                                                         const media_info::VideoInfo& input);
// The publisher of a segmented audio writer's folder (manifest version 2).
std::shared_ptr<SegmentPublisher> audio_writer_publisher(const std::filesystem::path& output_dir);

}  // namespace rix::fragment_manifest
