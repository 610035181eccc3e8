#include "rix/project/annotations.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace rix::project {

namespace {

// The shortest digits that read back to the same double, laid out in plain
// decimal without an exponent ("0", "-1.5", "0.0001", "1000000"), and "NaN",
// "inf", "-inf".
std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  std::size_t i = 0;
  if (sci[i] == '-') {
    out += '-';
    ++i;
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e_pos; ++k) {
    if (sci[k] != '.') digits += sci[k];
  }
  const int exp = std::stoi(std::string(sci.substr(e_pos + 1)));
  if (digits == "0") return out + "0";
  const int n = static_cast<int>(digits.size());
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else if (exp + 1 >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(exp + 1 - n), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(exp + 1));
  }
  return out;
}

}  // namespace

std::string_view annotation_type_name(AnnotationType type) {
  switch (type) {
    case AnnotationType::Arrow: return "Arrow";
    case AnnotationType::Circle: return "Circle";
    case AnnotationType::Rectangle: return "Rectangle";
    case AnnotationType::Text: return "Text";
    case AnnotationType::Mask: return "Mask";
    case AnnotationType::Draw: return "Draw";
  }
  return "Arrow";
}

std::string AnnotationValidationError::message() const {
  switch (kind) {
    case Kind::MaskTypeMissing: return fmt::format("annotation {} of type mask is missing maskType", id);
    case Kind::MaskLevelMissing: return fmt::format("annotation {} of type mask is missing maskLevel", id);
    case Kind::MaskLevelInvalid: return fmt::format("annotation {} has invalid maskLevel {}", id, plain_decimal(level));
    case Kind::MaskDataNotAllowed:
      return fmt::format("annotation {} with type {} cannot include mask data", id,
                         annotation_type_name(annotation_type));
  }
  return {};
}

std::expected<void, AnnotationValidationError> Annotation::validate() const {
  using Kind = AnnotationValidationError::Kind;
  if (type == AnnotationType::Mask) {
    if (!mask_type) return std::unexpected(AnnotationValidationError{Kind::MaskTypeMissing, id});
    if (!mask_level) return std::unexpected(AnnotationValidationError{Kind::MaskLevelMissing, id});
    const double level = *mask_level;
    if (!std::isfinite(level) || !(level > 0.0)) {
      return std::unexpected(AnnotationValidationError{Kind::MaskLevelInvalid, id, level});
    }
    return {};
  }
  if (mask_type || mask_level) {
    return std::unexpected(AnnotationValidationError{Kind::MaskDataNotAllowed, id, 0.0, type});
  }
  return {};
}

}  // namespace rix::project
