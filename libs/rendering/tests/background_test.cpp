#include <gtest/gtest.h>

#include <fstream>

#include "rix/rendering/background.h"
#include "rix/test_support/temp_folder.h"

using namespace rix::rendering;
namespace project = rix::project;

TEST(BackgroundDescription, ImagesResolveOrFallBackToWhite) {
  rix::testing::TempFolder dir;
  const auto file = dir.path() / "wall.png";
  std::ofstream(file) << "x";
  const BackgroundColor white{{1, 1, 1, 1}};
  struct Case {
    project::BackgroundSource source;
    Background expected;
  };
  const Case cases[] = {
      {project::WallpaperSource{file.string()}, BackgroundImage{file.string()}},
      {project::ImageSource{"asset://localhost" + file.string()}, BackgroundImage{file.string()}},
      {project::ImageSource{"asset://" + file.string()}, BackgroundImage{file.string()}},
      {project::WallpaperSource{(dir.path() / "deleted.png").string()}, white},
      {project::ImageSource{""}, white},
      {project::ImageSource{std::nullopt}, white},
  };
  for (const Case& c : cases) EXPECT_EQ(background_from(c.source), c.expected);
}

TEST(BackgroundDescription, ColoursAndGradients) {
  const Background color = background_from(project::ColorSource{{255, 128, 0}, 255});
  const auto& c = std::get<BackgroundColor>(color).rgba;
  EXPECT_FLOAT_EQ(c[0], 1.0F);
  EXPECT_NEAR(c[1], 0.50196F, 1e-5F);
  EXPECT_FLOAT_EQ(c[2], 0.0F);
  EXPECT_FLOAT_EQ(c[3], 1.0F);
  EXPECT_FLOAT_EQ(std::get<BackgroundColor>(background_from(project::ColorSource{{0, 0, 0}, 51})).rgba[3], 0.2F);
  project::GradientSource g;
  g.from = {255, 0, 0};
  g.to = {0, 0, 255};
  g.angle = 135;
  g.animated = true;
  const auto plain = std::get<BackgroundGradient>(background_from(g));
  EXPECT_EQ(plain.start, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(plain.end, (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_EQ(plain.angle, 135.0F);
  EXPECT_EQ(plain.noise_intensity, 0.0F);
  EXPECT_EQ(plain.noise_scale, 3.0F);
  g.noise_intensity = 0.4F;
  g.noise_scale = 7.0F;
  const auto noisy = std::get<BackgroundGradient>(background_from(g));
  EXPECT_EQ(noisy.noise_intensity, 0.4F);
  EXPECT_EQ(noisy.noise_scale, 7.0F);
  project::AnimatedGradientSource a;
  EXPECT_EQ(std::get<BackgroundAnimatedGradient>(background_from(a)).config, a.config);
}
