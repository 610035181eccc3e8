#pragma once
// Random version-4 UUIDs from the kernel's entropy source.

#include <array>
#include <string>

namespace rix {

// 36 lower-case hexadecimal characters with hyphens (8-4-4-4-12), the version
// and variant bits set.
std::string uuid_v4_text(std::array<unsigned char, 16> bytes);
// A fresh random id; a failing entropy source is fatal.
std::string random_uuid_v4();

}  // namespace rix
