#pragma once
// The font families of the system, as the text settings list them.

#include <span>
#include <string>
#include <vector>

namespace rix::rendering {

// From every face's family names (first name first): the first name of each
// face, without empty names and names beginning with ".", de-duplicated and
// sorted by bytes.
std::vector<std::string> family_names(std::span<const std::vector<std::string>> faces);

// The same over the faces fontconfig knows.
std::vector<std::string> system_font_families();

}  // namespace rix::rendering
