#pragma once
// Marks drawn over a screenshot in the screenshot editor, and their check.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace rix::project {

enum class AnnotationType { Arrow, Circle, Rectangle, Text, Mask, Draw };

// The effect of a mask annotation.
enum class MaskType { Blur, Pixelate };

// The variant name of a type: "Arrow", "Circle", ...
std::string_view annotation_type_name(AnnotationType type);

struct AnnotationValidationError {
  enum class Kind { MaskTypeMissing, MaskLevelMissing, MaskLevelInvalid, MaskDataNotAllowed };

  Kind kind = Kind::MaskTypeMissing;
  std::string id;
  double level = 0.0;                                      // MaskLevelInvalid
  AnnotationType annotation_type = AnnotationType::Arrow;  // MaskDataNotAllowed

  // "annotation {id} of type mask is missing maskType" and the like.
  std::string message() const;

  bool operator==(const AnnotationValidationError&) const = default;
};

// Coordinates and units are the screenshot editor's; this record only carries
// them.
struct Annotation {
  std::string id;
  AnnotationType type = AnnotationType::Arrow;
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  std::string stroke_color;
  double stroke_width = 0.0;
  std::string fill_color;
  double opacity = 0.0;
  double rotation = 0.0;
  std::optional<std::string> text;
  std::optional<MaskType> mask_type;
  std::optional<double> mask_level;
  std::optional<std::vector<std::array<double, 2>>> points;  // freehand drawing

  // A mask has a mask type and a finite, positive mask level; any other kind
  // has neither. Gives the first problem found; changes nothing.
  std::expected<void, AnnotationValidationError> validate() const;

  bool operator==(const Annotation&) const = default;
};

}  // namespace rix::project
