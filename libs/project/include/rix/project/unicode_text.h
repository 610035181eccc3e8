#pragma once
// Small Unicode helpers for the texts of the project's tracks (captions, key
// captions): white space, trimming and splitting into characters (Unicode
// scalar values). Texts are expected to be valid UTF-8; a byte that does not
// start a well-formed sequence counts as one character of its own.

#include <string_view>
#include <vector>

namespace rix::project {

// The White_Space property of Unicode.
bool is_unicode_white_space(char32_t c);

// The text without leading and trailing white space.
std::string_view trim_unicode_white_space(std::string_view text);

// The first character of a non-empty text (U+FFFD for an ill-formed byte).
char32_t first_char(std::string_view text);

// The characters of a text, each as the bytes that encode it.
std::vector<std::string_view> split_chars(std::string_view text);

}  // namespace rix::project
