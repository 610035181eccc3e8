// Camera discovery: every /dev/video<N> node whose driver reports video
// capture, then the registered test cameras; formats through the platform
// layer's device; finding a stored camera again; frame durations for rates.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>

#include "rix/camera/camera.h"
#include "rix/camera_avfoundation/test_camera.h"

namespace rix::camera {
namespace {

namespace cav = camera_avfoundation;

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

bool is_test_camera(const std::string& unique_id) {
  for (const auto& e : cav::test_cameras())
    if (e.spec.unique_id == unique_id) return true;
  return false;
}

}  // namespace

Result<ModelID> ModelID::parse(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return fail("camera model ID must contain a colon", ErrorKind::InvalidInput);
  return ModelID{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::optional<ModelID> model_id_from_unique_id(std::string_view id) {
  const std::size_t n = id.size();
  if (n < 8) return std::nullopt;
  auto continuation = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 && b <= 0xBF;
  };
  if (continuation(id[n - 8]) || continuation(id[n - 4])) return std::nullopt;
  if (id.substr(n - 8) == "00000001") return std::nullopt;
  return ModelID{std::string(id.substr(n - 8, 4)), std::string(id.substr(n - 4))};
}

std::vector<CameraInfo> list_cameras() {
  auto cameras = list_cameras("/dev");
  for (const auto& e : cav::test_cameras())
    cameras.push_back(CameraInfo{e.spec.unique_id, e.spec.display_name, model_id_from_unique_id(e.spec.unique_id)});
  return cameras;
}

std::vector<CameraInfo> list_cameras(const std::filesystem::path& device_dir) {
  return list_cameras(device_dir, *cav::system_v4l2_io());
}

std::vector<CameraInfo> list_cameras(const std::filesystem::path& device_dir, cav::V4l2Io& io) {
  std::vector<std::pair<std::uint32_t, std::string>> nodes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(device_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (auto n = video_number(name)) nodes.emplace_back(*n, name);
  }
  std::sort(nodes.begin(), nodes.end());

  std::vector<CameraInfo> cameras;
  for (const auto& [number, name] : nodes) {
    const auto path = (device_dir / name).string();
    auto id = cav::query_v4l2(io, path);
    if (!id || !id->capture) continue;
    cameras.push_back(CameraInfo{path, id->card, usb_model(name)});
  }
  return cameras;
}

Result<std::unique_ptr<cav::Device>> open_device(const CameraInfo& camera) {
  if (is_test_camera(camera.unique_id)) return cav::open_test_camera(camera.unique_id);
  return cav::open_v4l2(cav::system_v4l2_io(), camera.unique_id);
}

Result<std::vector<CameraFormat>> CameraInfo::formats() const {
  auto device = RIX_TRY(open_device(*this));
  auto natives = RIX_TRY(device->formats());
  std::vector<CameraFormat> out;
  for (const auto& native : natives) {
    const std::string text = cav::code_text(native.code);
    for (const auto& interval : native.intervals) {
      out.push_back(CameraFormat{native.width, native.height, cav::rate_of(interval),
                                 native.code == 0 ? std::nullopt : std::optional(text), native});
    }
  }
  return out;
}

std::optional<CameraInfo> find_device(const CameraInfo& wanted) { return find_device(wanted, list_cameras()); }

std::optional<CameraInfo> find_device(const CameraInfo& wanted, const std::vector<CameraInfo>& cameras) {
  for (const auto& camera : cameras) {
    if (camera.model_id) {
      if (wanted.model_id && *wanted.model_id == *camera.model_id) return camera;
    } else if (!wanted.model_id && camera.unique_id == wanted.unique_id) {
      return camera;
    }
  }
  return std::nullopt;
}

std::optional<Fraction> min_frame_duration_for_rate(const NativeFormat& format, float rate) {
  std::optional<std::pair<Fraction, float>> best;
  for (const auto& interval : format.intervals) {
    if (interval.numerator < 1 || interval.denominator < 1) continue;
    const float distance =
        std::fabs(static_cast<float>(interval.denominator) / static_cast<float>(interval.numerator) - rate);
    if (!best || distance < best->second) best = {interval, distance};
  }
  if (best && best->second < 1.0F) return best->first;
  return std::nullopt;
}

}  // namespace rix::camera
