// A tiny X client for capture tests: one top-level window that shows either
// numbered frames (the frame number as 16 black or white blocks on a shade
// that changes every frame, so that every frame damages the whole window), a
// solid colour, or colour bars. It prints "ready <window id>" once the first
// picture is on screen, then runs until killed.
//
//   rix_x_test_client [--x N] [--y N] [--w N] [--h N] [--title T] [--class C]
//                     [--mode counter|solid|bars] [--color RRGGBB] [--fps N]
//                     [--icon] [--depth 24|32]

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

namespace {

struct Options {
  int x = 0, y = 0, w = 320, h = 240;
  std::string title = "rix test window";
  std::string wm_class = "RixTestClient";
  std::string mode = "counter";
  std::uint32_t color = 0xff0000;
  double fps = 0;
  bool icon = false;
  int depth = 24;
};

// The colours the bars show, left to right (also read by the tests).
constexpr std::uint32_t kBars[] = {0xffffff, 0xffff00, 0x00ffff, 0x00ff00, 0xff00ff, 0xff0000, 0x0000ff, 0x101010};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r != nullptr ? r->atom : XCB_ATOM_NONE;
  std::free(r);
  return a;
}

void fill(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, std::uint32_t rgb, std::uint32_t alpha_bits, int x,
          int y, int width, int height) {
  const std::uint32_t value = rgb | alpha_bits;
  xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &value);
  const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height)};
  xcb_poly_fill_rectangle(c, w, gc, 1, &r);
}

}  // namespace

int main(int argc, char** argv) {
  // A test that dies without killing us (a crash, a time-out) must not leave
  // a window painting on the shared display under the next tests.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) return 0;
  Options o;
  for (int i = 1; i + 1 < argc + 1; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--x")
      o.x = std::atoi(next().c_str());
    else if (a == "--y")
      o.y = std::atoi(next().c_str());
    else if (a == "--w")
      o.w = std::atoi(next().c_str());
    else if (a == "--h")
      o.h = std::atoi(next().c_str());
    else if (a == "--title")
      o.title = next();
    else if (a == "--class")
      o.wm_class = next();
    else if (a == "--mode")
      o.mode = next();
    else if (a == "--color")
      o.color = static_cast<std::uint32_t>(std::strtoul(next().c_str(), nullptr, 16));
    else if (a == "--fps")
      o.fps = std::atof(next().c_str());
    else if (a == "--icon")
      o.icon = true;
    else if (a == "--depth")
      o.depth = std::atoi(next().c_str());
  }

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

  // A 32-bit window needs an ARGB visual and its own colormap.
  xcb_visualid_t visual = screen->root_visual;
  std::uint8_t depth = screen->root_depth;
  xcb_colormap_t colormap = screen->default_colormap;
  std::uint32_t alpha_bits = 0;
  if (o.depth == 32) {
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
      if (d.data->depth != 32) continue;
      auto v = xcb_depth_visuals_iterator(d.data);
      if (v.rem > 0) {
        visual = v.data->visual_id;
        depth = 32;
      }
    }
    if (depth != 32) return 3;
    colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
    alpha_bits = 0xff000000u;
  }

  const xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
  const std::uint32_t values[] = {alpha_bits, 0, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY, colormap};
  xcb_create_window(c, depth, w, screen->root, static_cast<std::int16_t>(o.x), static_cast<std::int16_t>(o.y),
                    static_cast<std::uint16_t>(o.w), static_cast<std::uint16_t>(o.h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    visual, mask, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(o.title.size()), o.title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                      static_cast<std::uint32_t>(o.title.size()), o.title.data());
  const std::string cls = "rixtest" + std::string(1, '\0') + o.wm_class + std::string(1, '\0');
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(cls.size()), cls.data());
  if (o.icon) {
    // Two icons, 16 and 128 pixels, each one colour, so a reader can tell
    // which it picked.
    std::vector<std::uint32_t> icon;
    for (const auto& [side, argb] : {std::pair{16u, 0xff00ff00u}, std::pair{128u, 0xff0000ffu}}) {
      icon.push_back(side);
      icon.push_back(side);
      icon.insert(icon.end(), static_cast<std::size_t>(side) * side, argb);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(icon.size()), icon.data());
  }
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, w, 0, nullptr);
  xcb_map_window(c, w);
  xcb_flush(c);

  std::uint32_t frame = 0;
  auto draw = [&]() {
    if (o.mode == "solid") {
      fill(c, w, gc, o.color, alpha_bits, 0, 0, o.w, o.h);
    } else if (o.mode == "bars") {
      const int n = static_cast<int>(std::size(kBars));
      for (int i = 0; i < n; ++i) {
        const int x0 = o.w * i / n;
        fill(c, w, gc, kBars[i], alpha_bits, x0, 0, o.w * (i + 1) / n - x0, o.h);
      }
    } else {
      const std::uint32_t shade = 64 + (frame % 64);
      fill(c, w, gc, shade * 0x010101u, alpha_bits, 0, 0, o.w, o.h);
      for (int bit = 0; bit < 16; ++bit) {
        const bool on = ((frame >> bit) & 1u) != 0;
        fill(c, w, gc, on ? 0xffffffu : 0x000000u, alpha_bits, 8 + bit * 24, 8, 24, 24);
      }
    }
    // A round trip: the picture is on screen when the reply arrives.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  };

  // Wait until the window is mapped and exposed.
  bool exposed = false;
  while (!exposed) {
    xcb_generic_event_t* e = xcb_wait_for_event(c);
    if (e == nullptr) return 4;
    if ((e->response_type & 0x7f) == XCB_EXPOSE) exposed = true;
    std::free(e);
  }
  draw();
  std::printf("ready %u\n", w);
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      if ((e->response_type & 0x7f) == XCB_EXPOSE) draw();
      std::free(e);
    }
    if (xcb_connection_has_error(c) != 0) return 0;
    if (o.fps > 0) {
      ++frame;
      const auto due = start + std::chrono::duration<double>(frame / o.fps);
      std::this_thread::sleep_until(due);
      draw();
    } else {
      pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&p, 1, 1000);
    }
  }
}
