#include "rix/rendering/background.h"

#include <filesystem>
#include <system_error>

namespace rix::rendering {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::array<float, 4> opaque(const project::Rgb& c) {
  return {static_cast<float>(c[0]) / 255.0F, static_cast<float>(c[1]) / 255.0F, static_cast<float>(c[2]) / 255.0F,
          1.0F};
}

Background image_or_white(const std::optional<std::string>& path) {
  if (path) {
    if (auto resolved = clean_background_path(*path)) return BackgroundImage{std::move(*resolved)};
  }
  return BackgroundColor{{1.0F, 1.0F, 1.0F, 1.0F}};
}

}  // namespace

std::optional<std::string> clean_background_path(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::string p(path);
  replace_all(p, "asset://localhost/", "/");
  replace_all(p, "asset://", "");
  replace_all(p, "localhost//", "/");
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return std::nullopt;
  return p;
}

Background background_from(project::BackgroundSource source) {
  return std::visit(
      [](auto&& s) -> Background {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, project::WallpaperSource> || std::is_same_v<T, project::ImageSource>) {
          return image_or_white(s.path);
        } else if constexpr (std::is_same_v<T, project::ColorSource>) {
          std::array<float, 4> c = opaque(s.value);
          c[3] = static_cast<float>(s.alpha) / 255.0F;
          return BackgroundColor{c};
        } else if constexpr (std::is_same_v<T, project::GradientSource>) {
          return BackgroundGradient{opaque(s.from), opaque(s.to), static_cast<float>(s.angle),
                                    s.noise_intensity.value_or(0.0F), s.noise_scale.value_or(3.0F)};
        } else {
          return BackgroundAnimatedGradient{std::move(s.config)};
        }
      },
      std::move(source));
}

}  // namespace rix::rendering
