#pragma once
// A recording's cursor images held in memory by cursor id, for rendering
// while finalisation may move the recording's files, with the first problem
// met remembered once; and the loading of a cursor image from that frozen set
// or, without one, from the recording folder.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rix/base/error.h"
#include "rix/project/meta.h"

namespace rix::rendering {

class FrozenCursorAssetError {
 public:
  enum class Kind : std::uint8_t { EmptyId, DuplicateId, Missing, DecodeFailed };
  static FrozenCursorAssetError empty_id() { return {Kind::EmptyId, {}, {}}; }
  static FrozenCursorAssetError duplicate_id(std::string id) { return {Kind::DuplicateId, std::move(id), {}}; }
  static FrozenCursorAssetError missing(std::string id) { return {Kind::Missing, std::move(id), {}}; }
  static FrozenCursorAssetError decode_failed(std::string id, std::string e) {
    return {Kind::DecodeFailed, std::move(id), std::move(e)};
  }
  Kind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  std::string display() const;
  friend bool operator==(const FrozenCursorAssetError&, const FrozenCursorAssetError&) = default;

 private:
  FrozenCursorAssetError(Kind k, std::string id, std::string e) : kind_(k), id_(std::move(id)), error_(std::move(e)) {}
  Kind kind_;
  std::string id_;
  std::string error_;
};

struct FrozenCursor {
  std::filesystem::path path;  // tells the image format by its extension
  double hotspot_x = 0.0;
  double hotspot_y = 0.0;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

struct RecordedCursorAsset {
  std::string id;
  std::filesystem::path image_path;
  double hotspot_x = 0.0;
  double hotspot_y = 0.0;
  std::vector<std::uint8_t> bytes;
};

class FrozenRecordedCursorAssets {
 public:
  static Result<std::shared_ptr<FrozenRecordedCursorAssets>, FrozenCursorAssetError> create(
      const std::vector<RecordedCursorAsset>& assets);
  std::optional<FrozenCursorAssetError> first_error() const;
  // Stores the error unless one is stored; returns the given error.
  FrozenCursorAssetError record_error(FrozenCursorAssetError error) const;
  // The cursor, or Missing (recorded).
  Result<FrozenCursor, FrozenCursorAssetError> get(const std::string& id) const;

 private:
  std::map<std::string, FrozenCursor> cursors_;
  mutable std::mutex mutex_;
  mutable std::optional<FrozenCursorAssetError> first_error_;
};

// A decoded cursor image: tight RGBA rows.
struct CursorImageRgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  double hotspot_x = 0.0;
  double hotspot_y = 0.0;
};

// Decodes an encoded image (PNG, JPEG, WebP, TIFF, BMP, GIF by extension, or
// guessed from the bytes when `extension` is empty) to RGBA.
Result<CursorImageRgba, std::string> decode_cursor_image(const std::vector<std::uint8_t>& bytes,
                                                         const std::string& extension);

// From the frozen set when given (its errors recorded), else from the
// recording folder (no image for single-segment recordings or unknown ids;
// a file that fails is logged and gives no image).
Result<std::optional<CursorImageRgba>, FrozenCursorAssetError> load_cursor_image(
    const FrozenRecordedCursorAssets* frozen, const project::RecordingMeta& meta, const std::string& cursor_id);

}  // namespace rix::rendering
