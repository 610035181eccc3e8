#include "rix/recording/output_pipeline/oop_muxer/binary.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "rix/base/env.h"
#include "rix/base/utf8.h"

#ifndef RIX_HELPERS_FROM_PROGRAM
#define RIX_HELPERS_FROM_PROGRAM "../libexec/lumivo"
#endif

namespace rix::recording::output_pipeline::oop_muxer {
namespace fs = std::filesystem;
namespace {

// A status query that follows links succeeds.
bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

Result<fs::path> resolve_muxer_binary(const MuxerBinarySearch& search) {
  if (search.env_value) {
    const fs::path path(*search.env_value);
    // A relative value would name a file in whatever folder the program was
    // started from: refused rather than resolved against it.
    if (!path.is_absolute())
      return std::unexpected(Error(fmt::format("{} must be an absolute path: {}", kMuxerBinEnv, *search.env_value),
                                   ErrorKind::InvalidInput));
    if (path_exists(path)) return path;
    return std::unexpected(
        Error(fmt::format("{} points to missing path: {}", kMuxerBinEnv, *search.env_value), ErrorKind::NotFound));
  }
  if (!search.current_exe) return std::unexpected(search.current_exe.error().context("current_exe"));
  const fs::path& exe = *search.current_exe;
  if (exe.has_parent_path()) {
    const fs::path dir = exe.parent_path();
    for (const fs::path& candidate :
         {dir / kMuxerBinaryName, (dir / RIX_HELPERS_FROM_PROGRAM / kMuxerBinaryName).lexically_normal()})
      if (path_exists(candidate)) return candidate;
  }
  if (search.developer_build && search.working_dir) {
    const fs::path candidate = *search.working_dir / "build" / "tools" / kMuxerBinaryName / kMuxerBinaryName;
    if (path_exists(candidate)) return candidate;
  }
  return std::unexpected(
      Error(fmt::format("rix-muxer binary not found; set {} or place it next to the main executable", kMuxerBinEnv),
            ErrorKind::NotFound));
}

Result<fs::path> resolve_muxer_binary() {
  MuxerBinarySearch search;
  if (auto value = env::get(kMuxerBinEnv); value && utf8::is_valid(*value)) search.env_value = std::move(value);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    search.current_exe = std::unexpected(Error::os(ec.message(), ec.value()));
  else
    search.current_exe = std::move(exe);
#ifdef RIX_DEVELOPER_BUILD
  search.developer_build = true;
  fs::path cwd = fs::current_path(ec);
  if (!ec) search.working_dir = std::move(cwd);
#endif
  return resolve_muxer_binary(search);
}

}  // namespace rix::recording::output_pipeline::oop_muxer
