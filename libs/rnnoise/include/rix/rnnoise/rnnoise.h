#pragma once
// Noise suppression on 10 ms frames at 48 kHz, with a voice probability per
// frame. The calls follow RNNoise's: parse a model from bytes, create one state
// per channel from it, process 480-sample frames (values in 16-bit range),
// then destroy the state before freeing the model. See README.md for what runs
// underneath.

#include <cstddef>
#include <cstdint>
#include <span>

namespace rix::rnnoise {

// Samples per frame (10 ms at 48 kHz).
inline constexpr std::size_t kFrameSize = 480;
inline constexpr int kSampleRate = 48000;
// How many samples the output lags the input: the suppressor analyses
// overlapping windows of two frames and completes a frame's samples (by
// overlap-add) only when the next frame arrives.
inline constexpr std::size_t kLatency = kFrameSize;

struct Model;
struct DenoiseState;

// The model built into the program: immutable, never copied.
std::span<const std::uint8_t> builtin_model();

// Parses a model; nullptr when the bytes are not a valid model.
Model* model_from_buffer(std::span<const std::uint8_t> bytes);
void model_free(Model* model);

// A fresh state using `model`, which must outlive it; nullptr on failure.
DenoiseState* create(const Model* model);
void destroy(DenoiseState* state);

// Denoises one frame of kFrameSize samples (16-bit range; values beyond it are
// clipped) into `out` (kFrameSize samples; may equal `in`). Returns the
// probability in [0, 1] that the frame holds voice.
float process_frame(DenoiseState* state, float* out, const float* in);

}  // namespace rix::rnnoise
