// The file-manager windows of an X11 desktop (EWMH lists over XCB), and on a Wayland session those
// of the accessibility bus as well; what they show and select is asked on the buses.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/linux/desktop/highlight.hpp"
#include "platform/linux/desktop/highlight_bus.hpp"
#include "platform/linux/desktop/highlight_rules.hpp"
#include "platform/linux/desktop/xcb.hpp"

namespace ostl::platform::linux_ {

namespace {

// Empty when the request fails or the property is absent or of another type. The length 1024
// counts 4-byte units, so at most 4096 bytes are read. The explicit size keeps NULs inside the
// value, which the WM_CLASS split needs.
std::string property_text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
  XcbReply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr));
  if (!r || r->type != type) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
}

// Lists windows over its own X connection and, when it has places_, adds the Wayland ones;
// questions about a window's contents go straight to bus_. mu_ is held only while the X11 windows
// are listed, not during bus calls.
class X11HighlightDesktop final : public HighlightDesktop {
 public:
  X11HighlightDesktop(XcbConnection c, xcb_window_t root, std::unique_ptr<WindowPlaces> places)
      : conn_(std::move(c)), root_(root), places_(std::move(places)) {
    auto* x = conn_.get();
    stacking_ = xcb_atom(x, "_NET_CLIENT_LIST_STACKING");
    clients_ = xcb_atom(x, "_NET_CLIENT_LIST");
    net_name_ = xcb_atom(x, "_NET_WM_NAME");
    utf8_ = xcb_atom(x, "UTF8_STRING");
    pid_ = xcb_atom(x, "_NET_WM_PID");
  }

  std::vector<FileManagerWindow> file_manager_windows() override {
    std::vector<FileManagerWindow> out = x11_windows();
    if (!places_) return out;
    const std::vector<AccessibleFrame> frames = bus_.file_manager_frames();
    // The compositor is asked only when some frame isn't an X11 window.
    if (wayland_windows(frames, out, {}).empty()) return out;
    // The range is worked out once, before the loop starts, so out can grow inside it. The X11
    // windows stay first.
    for (FileManagerWindow& w : wayland_windows(frames, out, places_->windows())) out.push_back(std::move(w));
    return out;
  }

  std::optional<std::uint32_t> show_items_owner() override { return bus_.show_items_owner(); }
  void show_items(std::uint32_t owner_pid, const std::vector<std::string>& uris) override {
    bus_.show_items(owner_pid, uris);
  }
  bool show_items_anywhere(const std::vector<std::string>& uris) override { return bus_.show_items_anywhere(uris); }
  std::optional<ToldEntry> find_entry(const FileManagerWindow& window, const std::vector<std::string>& names) override {
    return bus_.find_entry(window, names);
  }
  Selected select_entries(const FileManagerWindow& window, const std::vector<std::string>& names) override {
    return bus_.select_entries(window, names);
  }

 private:
  // Puts the front window first. The lock lasts for the whole listing: window_list and client_box
  // use the connection without locking, and must not lock mu_ again on this thread.
  std::vector<FileManagerWindow> x11_windows() {
    std::lock_guard lock(mu_);
    auto* c = conn_.get();
    std::vector<xcb_window_t> ids = window_list(stacking_);
    if (ids.empty()) ids = window_list(clients_);
    std::reverse(ids.begin(), ids.end());  // both lists run bottom to top
    std::vector<FileManagerWindow> out;
    for (xcb_window_t id : ids) {
      const std::string wm_class = property_text(c, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
      // Instance and class, each ended by a NUL.
      const std::string instance = wm_class.substr(0, wm_class.find('\0'));
      // In "pcmanfm\0Pcmanfm\0" the instance is 7 bytes long, so the class starts at 8 and is cut
      // at its own NUL. Without a NUL the instance is the whole text and the class is empty, which
      // keeps substr in range.
      std::string klass = wm_class.size() > instance.size() ? wm_class.substr(instance.size() + 1) : "";
      klass = klass.substr(0, klass.find('\0'));
      if (!is_file_manager_class(instance) && !is_file_manager_class(klass)) continue;
      FileManagerWindow w;
      w.id = id;
      w.wm_class = klass.empty() ? instance : klass;
      w.title = property_text(c, id, net_name_, utf8_);
      // Windows without a UTF-8 title fall back to the plain STRING one.
      if (w.title.empty()) w.title = property_text(c, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
      const std::string pid = property_text(c, id, pid_, XCB_ATOM_CARDINAL);
      // A missing or short value leaves w.pid as it was. The bytes are copied because a string's
      // data needn't be aligned for a 32-bit read.
      if (pid.size() >= 4) std::memcpy(&w.pid, pid.data(), 4);
      w.box = client_box(id);
      out.push_back(std::move(w));
    }
    return out;
  }

  std::vector<xcb_window_t> window_list(xcb_atom_t property) {
    auto* c = conn_.get();
    XcbReply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root_, property, XCB_ATOM_WINDOW, 0, 4096), nullptr));
    if (!r) return {};
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
    // The value's length is in bytes and a window id takes 4. An absent property gives an empty
    // list, which makes x11_windows try the other one.
    return {ids, ids + xcb_get_property_value_length(r.get()) / 4};
  }

  std::optional<ScreenBox> client_box(xcb_window_t id) {
    auto* c = conn_.get();
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    // Geometry tells a position relative to the parent window, so the window's own origin is
    // translated to the root instead. An origin at (481, 287) with a size of 640 by 480 gives
    // (481, 287, 1121, 767).
    XcbReply<xcb_translate_coordinates_reply_t> t(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root_, 0, 0), nullptr));
    // A window may close between the listing and these requests; it then stays in the list without
    // a box.
    if (!g || !t) return std::nullopt;
    return ScreenBox{t->dst_x, t->dst_y, t->dst_x + g->width, t->dst_y + g->height};
  }


  std::mutex mu_;
  XcbConnection conn_;
  xcb_window_t root_;
  xcb_atom_t stacking_, clients_, net_name_, utf8_, pid_;
  std::unique_ptr<WindowPlaces> places_;
  HighlightBus bus_;
};

}  // namespace

std::expected<std::unique_ptr<HighlightDesktop>, std::string> make_x11_highlight_desktop(
    std::unique_ptr<WindowPlaces> places) {
  int n = 0;
  auto c = xcb_open(&n);
  if (!c) return std::unexpected(c.error());
  xcb_screen_t* s = xcb_screen_of(c->get(), n);
  if (!s) return std::unexpected(std::string("The X display has no screen"));
  const xcb_window_t root = s->root;
  return std::unique_ptr<HighlightDesktop>(std::make_unique<X11HighlightDesktop>(std::move(*c), root, std::move(places)));
}


}  // namespace ostl::platform::linux_
