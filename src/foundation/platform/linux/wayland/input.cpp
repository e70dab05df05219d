/*
 * Sends keys and finds the front program in a Wayland session, with an X11 Input behind it for X
 * windows, the mouse and the selection. Keys take the first route open: X11 when an X window is in
 * front, then the compositor's virtual keyboard, then the desktop portal, then X11 again. For the
 * virtual keyboard, play() sends a plan's keymap and steps and waits for the compositor's answer;
 * one missing answer closes that route for good. The Wayland objects are bound before the event
 * thread starts and used on that thread afterwards.
 */
#include "platform/linux/wayland/input.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "platform/linux/desktop/input.hpp"
#include "platform/linux/desktop/input_portal.hpp"
#include "platform/linux/wayland/connection.hpp"
#include "platform/linux/wayland/keymap.hpp"
#include "platform/linux/xdg.hpp"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace ostl::platform::linux_ {

namespace {

namespace fs = std::filesystem;
using wayland::KeyPlan;
using wayland::KeyStep;

// The limit for a round trip's answer, one second, counted from when the requests have been made;
// the wait for the event thread to take the work is not part of it.
constexpr int kSettleMs = 1000;

// The cast keeps the low 32 bits, so the value wraps after about 49.7 days. Key events need only a
// running millisecond count, with no fixed starting point.
std::uint32_t now_ms() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The compositor's toplevels: which one is active, and its app id.
class Toplevels {
 public:
  // Must run before the event thread starts, so that the listener is set when the first toplevel
  // is announced.
  explicit Toplevels(zwlr_foreign_toplevel_manager_v1* m) : manager_(m) {
    zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &kManager, this);
  }
  ~Toplevels() {
    for (auto& [handle, t] : all_) zwlr_foreign_toplevel_handle_v1_destroy(handle);
    zwlr_foreign_toplevel_manager_v1_destroy(manager_);
  }
  std::optional<std::string> active_app_id() {
    std::lock_guard lock(mu_);
    // Only values confirmed by a done event are looked at. With no window active the answer is
    // nullopt, which differs from an active window whose app id is empty.
    for (auto& [handle, t] : all_)
      if (t.active) return t.app_id;
    return std::nullopt;
  }

 private:
  // The compositor sends a change in pieces and closes it with done. The pieces gather in the
  // next_ fields and on_done copies them over together, so a reader never sees a new app id with
  // the old active state.
  struct One {
    std::string app_id, next_app_id;
    bool active = false, next_active = false;
  };
  static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* h) {
    auto* self = static_cast<Toplevels*>(data);
    std::lock_guard lock(self->mu_);
    self->all_[h] = {};
    zwlr_foreign_toplevel_handle_v1_add_listener(h, &kHandle, self);
  }
  static void on_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}
  static void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
  static void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1* h, const char* id) {
    auto* self = static_cast<Toplevels*>(data);
    std::lock_guard lock(self->mu_);
    self->all_[h].next_app_id = id;
  }
  static void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  // The array holds the whole set of states, not a change to it: maximized plus activated gives
  // true, maximized alone gives false. A window that loses the focus is cleared by its own next
  // state event.
  static void on_state(void* data, zwlr_foreign_toplevel_handle_v1* h, wl_array* states) {
    auto* self = static_cast<Toplevels*>(data);
    bool active = false;
    const auto* s = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
      if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) active = true;
    std::lock_guard lock(self->mu_);
    self->all_[h].next_active = active;
  }
  static void on_done(void* data, zwlr_foreign_toplevel_handle_v1* h) {
    auto* self = static_cast<Toplevels*>(data);
    std::lock_guard lock(self->mu_);
    One& t = self->all_[h];
    t.app_id = t.next_app_id;
    t.active = t.next_active;
  }
  static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* h) {
    auto* self = static_cast<Toplevels*>(data);
    std::lock_guard lock(self->mu_);
    // Erased before its handle is destroyed, so the destructor, which destroys what is left in the
    // map, can't destroy it twice.
    self->all_.erase(h);
    zwlr_foreign_toplevel_handle_v1_destroy(h);
  }
  static void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

  static constexpr zwlr_foreign_toplevel_manager_v1_listener kManager = {on_toplevel, on_finished};
  // The order is the protocol's event order; output enter and leave share one empty handler. The
  // parent event came with version 3, so a manager bound at version 2 at most doesn't send it.
  static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandle = {on_title, on_app_id, on_output, on_output,
                                                                      on_state, on_done, on_closed, on_parent};
  zwlr_foreign_toplevel_manager_v1* manager_;
  std::mutex mu_;
  std::map<zwlr_foreign_toplevel_handle_v1*, One> all_;
};

class WaylandInput final : public Input {
 public:
  // Everything is bound and given its listener before start(), since bind() is not to be used once
  // the event thread runs. Each global is optional: without a seat there is no virtual keyboard,
  // and without the toplevel manager the front program stays unknown.
  WaylandInput(std::unique_ptr<wayland::Connection> conn, std::unique_ptr<Input> x11) : conn_(std::move(conn)), x11_(std::move(x11)) {
    if (const auto* g = conn_->global("wl_seat")) seat_ = static_cast<wl_seat*>(conn_->bind(*g, &wl_seat_interface, 1));
    if (const auto* g = conn_->global("zwp_virtual_keyboard_manager_v1"); g && seat_) {
      keyboards_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
          conn_->bind(*g, &zwp_virtual_keyboard_manager_v1_interface, 1));
      keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards_, seat_);
    }
    if (const auto* g = conn_->global("zwlr_foreign_toplevel_manager_v1")) {
      toplevels_ = std::make_unique<Toplevels>(static_cast<zwlr_foreign_toplevel_manager_v1*>(
          conn_->bind(*g, &zwlr_foreign_toplevel_manager_v1_interface, 2)));
    }
    conn_->start("wl-input");
    // A compositor that turns the keyboard down ends the connection: the keys then can't go.
    keyboard_ok_ = keyboard_ && conn_->run_and_settle([] {}, kSettleMs);
  }

  ~WaylandInput() override {
    // The proxies are destroyed on the event thread, the keyboard before its manager, and this has
    // to come before stop(), after which run() refuses work. The flush sends the destroy requests
    // at once.
    conn_->run([this] {
      toplevels_.reset();
      if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
      if (keyboards_) zwp_virtual_keyboard_manager_v1_destroy(keyboards_);
      if (seat_) wl_seat_destroy(seat_);
      wl_display_flush(conn_->display());
    });
    conn_->stop();
  }

  // Zero stands for no X window in front, which is also the case while a Wayland program has the
  // focus.
  WindowHandle foreground_window() override { return x11_ ? x11_->foreground_window() : 0; }
  std::optional<fs::path> window_program(WindowHandle window) override {
    return x11_ ? x11_->window_program(window) : std::nullopt;
  }
  bool activate_window(WindowHandle window) override { return x11_ && x11_->activate_window(window); }
  bool key_down(std::uint16_t vk) override { return x11_ && x11_->key_down(vk); }
  void send_mouse(std::span<const MouseEvent> events) override {
    if (x11_) x11_->send_mouse(events);
  }
  std::optional<std::string> selected_text(WindowHandle window) override {
    return x11_ ? x11_->selected_text(window) : std::nullopt;
  }

  ClipboardKeys clipboard_keys(WindowHandle window) override {
    // A handle other than 0 is an X window, so X11 knows its program. For 0 the active toplevel's
    // app id decides, in lower case for the lookup.
    if (window != 0 || !toplevels_) return x11_ ? x11_->clipboard_keys(window) : ClipboardKeys::Plain;
    std::optional<std::string> id;
    // run() blocks, so filling a local by reference is sound. If the connection is gone, id stays
    // empty and the answer is Plain.
    conn_->run([&] { id = toplevels_->active_app_id(); });
    return id ? clipboard_keys_of_class(core::text::ascii_lower(*id)) : ClipboardKeys::Plain;
  }

  // Where the compositor takes no virtual keyboard, the portal's session is opened here, before
  // the first keys (the desktop may ask the user), so that a refusal leaves the copy waiting.
  bool keys_reach_front() override {
    // The same order as in send_keys(), but without its last resort: X11 keys with no X window in
    // front don't count as reaching the front program.
    if (x_window_in_front() || keyboard_usable()) return true;
    PortalKeyboard* p = portal();
    return p && p->ready();
  }

  std::optional<std::string> front_app_id() override {
    if (!toplevels_ || x_window_in_front()) return std::nullopt;
    std::optional<std::string> id;
    conn_->run([&] { id = toplevels_->active_app_id(); });
    return id;
  }

  void send_keys(std::span<const KeyEvent> events) override {
    if (x_window_in_front()) {
      if (x11_) x11_->send_keys(events);
    } else if (keyboard_usable()) {
      // When no plan can be made of the events, nothing is sent and no other route is tried.
      if (auto plan = wayland::plan_keys(events)) (void)play(*plan);
    } else if (PortalKeyboard* p = portal(); p && p->ready()) {
      (void)p->send_keys(events);
    } else if (x11_) {
      x11_->send_keys(events);
    }
  }

  bool type_keys(std::string_view text) override {
    if (x_window_in_front()) return x11_ && x11_->type_keys(text);
    std::u32string points;
    // The loop has no step of its own: next_code_point moves i past the bytes it has read.
    for (std::size_t i = 0; i < text.size();) points.push_back(core::text::next_code_point(text, i));
    if (keyboard_usable()) {
      // Each plan brings its own keymap and is settled before the next one replaces it. False can
      // therefore come after part of the text has been typed.
      for (const KeyPlan& plan : wayland::plan_text(points))
        if (!play(plan)) return false;
      return true;
    }
    if (PortalKeyboard* p = portal(); p && p->ready()) return p->type_text(points);
    return x11_ && x11_->type_keys(text);
  }

 private:
  // X programs take XTest's keys; the X server knows no window in front while a Wayland
  // program has the focus.
  bool x_window_in_front() { return x11_ && x11_->foreground_window() != 0; }

  // Takes mu_, so it waits for a batch in progress and must not be called with the lock held.
  bool keyboard_usable() {
    std::lock_guard lock(mu_);
    return keyboard_ok_;
  }

  // The remote desktop portal, looked for at its first need (sway's keyboard needs none).
  PortalKeyboard* portal() {
    // Looked for once: when there is no data folder or no portal, the pointer stays null for the
    // life of this object, so callers test it.
    std::call_once(portal_looked_, [this] {
      if (auto folder = app_data_dir()) portal_ = make_portal_keyboard(*folder / "remote-desktop.token");
    });
    return portal_.get();
  }

  // Sets the plan's keymap and plays its steps; true once the compositor has taken them all.
  bool play(const KeyPlan& plan) {
    std::lock_guard lock(mu_);
    const std::string map = wayland::keymap_text(plan.keysyms);
    const int fd = ::memfd_create("ostrolune-keymap", MFD_CLOEXEC);
    if (fd < 0) return false;
    // One byte more than the text, for the closing zero that c_str() supplies: a text of 5000
    // bytes makes a file of 5001.
    const std::size_t size = map.size() + 1;
    bool written = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (std::size_t done = 0; written && done < size;) {
      // A write may take less than asked, so it goes on from there: after 4096 of 5001 bytes, the
      // next one writes 905 at offset 4096. Writing at an offset leaves the file position at the
      // start.
      const ssize_t n = ::pwrite(fd, map.c_str() + done, size - done, static_cast<off_t>(done));
      if (n <= 0) written = false;
      else done += static_cast<std::size_t>(n);
    }
    if (!written) {
      ::close(fd);
      return false;
    }
    // The references captured here hold, because run() comes back only when the function has run
    // or never will.
    const bool settled = conn_->run_and_settle(
        [&] {
          // The keymap goes first, since the key codes in the steps have a meaning only under it.
          zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
          std::uint32_t mods = 0;
          for (const KeyStep& s : plan.steps) {
            if (s.kind == KeyStep::Kind::Modifiers) {
              mods = s.mods;
              zwp_virtual_keyboard_v1_modifiers(keyboard_, mods, 0, 0, 0);
            } else {
              zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), s.key,
                                          s.down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
            }
          }
          // Nothing stays held after the batch.
          if (mods != 0) zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
        },
        kSettleMs);
    ::close(fd);
    // Only a missing answer turns the keyboard off, and later keys then go to the portal or X11. A
    // keymap file that couldn't be made costs just this batch.
    if (!settled) keyboard_ok_ = false;
    return settled;
  }

  // Declared first and so destroyed last: toplevels_ still has a display when the destructor's
  // run() was refused and it is left to be destroyed as a member.
  std::unique_ptr<wayland::Connection> conn_;
  std::unique_ptr<Input> x11_;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::unique_ptr<Toplevels> toplevels_;
  std::mutex mu_;  // one batch at a time
  bool keyboard_ok_ = false;
  std::once_flag portal_looked_;
  std::unique_ptr<PortalKeyboard> portal_;
};

}  // namespace

// Without a Wayland connection the caller gets its own x11 back, which may be null; otherwise the
// new object owns it.
std::unique_ptr<Input> make_wayland_input(std::unique_ptr<Input> x11) {
  auto conn = wayland::Connection::open();
  if (!conn) {
    std::fprintf(stderr, "input: %s\n", conn.error().c_str());
    return x11;
  }
  return std::make_unique<WaylandInput>(std::move(*conn), std::move(x11));
}

}  // namespace ostl::platform::linux_
