/*
 * Lists X11 windows, reads their titles and states, and asks the window manager to change them.
 * The constructor looks up the atoms once; reads then go through property(), while changes go
 * through send() as messages to the root window, except restore(), which maps the window. Each
 * public method holds the mutex for its whole call, and the private helpers rely on that: locking
 * again in them would deadlock. Changes are requests, so a state read straight afterwards may
 * still be the old one.
 */
#include "platform/linux/desktop/windows.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "platform/linux/desktop/xcb.hpp"

namespace ostl::platform::linux_ {
namespace {

// What a window manager is told a request comes from: a pager, which it obeys without focus rules.
constexpr std::uint32_t kFromPager = 2;
// The action in the first word of a _NET_WM_STATE message.
constexpr std::uint32_t kStateRemove = 0, kStateAdd = 1;
constexpr std::uint32_t kIconicState = 3;  // ICCCM WM_STATE

class X11Windows final : public Windows {
 public:
  // `screen` points into data owned by the connection. Moving the connection hands over the
  // pointer without closing it, so reading screen->root afterwards is valid.
  X11Windows(XcbConnection c, xcb_screen_t* screen) : c_(std::move(c)), root_(screen->root) {
    for (std::size_t i = 0; i < kAtomNames.size(); ++i) atoms_[i] = xcb_atom(c_.get(), kAtomNames[i]);
  }

  std::vector<WindowHandle> candidates() override {
    std::lock_guard lock(mu_);
    // Bottom to top; the answer is topmost first.
    auto stack = property<xcb_window_t>(root_, atom(kClientListStacking), XCB_ATOM_WINDOW);
    std::vector<WindowHandle> out;
    // A stack of {A, B, C} with C on top comes out as C, B, A. Without the property on the root
    // the list is empty.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      if (is_candidate(*it)) out.push_back(*it);
    }
    return out;
  }

  std::string title(WindowHandle window) override {
    std::lock_guard lock(mu_);
    const auto w = static_cast<xcb_window_t>(window);
    auto name = property<char>(w, atom(kNetWmName), atom(kUtf8String));
    // Clients that set no UTF-8 title may still have the older WM_NAME. With neither, or with the
    // window gone, the title is empty.
    if (name.empty()) name = property<char>(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    return std::string(name.begin(), name.end());
  }

  bool minimised(WindowHandle window) override {
    std::lock_guard lock(mu_);
    return has_state(window, kStateHidden);
  }
  bool maximised(WindowHandle window) override {
    std::lock_guard lock(mu_);
    // The window manager keeps the two directions as separate states; a window stretched in just
    // one isn't maximised.
    return has_state(window, kStateMaxVert) && has_state(window, kStateMaxHorz);
  }
  bool topmost(WindowHandle window) override {
    std::lock_guard lock(mu_);
    return has_state(window, kStateAbove);
  }

  void restore(WindowHandle window) override {
    std::lock_guard lock(mu_);
    // Mapping an iconic window asks the window manager to show it in its normal state.
    xcb_map_window(c_.get(), static_cast<xcb_window_t>(window));
    // xcb_map_window only queues the request; without the flush it could sit in the buffer. send()
    // needs no flush, as waiting for its check sends the queue.
    xcb_flush(c_.get());
  }

  void minimise(WindowHandle window) override {
    std::lock_guard lock(mu_);
    // ICCCM has clients ask for iconifying with this message to the root window; there is no plain
    // X request for it.
    send(window, atom(kWmChangeState), {kIconicState, 0, 0, 0, 0});
  }

  void set_maximised(WindowHandle window, bool on) override {
    std::lock_guard lock(mu_);
    // One message can carry two states, so both directions change together.
    send(window, atom(kNetWmState), {on ? kStateAdd : kStateRemove, atom(kStateMaxVert), atom(kStateMaxHorz), kFromPager, 0});
  }

  // The error means that the X server refused the message. Success says that it was sent, not that
  // the window manager obeyed.
  std::expected<void, std::string> set_topmost(WindowHandle window, bool on) override {
    std::lock_guard lock(mu_);
    if (!send(window, atom(kNetWmState), {on ? kStateAdd : kStateRemove, atom(kStateAbove), 0, kFromPager, 0}))
      return std::unexpected(std::string("The window manager can't be asked to keep the window on top"));
    return {};
  }

  void close(WindowHandle window) override {
    std::lock_guard lock(mu_);
    // This asks the window manager to close the window, so the application can still put a
    // question to the user or stay open.
    send(window, atom(kNetCloseWindow), {XCB_CURRENT_TIME, kFromPager, 0, 0, 0});
  }

 private:
  // Each value is an index into kAtomNames and atoms_, so a new entry must go at the same position
  // in both lists, before kAtomCount. A name left out would shift the later ones and leave a null
  // pointer at the end.
  enum AtomId : std::size_t {
    kClientListStacking, kNetWmName, kUtf8String, kNetWmState, kStateHidden, kStateMaxVert, kStateMaxHorz,
    kStateAbove, kStateSkipTaskbar, kWmChangeState, kNetCloseWindow, kWindowType, kTypeUtility, kTypeToolbar,
    kTypeMenu, kTypeDock, kTypeDesktop, kTypeSplash, kTypeNotification, kAtomCount
  };
  static constexpr std::array<const char*, kAtomCount> kAtomNames = {
      "_NET_CLIENT_LIST_STACKING", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
      "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_ABOVE",
      "_NET_WM_STATE_SKIP_TASKBAR", "WM_CHANGE_STATE", "_NET_CLOSE_WINDOW", "_NET_WM_WINDOW_TYPE",
      "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
      "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_SPLASH",
      "_NET_WM_WINDOW_TYPE_NOTIFICATION"};

  xcb_atom_t atom(AtomId id) const { return atoms_[id]; }

  // The property's items; empty when the window or the property is missing. Errors come back with
  // the reply, so a window that vanished meanwhile costs nothing.
  template <class T>
  std::vector<T> property(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    // The length is in 32-bit units: 65536 of them make 256 KiB, and anything longer is cut off
    // there.
    auto cookie = xcb_get_property(c_.get(), 0, w, property, type, 0, 1 << 16);
    XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(c_.get(), cookie, nullptr));
    // A missing property comes back with type NONE. The format is the item's width in bits and
    // must match T, 8 for char and 32 for an atom, or the bytes would be read as the wrong items.
    // A property of another type has no value bytes in its reply, which gives an empty list.
    if (!r || r->type == XCB_ATOM_NONE || r->format != sizeof(T) * 8) return {};
    const T* data = static_cast<const T*>(xcb_get_property_value(r.get()));
    // The value's length is in bytes: 12 bytes of atoms are 3 items.
    const auto n = static_cast<std::size_t>(xcb_get_property_value_length(r.get())) / sizeof(T);
    return std::vector<T>(data, data + n);
  }

  bool has_state(WindowHandle window, AtomId state) {
    auto states = property<xcb_atom_t>(static_cast<xcb_window_t>(window), atom(kNetWmState), XCB_ATOM_ATOM);
    return std::find(states.begin(), states.end(), atom(state)) != states.end();
  }

  // No owner (WM_TRANSIENT_FOR), not a tool, panel or pop-up, and shown on the task bar.
  bool is_candidate(xcb_window_t w) {
    if (!property<xcb_window_t>(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW).empty()) return false;
    // A window may list several types, and one tool type among them rules it out. A window that
    // states no type passes.
    for (xcb_atom_t type : property<xcb_atom_t>(w, atom(kWindowType), XCB_ATOM_ATOM)) {
      for (AtomId tool : {kTypeUtility, kTypeToolbar, kTypeMenu, kTypeDock, kTypeDesktop, kTypeSplash, kTypeNotification})
        if (type == atom(tool)) return false;
    }
    return !has_state(w, kStateSkipTaskbar);
  }

  bool send(WindowHandle window, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(window);
    ev.type = type;
    std::copy(data.begin(), data.end(), ev.data.data32);
    // The event goes to the root with the substructure masks because the window manager listens
    // there; ev.window tells which window is meant. The checked form makes this call wait for the
    // server's verdict.
    auto cookie = xcb_send_event_checked(c_.get(), 0, root_,
                                         XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                         reinterpret_cast<const char*>(&ev));
    XcbReply<xcb_generic_error_t> error(xcb_request_check(c_.get(), cookie));
    return !error;
  }

  std::mutex mu_;
  XcbConnection c_;
  xcb_window_t root_;
  std::array<xcb_atom_t, kAtomCount> atoms_{};
};

}  // namespace

// On either failure the connection, if it was opened, closes when `c` goes out of scope.
std::expected<std::unique_ptr<Windows>, std::string> make_x11_windows() {
  int screen_number = 0;
  auto c = xcb_open(&screen_number);
  if (!c) return std::unexpected(c.error());
  xcb_screen_t* screen = xcb_screen_of(c->get(), screen_number);
  if (!screen) return std::unexpected(std::string("The X display has no such screen"));
  return std::unique_ptr<Windows>(std::make_unique<X11Windows>(std::move(*c), screen));
}

}  // namespace ostl::platform::linux_
