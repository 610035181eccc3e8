#include "rix/base/error.h"

#include <cerrno>
#include <cstring>

namespace rix {

std::string Error::display() const {
  std::string out = message_;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    if (c->message_.empty()) continue;
    if (!out.empty()) out += ": ";
    out += c->message_;
  }
  return out;
}

std::vector<std::string> Error::chain() const {
  std::vector<std::string> out{message_};
  for (const Error* c = cause(); c != nullptr; c = c->cause()) out.push_back(c->message_);
  return out;
}

Error errno_error(std::string_view what, int err) {
  return Error(fmt::format("{}: {}", what, std::strerror(err)));
}

Error errno_error(std::string_view what) { return errno_error(what, errno); }

}  // namespace rix
