#include "output_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include "rix/base/file_io.h"
#include "rix/log/log.h"

namespace rix::muxer_protocol::detail {
namespace {

constexpr int kBufferSize = 64 * 1024;
constexpr std::string_view kTempSuffix = ".tmp";

struct OpenFile {
  int fd = -1;
  std::string path;        // where the bytes are written
  std::string final_path;  // where they go when closed complete; empty when the muxer renames the file itself
  std::uint64_t bytes = 0;
  int error = 0;  // the first failure on this file
  OutputFiles* files = nullptr;
  void fail(int err) {
    if (error == 0) error = err;
    files->note(err);
  }
};

int write_cb(void* opaque, std::uint8_t* buf, int size) {
  auto* f = static_cast<OpenFile*>(opaque);
  if (f->error != 0) return AVERROR(f->error);
  if (const int err = io::write_all(f->fd, {reinterpret_cast<const char*>(buf), static_cast<std::size_t>(size)});
      err != 0) {
    f->fail(err);
    return AVERROR(f->error);
  }
  f->bytes += static_cast<std::uint64_t>(size);
  return size;
}

std::int64_t seek_cb(void* opaque, std::int64_t offset, int whence) {
  auto* f = static_cast<OpenFile*>(opaque);
  if (whence & AVSEEK_SIZE) {
    const off_t here = ::lseek(f->fd, 0, SEEK_CUR);
    const off_t end = ::lseek(f->fd, 0, SEEK_END);
    if (here < 0 || end < 0 || ::lseek(f->fd, here, SEEK_SET) < 0) return AVERROR(errno);
    return end;
  }
  const off_t r = ::lseek(f->fd, offset, whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : r;
}

int io_open(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** /*options*/) {
  if ((flags & AVIO_FLAG_READ) != 0) return AVERROR(EINVAL);  // the muxer only writes
  auto* files = static_cast<OutputFiles*>(s->opaque);
  // Strip a "file:" prefix the muxer may put in front of local names.
  std::string path = url;
  if (path.rfind("file:", 0) == 0) path.erase(0, 5);
  std::string final_path;
  if (!path.ends_with(kTempSuffix)) {
    final_path = path;
    path += kTempSuffix;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int err = errno;
    files->note(err);
    return AVERROR(err);
  }
  auto* file = new OpenFile{fd, std::move(path), std::move(final_path), 0, 0, files};
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
  AVIOContext* ctx = buffer ? avio_alloc_context(buffer, kBufferSize, 1, file, nullptr, write_cb, seek_cb) : nullptr;
  if (!ctx) {
    av_free(buffer);
    ::close(fd);
    delete file;
    return AVERROR(ENOMEM);
  }
  *pb = ctx;
  return 0;
}

int io_close2(AVFormatContext* /*s*/, AVIOContext* pb) {
  if (!pb) return 0;
  auto* file = static_cast<OpenFile*>(pb->opaque);
  avio_flush(pb);
  if (pb->error < 0 && file->error == 0) file->fail(AVUNERROR(pb->error));
  if (::close(file->fd) != 0 && file->error == 0) file->fail(errno);
  if (file->error == 0 && !file->final_path.empty() && !file->files->discard.load() && file->bytes > 0 &&
      ::rename(file->path.c_str(), file->final_path.c_str()) != 0)
    file->fail(errno);
  const int err = file->error;
  if (err != 0) {
    // A file cut short must not be renamed into place as a finished segment.
    ::unlink(file->path.c_str());
    rix::log::error("rix_muxer", "Removed output file after a failed write", {{"path", file->path}, {"errno", err}});
  } else if (file->files->discard.load() || (!file->final_path.empty() && file->bytes == 0)) {
    // An output given up, or a file closed before anything was written in it:
    // there is nothing to keep.
    ::unlink(file->path.c_str());
  }
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  delete file;
  return err != 0 ? AVERROR(err) : 0;
}

}  // namespace

void install_output_files(AVFormatContext* ctx, OutputFiles* files) {
  ctx->opaque = files;
  ctx->io_open = io_open;
  ctx->io_close2 = io_close2;
}

}  // namespace rix::muxer_protocol::detail
