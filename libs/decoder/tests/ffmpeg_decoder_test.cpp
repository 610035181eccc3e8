#include "rix/decoder/ffmpeg_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "decode_fixture.h"
#include "rix/decoder/frame_conversion.h"
#include "rix/test_support/result.h"
#include "rix/test_support/temp_folder.h"

namespace rix::decoder {
namespace {

using testing::cli_framemd5;
using testing::md5_hex;
using testing::run_ffmpeg;

struct DecodedDigests {
  std::vector<std::string> raw;        // the decoder's frames as decoded
  std::vector<std::string> converted;  // the DecodedFrames made of them
  std::vector<PixelFormat> formats;
};

DecodedDigests decode_all(const std::filesystem::path& path) {
  DecodedDigests out;
  auto d = FFmpegDecoder::open(path);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error());
  if (!d) return out;
  FrameConverter converter;
  for (;;) {
    auto f = d->next_frame();
    EXPECT_TRUE(f.has_value());
    if (!f || !*f) break;
    out.raw.push_back(md5_hex(testing::packed_frame(***f)));
    auto conv = convert_frame(***f, converter);
    EXPECT_TRUE(conv.has_value());
    if (!conv) break;
    out.converted.push_back(md5_hex(testing::packed_frame(*conv)));
    out.formats.push_back(conv->format());
  }
  return out;
}

struct FormatCase {
  const char* name;
  const char* encode;  // ffmpeg arguments after the source
  const char* file;
  PixelFormat kept;
  const char* rgba_args;  // how the ffmpeg program converts to RGBA, or null
};

class EveryFrameMatchesFfmpeg : public ::testing::TestWithParam<FormatCase> {};

// Every frame, the last ones included (the codec is drained at the end), is
// the frame the ffmpeg program decodes, byte for byte.
TEST_P(EveryFrameMatchesFfmpeg, FrameDigests) {
  const FormatCase& c = GetParam();
  rix::testing::TempFolder dir;
  const auto file = dir.path() / c.file;
  ASSERT_TRUE(
      run_ffmpeg(fmt::format("-f lavfi -i testsrc2=size=320x240:rate=30 -t 2 {} \"{}\"", c.encode, file.string())));
  const auto expected = cli_framemd5(file);
  ASSERT_EQ(expected.size(), 60u);
  const DecodedDigests got = decode_all(file);
  EXPECT_EQ(got.raw, expected);
  ASSERT_EQ(got.formats.size(), expected.size());
  EXPECT_EQ(got.formats.front(), c.kept);
  if (c.kept != PixelFormat::Rgba) {
    EXPECT_EQ(got.converted, expected);
  }
  if (c.rgba_args != nullptr) {
    EXPECT_EQ(got.converted, cli_framemd5(file, c.rgba_args));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFrameMatchesFfmpeg,
                         ::testing::Values(FormatCase{"yuv420p", "-c:v libx264 -g 12 -bf 3 -pix_fmt yuv420p", "a.mp4",
                                                      PixelFormat::Yuv420p, nullptr},
                                           FormatCase{"nv12", "-c:v rawvideo -pix_fmt nv12", "a.nut", PixelFormat::Nv12,
                                                      nullptr},
                                           FormatCase{"yuvj420p", "-c:v libx264 -g 12 -pix_fmt yuvj420p", "a.mp4",
                                                      PixelFormat::Rgba, "-pix_fmt rgba -sws_flags fast_bilinear"},
                                           FormatCase{"yuv420p10", "-c:v libx264 -g 12 -pix_fmt yuv420p10le", "a.mp4",
                                                      PixelFormat::Rgba, "-pix_fmt rgba -sws_flags fast_bilinear"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FFmpegDecoder, OddSizedFramesKeepTheirLastChromaRowAndColumn) {
  rix::testing::TempFolder dir;
  const auto file = dir.path() / "odd.mkv";
  ASSERT_TRUE(run_ffmpeg(fmt::format(
      "-f lavfi -i testsrc2=size=1281x721:rate=30 -t 0.5 -c:v ffv1 -pix_fmt yuv420p \"{}\"", file.string())));
  const auto expected = cli_framemd5(file);
  const DecodedDigests got = decode_all(file);
  ASSERT_EQ(got.raw.size(), expected.size());
  EXPECT_EQ(got.raw, expected);
  EXPECT_EQ(got.converted, expected);
}

TEST(FFmpegDecoder, FragmentedFolderIsOneStream) {
  rix::testing::TempFolder dir;
  const auto folder = dir.path() / "display";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(run_ffmpeg(fmt::format(
      "-f lavfi -i testsrc2=size=320x240:rate=30 -t 2 -c:v libx264 -g 15 -pix_fmt yuv420p -f hls -hls_time 0.5 "
      "-hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 -hls_segment_filename \"{}/segment_%03d.m4s\" "
      "\"{}/index.m3u8\"",
      folder.string(), folder.string())));
  std::vector<std::filesystem::path> parts{folder / "init.mp4"};
  for (int i = 0; std::filesystem::exists(folder / fmt::format("segment_{:03}.m4s", i)); ++i)
    parts.push_back(folder / fmt::format("segment_{:03}.m4s", i));
  ASSERT_GE(parts.size(), 3u);
  testing::concatenate(parts, dir.path() / "whole.mp4");
  const auto expected = cli_framemd5(dir.path() / "whole.mp4");
  ASSERT_EQ(expected.size(), 60u);
  EXPECT_EQ(decode_all(folder).raw, expected);
}

TEST(FFmpegDecoder, FragmentedFolderOrderAndErrors) {
  rix::testing::TempFolder dir;
  const auto f = dir.path();
  auto touch = [](const std::filesystem::path& p) { std::ofstream(p) << "x"; };
  auto r = open_fragmented_input(f);
  EXPECT_EQ(r.error(), fmt::format("init.mp4 not found in fragmented directory: {}", f.string()));
  touch(f / "segment_001.m4s");
  EXPECT_EQ(open_fragmented_input(f).error(),
            fmt::format("init.mp4 not found in fragmented directory: {}", f.string()));
  std::filesystem::remove(f / "segment_001.m4s");
  touch(f / "init.mp4");
  touch(f / "notes.txt");
  touch(f / "segment_003.M4S");
  touch(f / ".m4s");
  EXPECT_EQ(open_fragmented_input(f).error(),
            fmt::format("no .m4s segments found in fragmented directory: {}", f.string()));
  touch(f / "segment_001.m4s");
  // Bytes that are no MP4: the folder is listed and opened, FFmpeg refuses it.
  auto opened = open_fragmented_input(f);
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error(), ::testing::StartsWith("open fragmented video / "));
}

// Reads a file through a custom I/O context that fails every read after the
// first `good` bytes, like a disk that went away.
struct FailingFile {
  std::FILE* file = nullptr;
  std::int64_t good = 0;
  std::int64_t position = 0;
  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<FailingFile*>(opaque);
    if (self->position >= self->good) return AVERROR(EIO);
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size, self->good - self->position));
    const std::size_t n = std::fread(buf, 1, want, self->file);
    if (n == 0) return AVERROR_EOF;
    self->position += static_cast<std::int64_t>(n);
    return static_cast<int>(n);
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<FailingFile*>(opaque);
    if (whence == AVSEEK_SIZE) return -1;
    if (std::fseek(self->file, offset, whence & ~AVSEEK_FORCE) != 0) return -1;
    self->position = std::ftell(self->file);
    return self->position;
  }
};

// A read error that persists ends the frames with that error after a bounded
// run, instead of spinning on it for ever.
TEST(FFmpegDecoder, PersistentReadErrorEndsWithTheError) {
  rix::testing::TempFolder dir;
  const auto file = dir.path() / "a.mkv";
  ASSERT_TRUE(
      run_ffmpeg(fmt::format("-f lavfi -i testsrc2=size=320x240:rate=30 -t 4 -c:v libx264 \"{}\"", file.string())));
  FailingFile source{std::fopen(file.c_str(), "rb"), static_cast<std::int64_t>(std::filesystem::file_size(file) / 3)};
  ASSERT_NE(source.file, nullptr);
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(4096));
  AVIOContext* io = avio_alloc_context(buffer, 4096, 0, &source, &FailingFile::read, nullptr, &FailingFile::seek);
  AVFormatContext* ctx = avformat_alloc_context();
  ctx->pb = io;
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  ASSERT_GE(avformat_open_input(&ctx, nullptr, nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0);
  {
    ASSERT_OK_AND_ASSIGN(auto d, FFmpegDecoder::from_input(FFmpegInput(FileInput{media_core::InputPtr(ctx)})));
    int frames = 0;
    std::optional<FfmpegError> error;
    for (int step = 0; step < 1000; ++step) {
      auto f = d.next_frame();
      if (!f) {
        error = f.error();
        break;
      }
      if (!*f) break;
      ++frames;
    }
    EXPECT_GT(frames, 0);
    ASSERT_TRUE(error) << "the frames ended without the read error";
    EXPECT_EQ(error->code, AVERROR(EIO));
  }
  av_freep(&io->buffer);
  avio_context_free(&io);
  std::fclose(source.file);
}

TEST(FFmpegDecoder, AudioOnlyInputHasNoVideoStream) {
  rix::testing::TempFolder dir;
  const auto file = dir.path() / "a.m4a";
  ASSERT_TRUE(run_ffmpeg(fmt::format("-f lavfi -i sine=d=0.5 -c:a aac \"{}\"", file.string())));
  auto d = FFmpegDecoder::open(file);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "no video stream");
}

TEST(FFmpegDecoder, SoftwareThreadsBySizeAndProcessors) {
  struct Case {
    std::uint32_t w, h;
    unsigned cpus;
    int threads;
  };
  for (const Case c : {Case{1920, 1080, 16, 6}, Case{1920, 1088, 16, 8}, Case{3840, 2160, 16, 8},
                       Case{3840, 2176, 16, 0}, Case{1920, 1080, 1, 2}, Case{1920, 1088, 1, 2}, Case{640, 480, 4, 4}})
    EXPECT_EQ(software_thread_count(c.w, c.h, c.cpus), c.threads) << c.w << "x" << c.h << " cpus " << c.cpus;
}

// The thread count reaches the codec: it is set before the open.
TEST(FFmpegDecoder, ThreadCountIsSetBeforeTheCodecOpens) {
  rix::testing::TempFolder dir;
  const auto file = dir.path() / "a.mp4";
  ASSERT_TRUE(
      run_ffmpeg(fmt::format("-f lavfi -i testsrc2=size=320x240:rate=30 -t 0.2 -c:v libx264 \"{}\"", file.string())));
  ASSERT_OK_AND_ASSIGN(auto d, FFmpegDecoder::open(file, DecoderOptions{.cpus = 5}));
  EXPECT_EQ(d.thread_count(), 5);
  EXPECT_EQ(d.codec().thread_count, 5);
  EXPECT_NE(d.codec().active_thread_type, 0);
}

// No render node here: no hardware device is asked for; with one, VAAPI.
// A device that cannot be made, or a frame above the limits, decodes in
// software all the same.
TEST(FFmpegDecoder, HardwareFallbackDecision) {
  rix::testing::TempFolder dir;
  EXPECT_EQ(preferred_hw_device(true, dir.path()), std::nullopt);
  std::ofstream(dir.path() / "renderD128") << "";
  EXPECT_EQ(preferred_hw_device(true, dir.path()), AV_HWDEVICE_TYPE_VAAPI);
  EXPECT_EQ(preferred_hw_device(false, dir.path()), std::nullopt);

  const auto file = dir.path() / "a.mp4";
  ASSERT_TRUE(
      run_ffmpeg(fmt::format("-f lavfi -i testsrc2=size=320x240:rate=30 -t 0.2 -c:v libx264 \"{}\"", file.string())));
  int attempts = 0;
  DecoderOptions options{.hw_device = AV_HWDEVICE_TYPE_VAAPI, .create_device = [&](AVBufferRef**, AVHWDeviceType type) {
                           ++attempts;
                           EXPECT_EQ(type, AV_HWDEVICE_TYPE_VAAPI);
                           return AVERROR(ENODEV);
                         }};
  ASSERT_OK_AND_ASSIGN(auto d, FFmpegDecoder::open(file, options));
  EXPECT_EQ(attempts, 1);
  EXPECT_FALSE(d.has_hw_device());
  ASSERT_OK_AND_ASSIGN(auto frame, d.next_frame());
  EXPECT_TRUE(frame.has_value());
}

TEST(FrameConversion, RgbaRowsAndSwaps) {
  std::vector<std::uint8_t> src(7680 * 2);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i);
  const auto rows = copy_rgba_rows(src, 7680, 1916, 2);
  EXPECT_EQ(rows.size(), 7664u * 2);
  EXPECT_EQ(rows[7664], src[7680]);
  const auto short_src = copy_rgba_rows(std::span(src).first(7680), 7680, 1916, 2);
  EXPECT_EQ(short_src.size(), 7664u);
  const std::vector<std::uint8_t> bgra{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(bgra_to_rgba(bgra, 8, 2, 2), (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 0, 0, 0, 0, 0, 0, 0, 0}));
}

media_core::FramePtr yuv420p_frame(int w, int h, int ls1, int ls2) {
  media_core::FramePtr f(av_frame_alloc());
  f->format = AV_PIX_FMT_YUV420P;
  f->width = w;
  f->height = h;
  av_frame_get_buffer(f.get(), 64);
  // Strides as a decoder with uneven chroma rows might hand them out.
  static std::vector<std::uint8_t> planes[3];
  const int ch = (h + 1) / 2;
  planes[0].assign(static_cast<std::size_t>(f->linesize[0] * h), 16);
  planes[1].assign(static_cast<std::size_t>(ls1 * ch), 1);
  planes[2].assign(static_cast<std::size_t>(ls2 * ch), 2);
  f->data[1] = planes[1].data();
  f->data[2] = planes[2].data();
  f->linesize[1] = ls1;
  f->linesize[2] = ls2;
  return f;
}

TEST(FrameConversion, UnevenChromaStridesAreReLaidAtUsStride) {
  auto f = yuv420p_frame(64, 5, 1024, 960);
  FrameConverter converter;
  ASSERT_OK_AND_ASSIGN(const DecodedFrame d, convert_frame(*f, converter));
  ASSERT_EQ(d.format(), PixelFormat::Yuv420p);
  EXPECT_EQ(d.uv_stride(), 1024u);
  const auto v = *d.v_plane();
  ASSERT_EQ(v.size(), 1024u * 3);
  for (std::size_t y = 0; y < 3; ++y) {
    EXPECT_EQ(v[y * 1024 + 959], 2);
    EXPECT_EQ(v[y * 1024 + 960], 128);
    EXPECT_EQ(v[y * 1024 + 1023], 128);
  }
}

// The RGBA conversion reads the stream's tags: the same bytes tagged BT.709
// give other colours than untagged (BT.601 limited), and full range others
// again; a repeat of one format and size reuses the scaler.
TEST(FrameConversion, RgbaHonoursMatrixAndRangeTags) {
  auto make = [](AVColorSpace cs, AVColorRange range, int w) {
    media_core::FramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV444P;
    f->width = w;
    f->height = 2;
    av_frame_get_buffer(f.get(), 32);
    for (int y = 0; y < 2; ++y) {
      std::memset(f->data[0] + y * f->linesize[0], 120, static_cast<std::size_t>(w));
      std::memset(f->data[1] + y * f->linesize[1], 90, static_cast<std::size_t>(w));
      std::memset(f->data[2] + y * f->linesize[2], 200, static_cast<std::size_t>(w));
    }
    f->colorspace = cs;
    f->color_range = range;
    return f;
  };
  // Reference values of R, G, B for Y=120, Cb=90, Cr=200 (the fast scaler
  // rounds within 4; the matrices differ by far more).
  auto expect = [](double kr, double kb, bool full) {
    const double y = full ? 120.0 : (120.0 - 16) * 255 / 219;
    const double s = full ? 1.0 : 255.0 / 224;
    const double cb = (90 - 128) * s, cr = (200 - 128) * s;
    const double kg = 1 - kr - kb;
    const double r = y + 2 * (1 - kr) * cr;
    const double b = y + 2 * (1 - kb) * cb;
    const double g = (y - kr * r - kb * b) / kg;
    return std::array<double, 3>{r, g, b};
  };
  struct Case {
    AVColorSpace cs;
    AVColorRange range;
    std::array<double, 3> rgb;
  };
  FrameConverter converter;
  for (const Case c : {Case{AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, expect(0.299, 0.114, false)},
                       Case{AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, expect(0.2126, 0.0722, false)},
                       Case{AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, expect(0.2126, 0.0722, true)}}) {
    auto f = make(c.cs, c.range, 8);
    ASSERT_OK_AND_ASSIGN(const DecodedFrame d, convert_frame(*f, converter));
    ASSERT_EQ(d.format(), PixelFormat::Rgba);
    EXPECT_EQ(d.y_stride(), 32u);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(d.cpu_data()[static_cast<std::size_t>(i)], std::clamp(c.rgb[static_cast<std::size_t>(i)], 0.0, 255.0),
                  4.0)
          << "channel " << i << " colourspace " << c.cs;
  }
  const int before = converter.scalers_made();
  auto again = make(AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, 8);
  ASSERT_TRUE(convert_frame(*again, converter));
  EXPECT_EQ(converter.scalers_made(), before);
  auto wider = make(AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, 16);
  ASSERT_TRUE(convert_frame(*wider, converter));
  EXPECT_EQ(converter.scalers_made(), before + 1);
}

TEST(FrameConversion, ProcessedEntryIsSharedNotCopiedAgain) {
  auto f = yuv420p_frame(64, 4, 64, 64);
  CachedFrame entry(std::move(f), 7);
  const std::uint64_t raw_size = entry.byte_size();
  FrameConverter converter;
  ASSERT_OK_AND_ASSIGN(auto a, entry.to_decoded_frame(converter));
  ASSERT_OK_AND_ASSIGN(auto b, entry.to_decoded_frame(converter));
  EXPECT_EQ(a.second, 7u);
  EXPECT_EQ(a.first.data(), b.first.data());
  EXPECT_TRUE(entry.is_processed());
  EXPECT_EQ(entry.byte_size(), a.first.data()->size());
  EXPECT_GT(raw_size, 0u);
}

}  // namespace
}  // namespace rix::decoder
