// Voice enhancement: denoise, blend with the delayed dry signal, level; and
// the estimate of a source's levelling profile, which runs the enhancer.

#include "rix/audio/voice_enhancement.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "rix/base/panic.h"
#include "rix/log/log.h"
#include "rix/rnnoise/rnnoise.h"

namespace rix::audio {
namespace {

constexpr std::string_view kVoiceTarget = "rix_audio::voice";
constexpr std::string_view kLevelTarget = "rix_audio::voice_level";
constexpr std::size_t kFrame = VoiceEnhancer::kFrameLength;

static_assert(kFrame == rix::rnnoise::kFrameSize);
static_assert(VoiceEnhancer::kDryDelayFrames > 0);

std::uint16_t clamp_channels(std::uint16_t channels) { return std::clamp<std::uint16_t>(channels, 1, 2); }

}  // namespace

Denoiser::Denoiser() {
  model_ = rnnoise::model_from_buffer(rnnoise::builtin_model());
  if (model_ == nullptr) rix::fatal("the bundled RNNoise model must load");
  state_ = rnnoise::create(model_);
  if (state_ == nullptr) {
    rnnoise::model_free(model_);
    model_ = nullptr;
    rix::fatal("the bundled RNNoise model must initialize");
  }
}

Denoiser::Denoiser(Denoiser&& o) noexcept
    : model_(std::exchange(o.model_, nullptr)), state_(std::exchange(o.state_, nullptr)) {}

Denoiser& Denoiser::operator=(Denoiser&& o) noexcept {
  if (this != &o) {
    release();
    model_ = std::exchange(o.model_, nullptr);
    state_ = std::exchange(o.state_, nullptr);
  }
  return *this;
}

Denoiser::~Denoiser() { release(); }

void Denoiser::release() noexcept {
  // The state uses the model, so it goes first.
  rnnoise::destroy(std::exchange(state_, nullptr));
  rnnoise::model_free(std::exchange(model_, nullptr));
}

float Denoiser::process(float* out, const float* in) { return rnnoise::process_frame(state_, out, in); }

VoiceEnhancer::VoiceEnhancer(std::uint16_t channels) {
  const std::uint16_t ch = clamp_channels(channels);
  denoisers_.resize(ch);
  dry_delay_.assign(kDryDelayFrames * ch, 0.0F);
  mixed_.assign(kFrame * ch, 0.0F);
}

VoiceEnhancer VoiceEnhancer::with_settings(std::uint16_t channels, float strength, VoiceProfile profile) {
  VoiceEnhancer e = with_strength(channels, strength);
  e.profile_ = profile;
  return e;
}

VoiceEnhancer VoiceEnhancer::with_strength(std::uint16_t channels, float strength) {
  VoiceEnhancer e(channels);
  e.strength_ = std::isfinite(strength) ? std::clamp(strength, 0.0F, 1.0F) : kDefaultStrength;
  return e;
}

void VoiceEnhancer::restart(std::uint64_t start) {
  const std::uint64_t block = start / kFrame * kFrame;
  const std::uint64_t p = block >= kWarmupFrames ? block - kWarmupFrames : 0;
  cursor_ = p;
  restart_position_ = p;
  output_start_ = p;
  output_.clear();
  std::fill(dry_delay_.begin(), dry_delay_.end(), 0.0F);
  dry_next_ = 0;
  to_drop_ = kDryDelayFrames * channels();
  for (auto& d : denoisers_) d = Denoiser();
  voiced_frames_ = 0;
  leveler_.reset();
  if (profile_) {
    auto built = VoiceFilter::create(channels(), profile_->filter(channels()));
    if (built) {
      leveler_.emplace(std::move(*built));
    } else {
      log::warn(kVoiceTarget, "Zuzizu Zazor leveling is unavailable", {{"error", built.error().display()}});
    }
  }
}

void VoiceEnhancer::read_frame(const SampleSourceView& source) {
  const std::size_t ch = channels();
  const std::uint64_t end = std::min(cursor_ + kFrame, std::max(source.frames, cursor_));
  const std::size_t inside = static_cast<std::size_t>(end - cursor_) * ch;
  std::fill(frame_in_.begin(), frame_in_.begin() + static_cast<std::ptrdiff_t>(kFrame * ch), 0.0F);
  if (inside == 0) return;
  const std::uint64_t first = cursor_ * ch;
  if (auto slice = source.samples.sample_slice(first, first + inside); slice && slice->size() == inside) {
    std::copy(slice->begin(), slice->end(), frame_in_.begin());
    return;
  }
  for (std::size_t i = 0; i < inside; ++i) {
    const float* s = source.samples.sample(first + i);
    frame_in_[i] = s != nullptr ? *s : 0.0F;
  }
}

void VoiceEnhancer::process_frame(const SampleSourceView& source) {
  const std::size_t ch = channels();
  read_frame(source);
  const float s = strength_;
  bool voiced = false;
  std::array<float, kFrame> input{};
  std::array<std::array<float, kFrame>, 2> denoised{};
  for (std::size_t c = 0; c < ch; ++c) {
    for (std::size_t i = 0; i < kFrame; ++i) {
      float& v = frame_in_[i * ch + c];
      v = std::isfinite(v) ? std::clamp(v, -1.0F, 1.0F) : 0.0F;
      input[i] = v * kInputScale;
    }
    const float probability = denoisers_[c].process(denoised[c].data(), input.data());
    voiced = voiced || probability > kVoiceThreshold;
  }
  if (voiced) ++voiced_frames_;
  // The denoised samples are kDryDelayFrames behind the input: blend them
  // with the dry input of as long ago.
  for (std::size_t j = 0; j < kFrame * ch; ++j) {
    const float dry = std::exchange(dry_delay_[dry_next_], frame_in_[j]);
    dry_next_ = dry_next_ + 1 == dry_delay_.size() ? 0 : dry_next_ + 1;
    mixed_[j] = dry * (1.0F - s) + denoised[j % ch][j / ch] / kInputScale * s;
  }
  // Until both have caught up with the restart position there is nothing
  // to give out.
  std::span<const float> ready(mixed_);
  const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(to_drop_, ready.size()));
  ready = ready.subspan(dropped);
  to_drop_ -= dropped;
  if (ready.empty()) return;
  if (leveler_) {
    auto done = leveler_->process(ready, output_);
    if (done) return;
    log::warn(kVoiceTarget, "Zuzizu Zazor leveling failed", {{"error", done.error().display()}});
    leveler_.reset();
  }
  output_.insert(output_.end(), ready.begin(), ready.end());
}

EnhancedWindow VoiceEnhancer::render(const SampleSourceView& source, std::uint64_t start, std::uint64_t count) {
  const std::size_t ch = channels();
  EnhancedWindow window;
  window.start = start;
  window.source_frames = source.frames;
  window.channels = static_cast<std::uint16_t>(ch);
  const std::uint64_t n = std::min(count, source.frames > start ? source.frames - start : 0);
  if (n == 0) return window;

  const bool continues = has_rendered_ && start == next_start_;
  const bool held = output_start_ <= start && start < output_start_ + held_frames();
  if (!continues && !held) restart(start);

  while (output_start_ + held_frames() < start + n) {
    process_frame(source);
    cursor_ += kFrame;
  }

  const auto from = static_cast<std::ptrdiff_t>((start - output_start_) * ch);
  window.samples.assign(output_.begin() + from, output_.begin() + from + static_cast<std::ptrdiff_t>(n * ch));

  // Keep the block holding the last returned frame: a following request
  // inside it needs no restart.
  const std::uint64_t last_block = (start + n - 1) / kFrame * kFrame;
  const std::uint64_t drop = std::min(last_block > output_start_ ? last_block - output_start_ : 0, held_frames());
  output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(drop * ch));
  output_start_ += drop;

  has_rendered_ = true;
  next_start_ = start + n;
  return window;
}

VoiceProfile VoiceProfile::analyze(const SampleSourceView& source) {
  constexpr std::uint64_t kAnalysisFrames = 768000;  // the first 16 s
  constexpr std::uint64_t kBlockFrames = 24000;      // 0.5 s
  constexpr std::uint64_t kMaxBlocks = 8;
  constexpr std::uint64_t kMinVoicedFrames = 20;
  constexpr float kTargetLufs = -16.0F;
  constexpr float kSilenceLufs = -60.0F;

  const std::uint16_t ch = clamp_channels(source.channels);
  const std::uint64_t length = source.frames;
  if (length < kFrame) return {};
  const std::uint64_t e = std::min(length, kAnalysisFrames);
  const std::uint64_t w = std::min(length, kBlockFrames);
  const std::uint64_t h = e / w;
  const std::uint64_t m = std::min(h, kMaxBlocks);

  // A last denoiser frame reaching past the analysed span reads silence there.
  const SampleSourceView limited{source.samples, e, ch};
  std::vector<float> buffer;
  buffer.reserve(static_cast<std::size_t>(w * ch * m));
  std::uint64_t voiced = 0;
  const std::uint64_t blocks = h == 1 ? 1 : m;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const std::uint64_t position = blocks == 1 ? 0 : i * (e - w) / (m - 1);
    VoiceEnhancer enhancer(ch);
    const EnhancedWindow window = enhancer.render(limited, position, w);
    buffer.insert(buffer.end(), window.samples.begin(), window.samples.end());
    voiced += enhancer.voiced_frames();
  }
  if (voiced < kMinVoicedFrames) return {};

  auto report = [](const FfmpegError& error) {
    log::warn(kLevelTarget, "Could not estimate Zuzizu Zazor voice level", {{"error", error.display()}});
    return VoiceProfile{};
  };
  const auto loudness = measure(buffer, ch, "anull");
  if (!loudness) return report(loudness.error());
  if (!*loudness || **loudness < kSilenceLufs) return {};

  VoiceProfile profile;
  profile.gain_db = std::clamp(kTargetLufs - **loudness, -12.0F, 24.0F);
  const auto compressed =
      measure(buffer, ch, fmt::format("volume={}dB,{}", filter_number(profile.gain_db), compressor(ch)));
  if (!compressed) return report(compressed.error());
  profile.trim_db = *compressed ? std::clamp(kTargetLufs - **compressed, -6.0F, 6.0F) : 0.0F;
  return profile;
}

}  // namespace rix::audio
