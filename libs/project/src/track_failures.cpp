#include "rix/project/track_failures.h"

#include <cerrno>

#include "folder_file.h"
#include "rix/json/json.h"

namespace rix::project {
namespace {

constexpr std::string_view kDiagnosticsFile = "recording-diagnostics.json";

using json::Content;

// The value of a key in an object; of a repeated key, the last one.
const Content* member(const Content& object, std::string_view key) {
  if (object.kind != Content::Kind::Map) return nullptr;
  const Content* found = nullptr;
  for (const auto& [k, v] : object.map) {
    if (k == key) found = &v;
  }
  return found;
}

const Content* array_member(const Content& object, std::string_view key) {
  const Content* v = member(object, key);
  return v != nullptr && v->kind == Content::Kind::Seq ? v : nullptr;
}

bool is_string(const Content* v) { return v != nullptr && v->kind == Content::Kind::String; }

// A JSON integer written without fraction, exponent or minus sign.
std::optional<std::uint64_t> plain_integer(const Content* v) {
  if (v == nullptr || v->kind != Content::Kind::Unsigned) return std::nullopt;
  return v->u;
}

bool clean(const Content& diagnostics) {
  const Content* segments = array_member(diagnostics, "segments");
  if (segments == nullptr) return false;
  for (const auto& entry : segments->seq) {
    const Content* failures = array_member(entry, "trackFailures");
    if (failures == nullptr || !failures->seq.empty()) return false;
  }
  return true;
}

bool track_absent(const MultipleSegment& segment, std::string_view track) {
  if (track == "camera") return !segment.camera;
  if (track == "microphone") return !segment.mic;
  if (track == "systemAudio") return !segment.system_audio;
  return false;
}

std::string unverifiable(std::string_view why) {
  return fmt::format("Cannot verify preserved recording diagnostics: {}. Original files are unchanged.", why);
}

}  // namespace

StudioRecordingStatus studio_status(const StudioRecordingMeta& studio) {
  const auto* multi = std::get_if<MultipleSegments>(&studio);
  if (multi == nullptr || !multi->status) return StudioStatusComplete{};
  return *multi->status;
}

Result<void, std::string> ensure_ordinary_media_access(const StudioRecordingMeta& studio,
                                                       const std::filesystem::path& recording_folder) {
  if (const auto* multi = std::get_if<MultipleSegments>(&studio); multi != nullptr && multi->status) {
    if (const auto* failed = std::get_if<StudioStatusFailed>(&*multi->status)) {
      return std::unexpected(fmt::format(
          "This recording failed: {}. Its original files are preserved and may contain incomplete tracks. Open the "
          "recording folder to inspect them.",
          failed->error));
    }
  }
  auto text = folder_file::read_regular(recording_folder / kDiagnosticsFile);
  if (!text) {
    // No diagnostics file is the usual case of a recording without failures.
    if (text.error().os_error == ENOENT) return {};
    return std::unexpected(unverifiable(text.error().text));
  }
  auto diagnostics = json::from_str<Content>(*text);
  if (!diagnostics) return std::unexpected(unverifiable(diagnostics.error().display()));
  if (clean(*diagnostics) || legacy_omitted_track_failures(studio, *diagnostics)) return {};
  return std::unexpected(std::string(
      "This recording retains a requested-track failure or incomplete diagnostics. Its original files are preserved. "
      "Open the recording folder to inspect them."));
}

std::optional<std::vector<OmittedTrackFailure>> legacy_omitted_track_failures(const StudioRecordingMeta& studio,
                                                                              const Content& diagnostics) {
  const auto* multi = std::get_if<MultipleSegments>(&studio);
  if (multi == nullptr || !multi->status) return std::nullopt;
  if (!std::holds_alternative<StudioStatusNeedsRemux>(*multi->status) &&
      !std::holds_alternative<StudioStatusComplete>(*multi->status)) {
    return std::nullopt;
  }
  if (plain_integer(member(diagnostics, "version")) != 1u) return std::nullopt;
  const Content* segments = array_member(diagnostics, "segments");
  if (segments == nullptr) return std::nullopt;

  std::vector<OmittedTrackFailure> omitted;
  for (const auto& entry : segments->seq) {
    const auto index = plain_integer(member(entry, "segmentIndex"));
    if (!index || *index >= multi->segments.size()) return std::nullopt;
    const Content* failures = array_member(entry, "trackFailures");
    if (failures == nullptr) return std::nullopt;
    const MultipleSegment& segment = multi->segments[*index];
    for (const auto& failure : failures->seq) {
      const Content* stage = member(failure, "stage");
      if (!is_string(stage) || (stage->string != "stop" && stage->string != "runtime")) return std::nullopt;
      if (!is_string(member(failure, "error"))) return std::nullopt;
      const Content* track = member(failure, "track");
      if (!is_string(track) || !track_absent(segment, track->string)) return std::nullopt;
      omitted.push_back({static_cast<std::size_t>(*index), track->string});
    }
  }
  return omitted;
}

}  // namespace rix::project
