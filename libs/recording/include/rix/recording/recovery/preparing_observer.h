#pragma once
// The hand-over between the finalisation of a stopped studio recording and
// the editor previewing it meanwhile: the editor claims the recording's
// preparing session once, which gives a job (finalisation publishes its
// outcome through it, once) and an observer (the editor reads or waits for
// that outcome). Everything is in memory.
//
// Also here: the order of the segment folders of a recording.

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>

#include "rix/rt/watch.h"

namespace rix::recording::recovery {

// The preparing session finalisation keeps for one recording.
struct PreparingSession {
  explicit PreparingSession(std::filesystem::path path) : recording_path(std::move(path)) {}
  std::filesystem::path recording_path;
  std::atomic<std::uint8_t> claimed{0};  // set once, by the one claim
};

// What the claimer hands in: the recording it wants to preview and the
// session finalisation keeps, if any.
struct PreparingContext {
  std::filesystem::path recording_path;
  std::shared_ptr<PreparingSession> session;
};

// Shared by the job and its observer.
struct PreparingJobRecord {
  std::filesystem::path recording_path;
  std::any owner;      // the claimer's, kept for it
  std::string job_id;  // a random version-4 UUID
  std::atomic<bool> active{true};
  std::atomic<bool> ready_seen{false};
};

// Finalisation's result as published.
struct PreparingReady {
  std::any result;  // finalisation's result record
  std::shared_ptr<PreparingJobRecord> job;
  std::shared_ptr<PreparingSession> session;
  std::shared_ptr<void> extra;  // one more handle finalisation hands over
};

struct PreparingStatePreparing {
  friend bool operator==(const PreparingStatePreparing&, const PreparingStatePreparing&) = default;
};
struct PreparingStateFailed {
  std::string message;
  friend bool operator==(const PreparingStateFailed&, const PreparingStateFailed&) = default;
};
struct PreparingStateInactive {
  friend bool operator==(const PreparingStateInactive&, const PreparingStateInactive&) = default;
};
using PreparingStudioState = std::variant<PreparingStatePreparing, std::shared_ptr<const PreparingReady>,
                                          PreparingStateFailed, PreparingStateInactive>;

class PreparingStudioObserver {
 public:
  PreparingStudioObserver(std::shared_ptr<PreparingJobRecord> job, rt::WatchReceiver<PreparingStudioState> rx)
      : job_(std::move(job)), rx_(std::move(rx)) {}

  // The published state; Inactive whenever the job is no longer active.
  PreparingStudioState latest() const;
  // Waits at most `limit` for a state not seen yet through this observer;
  // false on time-out or when the job is gone without a new state.
  bool wait_changed_for(std::chrono::steady_clock::duration limit);
  // The same from a task: completes when a new state is published, or with
  // WatchClosed when the job is gone without one. Safe after the observer is
  // gone: the wait holds what it needs.
  asio::awaitable<std::expected<void, rt::WatchClosed>> changed() { return rx_.changed(); }

  const std::shared_ptr<PreparingJobRecord>& job() const { return job_; }

 private:
  std::shared_ptr<PreparingJobRecord> job_;
  rt::WatchReceiver<PreparingStudioState> rx_;
};

class PreparingStudioJob {
 public:
  // The job and observer for the context's session: none without a session,
  // when the context names another recording than the session's (byte-equal
  // or equal component by component), or when the session was claimed before.
  static std::optional<std::pair<PreparingStudioJob, PreparingStudioObserver>> claim(const PreparingContext& context,
                                                                                     std::any owner);

  PreparingStudioJob(PreparingStudioJob&&) noexcept = default;
  PreparingStudioJob& operator=(PreparingStudioJob&&) noexcept = default;

  // Publishes Ready (taking the session out of the job) when the job is
  // active, still Preparing and holds the session; false otherwise, and the
  // result and extra handle are dropped.
  bool complete(std::any result, std::shared_ptr<void> extra);
  // Publishes Failed when the job is active and still Preparing.
  void fail(std::string message);
  // Records that the Ready state was seen, when active and Ready.
  void mark_ready_seen();

  const std::shared_ptr<PreparingJobRecord>& job() const { return job_; }

 private:
  PreparingStudioJob(std::shared_ptr<PreparingJobRecord> job, rt::WatchSender<PreparingStudioState> tx,
                     std::shared_ptr<PreparingSession> session)
      : job_(std::move(job)),
        tx_(std::move(tx)),
        session_(std::move(session)),
        mutex_(std::make_unique<std::mutex>()) {}
  bool preparing_and_active() const;

  std::shared_ptr<PreparingJobRecord> job_;
  rt::WatchSender<PreparingStudioState> tx_;
  std::shared_ptr<PreparingSession> session_;
  std::unique_ptr<std::mutex> mutex_;  // orders the check and the publication
};

// Whether two paths name the same file: byte-equal, or equal component by
// component (repeated and trailing separators and "." components aside).
bool same_recording_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The sort key of a folder in content/segments: n for "segment-<n>" (digits,
// an optional leading "+", fitting 32 bits), 4294967295 for anything else.
std::uint32_t segment_folder_key(const std::filesystem::path& entry);

}  // namespace rix::recording::recovery
