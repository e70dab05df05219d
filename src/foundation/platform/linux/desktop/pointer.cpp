#include "platform/linux/desktop/pointer.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/linux/desktop/xcb.hpp"

namespace ostl::platform::linux_ {

namespace {

// KWin 5 calls the active window activeClient, KWin 6 activeWindow; its class is a byte array.
constexpr const char* kAskScript = R"(const w = workspace.activeWindow || workspace.activeClient;
const p = workspace.cursorPos;
answer(JSON.stringify({x: p.x, y: p.y, cls: w ? String(w.resourceClass) : "", caption: w ? String(w.caption) : "",
                       pid: w ? w.pid : 0}));
)";

class KWinLocator final : public PointerLocator {
 public:
  std::optional<ScreenPoint> locate() override {
    auto a = ask_kwin();
    if (!a) return std::nullopt;
    return a->pointer;
  }
};

// A clear override-redirect window over the whole screen: the compositor sends XWayland the
// pointer's entry into it (or its next move), which tells where the pointer is. XWayland itself
// first reports an entry at the place it last knew, which is stale while the pointer is over a
// Wayland window: a point that differs from it wins; the stale one counts only if nothing else
// comes in time (the pointer may truly be there).
class XWaylandWindowLocator final : public PointerLocator {
 public:
  XWaylandWindowLocator(XcbConnection c, xcb_screen_t* screen) : conn_(std::move(c)), screen_(*screen) {
    // A 32-bit visual, so that the window is clear where the compositor blends it. The depths lie
    // after the screen in the setup reply: they are read from there, not from the copy.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
      if (d.data->depth != 32) continue;
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        visual_ = v.data->visual_id;
        break;
      }
    }
  }

  std::optional<ScreenPoint> locate() override {
    std::lock_guard lock(mu_);
    auto* c = conn_.get();
    const xcb_window_t w = xcb_generate_id(c);
    xcb_colormap_t map = XCB_NONE;
    std::uint8_t depth = XCB_COPY_FROM_PARENT;
    xcb_visualid_t visual = screen_.root_visual;
    if (visual_) {
      map = xcb_generate_id(c);
      xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, map, screen_.root, visual_);
      depth = 32;
      visual = visual_;
    }
    const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK |
                               (map ? static_cast<std::uint32_t>(XCB_CW_COLORMAP) : 0u);
    const std::uint32_t values[] = {0, 0, 1,
                                    XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_POINTER_MOTION |
                                        XCB_EVENT_MASK_BUTTON_PRESS,
                                    map};
    std::optional<ScreenPoint> known;
    if (auto* q = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen_.root), nullptr)) {
      known = ScreenPoint{q->root_x, q->root_y};
      std::free(q);
    }
    xcb_create_window(c, depth, w, screen_.root, 0, 0, screen_.width_in_pixels, screen_.height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values);
    xcb_map_window(c, w);
    xcb_flush(c);
    std::optional<ScreenPoint> out, stale;
    auto seen = [&](xcb_window_t at, std::int16_t x, std::int16_t y) {
      if (at != w) return;
      if (known && *known == ScreenPoint{x, y}) stale = known;
      else out = ScreenPoint{x, y};
    };
    const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
    while (!out) {
      xcb_generic_event_t* e = xcb_poll_for_event(c);
      if (!e) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(c)) break;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(left.count()));
        continue;
      }
      switch (e->response_type & 0x7f) {
        case XCB_ENTER_NOTIFY: {
          const auto* n = reinterpret_cast<xcb_enter_notify_event_t*>(e);
          seen(n->event, n->root_x, n->root_y);
          break;
        }
        case XCB_MOTION_NOTIFY: {
          const auto* n = reinterpret_cast<xcb_motion_notify_event_t*>(e);
          seen(n->event, n->root_x, n->root_y);
          break;
        }
        case XCB_BUTTON_PRESS: {
          const auto* n = reinterpret_cast<xcb_button_press_event_t*>(e);
          seen(n->event, n->root_x, n->root_y);
          break;
        }
        default: break;
      }
      std::free(e);
    }
    xcb_destroy_window(c, w);
    if (map) xcb_free_colormap(c, map);
    xcb_flush(c);
    return out ? out : stale;
  }

 private:
  // The compositor tells XWayland of the pointer's entry at its next frame (mutter: 175 ms idle,
  // past 400 ms at load 11), or at the pointer's next move.
  static constexpr auto kWindowWait = std::chrono::milliseconds(1000);
  std::mutex mu_;
  XcbConnection conn_;
  xcb_screen_t screen_;
  xcb_visualid_t visual_ = 0;
};

class LocatedPointer final : public Pointer {
 public:
  LocatedPointer(std::unique_ptr<Pointer> x11, std::unique_ptr<PointerLocator> locator)
      : x11_(std::move(x11)), locator_(std::move(locator)) {}

  PointerSample sample() override { return x11_->sample(); }
  bool file_manager_at(int x, int y) override { return x11_->file_manager_at(x, y); }
  void move_to(int x, int y) override { x11_->move_to(x, y); }
  bool wait_for_press() override { return x11_->wait_for_press(); }
  void stop_waiting() override { x11_->stop_waiting(); }

  std::optional<ScreenPoint> locate() override {
    const PointerSample before = x11_->sample();
    std::optional<ScreenPoint> found = locator_->locate();
    std::lock_guard lock(mu_);
    located_ = found;
    x_then_ = {before.x, before.y};
    return found;
  }
  std::optional<ScreenPoint> position() override {
    {
      std::lock_guard lock(mu_);
      if (!located_) return std::nullopt;
    }
    const PointerSample now = x11_->sample();
    std::lock_guard lock(mu_);
    if (ScreenPoint{now.x, now.y} == x_then_) return located_;
    located_.reset();
    return std::nullopt;
  }

 private:
  std::unique_ptr<Pointer> x11_;
  std::unique_ptr<PointerLocator> locator_;
  std::mutex mu_;
  std::optional<ScreenPoint> located_;
  ScreenPoint x_then_;
};

}  // namespace

std::optional<KWinAnswer> ask_kwin() {
  const std::optional<std::string> text = run_kwin_script(kAskScript);
  if (!text) return std::nullopt;
  const nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  KWinAnswer a;
  a.pointer = {j.value("x", 0), j.value("y", 0)};
  a.window_class = j.value("cls", "");
  a.window_caption = j.value("caption", "");
  a.window_pid = j.value("pid", 0u);
  return a;
}

std::unique_ptr<PointerLocator> make_kwin_locator() { return std::make_unique<KWinLocator>(); }

std::expected<std::unique_ptr<PointerLocator>, std::string> make_xwayland_window_locator() {
  int n = 0;
  auto c = xcb_open(&n);
  if (!c) return std::unexpected(c.error());
  xcb_screen_t* s = xcb_screen_of(c->get(), n);
  if (!s) return std::unexpected(std::string("The X display has no screen"));
  return std::unique_ptr<PointerLocator>(std::make_unique<XWaylandWindowLocator>(std::move(*c), s));
}

std::unique_ptr<Pointer> make_located_pointer(std::unique_ptr<Pointer> x11, std::unique_ptr<PointerLocator> locator) {
  return std::make_unique<LocatedPointer>(std::move(x11), std::move(locator));
}

}  // namespace ostl::platform::linux_
