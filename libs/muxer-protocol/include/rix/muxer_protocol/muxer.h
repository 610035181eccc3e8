#pragma once
// The muxer child's work: take the messages of one stream in order and write
// the fragmented output they describe (an init segment and numbered media
// segments, by stream copy through FFmpeg's DASH muxer).
//
// Order on the stream: video and/or audio configuration, the output layout,
// packets, finish. Every file is written under its name plus ".tmp" and
// renamed when complete, so a child that dies leaves only complete files
// under their final names. An output that received no packet is given up
// whole: a finish then succeeds with nothing written, and a stream cut short
// fails with its exit code, leaving no file either way.

#include <cstdint>
#include <memory>
#include <string>

#include "rix/base/error.h"
#include "rix/muxer_protocol/io.h"
#include "rix/muxer_protocol/messages.h"

namespace rix::muxer_protocol {

inline constexpr const char* kMuxerLogTarget = "rix_muxer";
inline constexpr const char* kMuxerLogEnv = "RIX_MUXER_LOG";

// Exit codes of the child.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDiskFull = 60;
inline constexpr int kExitUsage = 64;     // arguments given; the child takes none
inline constexpr int kExitProtocol = 65;  // a bad frame, a message out of order, a truncated stream
inline constexpr int kExitMedia = 70;     // FFmpeg refused the configuration or a packet
inline constexpr int kExitIo = 74;        // reading standard input or writing the output failed

struct MuxerFailure {
  enum class Kind : std::uint8_t { Protocol, Sequence, Media, Io, DiskFull };
  Kind kind = Kind::Protocol;
  std::string text;
  int exit_code() const;
};

class MuxerSession {
 public:
  MuxerSession();
  ~MuxerSession();
  MuxerSession(const MuxerSession&) = delete;
  MuxerSession& operator=(const MuxerSession&) = delete;

  // Handles the next message of the stream. After Finish the output is
  // complete (trailer and final manifest written) and `finished()` is true.
  Result<void, MuxerFailure> handle(const MuxerMessage& message);
  bool finished() const;
  std::uint64_t packets_written() const;

  // Ends the output after a failure: the segment in progress is closed so
  // that every packet received before the failure stays readable. Errors are
  // logged, not returned.
  void abandon();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads frames from `input` until the finish message and its output are done
// (0), or until a failure, which is logged and gives its exit code after the
// output was abandoned.
int run_muxer(ByteSource& input);

}  // namespace rix::muxer_protocol
