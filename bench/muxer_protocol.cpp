// Throughput of the muxer wire protocol for 1 MiB packets: framing (with its
// CRC-32) into memory, and framing through a pipe to a reader that checks and
// decodes every frame on another thread.

#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "rix/muxer_protocol/reader.h"
#include "rix/muxer_protocol/writer.h"

namespace mp = rix::muxer_protocol;

namespace {

constexpr std::size_t kPacketBytes = 1024 * 1024;

std::vector<std::uint8_t> packet_data() {
  std::vector<std::uint8_t> data(kPacketBytes);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

class CountingSink final : public mp::ByteSink {
 public:
  rix::Result<void, mp::ProtocolError> write_all(std::span<const std::uint8_t> bytes) override {
    written += bytes.size();
    benchmark::DoNotOptimize(bytes.data());
    return {};
  }
  std::size_t written = 0;
};

void BM_EncodeToMemory(benchmark::State& state) {
  const auto data = packet_data();
  CountingSink sink;
  std::int64_t i = 0;
  for (auto _ : state) {
    auto r = mp::write_message(sink, mp::Packet{0, 1, i, i, 1, data});
    if (!r) state.SkipWithError(r.error().display().c_str());
    ++i;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kPacketBytes));
}
BENCHMARK(BM_EncodeToMemory);

void BM_EncodeDecodeInMemory(benchmark::State& state) {
  const auto data = packet_data();
  mp::VectorSink sink;
  (void)mp::write_message(sink, mp::Packet{0, 1, 0, 0, 1, data});
  for (auto _ : state) {
    mp::VectorSink out;
    out.bytes.reserve(kPacketBytes + 64);
    (void)mp::write_message(out, mp::Packet{0, 1, 0, 0, 1, data});
    mp::SpanSource src(out.bytes);
    mp::FrameReader reader(src);
    auto r = reader.next();
    if (!r || !*r) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kPacketBytes));
}
BENCHMARK(BM_EncodeDecodeInMemory);

void BM_ThroughPipe(benchmark::State& state) {
  const auto data = packet_data();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  ::fcntl(fds[1], F_SETPIPE_SZ, 1024 * 1024);
  std::uint64_t received = 0;
  std::thread reader_thread([&] {
    mp::FdSource src(fds[0]);
    mp::FrameReader reader(src);
    for (;;) {
      auto r = reader.next();
      if (!r || !*r) break;
      if (std::holds_alternative<mp::Finish>(**r)) break;
      ++received;
    }
  });
  {
    mp::FdSink fd(fds[1]);
    mp::BufferedSink sink(fd);
    std::int64_t i = 0;
    for (auto _ : state) (void)mp::write_message(sink, mp::Packet{0, 1, i, i, 1, data}), ++i;
    (void)mp::write_message(sink, mp::Finish{});
    (void)sink.flush();
  }
  ::close(fds[1]);
  reader_thread.join();
  ::close(fds[0]);
  if (received != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("reader lost frames");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kPacketBytes));
}
BENCHMARK(BM_ThroughPipe)->UseRealTime();

}  // namespace
