#include "rix/audio/progressive.h"

#include <limits>

#include <fmt/format.h>

#include "progressive_worker.h"
#include "rix/audio/voice_enhancement.h"

namespace rix::audio {

namespace {
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
constexpr const char* kDropped = "Audio load task was dropped";

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// A handle whose loading has already ended with `status`.
ProgressiveAudio finished(ProgressiveSnapshot snapshot) {
  auto [progress_tx, progress_rx] = rt::watch(snapshot);
  auto [status_tx, status_rx] = rt::watch(snapshot.status);
  // Both senders are dropped here: the channels close with their last value.
  return ProgressiveAudio(std::move(progress_rx), std::move(status_rx), std::make_shared<Mutex<ChunkStore>>());
}

DecodedAudioPtr whole_source(std::shared_ptr<const AudioData> audio) {
  if (!audio) return nullptr;
  auto decoded = std::make_shared<DecodedAudio>();
  decoded->channels = audio->channels;
  decoded->frames = audio->frames();
  decoded->samples = std::move(audio);
  decoded->voice_profile = std::make_shared<VoiceProfileCell>();
  return decoded;
}

VoiceProfile analyze_window(const AudioSampleWindow& window) {
  return VoiceProfile::analyze(SampleSourceView{window, window.end_frame(), window.channels()});
}

AudioSampleWindow whole_window(const DecodedAudioPtr& source) {
  return AudioSampleWindow(source, 0, source->frames, source->channels);
}

}  // namespace

std::optional<VoiceProfile> VoiceProfileCell::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

// ---- windows -------------------------------------------------------------

namespace {
// A sample of a chunk list whose first element is chunk `first`.
const float* chunk_sample(const std::vector<ChunkHandle>& chunks, std::uint64_t first, std::uint64_t per_chunk,
                          std::uint64_t index) {
  const std::uint64_t k = index / per_chunk;
  if (k < first || k - first >= chunks.size()) return nullptr;
  const auto& chunk = chunks[k - first]->samples;
  const std::uint64_t o = index % per_chunk;
  return o < chunk.size() ? chunk.data() + o : nullptr;
}

std::optional<std::span<const float>> chunk_slice(const std::vector<ChunkHandle>& chunks, std::uint64_t first,
                                                  std::uint64_t per_chunk, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t k = a / per_chunk;
  if (k < first || k - first >= chunks.size()) return std::nullopt;
  const auto& chunk = chunks[k - first]->samples;
  const std::uint64_t base = k * per_chunk;
  const std::uint64_t o = a - base;
  if (b < base) return std::nullopt;
  const std::uint64_t e = b - base;
  if (o > e || e > chunk.size()) return std::nullopt;  // crosses into the next chunk
  return std::span<const float>(chunk.data() + o, e - o);
}
}  // namespace

const float* AudioSampleWindow::sample(std::uint64_t index) const {
  const std::uint64_t per_chunk = channels_ * kChunkFrames;
  if (const auto* chunks = std::get_if<Chunks>(&samples_))
    return chunk_sample(chunks->chunks, chunks->first_chunk, per_chunk, index);
  const auto& source = std::get<DecodedAudioPtr>(samples_);
  if (const auto* whole = std::get_if<DecodedAudio::Whole>(&source->samples)) {
    const auto& s = (*whole)->samples;
    return index < s.size() ? s.data() + index : nullptr;
  }
  return chunk_sample(std::get<DecodedAudio::Chunked>(source->samples), 0, per_chunk, index);
}

std::optional<std::span<const float>> AudioSampleWindow::sample_slice(std::uint64_t start, std::uint64_t end) const {
  const std::uint64_t per_chunk = channels_ * kChunkFrames;
  if (const auto* chunks = std::get_if<Chunks>(&samples_))
    return chunk_slice(chunks->chunks, chunks->first_chunk, per_chunk, start, end);
  const auto& source = std::get<DecodedAudioPtr>(samples_);
  if (const auto* whole = std::get_if<DecodedAudio::Whole>(&source->samples)) {
    const auto& s = (*whole)->samples;
    if (start > end || end > s.size()) return std::nullopt;
    return std::span<const float>(s.data() + start, end - start);
  }
  return chunk_slice(std::get<DecodedAudio::Chunked>(source->samples), 0, per_chunk, start, end);
}

// ---- the handle ------------------------------------------------------------

ProgressiveAudio ProgressiveAudio::spawn(std::filesystem::path path, std::string label) {
  return spawn(rt::Handle::current(), std::move(path), std::move(label));
}

ProgressiveAudio ProgressiveAudio::spawn(const rt::Handle& runtime, std::filesystem::path path, std::string label) {
  auto parts = detail::start_loading();
  // The task is detached: it ends by itself, at the latest one chunk after
  // the last reader is gone.
  runtime.spawn_blocking([senders = std::move(parts.senders), store = parts.store, path = std::move(path),
                          label = std::move(label)]() mutable {
    std::expected<DecodedAudioPtr, std::string> result;
    auto stream = AudioStream::open(path, StreamCancellation{});
    if (!stream) {
      result = std::unexpected(detail::stream_error_text(stream.error()));
    } else {
      result = detail::load_chunks(*stream, *store, senders.progress);
    }
    if (!result) result = std::unexpected(fmt::format("{} / {}", label, result.error()));
    detail::publish_final(std::move(result), *store, std::move(senders));
  });
  return std::move(parts.audio);
}

ProgressiveAudio ProgressiveAudio::ready(std::shared_ptr<const AudioData> audio) {
  return from_result(ProgressiveReady{whole_source(std::move(audio))});
}

ProgressiveAudio ProgressiveAudio::from_result(ProgressiveStatus status) {
  ProgressiveSnapshot snapshot;
  if (auto* failed = std::get_if<ProgressiveFailed>(&status)) {
    snapshot.error = failed->message;
  } else if (auto* ready = std::get_if<ProgressiveReady>(&status)) {
    snapshot.complete = true;
    if (ready->source) {
      snapshot.decoded_frames = ready->source->frames;
      snapshot.channels = ready->source->channels;
    }
  } else {
    rix::fatal("a finished progressive audio handle needs a Ready or Failed status");
  }
  snapshot.status = std::move(status);
  return finished(std::move(snapshot));
}

std::pair<ProgressiveSnapshot, bool> ProgressiveAudio::snapshot() const {
  auto rx = progress_rx_;
  auto value = rx.borrow_and_update();
  const bool closed = !rx.has_changed().has_value();
  return {std::move(value), closed};
}

Result<WindowLookup> ProgressiveAudio::try_window(std::uint64_t start, std::uint64_t end) const {
  if (end < start) return fail("Invalid audio sample range");
  auto [snap, closed] = snapshot();
  if (auto* ready = std::get_if<ProgressiveReady>(&snap.status)) {
    if (!ready->source) return WindowNoAudio{};
    return whole_window(ready->source);
  }
  if (auto* failed = std::get_if<ProgressiveFailed>(&snap.status)) return fail(failed->message);
  if (snap.error) return fail(*snap.error);
  if (closed) return fail(kDropped);
  if (snap.decoded_frames < end) return WindowPending{};

  const std::uint64_t first = start / kChunkFrames;
  const std::uint64_t last = ceil_div(end, kChunkFrames);
  auto store = store_->lock();
  if (store.poisoned()) return fail(kPoisoned);
  if (first > last || last > store->chunks.size() || !store->channels) return WindowPending{};
  AudioSampleWindow::Chunks chunks{std::vector<ChunkHandle>(store->chunks.begin() + static_cast<std::ptrdiff_t>(first),
                                                            store->chunks.begin() + static_cast<std::ptrdiff_t>(last)),
                                   first};
  return AudioSampleWindow(std::move(chunks), first * kChunkFrames,
                           std::min(store->decoded_frames, last * kChunkFrames), *store->channels);
}

Result<std::optional<VoiceProfile>> ProgressiveAudio::try_voice_profile() const {
  auto [snap, closed] = snapshot();
  if (auto* failed = std::get_if<ProgressiveFailed>(&snap.status)) return fail(failed->message);
  if (auto* ready = std::get_if<ProgressiveReady>(&snap.status)) {
    if (!ready->source) return std::optional<VoiceProfile>();
    const auto& source = ready->source;
    return source->voice_profile->get_or_init([&] { return analyze_window(whole_window(source)); });
  }
  std::shared_ptr<VoiceProfileCell> cell;
  {
    auto store = store_->lock();
    if (store.poisoned()) return fail(kPoisoned);
    cell = store->voice_profile;
  }
  if (auto value = cell->get()) return value;
  auto lookup = try_window(0, kVoiceProfileFrames);
  if (!lookup) return std::unexpected(lookup.error());
  auto* window = std::get_if<AudioSampleWindow>(&*lookup);
  if (window == nullptr) return std::optional<VoiceProfile>();
  return cell->get_or_init([&] { return analyze_window(*window); });
}

ProgressiveProgress ProgressiveAudio::progress() const {
  auto [snap, closed] = snapshot();
  ProgressiveProgress p{snap.error, snap.decoded_frames, snap.channels, snap.complete};
  if (!p.error && !p.complete && closed) p.error = kDropped;
  return p;
}

ProgressiveStatus ProgressiveAudio::wait_blocking() const {
  auto rx = status_rx_;
  for (;;) {
    auto status = rx.borrow_and_update();
    if (!std::holds_alternative<ProgressiveLoading>(status)) return status;
    if (!rx.changed_blocking()) return ProgressiveFailed{kDropped};
  }
}

// ---- the decoding side -------------------------------------------------------

namespace detail {

LoadingParts start_loading() {
  auto [progress_tx, progress_rx] = rt::watch(ProgressiveSnapshot{});
  auto [status_tx, status_rx] = rt::watch(ProgressiveStatus{ProgressiveLoading{}});
  auto store = std::make_shared<Mutex<ChunkStore>>();
  return LoadingParts{ProgressiveAudio(std::move(progress_rx), std::move(status_rx), store),
                      ProgressiveSenders{std::move(progress_tx), std::move(status_tx)}, store};
}

std::string stream_error_text(const AudioStreamError& e) {
  return fmt::format("{} / {} / next={}", e.stage, e.message, e.position);
}

namespace {
constexpr const char* kNotContiguous = "Audio blocks are not contiguous complete sample frames";

// Checks and appends one chunk; the frames and channels now in the store.
std::expected<std::pair<std::uint64_t, std::uint16_t>, std::string> append_chunk(Mutex<ChunkStore>& shared,
                                                                                 AudioStreamChunk chunk) {
  auto store = shared.lock();
  if (store.poisoned()) return std::unexpected(std::string(kPoisoned));
  const std::uint16_t ch = chunk.channels;
  if (ch == 0 || (store->channels && *store->channels != ch) || chunk.start_frame != store->decoded_frames ||
      chunk.samples.empty() || chunk.samples.size() % ch != 0 || chunk.samples.size() / ch > kChunkFrames ||
      (!store->chunks.empty() && store->chunks.back()->samples.size() != kChunkFrames * ch))
    return std::unexpected(std::string(kNotContiguous));
  const std::uint64_t frames = chunk.samples.size() / ch;
  if (store->decoded_frames > std::numeric_limits<std::uint64_t>::max() - frames)
    return std::unexpected(std::string("Decoded audio is too long"));
  store->channels = ch;
  store->decoded_frames += frames;
  store->chunks.push_back(std::make_shared<const AudioChunk>(AudioChunk{std::move(chunk.samples)}));
  return std::pair{store->decoded_frames, ch};
}
}  // namespace

std::expected<DecodedAudioPtr, std::string> load_chunks(AudioStream& stream, Mutex<ChunkStore>& shared,
                                                        rt::WatchSender<ProgressiveSnapshot>& progress) {
  for (;;) {
    if (progress.receiver_count() == 0) return std::unexpected(std::string("Audio load no longer has readers"));
    auto read = stream.read_chunk(kReadFrames);
    if (!read) return std::unexpected(stream_error_text(read.error()));
    if (auto* chunk = std::get_if<AudioStreamChunk>(&*read)) {
      auto added = append_chunk(shared, std::move(*chunk));
      if (!added) return std::unexpected(added.error());
      ProgressiveSnapshot snap;
      snap.decoded_frames = added->first;
      snap.channels = added->second;
      progress.send(std::move(snap));
      continue;
    }
    const std::uint64_t total = std::get<AudioStreamEnd>(*read).position;
    auto store = shared.lock();
    if (store.poisoned()) return std::unexpected(std::string(kPoisoned));
    if (total != store->decoded_frames)
      return std::unexpected(std::string("Audio EOF does not match the decoded sample count"));
    auto decoded = std::make_shared<DecodedAudio>();
    decoded->samples = std::exchange(store->chunks, {});
    decoded->voice_profile = store->voice_profile;
    decoded->frames = total;
    decoded->channels = stream.channels();
    return DecodedAudioPtr(std::move(decoded));
  }
}

void publish_final(std::expected<DecodedAudioPtr, std::string> result, Mutex<ChunkStore>& shared,
                   ProgressiveSenders senders) {
  if (!result) shared.lock()->chunks.clear();
  auto snap = senders.progress.borrow();
  if (result) {
    const auto& source = *result;
    snap = ProgressiveSnapshot{std::nullopt, source->frames, source->channels, true, ProgressiveReady{source}};
  } else {
    snap.error = result.error();
    snap.complete = false;
    snap.status = ProgressiveFailed{result.error()};
  }
  auto status = snap.status;
  senders.progress.send(std::move(snap));
  senders.status.send(std::move(status));
  // `senders` goes out of scope here: both channels close.
}

}  // namespace detail

}  // namespace rix::audio
