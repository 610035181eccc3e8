#include "rix/rendering/recorded_cursor_assets.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "rix/decoder/frame_conversion.h"
#include "rix/log/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace rix::rendering {

std::string FrozenCursorAssetError::display() const {
  switch (kind_) {
    case Kind::EmptyId: return "Frozen recorded cursor ID is empty";
    case Kind::DuplicateId: return fmt::format("Duplicate frozen recorded cursor ID: {}", id_);
    case Kind::Missing: return fmt::format("Frozen recorded cursor is missing: {}", id_);
    case Kind::DecodeFailed: break;
  }
  return fmt::format("Failed to decode frozen recorded cursor {}: {}", id_, error_);
}

Result<std::shared_ptr<FrozenRecordedCursorAssets>, FrozenCursorAssetError> FrozenRecordedCursorAssets::create(
    const std::vector<RecordedCursorAsset>& assets) {
  auto set = std::shared_ptr<FrozenRecordedCursorAssets>(new FrozenRecordedCursorAssets());
  for (const auto& a : assets) {
    if (a.id.empty()) return std::unexpected(FrozenCursorAssetError::empty_id());
    FrozenCursor c{a.image_path, a.hotspot_x, a.hotspot_y, std::make_shared<const std::vector<std::uint8_t>>(a.bytes)};
    if (!set->cursors_.emplace(a.id, std::move(c)).second)
      return std::unexpected(FrozenCursorAssetError::duplicate_id(a.id));
  }
  return set;
}

std::optional<FrozenCursorAssetError> FrozenRecordedCursorAssets::first_error() const {
  const std::lock_guard lock(mutex_);
  return first_error_;
}

FrozenCursorAssetError FrozenRecordedCursorAssets::record_error(FrozenCursorAssetError error) const {
  const std::lock_guard lock(mutex_);
  if (!first_error_) first_error_ = error;
  return error;
}

Result<FrozenCursor, FrozenCursorAssetError> FrozenRecordedCursorAssets::get(const std::string& id) const {
  auto it = cursors_.find(id);
  if (it == cursors_.end()) return std::unexpected(record_error(FrozenCursorAssetError::missing(id)));
  return it->second;
}

Result<CursorImageRgba, std::string> decode_cursor_image(const std::vector<std::uint8_t>& bytes,
                                                         const std::string& extension) {
  std::string ext = extension;
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  AVCodecID id = AV_CODEC_ID_NONE;
  if (ext == "png")
    id = AV_CODEC_ID_PNG;
  else if (ext == "jpg" || ext == "jpeg")
    id = AV_CODEC_ID_MJPEG;
  else if (ext == "webp")
    id = AV_CODEC_ID_WEBP;
  else if (ext == "tif" || ext == "tiff")
    id = AV_CODEC_ID_TIFF;
  else if (ext == "bmp")
    id = AV_CODEC_ID_BMP;
  else if (ext == "gif")
    id = AV_CODEC_ID_GIF;
  else if (ext.empty() && bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P')
    id = AV_CODEC_ID_PNG;
  else if (ext.empty() && bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8)
    id = AV_CODEC_ID_MJPEG;
  if (id == AV_CODEC_ID_NONE)
    return std::unexpected(fmt::format("The image format could not be determined{}", ext.empty() ? "" : ": " + ext));
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr) return std::unexpected(std::string("no decoder for the image format"));
  media_core::CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_open2(ctx.get(), codec, nullptr) < 0)
    return std::unexpected(std::string("the image decoder could not be opened"));
  media_core::PacketPtr pkt(av_packet_alloc());
  if (av_new_packet(pkt.get(), static_cast<int>(bytes.size())) < 0)
    return std::unexpected(std::string("out of memory"));
  std::copy(bytes.begin(), bytes.end(), pkt->data);
  media_core::FramePtr frame(av_frame_alloc());
  int r = avcodec_send_packet(ctx.get(), pkt.get());
  if (r >= 0) {
    avcodec_send_packet(ctx.get(), nullptr);
    r = avcodec_receive_frame(ctx.get(), frame.get());
  }
  if (r < 0) return std::unexpected(media_core::FfmpegError{r}.display());
  decoder::FrameConverter converter;
  auto rgba = frame->format == AV_PIX_FMT_RGBA
                  ? Result<std::vector<std::uint8_t>, std::string>(decoder::copy_rgba_rows(
                        {frame->data[0],
                         static_cast<std::size_t>(frame->linesize[0]) * static_cast<std::size_t>(frame->height)},
                        static_cast<std::size_t>(frame->linesize[0]), static_cast<std::uint32_t>(frame->width),
                        static_cast<std::uint32_t>(frame->height)))
                  : converter.convert(*frame);
  if (!rgba) return std::unexpected(rgba.error());
  return CursorImageRgba{static_cast<std::uint32_t>(frame->width), static_cast<std::uint32_t>(frame->height),
                         std::move(*rgba), 0.0, 0.0};
}

Result<std::optional<CursorImageRgba>, FrozenCursorAssetError> load_cursor_image(
    const FrozenRecordedCursorAssets* frozen, const project::RecordingMeta& meta, const std::string& cursor_id) {
  if (frozen != nullptr) {
    auto c = frozen->get(cursor_id);
    if (!c) return std::unexpected(c.error());
    std::string ext = c->path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    if (ext.empty())
      return std::unexpected(frozen->record_error(
          FrozenCursorAssetError::decode_failed(cursor_id, "The image format could not be determined")));
    auto img = decode_cursor_image(*c->bytes, ext);
    if (!img)
      return std::unexpected(frozen->record_error(FrozenCursorAssetError::decode_failed(cursor_id, img.error())));
    img->hotspot_x = c->hotspot_x;
    img->hotspot_y = c->hotspot_y;
    return std::optional<CursorImageRgba>(std::move(*img));
  }
  const auto* studio = meta.studio();
  const auto* multi = studio ? std::get_if<project::MultipleSegments>(studio) : nullptr;
  if (multi == nullptr) return std::optional<CursorImageRgba>{};
  auto found = multi->get_cursor_image(meta, cursor_id);
  if (!found) return std::optional<CursorImageRgba>{};
  std::ifstream in(found->path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto img = in.good() || in.eof() ? decode_cursor_image(bytes, "")
                                   : Result<CursorImageRgba, std::string>(std::unexpected(std::string("read failed")));
  if (!in.is_open()) img = std::unexpected(std::string("No such file or directory (os error 2)"));
  if (!img) {
    log::error("rix_rendering::layers::cursor",
               fmt::format("Failed to load cursor image from \"{}\": {}", found->path.string(), img.error()));
    return std::optional<CursorImageRgba>{};
  }
  img->hotspot_x = found->hotspot.x;
  img->hotspot_y = found->hotspot.y;
  return std::optional<CursorImageRgba>(std::move(*img));
}

}  // namespace rix::rendering
