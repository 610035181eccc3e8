#pragma once
// The project reader over a whole document, with its positioned error, and
// the text of a save. Compiled once, with the rest of the project record's
// JSON (configuration.cpp).

#include <string_view>

#include "rix/json/error.h"
#include "rix/json/source.h"
#include "rix/project/configuration.h"

namespace rix::project {

json::Read<ProjectConfiguration> read_project_document(std::string_view text, json::KeyListener* listener = nullptr);

// The text a save writes, checked to load again (json::to_file_text).
Result<std::string> project_file_text(const ProjectConfiguration& config);

}  // namespace rix::project
