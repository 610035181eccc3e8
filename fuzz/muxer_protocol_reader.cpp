// Fuzz target: the muxer wire-protocol reader over arbitrary bytes. Every
// frame is read, checked and decoded until the input ends or is refused; the
// body decoder is also run on the raw input as each kind's body.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rix/muxer_protocol/reader.h"
#include "rix/muxer_protocol/writer.h"

namespace mp = rix::muxer_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  mp::SpanSource source(bytes);
  mp::FrameReader reader(source);
  for (;;) {
    auto next = reader.next();
    if (!next || !*next) break;
    // A decoded message framed again must read back as the same kind.
    mp::VectorSink sink;
    if (mp::write_message(sink, **next)) {
      mp::SpanSource again(sink.bytes);
      mp::FrameReader check(again);
      auto round = check.next();
      if (!round || !*round || mp::kind_of(**round) != mp::kind_of(**next)) __builtin_trap();
    }
  }
  for (std::uint8_t k : std::initializer_list<std::uint8_t>{0x10, 0x11, 0x20, 0x30, 0x40, 0x41})
    if (auto kind = mp::kind_from_byte(k)) (void)mp::decode_body(*kind, bytes);
  return 0;
}
