#pragma once
// The audio devices as the diagnostics see them: a name, a default
// configuration and the supported configuration ranges, for input and for
// output. Read from the PulseAudio server: its sources (monitors of outputs
// excluded) are input devices, its sinks output devices.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rix/base/error.h"

namespace rix::recording::diagnostics {

// One supported configuration range of a device. Sample formats are named
// "I8", "I16", "I32", "I64", "U8", "U16", "U32", "U64", "F32" or "F64".
struct AudioConfigRange {
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  std::uint16_t channels = 0;
  std::string sample_format;
  std::optional<std::array<std::uint32_t, 2>> buffer_size;  // [min, max] frames, when stated
};

struct AudioDeviceConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::string sample_format;
};

// A device as enumerated: whether it offers input and output at all (the
// enumeration's answer), then what reading each property gave.
struct AudioDevice {
  bool offers_input = false;
  bool offers_output = false;
  Result<std::string> name = std::string();
  Result<AudioDeviceConfig> default_input = fail("not an input device");
  Result<AudioDeviceConfig> default_output = fail("not an output device");
  Result<std::vector<AudioConfigRange>> input_configs = std::vector<AudioConfigRange>{};
  Result<std::vector<AudioConfigRange>> output_configs = std::vector<AudioConfigRange>{};
};

struct AudioSystem {
  Result<std::vector<AudioDevice>> devices = std::vector<AudioDevice>{};
  std::optional<std::string> default_input_name;
  std::optional<std::string> default_output_name;
};

// Asks the PulseAudio server `server` (none: the one the environment names,
// without starting one). An unreachable server gives an error in `devices`
// and no default names.
AudioSystem query_audio_system(const std::optional<std::string>& server = std::nullopt);

}  // namespace rix::recording::diagnostics
