#include "rix/rendering/font_families.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>

namespace rix::rendering {

std::vector<std::string> family_names(std::span<const std::vector<std::string>> faces) {
  std::vector<std::string> out;
  for (const auto& face : faces) {
    if (face.empty()) continue;
    const auto& name = face.front();
    if (name.empty() || name.front() == '.') continue;
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> system_font_families() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return {};
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(config, pattern, objects);
  std::vector<std::vector<std::string>> faces;
  if (set != nullptr) {
    for (int i = 0; i < set->nfont; ++i) {
      std::vector<std::string> names;
      FcChar8* name = nullptr;
      for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n) {
        names.emplace_back(reinterpret_cast<const char*>(name));
      }
      faces.push_back(std::move(names));
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return family_names(faces);
}

}  // namespace rix::rendering
