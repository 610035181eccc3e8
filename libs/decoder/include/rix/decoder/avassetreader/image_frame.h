#pragma once
// A reader's image buffer made into a numbered DecodedFrame: '420v' becomes
// NV12 bytes (both planes copied, the last chroma row and column of an
// odd-sized picture included), 'BGRA' and 'RGBA' become tight RGBA rows.

#include <cstdint>

#include "rix/decoder/decoded_frame.h"
#include "rix/decoder/video_decode/asset_reader.h"

namespace rix::decoder::avassetreader {

// A decoded frame with the number of the frame slot it answers.
struct NumberedFrame {
  DecodedFrame frame;
  std::uint32_t number = 0;
};

NumberedFrame decoded_frame_from_image_buffer(const video_decode::ImageBuffer& image, std::uint32_t frame_number);

}  // namespace rix::decoder::avassetreader
