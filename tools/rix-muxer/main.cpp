// rix-muxer: the muxer child. Reads the framed messages of the muxer wire
// protocol on standard input and writes the fragmented output they describe.
// Takes no arguments; its log filter comes from RIX_MUXER_LOG and its log
// goes to standard error.

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "rix/log/log.h"
#include "rix/media_info/ffmpeg_log.h"
#include "rix/muxer_protocol/io.h"
#include "rix/muxer_protocol/muxer.h"

int main(int argc, char** argv) {
  namespace mp = rix::muxer_protocol;
  rix::log::add_sink(rix::log::make_console_sink());
  const char* filter = std::getenv(mp::kMuxerLogEnv);
  rix::log::set_filter(filter ? filter : "");
  rix::log::install_panic_reporter();
  if (argc > 1) {
    rix::log::error(mp::kMuxerLogTarget, "rix-muxer takes no arguments", {{"first", argv[1]}});
    rix::log::flush();
    return mp::kExitUsage;
  }
  // The parent may go away mid-stream; its end of our input closing ends the
  // stream, and a broken standard error must not kill us before the output
  // is closed.
  std::signal(SIGPIPE, SIG_IGN);
  rix::media_info::install_ffmpeg_log_routing();
  mp::FdSource input(STDIN_FILENO);
  return mp::run_muxer(input);
}
