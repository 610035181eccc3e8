// Camera discovery over V4L2: every /dev/video<N> node whose driver reports
// video capture, with its formats from the format, frame-size and
// frame-interval enumerations.

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>

#include "rix/base/fd.h"
#include "rix/camera/camera.h"

namespace rix::camera {
namespace {

using Fd = rix::UniqueFd;

int xioctl(int fd, unsigned long request, void* arg) {
  int r = 0;
  do {
    r = ::ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

std::string fourcc(std::uint32_t code) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((code >> (8 * i)) & 0xFF);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string bounded(const __u8* text, std::size_t size) {
  const auto* chars = reinterpret_cast<const char*>(text);
  return std::string(chars, std::find(chars, chars + size, '\0'));
}

std::optional<std::string> read_first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
  return line;
}

// USB cameras: vendor and product ids of the USB device the node belongs to.
std::optional<ModelID> usb_model(const std::string& node_name) {
  std::error_code ec;
  auto dir = std::filesystem::canonical(std::filesystem::path("/sys/class/video4linux") / node_name / "device", ec);
  if (ec) return std::nullopt;
  for (int depth = 0; depth < 2 && !dir.empty(); ++depth, dir = dir.parent_path()) {
    auto vendor = read_first_line(dir / "idVendor");
    auto product = read_first_line(dir / "idProduct");
    if (vendor && product) return ModelID{*vendor, *product};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> video_number(const std::string& name) {
  if (!name.starts_with("video") || name.size() == 5) return std::nullopt;
  std::uint32_t n = 0;
  const char* end = name.data() + name.size();
  auto [p, ec] = std::from_chars(name.data() + 5, end, n);
  if (ec != std::errc() || p != end) return std::nullopt;
  return n;
}

float rate_of(const v4l2_fract& interval) {
  if (interval.numerator == 0) return 0;
  return static_cast<float>(interval.denominator) / static_cast<float>(interval.numerator);
}

// Frame rates offered for one pixel format and size: the discrete intervals,
// or the fastest one of a continuous or stepwise range.
std::vector<float> frame_rates(int fd, std::uint32_t pixel_format, std::uint32_t width, std::uint32_t height) {
  std::vector<float> rates;
  v4l2_frmivalenum ival{};
  ival.pixel_format = pixel_format;
  ival.width = width;
  ival.height = height;
  for (ival.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index) {
    if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      rates.push_back(rate_of(ival.discrete));
    } else {
      rates.push_back(rate_of(ival.stepwise.min));
      break;
    }
  }
  return rates;
}

}  // namespace

std::vector<CameraInfo> list_cameras() { return list_cameras("/dev"); }

std::vector<CameraInfo> list_cameras(const std::filesystem::path& device_dir) {
  std::vector<std::pair<std::uint32_t, std::string>> nodes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(device_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (auto n = video_number(name)) nodes.emplace_back(*n, name);
  }
  std::sort(nodes.begin(), nodes.end());

  std::vector<CameraInfo> cameras;
  for (const auto& [number, name] : nodes) {
    const auto path = device_dir / name;
    Fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) continue;
    v4l2_capability cap{};
    if (xioctl(fd.get(), VIDIOC_QUERYCAP, &cap) != 0) continue;
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0) continue;
    cameras.push_back(CameraInfo{path.string(), bounded(cap.card, sizeof cap.card), usb_model(name)});
  }
  return cameras;
}

Result<std::vector<CameraFormat>> CameraInfo::formats() const {
  Fd fd(::open(unique_id.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno_error(fmt::format("opening {}", unique_id)));

  std::vector<CameraFormat> formats;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0; xioctl(fd.get(), VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    const std::string name = fourcc(desc.pixelformat);
    v4l2_frmsizeenum size{};
    size.pixel_format = desc.pixelformat;
    for (size.index = 0; xioctl(fd.get(), VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      const bool discrete = size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
      const std::uint32_t w = discrete ? size.discrete.width : size.stepwise.max_width;
      const std::uint32_t h = discrete ? size.discrete.height : size.stepwise.max_height;
      for (float rate : frame_rates(fd.get(), desc.pixelformat, w, h)) {
        formats.push_back(CameraFormat{w, h, rate, name.empty() ? std::nullopt : std::optional(name)});
      }
      if (!discrete) break;
    }
  }
  if (desc.index == 0 && errno != EINVAL) {
    return std::unexpected(errno_error(fmt::format("listing the formats of {}", unique_id)));
  }
  return formats;
}

}  // namespace rix::camera
