/*
 * Simulates a desktop without opening anything: each window is an editable snapshot, and window
 * events are closures on the same queue as posted work. Window calls edit their snapshot first,
 * then reach the host through emit(), focus() or destroy(), so the sink hears of a change only
 * when run_loop() or run_pending() takes the task. One non-recursive mutex, mu_, guards the maps,
 * the queue, the sink and the drag records; emit(), focus(), destroy() and window() lock it
 * themselves, so none of them may be called with it held.
 */
#include "shell/headless/headless_host.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "shell/window_snapshot.hpp"

namespace ostl::shell {
namespace {
const std::string kClosedText = "the window is closed";
}

// Owned by the host, which keeps it even after closing, so host_ outlives it and a caller may hold
// its pointer past close().
class HeadlessWindow final : public SnapshotWindow {
 public:
  // def.focused is not applied here: create_window() hands it to focus(), which also takes the
  // focus from the other windows and reports the change.
  HeadlessWindow(HeadlessHost& host, const WindowDef& def) : host_(host), label_(def.label) {
    edit([&](WindowSnapshot& s) {
      s.size = def.size;  // scale factor 1.0: physical = logical
      // Needs s.size from above. A 1120 x 760 window lands at ((1920 - 1120) / 2, (1080 - 760) /
      // 2) = (400, 160); set_monitors() has no influence on this.
      if (def.centred) {
        s.position = {(HeadlessHost::kMonitorSize.width - s.size.width) / 2,
                      (HeadlessHost::kMonitorSize.height - s.size.height) / 2};
      }
      s.visible = def.visible;
      s.always_on_top = def.always_on_top;
    });
  }

  const std::string& label() const override { return label_; }

  std::expected<void, std::string> show() override {
    return change([](WindowSnapshot& s) { s.visible = true; });
  }
  std::expected<void, std::string> hide() override {
    // The focus is dropped in the same edit that hides the window, and the event is posted after
    // it. had_focus stays false if the edit doesn't run, so a closed window reports nothing.
    bool had_focus = false;
    auto done = change([&](WindowSnapshot& s) {
      s.visible = false;
      had_focus = std::exchange(s.focused, false);
    });
    if (had_focus) host_.emit({WindowEvent::Kind::Unfocused, label_});
    return done;
  }
  std::expected<void, std::string> unminimize() override {
    return change([](WindowSnapshot& s) { s.minimized = false; });
  }
  std::expected<void, std::string> minimize() override {
    bool had_focus = false;
    auto done = change([&](WindowSnapshot& s) {
      s.minimized = true;
      had_focus = std::exchange(s.focused, false);
    });
    if (had_focus) host_.emit({WindowEvent::Kind::Unfocused, label_});
    return done;
  }
  std::expected<void, std::string> set_focus() override {
    // An edit that changes nothing, made only to learn whether the window is still open.
    auto done = change([](WindowSnapshot&) {});
    if (done) host_.focus(label_);
    return done;
  }
  std::expected<void, std::string> set_position(Point physical) override {
    return change([&](WindowSnapshot& s) { s.position = physical; });
  }
  std::expected<void, std::string> set_size(Size physical) override {
    return change([&](WindowSnapshot& s) { s.size = physical; });
  }
  std::expected<void, std::string> set_always_on_top(bool on) override {
    return change([&](WindowSnapshot& s) { s.always_on_top = on; });
  }
  std::expected<void, std::string> set_ignore_cursor_events(bool ignore) override {
    return change([&](WindowSnapshot& s) { s.ignore_cursor = ignore; });
  }
  std::expected<void, std::string> set_drawn_region(std::vector<Rect> parts) override {
    return change([&](WindowSnapshot& s) { s.drawn = std::move(parts); });
  }
  // Closes without a close request (as a program-side close does); a Destroyed event follows.
  std::expected<void, std::string> close() override {
    auto done = change([](WindowSnapshot&) {});
    // destroy() moves this object to closed_ instead of freeing it, so label_ and the return below
    // stay valid.
    if (done) host_.destroy(label_);
    return done;
  }

  // Host side, under the host's lock. Answers whether the flag changed; a gone window never
  // takes the focus.
  bool set_focused(bool on) {
    if (!on) return set_flag(&WindowSnapshot::focused, false);
    bool changed = false;
    // exchange() yields the old flag, so a window that already had the focus gives changed = false
    // and no second Focused event.
    update([&](WindowSnapshot& s) { changed = !std::exchange(s.focused, true); });
    return changed;
  }
  void mark_destroyed() { mark_gone(); }

 private:
  template <class F>
  std::expected<void, std::string> change(F f) {
    if (!update(f)) return std::unexpected(kClosedText);
    return {};
  }

  HeadlessHost& host_;
  const std::string label_;
};

HeadlessHost::HeadlessHost() {
  Monitor m;
  m.size = kMonitorSize;
  m.work_size = kMonitorSize;
  monitors_.push_back(m);
}

// Defined here because the header only declares HeadlessWindow, and destroying the unique_ptrs
// needs the complete type.
HeadlessHost::~HeadlessHost() = default;

// Reusing a label retires the window that had it: the old pointer stays valid but refuses work,
// and no Destroyed event is posted. The key is ignored.
Window& HeadlessHost::create_window(const WindowDef& def, const std::string& url, const std::string&) {
  auto w = std::make_unique<HeadlessWindow>(*this, def);
  auto* raw = w.get();
  {
    std::lock_guard lock(mu_);
    if (auto it = windows_.find(def.label); it != windows_.end()) {
      it->second->mark_destroyed();
      // Moved out before the erase, which would otherwise free the window under callers still
      // holding its pointer.
      closed_.push_back(std::move(it->second));
      windows_.erase(it);
    }
    windows_.emplace(def.label, std::move(w));
    urls_[def.label] = url;
  }
  // A hidden window does not take the focus when it is created.
  if (def.focused && def.visible) focus(def.label);
  return *raw;
}

Window* HeadlessHost::window(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> HeadlessHost::labels() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

void HeadlessHost::set_event_sink(EventSink sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

void HeadlessHost::post_main(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

namespace {
// Contains whatever a task throws, so one failing task doesn't end the loop or the rest of a
// batch.
void run_one(std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main-thread task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "main-thread task failed\n");
  }
}
}  // namespace

int HeadlessHost::run_loop() {
  for (;;) {
    // Declared outside the locked block so that the task runs with mu_ free and may itself post
    // work or call quit().
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return quitting_ || !queue_.empty(); });
      // Checked before the queue: quit() wins over waiting tasks, which stay queued. Clearing the
      // flag lets run_loop() be called again.
      if (quitting_) {
        quitting_ = false;
        return exit_code_;
      }
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    run_one(fn);
  }
}

void HeadlessHost::quit(int code) {
  {
    std::lock_guard lock(mu_);
    quitting_ = true;
    exit_code_ = code;
  }
  cv_.notify_all();
}

std::size_t HeadlessHost::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    // Taking the whole queue at once bounds the call: tasks posted by these tasks wait for the
    // next call. A caller that wants everything done repeats until it gets 0.
    batch.swap(queue_);
  }
  for (auto& fn : batch) run_one(fn);
  return batch.size();
}

Point HeadlessHost::cursor() const {
  std::lock_guard lock(mu_);
  return cursor_readable_ ? cursor_ : Point{};
}

std::optional<Point> HeadlessHost::read_cursor() const {
  std::lock_guard lock(mu_);
  if (!cursor_readable_) return std::nullopt;
  return cursor_;
}

std::optional<Monitor> HeadlessHost::monitor_at(Point p) const {
  std::lock_guard lock(mu_);
  for (const auto& m : monitors_) {
    // The right and bottom edges are outside: x = 1919 is on a 1920-wide monitor at 0, x = 1920
    // belongs to its neighbour. Where monitors overlap, the first in the list wins.
    if (p.x >= m.position.x && p.y >= m.position.y && p.x < m.position.x + m.size.width &&
        p.y < m.position.y + m.size.height) {
      return m;
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> HeadlessHost::start_files_drag(std::string_view label,
                                                                const std::vector<std::filesystem::path>& files) {
  std::lock_guard lock(mu_);
  if (!windows_.count(label)) return std::unexpected(std::string("no such window"));
  // An empty list succeeds and records nothing.
  for (const auto& file : files) drags_.emplace_back(std::string(label), file);
  return {};
}

std::vector<std::pair<std::string, std::filesystem::path>> HeadlessHost::drags() const {
  std::lock_guard lock(mu_);
  return drags_;
}

std::expected<void, std::string> HeadlessHost::start_text_drag(std::string_view label, const std::string& text) {
  std::lock_guard lock(mu_);
  if (!windows_.count(label)) return std::unexpected(std::string("no such window"));
  text_drags_.emplace_back(std::string(label), text);
  return {};
}

std::vector<std::pair<std::string, std::string>> HeadlessHost::text_drags() const {
  std::lock_guard lock(mu_);
  return text_drags_;
}

void HeadlessHost::set_cursor(Point p) {
  std::lock_guard lock(mu_);
  cursor_ = p;
  cursor_readable_ = true;
}

void HeadlessHost::set_cursor_unreadable() {
  std::lock_guard lock(mu_);
  cursor_readable_ = false;
}

void HeadlessHost::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mu_);
  monitors_ = std::move(monitors);
}

// destroy() leaves urls_ alone, so a closed window's address can still be asked for; creating the
// label again overwrites it.
std::optional<std::string> HeadlessHost::url_of(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = urls_.find(label);
  if (it == urls_.end()) return std::nullopt;
  return it->second;
}

void HeadlessHost::emit(WindowEvent event) {
  // The sink is looked up when the task runs, so one set after emit() still gets the event. It is
  // copied and called with mu_ free, because a sink may call back into the host.
  post_main([this, event = std::move(event)]() mutable {
    EventSink sink;
    {
      std::lock_guard lock(mu_);
      sink = sink_;
    }
    if (sink) sink(event);
  });
}

void HeadlessHost::deliver(WindowEvent event) { emit(std::move(event)); }

void HeadlessHost::close_requested(const std::string& label) {
  post_main([this, label] {
    EventSink sink;
    {
      std::lock_guard lock(mu_);
      sink = sink_;
    }
    // Lives only for this task, so the sink must decide before it returns. With no sink set, the
    // close goes ahead.
    bool prevent = false;
    WindowEvent ev{WindowEvent::Kind::CloseRequested, label};
    ev.prevent_close = &prevent;
    if (sink) sink(ev);
    if (prevent) return;
    // Looked up after the sink has run, since the sink may have closed the window itself. Hiding
    // comes first so that a focused window's Unfocused is queued ahead of Destroyed.
    if (auto* w = window(label)) {
      (void)w->hide();
      destroy(label);
    }
  });
}

void HeadlessHost::keep_keyboard(bool on) {
  // Stored before waking the waiters, which ask has_keyboard() again.
  keeps_keyboard_.store(on);
  keyboard_moved();
}

// An unknown label, like an empty one, takes the focus from its holder and gives it to nobody.
// Losses are collected before the gain: from "main" to "gallery" the sink sees Unfocused main,
// then Focused gallery.
void HeadlessHost::focus(const std::string& label) {
  std::vector<WindowEvent> events;
  {
    std::lock_guard lock(mu_);
    for (auto& [l, w] : windows_) {
      if (l != label && w->set_focused(false)) events.push_back({WindowEvent::Kind::Unfocused, l});
    }
    if (auto it = windows_.find(label); it != windows_.end() && it->second->set_focused(true)) {
      events.push_back({WindowEvent::Kind::Focused, label});
    }
  }
  // Posted after the block because emit() locks mu_ again.
  for (auto& ev : events) emit(std::move(ev));
}

void HeadlessHost::destroy(const std::string& label) {
  bool found = false;
  {
    std::lock_guard lock(mu_);
    if (auto it = windows_.find(label); it != windows_.end()) {
      it->second->mark_destroyed();
      closed_.push_back(std::move(it->second));
      windows_.erase(it);
      found = true;
    }
  }
  // `label` may be the window's own label_, still alive in closed_. A second destroy() finds
  // nothing and posts nothing.
  if (found) emit({WindowEvent::Kind::Destroyed, label});
}

std::unique_ptr<Host> make_headless_host() { return std::make_unique<HeadlessHost>(); }

}  // namespace ostl::shell
