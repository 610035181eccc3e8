#pragma once
// The persistent pipeline cache: the driver's compiled pipelines kept in
// "shader_cache.bin" in the XDG cache folder, so later runs skip compiling.
// The file is our header (magic, length, CRC-32) over the driver's data; data
// whose Vulkan header names another driver, device or cache version, and a
// corrupt or truncated file, are ignored (and replaced at the next save).
// Within a process the bytes, once known, are kept and reused.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "rix/gpu/device.h"
#include "rix/gpu/pipeline.h"
#include "rix/rt/once_cell.h"

namespace rix::rendering {

inline constexpr const char* kPipelineCacheLabel = "Rix Pipeline Cache";

// $XDG_CACHE_HOME/so.lumivo.desktop/shader_cache.bin (XDG_CACHE_HOME
// defaulting to ~/.cache); none without a home folder.
std::optional<std::filesystem::path> shader_cache_path();

// The file's bytes for `data`, and back: the driver data when the file is
// whole and its Vulkan header fits the adapter, else nullopt.
std::vector<std::byte> encode_cache_file(std::span<const std::byte> data);
std::optional<std::vector<std::byte>> decode_cache_file(std::span<const std::byte> file,
                                                        const gpu::AdapterInfo& adapter);

// The cache bytes of one process, and loading and saving through them.
class PipelineCacheStore {
 public:
  explicit PipelineCacheStore(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
  // The process-wide store over shader_cache_path().
  static PipelineCacheStore& process();

  // A cache for `device` seeded from the kept bytes or the file (read at most
  // once per store); nullptr when the device has no pipeline-cache feature or
  // there is no path.
  std::shared_ptr<gpu::PipelineCache> load(gpu::Device& device);
  // Writes the cache's data to the file (replacing it) and keeps the bytes if
  // none are kept yet. Failures are ignored.
  void save(const gpu::PipelineCache& cache, const gpu::AdapterInfo& adapter);

  // How many times the file was read (for tests).
  int file_reads() const { return file_reads_; }

 private:
  std::optional<std::filesystem::path> path_;
  rt::OnceCell<std::vector<std::byte>> bytes_;
  std::atomic<int> file_reads_ = 0;
};

}  // namespace rix::rendering
