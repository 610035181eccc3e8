// Loading, lookup and atomic saving of "sync_calibrations.json".

#include "rix/audio/sync_calibration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "rix/base/fd.h"
#include "rix/base/utf8.h"
#include "rix/log/log.h"
#include "rix/base/file_io.h"

namespace rix::audio {
namespace {

constexpr std::string_view kTarget = "rix_audio::calibration_store";

Result<std::string> read_text(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno_error(path.string(), errno));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(path.string(), errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!utf8::is_valid(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

std::string temp_name() {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string name = ".sync_calibrations-";
  for (int i = 0; i < 8; ++i) name += kChars[pick(gen)];
  return name + ".tmp";
}

}  // namespace

std::string CalibrationStore::key(std::string_view camera_id, std::string_view microphone_id) {
  std::string k;
  k.reserve(camera_id.size() + 1 + microphone_id.size());
  k.append(camera_id).append("|").append(microphone_id);
  return k;
}

CalibrationStore CalibrationStore::load(const std::filesystem::path& folder) {
  const std::string& folder_text = folder.native();
  if (folder_text.find('\0') != std::string::npos) return {};
  const std::filesystem::path path = folder / kCalibrationFileName;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};

  auto text = read_text(path);
  if (!text) {
    log::warn(kTarget, fmt::format("Failed to read calibration store: {}, creating new", text.error().display()));
    return {};
  }
  auto store = from_json(*text);
  if (!store) {
    log::warn(kTarget, fmt::format("Failed to parse calibration store: {}, creating new", store.error().display()));
    return {};
  }
  return std::move(*store);
}

Result<CalibrationStore> CalibrationStore::from_json(std::string_view text) {
  return json::from_str<CalibrationStore>(text);
}

Result<std::string> CalibrationStore::to_json() const { return json::to_string(*this); }

const StoredCalibration* CalibrationStore::get_calibration(std::string_view camera_id,
                                                           std::string_view microphone_id) const {
  if (calibrations.empty()) return nullptr;
  const auto it = calibrations.find(key(camera_id, microphone_id));
  return it != calibrations.end() ? &it->second : nullptr;
}

void CalibrationStore::set_calibration(StoredCalibration calibration) {
  std::string k = key(calibration.camera_id, calibration.microphone_id);
  calibrations.insert_or_assign(std::move(k), std::move(calibration));
}

Status CalibrationStore::save(const std::filesystem::path& folder) const {
  const std::string text = RIX_TRY(to_json());
  const std::filesystem::path target = folder / kCalibrationFileName;
  std::filesystem::path temp;
  UniqueFd fd;
  for (;;) {
    temp = folder / temp_name();
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd) break;
    if (errno != EEXIST && errno != EINTR) return std::unexpected(errno_error(temp.string(), errno));
  }
  auto finish = [&]() -> Status {
    if (const int err = io::write_all(fd.get(), text)) return std::unexpected(errno_error("writing calibrations", err));
    if (const int err = io::sync(fd.get())) return std::unexpected(errno_error("flushing calibrations", err));
    if (::close(fd.release()) != 0) return std::unexpected(errno_error("closing calibrations", errno));
    if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(errno_error(target.string(), errno));
    return {};
  };
  if (auto done = finish(); !done) {
    ::unlink(temp.c_str());  // the target is untouched; a failed removal changes nothing for it
    return done;
  }
  return {};
}

}  // namespace rix::audio
