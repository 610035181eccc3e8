// The denoiser on speexdsp's preprocessor. A "model" is the preprocessor's
// settings in a small binary block; a state is one preprocessor configured
// from it. Samples cross as 16-bit integers, the width the preprocessor works
// on.

#include "rix/rnnoise/rnnoise.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

namespace rix::rnnoise {
namespace {

// Layout: "RXNS", version (u32), then signed 32-bit little-endian fields in
// the order of Settings.
constexpr std::array<std::uint8_t, 4> kMagic = {'R', 'X', 'N', 'S'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kFieldCount = 4;
constexpr std::size_t kModelSize = 8 + 4 * kFieldCount;

constexpr std::array<std::uint8_t, 4> le(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 24)};
}

constexpr std::array<std::uint8_t, kModelSize> make_builtin() {
  // Attenuate noise by up to 40 dB; dereverberation off (it smears speech at
  // this frame size); speech presence thresholds in percent as speexdsp uses.
  constexpr std::array<std::int32_t, 2 + kFieldCount> words = {0, static_cast<std::int32_t>(kVersion), -40, 0, 35, 20};
  std::array<std::uint8_t, kModelSize> out{};
  for (std::size_t i = 0; i < 4; ++i) out[i] = kMagic[i];
  for (std::size_t w = 1; w < words.size(); ++w) {
    const auto bytes = le(words[w]);
    for (std::size_t i = 0; i < 4; ++i) out[w * 4 + i] = bytes[i];
  }
  return out;
}

constexpr auto kBuiltin = make_builtin();

std::int32_t read_i32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

}  // namespace

struct Model {
  std::int32_t noise_suppress_db = 0;
  bool dereverb = false;
  std::int32_t prob_start = 0;
  std::int32_t prob_continue = 0;
};

struct DenoiseState {
  SpeexPreprocessState* pre = nullptr;
  std::array<spx_int16_t, kFrameSize> pcm{};
};

std::span<const std::uint8_t> builtin_model() { return kBuiltin; }

Model* model_from_buffer(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kModelSize || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return nullptr;
  if (static_cast<std::uint32_t>(read_i32(bytes.data() + 4)) != kVersion) return nullptr;
  Model m;
  m.noise_suppress_db = read_i32(bytes.data() + 8);
  const std::int32_t dereverb = read_i32(bytes.data() + 12);
  m.prob_start = read_i32(bytes.data() + 16);
  m.prob_continue = read_i32(bytes.data() + 20);
  if (m.noise_suppress_db > 0 || m.noise_suppress_db < -90) return nullptr;
  if (dereverb != 0 && dereverb != 1) return nullptr;
  if (m.prob_start < 0 || m.prob_start > 100 || m.prob_continue < 0 || m.prob_continue > 100) return nullptr;
  m.dereverb = dereverb == 1;
  return new (std::nothrow) Model(m);
}

void model_free(Model* model) { delete model; }

DenoiseState* create(const Model* model) {
  if (model == nullptr) return nullptr;
  auto* state = new (std::nothrow) DenoiseState;
  if (state == nullptr) return nullptr;
  state->pre = speex_preprocess_state_init(static_cast<int>(kFrameSize), kSampleRate);
  if (state->pre == nullptr) {
    delete state;
    return nullptr;
  }
  spx_int32_t on = 1;
  spx_int32_t off = 0;
  spx_int32_t dereverb = model->dereverb ? 1 : 0;
  spx_int32_t suppress = model->noise_suppress_db;
  spx_int32_t start = model->prob_start;
  spx_int32_t cont = model->prob_continue;
  speex_preprocess_ctl(state->pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(state->pre, SPEEX_PREPROCESS_SET_AGC, &off);

  speex_preprocess_ctl(state->pre, SPEEX_PREPROCESS_SET_DEREVERB, &dereverb);
  speex_preprocess_ctl(state->pre, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
  speex_preprocess_ctl(state->pre, SPEEX_PREPROCESS_SET_PROB_START, &start);
  speex_preprocess_ctl(state->pre, SPEEX_PREPROCESS_SET_PROB_CONTINUE, &cont);
  return state;
}

void destroy(DenoiseState* state) {
  if (state == nullptr) return;
  speex_preprocess_state_destroy(state->pre);
  delete state;
}

float process_frame(DenoiseState* state, float* out, const float* in) {
  for (std::size_t i = 0; i < kFrameSize; ++i) {
    const float v = std::isfinite(in[i]) ? std::clamp(in[i], -32768.0F, 32767.0F) : 0.0F;
    state->pcm[i] = static_cast<spx_int16_t>(std::lrint(v));
  }
  speex_preprocess_run(state->pre, state->pcm.data());
  spx_int32_t percent = 0;
  speex_preprocess_ctl(state->pre, SPEEX_PREPROCESS_GET_PROB, &percent);
  for (std::size_t i = 0; i < kFrameSize; ++i) out[i] = static_cast<float>(state->pcm[i]);
  return static_cast<float>(std::clamp<spx_int32_t>(percent, 0, 100)) / 100.0F;
}

}  // namespace rix::rnnoise
