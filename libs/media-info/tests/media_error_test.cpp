#include "rix/media_info/media_error.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

using rix::media_info::MediaError;

TEST(MediaErrorTest, DisplayTextPerKind) {
  const std::pair<MediaError, std::string> cases[] = {
      {MediaError::Any{"something broke"}, "something broke"},
      {MediaError::EmptyPipeline{}, "Cannot build a pipeline without any tasks"},
      {MediaError::ShutdownPipeline{}, "Cannot run any further operations on a pipeline that has been shut down"},
      {MediaError::TaskLaunch{"mux-audio"}, "Failed to launch task: mux-audio"},
      {MediaError::FFmpeg{AVERROR_INVALIDDATA}, "FFmpeg error: Invalid data found when processing input"},
      {MediaError::IO{std::make_error_code(std::errc::no_such_file_or_directory)},
       "IO error: No such file or directory"},
      {MediaError::MissingCodec{"h264"}, "Could not find a suitable codec for h264"},
      {MediaError::DeviceUnreachable{"USB Mic"}, "Device USB Mic is unreachable. It may have been disconnected"},
      {MediaError::MissingMedia{"audio"}, "Could not find a suitable audio stream in this file"},
      {rix::media_info::AudioInfoError{9}, "AudioInfo: Unsupported number of channels: 9"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.display(), text);
    EXPECT_EQ(fmt::format("Media error: {}", error), "Media error: " + text);
    EXPECT_EQ(error.to_error().display(), text);
  }
}

TEST(MediaErrorTest, KindIsInspectable) {
  MediaError e = MediaError::FFmpeg{AVERROR_EOF};
  ASSERT_NE(e.as<MediaError::FFmpeg>(), nullptr);
  EXPECT_EQ(e.as<MediaError::FFmpeg>()->code, AVERROR_EOF);
  EXPECT_EQ(e.as<MediaError::IO>(), nullptr);
}
