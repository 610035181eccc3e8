#pragma once
// Naming a place in a document for messages: "`timeline.segments[3].name`",
// the keys and indexes that lead to it, or "the document" at the top. The
// writer names where it fails; a read error is named from its position.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "rix/json/error.h"

namespace rix::json {

// One step on the way to a value: an object's key or an array's index.
struct PathStep {
  bool object = false;
  std::string_view key;   // objects: the current entry's key, as written
  std::size_t index = 0;  // arrays: the current element's index
};

std::string describe_path(std::span<const PathStep> steps);

// Where a read error of `text` stands: the path of the value being read at
// its line and column. Meant for text this library wrote (well-formed JSON);
// keys are given as written, escapes and all.
std::string document_path(std::string_view text, const ReadError& error);

}  // namespace rix::json
