#pragma once
// The FFmpeg handles and errors of the media core as the encoders name them,
// and the encoder-side set-up they share: the processor count and the codec
// context of an encoder.

#include <expected>

#include "rix/media_core/ffmpeg.h"
#include "rix/media_core/io_error.h"

namespace rix::enc_ffmpeg {

using media_core::CodecContextPtr;
using media_core::Dictionary;
using media_core::FfmpegError;
using media_core::FfmpegStatus;
using media_core::FramePtr;
using media_core::InputPtr;
using media_core::IoError;
using media_core::IoKind;
using media_core::OutputPtr;
using media_core::PacketPtr;
using media_core::SwrPtr;
using media_core::SwsPtr;

// The number of processors online; `fallback` when it cannot be read.
int online_processors(int fallback);

// A codec context for an encoder: one thread per online processor (1 when
// unknown), no frame or slice threading requested, media type `type` (a
// context of another type is refused with invalid data).
std::expected<CodecContextPtr, FfmpegError> alloc_encoder_context(const AVCodec* codec, AVMediaType type);

}  // namespace rix::enc_ffmpeg
