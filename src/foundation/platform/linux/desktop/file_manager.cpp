#include "platform/linux/desktop/file_manager.hpp"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "core/text.hpp"
#include "platform/linux/desktop/clipboard_formats.hpp"
#include "platform/linux/desktop/highlight.hpp"
#include "platform/linux/desktop/highlight_bus.hpp"
#include "platform/linux/desktop/highlight_rules.hpp"
#include "platform/linux/desktop/kwin_script.hpp"
#include "platform/linux/desktop/pointer.hpp"
#include "platform/linux/desktop/selection_reader.hpp"
#include "platform/linux/desktop/xcb.hpp"

namespace ostl::platform::linux_ {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The copy gets as long as a copy of the selected text does (600 ms), looked at every 2 ms: the
// file manager answers within a few, and the wheel waits no longer than that.
constexpr int kCopyChecks = 300;
constexpr auto kCopyCheckWait = 2ms;
// A drag's source is busy only with the drag and answers at once; a silent one leaves the copy
// its own time.
constexpr auto kDragAnswerWait = 500ms;

// WM_CLASS: the instance and the class, each ended by a NUL.
std::vector<std::string> wm_class_of(xcb_connection_t* c, xcb_window_t w) {
  XcbReply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
  std::vector<std::string> out;
  if (!r) return out;
  const auto* p = static_cast<const char*>(xcb_get_property_value(r.get()));
  std::string_view all(p, static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
  while (!all.empty()) {
    const std::size_t nul = all.find('\0');
    out.emplace_back(all.substr(0, nul));
    if (nul == std::string_view::npos) break;
    all.remove_prefix(nul + 1);
  }
  return out;
}

std::optional<xcb_window_t> window_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
  XcbReply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_WINDOW, 0, 1), nullptr));
  if (!r || xcb_get_property_value_length(r.get()) < 4) return std::nullopt;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
}

class X11Desktop {
 public:
  static std::expected<std::unique_ptr<X11Desktop>, std::string> open() {
    int n = 0;
    auto c = xcb_open(&n);
    if (!c) return std::unexpected(c.error());
    xcb_screen_t* s = xcb_screen_of(c->get(), n);
    if (!s) return std::unexpected(std::string("The X display has no screen"));
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(*c), s->root));
  }

  xcb_connection_t* conn() { return conn_.get(); }
  xcb_window_t root() const { return root_; }

  bool is_file_manager(xcb_window_t w) {
    for (const std::string& name : wm_class_of(conn(), w)) {
      if (is_file_manager_class(name)) return true;
    }
    return false;
  }
  bool is_desktop_window(xcb_window_t w) {
    auto* c = conn();
    XcbReply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, window_type_, XCB_ATOM_ATOM, 0, 16), nullptr));
    if (!r) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    const int n = xcb_get_property_value_length(r.get()) / 4;
    return std::find(atoms, atoms + n, type_desktop_) != atoms + n;
  }
  // The client window of a top-level frame: the frame itself or a descendant with WM_CLASS.
  std::optional<xcb_window_t> client_of(xcb_window_t w, int depth = 0) {
    if (!wm_class_of(conn(), w).empty()) return w;
    if (depth >= 3) return std::nullopt;
    auto* c = conn();
    XcbReply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!t) return std::nullopt;
    const xcb_window_t* kids = xcb_query_tree_children(t.get());
    for (int i = xcb_query_tree_children_length(t.get()) - 1; i >= 0; --i) {
      if (auto found = client_of(kids[i], depth + 1)) return found;
    }
    return std::nullopt;
  }
  std::optional<xcb_window_t> active_window() { return window_property(conn(), root_, active_); }
  bool left_button_down() {
    auto* c = conn();
    XcbReply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(c, xcb_query_pointer(c, root_), nullptr));
    return r && (r->mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0;
  }

 private:
  X11Desktop(XcbConnection c, xcb_window_t root) : conn_(std::move(c)), root_(root) {
    active_ = xcb_atom(conn_.get(), "_NET_ACTIVE_WINDOW");
    window_type_ = xcb_atom(conn_.get(), "_NET_WM_WINDOW_TYPE");
    type_desktop_ = xcb_atom(conn_.get(), "_NET_WM_WINDOW_TYPE_DESKTOP");
  }
  XcbConnection conn_;
  xcb_window_t root_;
  xcb_atom_t active_ = XCB_ATOM_NONE, window_type_ = XCB_ATOM_NONE, type_desktop_ = XCB_ATOM_NONE;
};

// Synthetic keys through XTest, on a display of our own.
class FakeKeys {
 public:
  FakeKeys() : display_(XOpenDisplay(nullptr)) {}
  ~FakeKeys() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const {
    int a, b, c, d;
    return display_ && XTestQueryExtension(display_, &a, &b, &c, &d);
  }
  // Lets go of held Alt, Shift and Super keys (the wheel key is still down), then Ctrl+C.
  void copy() {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (KeySym sym : {XK_Alt_L, XK_Alt_R, XK_Shift_L, XK_Shift_R, XK_Super_L, XK_Super_R, XK_Meta_L, XK_Meta_R}) {
      const KeyCode code = XKeysymToKeycode(display_, sym);
      if (code && (keys[code / 8] & (1 << (code % 8)))) XTestFakeKeyEvent(display_, code, False, CurrentTime);
    }
    const KeyCode ctrl = XKeysymToKeycode(display_, XK_Control_L);
    const KeyCode c = XKeysymToKeycode(display_, XK_c);
    XTestFakeKeyEvent(display_, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(display_, c, True, CurrentTime);
    XTestFakeKeyEvent(display_, c, False, CurrentTime);
    XTestFakeKeyEvent(display_, ctrl, False, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
};

// Copies the selection of the window in front (`press_copy` sends the keys), reads the files it put
// on the clipboard and puts back what the clipboard held, all inside the hook that marks the
// program's own clipboard change, so the history never records the copy.
std::vector<fs::path> copy_files_and_put_back(Clipboard& clipboard, const OwnClipboardChange& own_change,
                                              const std::function<void()>& press_copy) {
  std::vector<fs::path> files;
  const ClipboardChange read = [&]() -> std::optional<std::uint32_t> {
    const ClipboardSnapshot before = clipboard.snapshot();
    const std::uint32_t seq = clipboard.sequence();
    press_copy();
    bool copied = false;
    for (int i = 0; i < kCopyChecks && !copied; ++i) {
      std::this_thread::sleep_for(kCopyCheckWait);
      copied = clipboard.sequence() != seq;
    }
    if (copied) {
      if (auto got = clipboard.read_files()) files = std::move(*got);
    }
    // Put the user's clipboard back on every path, the time-out included: a late copy may
    // still land, and the user's content must be what is left.
    if (copied || clipboard.sequence() != seq) (void)clipboard.restore(before);
    if (clipboard.sequence() == seq) return std::nullopt;
    return clipboard.sequence();
  };
  if (own_change) {
    own_change(read);
  } else {
    (void)read();
  }
  return files;
}

class X11FileManager final : public FileManager {
 public:
  X11FileManager(std::unique_ptr<X11Desktop> desktop, Clipboard& clipboard, std::unique_ptr<Highlighter> highlighter,
                 std::unique_ptr<SelectionReader> drag_reader)
      : desktop_(std::move(desktop)),
        clipboard_(clipboard),
        highlighter_(std::move(highlighter)),
        drag_reader_(std::move(drag_reader)) {
    if (drag_reader_) {
      xdnd_selection_ = drag_reader_->atom("XdndSelection");
      uri_list_ = drag_reader_->atom("text/uri-list");
    }
  }

  void set_own_clipboard_change(OwnClipboardChange hook) override {
    std::lock_guard lock(mu_);
    own_change_ = std::move(hook);
  }

  std::vector<fs::path> selection() override {
    std::lock_guard lock(mu_);
    // A drag under way carries its files, and a file manager busy with it answers no copy.
    if (auto dragged = dragged_files(); !dragged.empty()) return dragged;
    auto active = desktop_->active_window();
    if (!active || !desktop_->is_file_manager(*active)) return {};
    if (!keys_.ok()) return {};
    return copy_files_and_put_back(clipboard_, own_change_, [this] { keys_.copy(); });
  }

  // Not under mu_: a highlight may take seconds and must not hold up the wheel's selection read.
  bool select_in_folder(const fs::path& folder, const std::vector<fs::path>& files) override {
    return highlighter_ && highlighter_->select_in_folder(folder, files);
  }
  bool show_item(const fs::path& item) override { return highlighter_ && highlighter_->show_item(item); }
  std::optional<ScreenBox> entry_box(const fs::path& folder, const std::string& name, const std::string& stem) override {
    return highlighter_ ? highlighter_->entry_box(folder, name, stem) : std::nullopt;
  }

 private:
  // The files of the drag under way (the button held, the drag's selection owned), from its
  // source's text/uri-list; empty when there is no drag or it offers no local files.
  std::vector<fs::path> dragged_files() {
    if (!drag_reader_ || !desktop_->left_button_down() || !drag_reader_->owner(xdnd_selection_)) return {};
    auto time = drag_reader_->server_time(kDragAnswerWait);
    if (!time) return {};
    auto list = drag_reader_->convert(xdnd_selection_, uri_list_, *time, kDragAnswerWait);
    return list ? files_of_uri_list(*list) : std::vector<fs::path>{};
  }

  std::mutex mu_;
  std::unique_ptr<X11Desktop> desktop_;
  FakeKeys keys_;
  Clipboard& clipboard_;
  OwnClipboardChange own_change_;
  std::unique_ptr<Highlighter> highlighter_;
  std::unique_ptr<SelectionReader> drag_reader_;
  xcb_atom_t xdnd_selection_ = XCB_ATOM_NONE, uri_list_ = XCB_ATOM_NONE;
};

// Button presses anywhere on the screen, from XInput 2's raw events on the root window, which
// the server sends whichever window or grab holds the pointer (from version 2.1 on).
class PressWatch {
 public:
  static std::unique_ptr<PressWatch> open() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    int opcode = 0, event = 0, error = 0, major = 2, minor = 1;
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0 || !XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
      if (wake >= 0) close(wake);
      XCloseDisplay(d);
      return nullptr;
    }
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawButtonPress);
    XIEventMask em{XIAllDevices, static_cast<int>(sizeof mask), mask};
    XISelectEvents(d, DefaultRootWindow(d), &em, 1);
    XFlush(d);
    return std::unique_ptr<PressWatch>(new PressWatch(d, opcode, wake));
  }
  ~PressWatch() {
    close(wake_);
    XCloseDisplay(d_);
  }

  // Only the drag watcher's thread waits; stop() may come from any thread.
  bool wait() {
    for (;;) {
      if (stopped_.load()) return false;
      bool pressed = false;
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (ev.type == GenericEvent && ev.xcookie.extension == opcode_ && ev.xcookie.evtype == XI_RawButtonPress) {
          pressed = true;
        }
      }
      if (pressed) return true;
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
      if (fds[1].revents) return false;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
  }
  void stop() {
    stopped_.store(true);
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

 private:
  PressWatch(Display* d, int opcode, int wake) : d_(d), opcode_(opcode), wake_(wake) {}
  Display* d_;
  int opcode_;
  int wake_;
  std::atomic<bool> stopped_{false};
};

class X11Pointer final : public Pointer {
 public:
  explicit X11Pointer(std::unique_ptr<X11Desktop> desktop)
      : desktop_(std::move(desktop)), presses_(PressWatch::open()) {}

  bool wait_for_press() override { return presses_ && presses_->wait(); }
  void stop_waiting() override {
    if (presses_) presses_->stop();
  }

  PointerSample sample() override {
    std::lock_guard lock(mu_);
    auto* c = desktop_->conn();
    XcbReply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(c, xcb_query_pointer(c, desktop_->root()), nullptr));
    if (!r) return {};
    PointerSample s;
    s.left_down = (r->mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0;
    s.ctrl_down = (r->mask & XCB_KEY_BUT_MASK_CONTROL) != 0;
    s.x = r->root_x;
    s.y = r->root_y;
    return s;
  }

  bool file_manager_at(int, int) override {
    std::lock_guard lock(mu_);
    auto* c = desktop_->conn();
    XcbReply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(c, xcb_query_pointer(c, desktop_->root()), nullptr));
    if (!r) return false;
    // No window under the pointer: the bare root, which is the desktop.
    if (r->child == XCB_WINDOW_NONE) return true;
    auto client = desktop_->client_of(r->child);
    if (!client) return false;
    return desktop_->is_desktop_window(*client) || desktop_->is_file_manager(*client);
  }

  void move_to(int x, int y) override {
    std::lock_guard lock(mu_);
    auto* c = desktop_->conn();
    xcb_warp_pointer(c, XCB_WINDOW_NONE, desktop_->root(), 0, 0, 0, 0, static_cast<std::int16_t>(x),
                     static_cast<std::int16_t>(y));
    xcb_flush(c);
  }

 private:
  std::mutex mu_;
  std::unique_ptr<X11Desktop> desktop_;
  std::unique_ptr<PressWatch> presses_;
};

// On a Wayland session: X11 file managers as on X11; a Wayland one, which no XTest key reaches,
// is asked for its selection on the accessibility bus, and where its view tells none, copies it
// on a Ctrl+C from the input service (a virtual keyboard, whose modifiers are its own: the keys
// the user still holds don't mix with it).
class WaylandSessionFileManager final : public FileManager {
 public:
  WaylandSessionFileManager(std::unique_ptr<FileManager> x11, Clipboard& clipboard, Input& input, bool kwin)
      : x11_(std::move(x11)), clipboard_(clipboard), input_(input), kwin_(kwin) {}

  void set_own_clipboard_change(OwnClipboardChange hook) override {
    {
      std::lock_guard lock(mu_);
      own_change_ = hook;
    }
    x11_->set_own_clipboard_change(std::move(hook));
  }

  std::vector<fs::path> selection() override {
    if (input_.foreground_window() != 0) return x11_->selection();
    std::lock_guard lock(mu_);
    std::optional<HighlightBus::FrontSelection> front = bus_.front_selection();
    if (front && !front->names.empty()) {
      std::vector<fs::path> paths = selected_paths(front->title, front->names, bus_.shown_folders(),
                                                   [](const fs::path& p) {
                                                     std::error_code ec;
                                                     return fs::exists(fs::symlink_status(p, ec));
                                                   });
      if (!paths.empty()) {
        say("file manager: the selection of " + front->app + " from the accessibility bus");
        return paths;
      }
    }
    // The copy goes only to a file manager: the one the accessibility bus or KWin says is in front.
    bool file_manager = front.has_value();
    if (!file_manager) {
      if (auto id = input_.front_app_id()) file_manager = is_file_manager_class(*id);
    }
    if (!file_manager && kwin_) {
      if (auto k = ask_kwin()) file_manager = is_file_manager_class(k->window_class);
    }
    if (!file_manager || !input_.keys_reach_front()) return {};
    const std::vector<fs::path> files = copy_files_and_put_back(clipboard_, own_change_, [this] {
      const KeyEvent copy[] = {{vk::kCtrl, false}, {vk::kC, false}, {vk::kC, true}, {vk::kCtrl, true}};
      input_.send_keys(copy);
    });
    if (!files.empty()) say("file manager: the selection copied from the window in front");
    return files;
  }

  bool select_in_folder(const fs::path& folder, const std::vector<fs::path>& files) override {
    return x11_->select_in_folder(folder, files);
  }
  bool show_item(const fs::path& item) override { return x11_->show_item(item); }
  std::optional<ScreenBox> entry_box(const fs::path& folder, const std::string& name, const std::string& stem) override {
    return x11_->entry_box(folder, name, stem);
  }

 private:
  // Once per route, so the log tells how the selection was found.
  void say(const std::string& line) {
    if (said_.insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
  }

  std::unique_ptr<FileManager> x11_;
  Clipboard& clipboard_;
  Input& input_;
  bool kwin_;
  HighlightBus bus_;
  std::mutex mu_;
  OwnClipboardChange own_change_;
  std::set<std::string> said_;
};

}  // namespace

std::unique_ptr<FileManager> make_wayland_session_file_manager(std::unique_ptr<FileManager> x11, Clipboard& clipboard,
                                                               Input& input) {
  return std::make_unique<WaylandSessionFileManager>(std::move(x11), clipboard, input, kwin_scripting_offered());
}

std::expected<std::unique_ptr<FileManager>, std::string> make_x11_file_manager(Clipboard& clipboard,
                                                                          std::unique_ptr<WindowPlaces> places) {
  auto desktop = X11Desktop::open();
  if (!desktop) return std::unexpected(desktop.error());
  std::unique_ptr<Highlighter> highlighter;
  if (auto h = make_x11_highlight_desktop(std::move(places))) highlighter = std::make_unique<Highlighter>(std::move(*h));
  std::unique_ptr<SelectionReader> drag_reader;
  if (auto r = SelectionReader::open()) drag_reader = std::move(*r);
  return std::unique_ptr<FileManager>(
      std::make_unique<X11FileManager>(std::move(*desktop), clipboard, std::move(highlighter), std::move(drag_reader)));
}

std::expected<std::unique_ptr<Pointer>, std::string> make_x11_pointer() {
  auto desktop = X11Desktop::open();
  if (!desktop) return std::unexpected(desktop.error());
  return std::unique_ptr<Pointer>(std::make_unique<X11Pointer>(std::move(*desktop)));
}

}  // namespace ostl::platform::linux_
