#include "rix/rt/channel.h"

#include "rix/base/env.h"

namespace rix::rt {

std::size_t channel_capacity_from_env(const char* name, std::size_t fallback) {
  return static_cast<std::size_t>(rix::env::buffer_size(name, fallback));
}

}  // namespace rix::rt
