#include "rix/rendering/color_space.h"

namespace rix::rendering {

YuvToRgbCoefficients yuv_to_rgb_coefficients(YuvColorSpace space) {
  const bool limited = space.range == YuvRange::Limited;
  if (space.matrix == YuvMatrix::Bt601) {
    // 298 * (Y - 16) + 128 = 298 Y - 4640: the design's constants.
    return limited ? YuvToRgbCoefficients{298, 16, 409, 100, 208, 516}
                   : YuvToRgbCoefficients{256, 0, 359, 88, 183, 454};
  }
  return limited ? YuvToRgbCoefficients{298, 16, 459, 55, 136, 541} : YuvToRgbCoefficients{256, 0, 403, 48, 120, 475};
}

RgbToYuvCoefficients rgb_to_yuv_coefficients(YuvColorSpace space) {
  const bool limited = space.range == YuvRange::Limited;
  RgbToYuvCoefficients c;
  if (space.matrix == YuvMatrix::Bt601) {
    // Limited: the design's weights (a red weight of 65, so white is Y 234).
    c = limited ? RgbToYuvCoefficients{65, 129, 25, -38, -74, 112, 112, -94, -18}
                : RgbToYuvCoefficients{77, 150, 29, -43, -85, 128, 128, -107, -21};
  } else {
    c = limited ? RgbToYuvCoefficients{47, 157, 16, -26, -86, 112, 112, -102, -10}
                : RgbToYuvCoefficients{54, 183, 19, -29, -99, 128, 128, -116, -12};
  }
  c.y_offset = limited ? 16 : 0;
  c.lo = 0;
  c.luma_hi = 255;
  c.chroma_hi = limited ? 240 : 255;
  return c;
}

}  // namespace rix::rendering
