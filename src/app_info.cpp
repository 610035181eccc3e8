#include "app_info.h"

namespace rix::rora {

std::string_view app_version() { return RIX_APP_VERSION; }

}  // namespace rix::rora
