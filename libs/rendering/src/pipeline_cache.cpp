#include "rix/rendering/pipeline_cache.h"

#include <zlib.h>

#include <cstring>
#include <fstream>

#include "rix/base/env.h"

namespace rix::rendering {

namespace {

constexpr char kMagic[8] = {'R', 'I', 'X', 'P', 'C', 'A', 'C', 'H'};
constexpr std::size_t kHeader = 24;  // magic, u64 length, u32 CRC-32, u32 zero

template <typename T>
T read_le(const std::byte* p) {
  T v{};
  std::memcpy(&v, p, sizeof(T));
  return v;
}

std::uint32_t crc(std::span<const std::byte> data) {
  uLong c = crc32(0L, Z_NULL, 0);
  std::size_t at = 0;
  while (at < data.size()) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(data.size() - at, 1U << 30));
    c = crc32(c, reinterpret_cast<const Bytef*>(data.data() + at), n);
    at += n;
  }
  return static_cast<std::uint32_t>(c);
}

std::optional<std::vector<std::byte>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  std::vector<std::byte> out(raw.size());
  std::memcpy(out.data(), raw.data(), raw.size());
  return out;
}

}  // namespace

std::optional<std::filesystem::path> shader_cache_path() {
  std::filesystem::path base;
  if (auto xdg = env::get("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    base = *xdg;
  } else if (auto home = env::get("HOME"); home && !home->empty()) {
    base = std::filesystem::path(*home) / ".cache";
  } else {
    return std::nullopt;
  }
  return base / "so.lumivo.desktop" / "shader_cache.bin";
}

std::vector<std::byte> encode_cache_file(std::span<const std::byte> data) {
  std::vector<std::byte> out(kHeader + data.size());
  std::memcpy(out.data(), kMagic, 8);
  const std::uint64_t length = data.size();
  const std::uint32_t sum = crc(data);
  std::memcpy(out.data() + 8, &length, 8);
  std::memcpy(out.data() + 16, &sum, 4);
  if (!data.empty()) std::memcpy(out.data() + kHeader, data.data(), data.size());
  return out;
}

std::optional<std::vector<std::byte>> decode_cache_file(std::span<const std::byte> file,
                                                        const gpu::AdapterInfo& adapter) {
  if (file.size() < kHeader || std::memcmp(file.data(), kMagic, 8) != 0) return std::nullopt;
  const auto length = read_le<std::uint64_t>(file.data() + 8);
  if (length != file.size() - kHeader) return std::nullopt;
  auto data = file.subspan(kHeader);
  if (crc(data) != read_le<std::uint32_t>(file.data() + 16)) return std::nullopt;
  // Vulkan's own header: length, version 1, vendor, device, the driver's UUID.
  constexpr std::size_t kVkHeader = 16 + 16;
  if (data.size() < kVkHeader) return std::nullopt;
  const auto header_length = read_le<std::uint32_t>(data.data());
  if (header_length < kVkHeader || header_length > data.size()) return std::nullopt;
  if (read_le<std::uint32_t>(data.data() + 4) != 1) return std::nullopt;
  if (read_le<std::uint32_t>(data.data() + 8) != adapter.vendor) return std::nullopt;
  if (read_le<std::uint32_t>(data.data() + 12) != adapter.device) return std::nullopt;
  if (std::memcmp(data.data() + 16, adapter.pipeline_cache_uuid.data(), 16) != 0) return std::nullopt;
  return std::vector<std::byte>(data.begin(), data.end());
}

PipelineCacheStore& PipelineCacheStore::process() {
  static PipelineCacheStore store(shader_cache_path());
  return store;
}

std::shared_ptr<gpu::PipelineCache> PipelineCacheStore::load(gpu::Device& device) {
  if (!device.features().pipeline_cache) return nullptr;
  const auto& adapter = device.adapter_info();
  const std::vector<std::byte>* kept = bytes_.get();
  if (kept == nullptr) {
    if (!path_) return nullptr;
    kept = bytes_.get_or_init_blocking([&]() -> std::optional<std::vector<std::byte>> {
      ++file_reads_;
      auto file = read_file(*path_);
      if (!file) return std::nullopt;
      return decode_cache_file(*file, adapter);
    });
  }
  std::span<const std::byte> data;
  // Bytes kept from another adapter's file are not handed to this one.
  if (kept != nullptr && kept->size() >= 32 &&
      std::memcmp(kept->data() + 16, adapter.pipeline_cache_uuid.data(), 16) == 0) {
    data = *kept;
  }
  auto cache = device.create_pipeline_cache({kPipelineCacheLabel, data, true});
  return cache ? *cache : nullptr;
}

void PipelineCacheStore::save(const gpu::PipelineCache& cache, const gpu::AdapterInfo& /*adapter*/) {
  auto data = cache.data();
  if (data.empty()) return;
  (void)bytes_.set(data);
  if (!path_) return;
  std::error_code ec;
  std::filesystem::create_directories(path_->parent_path(), ec);
  const auto file = encode_cache_file(data);
  auto tmp = *path_;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) {
      std::filesystem::remove(tmp, ec);
      return;
    }
  }
  std::filesystem::rename(tmp, *path_, ec);
  if (ec) std::filesystem::remove(tmp, ec);
}

}  // namespace rix::rendering
