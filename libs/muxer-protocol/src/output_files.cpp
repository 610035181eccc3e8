#include "output_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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
  std::string name;        // `path`'s name in the output folder
  std::string final_name;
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
  // Every file of the output lies directly in its folder, opened there by
  // name: neither a planted link nor a name outside the folder is followed.
  const std::filesystem::path p(path);
  std::string name = p.filename().string();
  if (p.parent_path() != std::filesystem::path(files->folder_path) || name.empty() || !files->folder) {
    files->note(EACCES);
    return AVERROR(EACCES);
  }
  std::string final_name = final_path.empty() ? std::string() : std::filesystem::path(final_path).filename().string();
  int fd = -1;
  do {
    fd = ::openat(files->folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    files->note(err);
    return AVERROR(err);
  }
  auto* file =
      new OpenFile{fd, std::move(path), std::move(final_path), std::move(name), std::move(final_name), 0, 0, files};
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
      ::renameat(file->files->folder.get(), file->name.c_str(), file->files->folder.get(), file->final_name.c_str()) !=
          0)
    file->fail(errno);
  const int err = file->error;
  if (err != 0) {
    // A file cut short must not be renamed into place as a finished segment.
    ::unlinkat(file->files->folder.get(), file->name.c_str(), 0);
    rix::log::error("rix_muxer", "Removed output file after a failed write", {{"path", file->path}, {"errno", err}});
  } else if (file->files->discard.load() || (!file->final_path.empty() && file->bytes == 0)) {
    // An output given up, or a file closed before anything was written in it:
    // there is nothing to keep.
    ::unlinkat(file->files->folder.get(), file->name.c_str(), 0);
  }
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  delete file;
  return err != 0 ? AVERROR(err) : 0;
}

}  // namespace

int open_output_folder(const std::string& path, OutputFiles& files) {
  const std::filesystem::path folder = std::filesystem::path(path).lexically_normal();
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  std::string normal = folder.string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  const int fd = ::open(normal.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  files.folder.reset(fd);
  files.folder_path = normal;
  return 0;
}

void install_output_files(AVFormatContext* ctx, OutputFiles* files) {
  ctx->opaque = files;
  ctx->io_open = io_open;
  ctx->io_close2 = io_close2;
}

}  // namespace rix::muxer_protocol::detail
