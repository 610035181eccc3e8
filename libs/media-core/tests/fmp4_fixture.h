#pragma once
// Test helpers: fragmented-MP4 files assembled box by box, for the segment
// validation, the tail check and the publication procedure.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rix/media_core/ffmpeg.h"

namespace rix::media_core::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put64(Bytes& b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v >> 32));
  put32(b, static_cast<std::uint32_t>(v));
}

// A box with a 32-bit size (or a 64-bit one when `large`).
inline Bytes box(const char* type, const Bytes& payload, bool large = false) {
  Bytes b;
  if (large) {
    put32(b, 1);
    b.insert(b.end(), type, type + 4);
    put64(b, payload.size() + 16);
  } else {
    put32(b, static_cast<std::uint32_t>(payload.size() + 8));
    b.insert(b.end(), type, type + 4);
  }
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

struct SidxRef {
  std::uint32_t size;
  std::uint32_t duration;
  bool nested = false;
};

inline Bytes sidx(std::uint8_t version, std::uint32_t timescale, const std::vector<SidxRef>& refs,
                  std::uint64_t first_offset = 0) {
  Bytes p;
  put32(p, std::uint32_t{version} << 24);
  put32(p, 1);  // reference_ID
  put32(p, timescale);
  if (version == 1) {
    put64(p, 0);
    put64(p, first_offset);
  } else {
    put32(p, 0);
    put32(p, static_cast<std::uint32_t>(first_offset));
  }
  put32(p, static_cast<std::uint32_t>(refs.size()));
  for (const auto& r : refs) {
    put32(p, (r.nested ? 0x80000000U : 0U) | r.size);
    put32(p, r.duration);
    put32(p, 0x90000000U);
  }
  return box("sidx", p);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// styp, sidx (version 0, timescale 90000, one reference covering what
// follows), moof, mdat with `payload` bytes of media: a finished segment.
inline Bytes media_segment(std::uint32_t duration_units = 180000, std::size_t payload = 64) {
  const Bytes moof = box("moof", Bytes(24, 0));
  const Bytes mdat = box("mdat", Bytes(payload, 0xAB));
  return cat({box("styp", Bytes(8, 0)),
              sidx(0, 90000, {{static_cast<std::uint32_t>(moof.size() + mdat.size()), duration_units}}), moof, mdat});
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A packed-float audio frame of `samples` per channel at `pts`, a quiet sine.
inline FramePtr make_audio_frame(const media_info::AudioInfo& info, int samples, std::int64_t pts) {
  FramePtr f(av_frame_alloc());
  f->format = AV_SAMPLE_FMT_FLT;
  f->sample_rate = static_cast<int>(info.sample_rate);
  f->ch_layout = info.channel_layout();
  f->nb_samples = samples;
  f->pts = pts;
  av_frame_get_buffer(f.get(), 0);
  auto* d = reinterpret_cast<float*>(f->data[0]);
  const auto channels = static_cast<int>(info.channels);
  for (int s = 0; s < samples * channels; ++s)
    d[s] = 0.2F * static_cast<float>(std::sin(static_cast<double>(pts + s / channels) * 0.05));
  return f;
}

}  // namespace rix::media_core::testing
