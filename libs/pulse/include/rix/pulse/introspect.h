#pragma once
// One snapshot of a PulseAudio server: its default sink and source and every
// sink, source and card in the order the server lists them, with the facts
// as the server states them. Callers build their own views from it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rix/base/error.h"

namespace rix::pulse {

// The server's sample formats, independent of the client library's header.
enum class SampleFormat {
  Invalid,
  U8,
  ALaw,
  ULaw,
  S16LE,
  S16BE,
  Float32LE,
  Float32BE,
  S32LE,
  S32BE,
  S24LE,
  S24BE,
  S24_32LE,
  S24_32BE,
};

// A sink or a source.
struct Device {
  std::string name;         // the internal name the defaults refer to
  std::string description;  // empty when the server gives none
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
  SampleFormat format = SampleFormat::Invalid;
  std::uint64_t latency_usec = 0;             // actual
  std::uint64_t configured_latency_usec = 0;  // requested; 0 when nothing asked for one
  std::optional<std::uint32_t> card;          // index of the card it belongs to
  std::string active_port;                    // empty without ports
  bool monitor = false;                       // a source monitoring a sink
  std::string bus;                            // proplist "device.bus", empty when unset
  std::string api;                            // proplist "device.api", empty when unset
  std::string driver;
  std::uint32_t index = 0;     // the server's index of the device, new each time it appears
  std::string monitor_source;  // of a sink: the name of its monitor source

  // The description, or the name when there is none.
  const std::string& display_name() const { return description.empty() ? name : description; }
};

struct CardPort {
  std::string name;
  std::int64_t latency_offset_usec = 0;
};

struct Card {
  std::uint32_t index = 0;
  std::vector<CardPort> ports;
};

struct Snapshot {
  std::optional<std::string> default_sink;
  std::optional<std::string> default_source;
  std::vector<Device> sinks;
  std::vector<Device> sources;
  std::vector<Card> cards;
};

struct Request {
  std::optional<std::string> server;  // none or empty: the one the environment names
  std::string client_name = "lumivo";
  // The whole exchange, connecting included, ends by then; the default waits
  // as long as the server takes.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Polled between waits of at most 20 ms; answering true ends the exchange
  // with a Cancelled error.
  std::function<bool()> cancelled;
};

// Connects (never starting a server) and reads one snapshot. Any failure,
// the deadline included, gives an error rather than a partial snapshot: a
// partial one could name a default device it never described.
Result<Snapshot> introspect(const Request& request);

}  // namespace rix::pulse
