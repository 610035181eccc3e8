#pragma once
// Measured audio/video offsets per pair of camera and microphone, kept in
// "sync_calibrations.json". Loading never fails: a missing, unreadable or
// invalid file gives an empty store (the last two with a warning) and the
// file is left as it is; only a successful save replaces it, atomically.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "rix/base/error.h"
#include "rix/json/json.h"

namespace rix::audio {

inline constexpr std::string_view kCalibrationFileName = "sync_calibrations.json";

struct StoredCalibration {
  std::string camera_id;
  std::string microphone_id;
  double offset_secs = 0.0;  // audio/video offset of the pair
  double confidence = 0.0;   // the editor applies offsets of confidence >= 0.5
  std::uint32_t measurement_count = 0;
  std::uint64_t last_updated_ms = 0;

  friend bool operator==(const StoredCalibration&, const StoredCalibration&) = default;
};

class CalibrationStore {
 public:
  // A new store: no calibrations, version 1.
  CalibrationStore() = default;

  // Reads "sync_calibrations.json" of `folder`. No file: a new store, quietly.
  // A file that cannot be read or parsed: a new store and a warning.
  static CalibrationStore load(const std::filesystem::path& folder);
  // The text of a store as stored (the file's JSON form).
  static Result<CalibrationStore> from_json(std::string_view text);
  Result<std::string> to_json() const;

  // The calibration stored under "<camera>|<microphone>", or nullptr.
  const StoredCalibration* get_calibration(std::string_view camera_id, std::string_view microphone_id) const;
  // Stores a calibration under the key of its own identifiers.
  void set_calibration(StoredCalibration calibration);

  // Writes the store into `folder` atomically: a temporary file beside the
  // target, flushed and renamed over it. On failure the previous file, valid
  // or not, stays as it was.
  Status save(const std::filesystem::path& folder) const;

  static std::string key(std::string_view camera_id, std::string_view microphone_id);

  std::uint32_t version = 1;
  std::unordered_map<std::string, StoredCalibration> calibrations;
};

}  // namespace rix::audio

template <>
struct rix::json::Describe<rix::audio::StoredCalibration> {
  using T = rix::audio::StoredCalibration;
  static constexpr std::string_view name = "StoredCalibration";
  static constexpr auto fields = std::tuple{
      field("camera_id", &T::camera_id),
      field("microphone_id", &T::microphone_id),
      field("offset_secs", &T::offset_secs),
      field("confidence", &T::confidence),
      field("measurement_count", &T::measurement_count),
      field("last_updated_ms", &T::last_updated_ms).or_default(),
  };
};

template <>
struct rix::json::Describe<rix::audio::CalibrationStore> {
  using T = rix::audio::CalibrationStore;
  static constexpr std::string_view name = "CalibrationStore";
  // A file without "version" reads as version 0.
  static T default_record() {
    T store;
    store.version = 0;
    return store;
  }
  static constexpr auto fields = std::tuple{
      field("calibrations", &T::calibrations),
      field("version", &T::version).or_default(),
  };
};
