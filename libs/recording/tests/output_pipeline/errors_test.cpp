#include <gtest/gtest.h>

#include "rix/recording/output_pipeline/core/errors.h"
#include "rix/recording/recording_error.h"
#include "rix/recording/sources/microphone/source_error.h"
#include "rix/recording/studio_recording/errors.h"

namespace rix::recording {
namespace {

TEST(RecordingErrors, DisplayTexts) {
  using media_info::MediaError;
  const ActorError send_failed(ActorError::Kind::SendFailed);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {ActorError(ActorError::Kind::ActorStopped).display(), "Actor has stopped"},
      {RecordingError(RecordingError::Actor{send_failed}).display(), "Actor error: Failed to send to actor"},
      {RecordingError(RecordingError::Media{MediaError::Any{"boom"}}).display(), "Media error: boom"},
      {RecordingError(RecordingError::Io{Error("disk gone")}).display(), "IO/disk gone"},
      {RecordingError(RecordingError::Json{Error("bad key")}).display(), "JSON/bad key"},
      {CreateSegmentPipelineError(CreateSegmentPipelineError::NoDisplay{}).display(), "NoDisplay"},
      {CreateSegmentPipelineError(CreateSegmentPipelineError::NoBounds{}).display(), "NoBounds"},
      {CreateSegmentPipelineError(CreateSegmentPipelineError::PipelineBuild{MediaError::Any{"x"}}).display(),
       "PipelineBuild/x"},
      {CreateSegmentPipelineError(CreateSegmentPipelineError::PipelinePlay{MediaError::Any{"y"}}).display(),
       "PipelinePlay/y"},
      {CreateSegmentPipelineError(CreateSegmentPipelineError::Actor{send_failed}).display(),
       "Actor/Failed to send to actor"},
      // The recording variant shows the inner text alone, no prefix.
      {CreateSegmentPipelineError(CreateSegmentPipelineError::Recording{RecordingError::Actor{send_failed}}).display(),
       "Actor error: Failed to send to actor"},
      {CreateSegmentPipelineError(CreateSegmentPipelineError::Media{MediaError::Any{"z"}}).display(), "z"},
      {StudioCaptureStoppedError{Error("no frames")}.display(),
       "Studio capture stopped with unusable media: no frames"},
      {MicrophoneSourceError::actor_not_running().display(), "microphone actor not running"},
      {MicrophoneSourceError::add_sender_failed(rt::ActorError(rt::ActorError::Kind::MailboxFull)).display(),
       "failed to add microphone sender: mailbox full"},
      {OopMediaFailureAfterJoin{Error("trailer")}.display(),
       "out-of-process media finalization failed after the encoder joined: trailer"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(RecordingErrors, CausesStayInTheChain) {
  const StudioCaptureStoppedError stopped{Error("no frames", ErrorKind::InvalidData)};
  const auto e = stopped.to_error();
  EXPECT_EQ(e.display(), stopped.display());
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "no frames");
  EXPECT_EQ(e.kind(), ErrorKind::InvalidData);

  const RecordingError io(RecordingError::Io{Error::os("write", ENOSPC)});
  EXPECT_EQ(io.to_error().os_error(), ENOSPC);
  EXPECT_EQ(io.to_error().kind(), ErrorKind::StorageFull);
}

TEST(PipelineDoneErrors, ShareTheErrorUnchanged) {
  auto shared = std::make_shared<const Error>(Error("inner").context("Task mux-audio failed"));
  const PipelineDoneError a(shared);
  const PipelineDoneError b(shared);
  EXPECT_EQ(a.display(), "Task mux-audio failed: inner");
  EXPECT_EQ(a.shared().get(), b.shared().get());
  ASSERT_NE(a.cause(), nullptr);
  EXPECT_EQ(a.cause()->message(), "inner");
}

TEST(PipelineDoneErrors, OopFailureAfterJoinIsFoundThroughWrappers) {
  const auto oop = OopMediaFailureAfterJoin{Error("trailer write failed")}.to_error();
  const auto wrapped = oop.context("Muxer finish failed");
  EXPECT_TRUE(has_oop_media_failure_after_join(wrapped));
  EXPECT_TRUE(has_oop_media_failure_after_join(PipelineDoneError(wrapped).to_error()));
  EXPECT_FALSE(has_oop_media_failure_after_join(Error("trailer write failed").context("Muxer finish failed")));
}

}  // namespace
}  // namespace rix::recording
