#include "rix/media_info/ffmpeg_log.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "rix/log/capture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

using rix::log::Level;

TEST(FfmpegLogTest, RoutesLevelsIntoTheStructuredLog) {
  rix::media_info::install_ffmpeg_log_routing();
  rix::media_info::install_ffmpeg_log_routing();  // a second call changes nothing
  rix::log::ScopedCapture cap;
  const std::pair<int, Level> cases[] = {
      {AV_LOG_PANIC, Level::Error},  {AV_LOG_FATAL, Level::Error}, {AV_LOG_ERROR, Level::Error},
      {AV_LOG_WARNING, Level::Warn}, {AV_LOG_INFO, Level::Info},   {AV_LOG_VERBOSE, Level::Debug},
      {AV_LOG_DEBUG, Level::Debug},  {AV_LOG_TRACE, Level::Trace},
  };
  for (const auto& [av_level, ours] : cases) {
    av_log(nullptr, av_level, "level %d message\n", av_level);
    const auto event = cap->find(fmt::format("level {} message", av_level));
    ASSERT_TRUE(event.has_value()) << av_level;
    EXPECT_EQ(event->level, ours);
    EXPECT_EQ(event->target, "ffmpeg");
  }
  av_log(nullptr, AV_LOG_QUIET, "quiet\n");
  EXPECT_FALSE(cap->find("quiet").has_value());
}

TEST(FfmpegLogTest, JoinsPartialLinesAndNamesTheComponent) {
  rix::media_info::install_ffmpeg_log_routing();
  rix::log::ScopedCapture cap;
  AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE));
  av_log(ctx, AV_LOG_WARNING, "first half, ");
  EXPECT_EQ(cap->events().size(), 0u);
  av_log(ctx, AV_LOG_WARNING, "second half %s\n", "done");
  const auto event = cap->find("first half, second half done");
  ASSERT_TRUE(event.has_value());
  const auto* component = event->field("component");
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(std::get<std::string>(*component), "pcm_s16le");
  avcodec_free_context(&ctx);

  const std::string long_text(3000, 'x');
  av_log(nullptr, AV_LOG_ERROR, "%s\n", long_text.c_str());
  EXPECT_TRUE(cap->find(long_text).has_value());
}
