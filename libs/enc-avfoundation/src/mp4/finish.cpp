// Finishing: the held frame, the session end at the true end of the media,
// and the bounded wait until the writer has written the file.

#include <thread>

#include "rix/enc_avfoundation/mp4.h"
#include "rix/log/log.h"
#include "time_math.h"

namespace rix::enc_avfoundation::mp4 {

using namespace detail;
using asset_writer::Time;
using asset_writer::WriterStatus;

namespace {
std::string elapsed_text(std::chrono::nanoseconds d) {
  return fmt::format("{:.3f}s", std::chrono::duration<double>(d).count());
}
}  // namespace

const char* finish_error_text(FinishError e) {
  switch (e) {
    case FinishError::NotWriting: return "NotWriting";
    case FinishError::NoFrames: return "NoFrames";
    case FinishError::Failed: return "Failed";
  }
  return "Failed";
}

WaitClock WaitClock::system() {
  return {[] { return std::chrono::steady_clock::now().time_since_epoch(); },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

bool wait_for_writer_finished(const asset_writer::StatusSource& writer, const WaitClock& clock) {
  using namespace std::chrono;
  const nanoseconds start = clock.now();
  nanoseconds last_warning = start;
  for (;;) {
    const WriterStatus status = writer.status();
    const nanoseconds now = clock.now();
    const nanoseconds elapsed = now - start;
    switch (status) {
      case WriterStatus::Writing:
        if (elapsed >= seconds(10)) {
          rix::log::error(kLogTarget,
                          fmt::format("Writer timeout after {} - still in Writing state", elapsed_text(elapsed)));
          return false;
        }
        if (now - last_warning >= seconds(2)) {
          rix::log::warn(kLogTarget, fmt::format("Writer still finalizing after {}...", elapsed_text(elapsed)));
          last_warning = now;
        }
        clock.sleep(milliseconds(10));
        break;
      case WriterStatus::Completed:
      case WriterStatus::Cancelled:
        if (elapsed > milliseconds(100))
          rix::log::info(kLogTarget, fmt::format("Writer finished after {}", elapsed_text(elapsed)));
        return true;
      case WriterStatus::Unknown:
      case WriterStatus::Failed:
        rix::log::error(kLogTarget, fmt::format("Writer failed with error: {:?}", writer.error_text()));
        return false;
    }
  }
}

std::optional<std::int64_t> MP4Encoder::session_end_us() const {
  const auto end = writer_->session_end();
  if (!end) return std::nullopt;
  return end->value;
}

Result<void, FinishError> MP4Encoder::finish(std::optional<Duration> end) {
  if (!session_started_ || finished_) return std::unexpected(FinishError::NotWriting);
  std::optional<Duration> end_ts;
  const bool pause_pending = pause_start_.has_value();
  if (pause_pending) end_ts = end ? std::min(*pause_start_, *end) : *pause_start_;

  if (pending_) {
    Pending held = std::move(*pending_);
    pending_.reset();
    (void)append_pending_video(std::move(held), nominal_frame_interval());
  }
  if (!last_video_timestamp_) {
    rix::log::warn(kLogTarget, "Encoder attempted to finish with no frame");
    return std::unexpected(FinishError::NoFrames);
  }
  if (!pause_pending) end_ts = end.value_or(*last_video_timestamp_);

  paused_ = false;
  pause_start_.reset();
  finished_ = true;
  writing_ = false;

  Duration end_pts = end_ts->saturating_sub(timestamp_offset_);
  if (last_video_pts_) end_pts = std::max(end_pts, last_video_pts_->saturating_add(nominal_frame_interval()));
  if (last_audio_end_pts_ && last_audio_timescale_ && *last_audio_timescale_ > 0) {
    const auto samples = static_cast<u128>(std::max<std::int64_t>(*last_audio_end_pts_, 0));
    end_pts = std::max(end_pts,
                       Duration::from_nanos128(samples * 1'000'000'000U / static_cast<u128>(*last_audio_timescale_)));
  }
  writer_->end_session(Time{whole_micros(end_pts), 1'000'000});
  video_input_->mark_as_finished();
  if (audio_input_ != nullptr) audio_input_->mark_as_finished();
  writer_->finish_writing();
  rix::log::debug(kLogTarget, fmt::format("Appended {} video frames", video_frames_));
  rix::log::debug(kLogTarget, fmt::format("Appended {} audio frames", audio_frames_));
  if (!wait_for_writer_finished(*writer_, wait_clock_)) return std::unexpected(FinishError::Failed);
  rix::log::info(kLogTarget, "Finished writing");
  return {};
}

}  // namespace rix::enc_avfoundation::mp4
