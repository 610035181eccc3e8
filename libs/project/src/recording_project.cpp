#include "rix/project/recording_project.h"

#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "rix/json/json.h"
#include "rix/log/log.h"
#include "rix/project/captions_json.h"

namespace fs = std::filesystem;

namespace rix::project {
namespace {

constexpr std::string_view kTarget = "rix_project::meta";

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::vector<CaptionTrackSegment> caption_track_segments_from_captions(const std::vector<CaptionSegment>& segments) {
  std::vector<CaptionTrackSegment> out;
  out.reserve(segments.size());
  for (const auto& s : segments) {
    CaptionTrackSegment t;
    t.id = s.id;
    t.start = static_cast<double>(s.start);
    t.end = static_cast<double>(s.end);
    t.text = s.text;
    t.words = s.words;
    out.push_back(std::move(t));
  }
  return out;
}

ProjectConfiguration project_config(const RecordingMeta& meta) {
  auto loaded = ProjectConfiguration::load(meta.project_path);
  ProjectConfiguration config = loaded ? std::move(*loaded) : ProjectConfiguration{};

  const fs::path captions_path = meta.project_path / kCaptionsFileName;
  log::debug(kTarget, fmt::format("Checking for captions at: {:?}", captions_path.string()));

  if (!config.captions) {
    const auto text = read_text(captions_path);
    if (!text) {
      log::debug(kTarget, "No captions.json found");
      return config;
    }
    log::debug(kTarget, "Found captions.json, attempting to parse");
    auto captions = json::from_str<CaptionsData>(*text);
    if (!captions) {
      log::warn(kTarget, "Failed to parse captions.json");
      return config;
    }
    log::info(kTarget, fmt::format("Successfully loaded captions with {} segments", captions->segments.size()));
    config.captions = std::move(*captions);
  }

  if (!config.captions->segments.empty() && config.timeline && config.timeline->caption_segments.empty()) {
    config.timeline->caption_segments = caption_track_segments_from_captions(config.captions->segments);
  }
  return config;
}

}  // namespace rix::project
