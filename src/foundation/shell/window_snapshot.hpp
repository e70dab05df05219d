#pragma once
// The part of a host's window that the getters answer from: the state last requested or
// reported, behind the window's own lock, so that no getter waits for the main thread.
#include <mutex>
#include <utility>
#include <vector>

#include "shell/window.hpp"

namespace ostl::shell {

struct WindowSnapshot {
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool destroyed = false;
  bool always_on_top = false;
  bool ignore_cursor = false;
  std::vector<Rect> drawn;  // physical pixels; empty for the whole window
  Point position;  // physical pixels
  Size size;       // physical pixels
  double scale = 1.0;
};

class SnapshotWindow : public Window {
 public:
  bool is_visible() const override { return read([](const WindowSnapshot& s) { return s.visible; }); }
  bool is_minimized() const override { return read([](const WindowSnapshot& s) { return s.minimized; }); }
  bool is_focused() const override { return read([](const WindowSnapshot& s) { return s.focused; }); }
  Point position() const override { return read([](const WindowSnapshot& s) { return s.position; }); }
  Size size() const override { return read([](const WindowSnapshot& s) { return s.size; }); }
  double scale_factor() const override { return read([](const WindowSnapshot& s) { return s.scale; }); }
  std::vector<Rect> drawn_region() const override { return read([](const WindowSnapshot& s) { return s.drawn; }); }

 protected:
  template <class F>
  auto read(F f) const -> decltype(f(std::declval<const WindowSnapshot&>())) {
    std::lock_guard lock(mu_);
    return f(std::as_const(snapshot_));
  }
  // Changes the snapshot, whether or not the window is gone.
  template <class F>
  auto edit(F f) -> decltype(f(std::declval<WindowSnapshot&>())) {
    std::lock_guard lock(mu_);
    return f(snapshot_);
  }
  // Changes a live window's snapshot; false when the window is gone.
  template <class F>
  bool update(F f) {
    std::lock_guard lock(mu_);
    if (snapshot_.destroyed) return false;
    f(snapshot_);
    return true;
  }
  // Sets one flag; whether it changed.
  bool set_flag(bool WindowSnapshot::*flag, bool on) {
    return edit([&](WindowSnapshot& s) { return std::exchange(s.*flag, on) != on; });
  }
  // The window is gone: neither visible nor focused from now on.
  void mark_gone() {
    edit([](WindowSnapshot& s) {
      s.destroyed = true;
      s.visible = false;
      s.focused = false;
    });
  }

 private:
  mutable std::mutex mu_;
  WindowSnapshot snapshot_;
};

}  // namespace ostl::shell
