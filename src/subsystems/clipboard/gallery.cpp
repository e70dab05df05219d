// The gallery window: opening it where the pointer is, its slides in and out, hiding it before a
// paste, and dragging a card's files or text out of it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "clipboard/clip_lookup.hpp"
#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "core/threads.hpp"
#include "shell/app.hpp"

namespace ostl::clipboard {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// NaN becomes 0 because it has no nearest whole number; std::round takes halves away from zero, so
// 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double v) { return std::isnan(v) ? 0.0 : std::round(v); }
// Clamping to the 32-bit range keeps the later cast to std::int32_t defined, even for an infinite
// or huge input.
double position_of(double v) {
  v = round_half_away(v);
  return std::clamp(v, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                    static_cast<double>(std::numeric_limits<std::int32_t>::max()));
}

// Blocks its thread for 12 frames of 14 ms, about 168 ms, so it runs on a thread of its own and
// not on the caller's. Only y changes from frame to frame.
void slide(shell::Window* w, double x, double from, double to, bool hide_after, shell::App& app) {
  const double rx = position_of(x);
  for (std::int32_t y : slide_frames(from, to)) {
    (void)w->set_position({rx, static_cast<double>(y)});
    app.clock().sleep_for(14ms);
  }
  if (hide_after) (void)w->hide();
}

// Returns at once while the slide goes on. The detached thread holds w and app without owning
// them, so both have to outlive the slide.
void start_slide(shell::App& app, shell::Window* w, double x, double from, double to, bool hide_after) {
  try {
    core::spawn_thread("", [&app, w, x, from, to, hide_after] { slide(w, x, from, to, hide_after, app); }).detach();
  } catch (const std::exception&) {
  }
}

}  // namespace

// Cubic ease-out: t falls from 11/12 to 0, so the steps are large at first and shrink towards the
// end. From 0 to 100 the first frames are 23, 42 and 58, and the last is 100, since p is then
// exactly 1.
std::array<std::int32_t, 12> slide_frames(double from, double to) {
  std::array<std::int32_t, 12> out{};
  for (int i = 1; i <= 12; ++i) {
    const double t = 1.0 - static_cast<double>(i) / 12.0;
    const double p = 1.0 - t * t * t;
    out[static_cast<std::size_t>(i - 1)] = static_cast<std::int32_t>(position_of(from + p * (to - from)));
  }
  return out;
}

void gallery_toggle(shell::App& app) {
  shell::Window* w = app.window("gallery");
  if (!w) return;
  if (w->is_visible()) {
    gallery_hide_animated(app);
    return;
  }
  // Read before the gallery is shown and focused; afterwards the window in front could be the
  // gallery itself. The lock on the next line lasts for that one statement.
  const WindowHandle front = foreground(app);
  clips(app).lock()->target = front;
  // Asked where it is now: the display may see the pointer only over the program's own windows.
  auto monitor = app.monitor_at(app.locate_cursor().value_or(shell::Point{}));
  if (!monitor) monitor = app.monitor_at(w->position());
  if (!monitor) return;
  const double s = monitor->scale_factor, W = monitor->size.width;
  // At scale 1 on a monitor whose top is 0, the window rests at y 10 and starts at -310. Being 300
  // high, its bottom edge then starts at -10, just above the screen.
  const double end_y = monitor->position.y + 10 * s;
  const double start_y = end_y - 300 * s - 20;
  (void)w->set_position({position_of(monitor->position.x), position_of(start_y)});
  const double width = std::min(1600 * s, 0.94 * W), height = 300 * s;
  (void)w->set_size({std::max(0.0, round_half_away(width)), std::max(0.0, round_half_away(height))});
  // The size is read back because the window may not have taken the one asked for, and centring
  // needs the real width.
  double read_w = w->size().width;
  if (read_w <= 0) read_w = width;
  // A 1600 wide window on a 1920 wide monitor starts 160 from its left edge. The max keeps a
  // window wider than the monitor from starting left of it.
  const double x = monitor->position.x + std::max((W - read_w) * 0.5, 0.0);
  (void)w->set_position({position_of(x), position_of(start_y)});
  (void)w->show();
  (void)w->set_always_on_top(true);
  (void)w->set_focus();
  app.emit_to("gallery", "gallery-open", nullptr);
  app.emit_to("main", "key-used", "gallery");
  start_slide(app, w, x, start_y, end_y, false);
}

void gallery_hide_animated(shell::App& app) {
  shell::Window* w = app.window("gallery");
  if (!w || !w->is_visible()) return;
  const auto pos = w->position();
  const double h = w->size().height;
  // From y 10 with height 300 this ends at -310, the point an opening at scale 1 starts from. The
  // window is hidden only after the last frame.
  start_slide(app, w, pos.x, pos.y, pos.y - h - 20, true);
}

void gallery_hide_now(shell::App& app) {
  if (shell::Window* w = app.window("gallery")) (void)w->hide();
}

void gallery_drag_start(shell::App& app, const std::vector<fs::path>& files) {
  if (!app.window("gallery")) return;
  // Every file in its final form, or no drag at all.
  std::vector<fs::path> resolved;
  // canonical follows symbolic links and fails for a path that doesn't exist, so one vanished file
  // cancels the drag of the whole list.
  for (const auto& f : files) {
    std::error_code ec;
    fs::path real = fs::canonical(f, ec);
    if (ec) return;
    resolved.push_back(std::move(real));
  }
  (void)app.host().start_files_drag("gallery", resolved);
}

void gallery_text_drag_start(shell::App& app, const std::string& text) {
  if (!app.window("gallery")) return;
  (void)app.host().start_text_drag("gallery", text);
}

// An error means only that the id wasn't found. An item with empty text, or a picture or file
// without a path, succeeds and starts no drag. Any source other than "saved" is looked up in the
// clip history.
std::expected<void, std::string> gallery_drag(shell::App& app, std::string_view source, std::uint64_t id) {
  std::vector<fs::path> files;
  std::string text;
  if (source == "saved") {
    auto s = saved(app).lock();
    auto it = std::find_if(s->items.begin(), s->items.end(), [&](const Snippet& x) { return x.id == id; });
    if (it == s->items.end()) return std::unexpected(std::string(kItemGone));
    if (it->kind == "text") {
      text = it->text;
    } else if (it->kind == "image") {
      if (auto p = saved_item_file_path(s->path, *it)) files.push_back(*p);
    } else if (it->kind == "file" && it->path) {
      files.push_back(path_of_stored_text(*it->path));
    }
  } else {
    auto state = clips(app).lock();
    auto clip = find_clip(*state, id);
    if (!clip) return std::unexpected(std::string(kCopyGone));
    if (clip->kind == "text") {
      text = clip->text;
    } else if (clip->kind == "image") {
      if (auto p = clip_picture_path(state->folder, *clip)) files.push_back(*p);
    } else if (clip->kind == "files") {
      files = clip_paths(*clip);
    }
  }
  // The drag starts on the main thread, after the command has answered.
  if (!text.empty()) {
    // The content is moved into the task, since this function's locals and its lock on the store
    // are gone by the time the main thread runs it.
    app.post_main([&app, text = std::move(text)] { gallery_text_drag_start(app, text); });
  } else if (!files.empty()) {
    app.post_main([&app, files = std::move(files)] { gallery_drag_start(app, files); });
  }
  return {};
}

}  // namespace ostl::clipboard
