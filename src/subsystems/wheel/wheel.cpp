/*
 * Puts the wheel on screen, follows the pointer over it and ends it by click, key, drop, distance
 * or cancel. Opening lays out the slices, sends them to the page, stores an OpenWheel in the
 * shared WheelState and starts a hover thread that reports path changes until no wheel is stored.
 * Each ending first moves the wheel out of the state under its lock, then hides the window, and
 * only then may start a tool run. Hiding also brings the close key in line with the state, so the
 * wheel must be gone from it by then.
 */
#include "wheel/wheel.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/app_thread.hpp"
#include "common/services.hpp"
#include "common/settings.hpp"
#include "core/threads.hpp"
#include "core/clock.hpp"
#include "platform/file_manager.hpp"
#include "platform/services.hpp"
#include "platform/words.hpp"
#include "runner/runner.hpp"
#include "runner/tool_tree.hpp"
#include "shell/app.hpp"
#include "wheel/dragwatch.hpp"
#include "wheel/geometry.hpp"
#include "wheel/plan.hpp"
#include "wheel/preview.hpp"
#include "wheel/threads.hpp"

namespace ostl::wheel {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

constexpr auto kHoverTick = 16ms;
constexpr auto kAfterDropWait = 400ms;

shell::Guarded<WheelState>& wheel_state(shell::App& app) { return app.states().get<WheelState>(); }

// Registers kCloseKey, or lets it go, as the wheel is now (on a thread of its own; nothing on a
// desktop that gives the wheel's window the keyboard).
void hold_close_key(shell::App& app) {
  auto& hotkeys = app.platform().hotkeys;
  if (!hotkeys || !hotkeys->placed_windows_keyless()) return;
  start_wheel_thread(app, "wheel-close-key", [&app] {
    // One change at a time, each to the wheel's state as it is then: the last one leaves the key
    // as the wheel is.
    static std::mutex order;
    // An opening and a quick close start two of these threads, which may run in either order. If
    // both run after the close, each finds want and held false and does nothing; if the first
    // registers the key, the second lets it go.
    std::lock_guard lock(order);
    auto& keys = *app.platform().hotkeys;
    const platform::Hotkey key = *platform::parse_hotkey(kCloseKey);
    bool want = false, held = false;
    // The lock covers just this read; the calls to the desktop's keys come after it is released.
    wheel_state(app).with([&](WheelState& w) {
      want = w.open && !w.open->drag;
      held = w.close_key_held;
    });
    if (want == held) return;
    // Both early returns below leave close_key_held false, so the later close doesn't unregister a
    // key the wheel never got.
    if (want) {
      // A shortcut of the user's on the key is left as it is.
      if (keys.is_registered(key)) return;
      const auto done = keys.register_key(key, platform::KeyPurpose{"close-wheel", "Close the wheel", {}});
      if (!done) {
        common::log_line(app, std::string("couldn't register ") + kCloseKey + " for the wheel: " + done.error());
        return;
      }
    } else {
      (void)keys.unregister_key(key);
    }
    wheel_state(app).with([&](WheelState& w) { w.close_key_held = want; });
  });
}

// Turns physical pixels into the logical units of the reach limits: at scale 2, a pointer 588
// pixels from the centre is 294 away.
double logical_distance(shell::Point p, const OpenWheel& w) {
  return std::hypot((p.x - w.centre_x) / w.scale, (p.y - w.centre_y) / w.scale);
}

// The wheel key as the Settings tab names it, written as keys are in notices ("Alt+Q").
std::string wheel_key_label(shell::App& app) {
  // Stands when no settings store is managed.
  std::string key = "alt+q";
  if (auto* store = app.states().try_get<common::Store>()) {
    key = store->with([](common::Store& s) { return s.settings.wheel_key; });
  }
  for (const auto& [value, label] : common::wheel_key_choices()) {
    if (value != key) continue;
    std::string out(label);
    // Each three-character " + " becomes "+", so "Alt + Q" gives "Alt+Q".
    for (std::size_t at = out.find(" + "); at != std::string::npos; at = out.find(" + ", at + 1)) out.replace(at, 3, "+");
    return out;
  }
  // A key that is not among the choices is shown as it is stored.
  return key;
}

// Pointer offsets are divided by the scale, so zero, negative, infinite and NaN values become 1.
double readable_scale(double s) { return std::isfinite(s) && s > 0 ? s : 1.0; }

}  // namespace

// The ordered JSON type keeps the fields in the order they are set here.
OJson slice_to_json(const WheelSlice& s) {
  OJson j = OJson::object();
  j["path"] = s.path;
  j["label"] = s.label;
  j["hint"] = s.hint;
  j["leaf"] = s.leaf;
  j["angle"] = s.angle;
  j["span"] = s.span;
  return j;
}

OJson wheel_open_json(const std::string& title, const std::vector<WheelSlice>& slices, bool panel_left) {
  OJson j = OJson::object();
  j["title"] = title;
  OJson radii = OJson::object();
  radii["dead"] = kDeadRadius;
  OJson rings = OJson::array();
  for (const RingBounds& r : kRings) rings.push_back(OJson::array({r.inner, r.outer}));
  radii["rings"] = std::move(rings);
  j["radii"] = std::move(radii);
  OJson list = OJson::array();
  for (const WheelSlice& s : slices) list.push_back(slice_to_json(s));
  j["slices"] = std::move(list);
  j["side"] = panel_left ? "left" : "right";
  return j;
}

bool show_wheel(shell::App& app, bool drag, std::vector<fs::path> paths, std::vector<const runner::ToolNode*> groups,
                std::string title) {
  // Everything that asks the desktop (window, pointer, size, scale, monitor) happens before the
  // lock: nothing under it may wait for the main thread.
  shell::Window* window = app.window("wheel");
  // Both early returns come before any change to the state, so a wheel that is already open stays.
  if (!window) return false;
  // Asked afresh: where the desktop's display sees the pointer only over its own windows, its
  // last reading may be far from where the user holds it.
  const std::optional<shell::Point> read = app.locate_cursor();
  if (!read) return false;
  const shell::Point pointer = *read;
  const shell::Size outer = window->size();
  const double half_w = outer.width > 0 ? outer.width / 2 : 0;
  const double half_h = outer.height > 0 ? outer.height / 2 : 0;
  const double scale = readable_scale(window->scale_factor());
  std::vector<WheelSlice> slices = layout_wheel(groups);
  // The centre may differ from the pointer: on a 1920-wide screen at scale 1, a pointer at x 1820
  // gives a centre at 1616, which is 304 from the edge.
  const Placement place = place_wheel(pointer, app.monitor_at(pointer), scale, drag);
  // Where nothing blends clear pixels the window is cut to what the page says it has drawn of
  // this opening (wheel_drawn), and comes on screen with that; until then, to the wheel at rest.
  const WheelLook rest;
  auto drawn = std::make_shared<DrawnRegions>(slices, outer, scale);
  std::vector<shell::Rect> region = drawn->region(std::span(&rest, 1));

  std::uint64_t generation = 0;
  {
    // Held until the new wheel is stored, so a click, hover tick or cancel sees either the earlier
    // state or the finished opening.
    auto w = wheel_state(app).lock();
    // The page gets the wheel before the empty preview that clears the card, and both before the
    // window shows. The title and slices are read here, ahead of their moves below.
    app.emit_to("wheel", "wheel-open", wheel_open_json(title, slices, place.panel_left));
    generation = reset_preview(app);
    emit_wheel_preview(app, nullptr);
    // The thread copies the paths, because the originals are moved into the OpenWheel further
    // down. It also carries the generation of this opening.
    if (!paths.empty()) start_wheel_thread(app, "wheel-before", [&app, paths, generation] {
      preview_before_thread(app, paths, generation);
    });
    (void)window->set_position({static_cast<double>(round_to_i32(place.centre_x - half_w)),
                                static_cast<double>(round_to_i32(place.centre_y - half_h))});
    (void)window->set_drawn_region(std::move(region));
    (void)window->show();
    (void)window->set_always_on_top(true);
    // A drag's wheel takes no focus and leaves the pointer where it is. For a key's wheel that had
    // to be shifted, the pointer follows to the new centre, so it starts in the dead zone and not
    // over a slice.
    if (!drag) {
      (void)window->set_focus();
      if (place.moved && app.platform().pointer) {
        app.platform().pointer->move_to(round_to_i32(place.centre_x), round_to_i32(place.centre_y));
      }
    }
    // Replaces any wheel still stored, so a second opening simply takes over.
    w->open = OpenWheel{std::move(paths), std::move(groups), std::move(slices), {},
                        place.centre_x, place.centre_y, scale, drag, outer, std::move(drawn)};
    app.emit_to("main", "key-used", OJson("wheel"));
  }
  if (!drag) hold_close_key(app);
  // Started after the wheel is stored, because the loop ends at the first tick that finds none.
  start_wheel_thread(app, "wheel-hover", [&app] { wheel_hover_loop(app); });
  return true;
}

// The caller holds the WheelState lock, since `open` lives in it and is changed here. The previous
// path goes into the hit test, so the result depends on what was hovered before as well as on the
// position. With an unreadable pointer the last path stands.
std::vector<std::uint32_t> hovered_path(shell::App& app, OpenWheel& open) {
  const std::optional<shell::Point> read = app.read_cursor();
  if (!read) return open.hovered;
  const shell::Point p = *read;
  open.hovered = wheel_hit_test(open.hovered, (p.x - open.centre_x) / open.scale, (p.y - open.centre_y) / open.scale,
                                open.groups, open.slices);
  return open.hovered;
}

void wheel_hover_loop(shell::App& app) {
  // Empty until the first report, so the first tick sends its path even when nothing is hovered.
  std::optional<std::vector<std::uint32_t>> reported;
  for (;;) {
    app.clock().sleep_for(kHoverTick);
    std::vector<std::uint32_t> path;
    // Points into the constant tool tree, so it stays valid after the lock is released and the
    // wheel is gone.
    const runner::ToolNode* action = nullptr;
    bool closed = false;
    {
      auto w = wheel_state(app).lock();
      if (!w->open) return;
      path = hovered_path(app, *w->open);
      action = resolve_action(path, w->open->groups);
      if (w->open->drag) {
        // An unreadable pointer closes nothing.
        const std::optional<shell::Point> p = app.read_cursor();
        // The limit itself is still inside: a drag's wheel stays at a distance of 318 and closes
        // at 318.5.
        if (p && logical_distance(*p, *w->open) > kDragReach) {
          // Taken out under the same lock as the check, so a drop or cancel arriving now finds no
          // wheel and does nothing.
          w->open.reset();
          closed = true;
        }
      }
    }
    if (closed) {
      hide_wheel_window(app);
      return;
    }
    // A pointer resting on one slice sends no more events and asks for no new preview.
    if (reported && *reported == path) continue;
    OJson payload = OJson::object();
    payload["path"] = path;
    app.emit_to("wheel", "wheel-hover", payload);
    request_preview(app, action);
    reported = std::move(path);
  }
}

void wheel_drawn(shell::App& app, std::vector<WheelLook> looks) {
  std::shared_ptr<DrawnRegions> drawn;
  {
    auto w = wheel_state(app).lock();
    if (!w->open || !w->open->drawn) return;
    // The copied pointer keeps the regions alive if the wheel closes meanwhile, and lets the
    // window call run outside the lock.
    drawn = w->open->drawn;
  }
  if (shell::Window* window = app.window("wheel")) (void)window->set_drawn_region(drawn->region(looks));
}

// Decides and takes the wheel under one lock, so the hovered path, the distance and the ending
// belong to the same wheel. The run starts after the lock is released.
ClickOutcome wheel_click(shell::App& app) {
  std::optional<OpenWheel> taken;
  const runner::ToolNode* action = nullptr;
  std::string label_path;
  {
    auto w = wheel_state(app).lock();
    if (!w->open) return ClickOutcome::NoWheel;
    OpenWheel& open = *w->open;
    (void)hovered_path(app, open);
    // An unreadable pointer never closes by distance.
    const std::optional<shell::Point> p = app.read_cursor();
    const double d = p ? logical_distance(*p, open) : 0;
    action = resolve_action(open.hovered, open.groups);
    const bool far = d > kClickReach;
    // A click on a group within reach keeps the wheel open. Nothing hovered, or a pointer too far
    // out, goes on to close it.
    if (!open.hovered.empty() && !action && !far) return ClickOutcome::StayedOpen;
    // An action runs only within reach: at a distance of 294 it runs, at 294.5 the wheel just
    // closes. The label is built here, while the groups are still in place.
    if (action && !far) label_path = action_label_path(open.hovered, open.groups);
    else action = nullptr;
    taken = std::exchange(w->open, std::nullopt);
  }
  hide_wheel_window(app);
  if (!action) return ClickOutcome::Closed;
  runner::start_tool_run(app, *action, std::move(label_path), std::move(taken->paths));
  return ClickOutcome::Ran;
}

bool close_wheel(shell::App& app) {
  std::optional<OpenWheel> taken;
  // The exchange empties the state in one step, so of several callers one gets the wheel and the
  // others return false.
  wheel_state(app).with([&](WheelState& w) { taken = std::exchange(w.open, std::nullopt); });
  if (!taken) return false;
  hide_wheel_window(app);
  return true;
}

// Call it without the WheelState lock and after the wheel has left the state: hiding may need the
// main thread, and the close key is let go only if no wheel is found open.
void hide_wheel_window(shell::App& app) {
  if (shell::Window* window = app.window("wheel")) (void)window->hide();
  hold_close_key(app);
}

void drop_on_wheel(shell::App& app, std::vector<fs::path> paths, double x, double y) {
  std::optional<OpenWheel> taken;
  wheel_state(app).with([&](WheelState& w) {
    // A key's wheel is left open and the drop is ignored.
    if (w.open && w.open->drag) taken = std::exchange(w.open, std::nullopt);
  });
  if (!taken) return;
  hide_wheel_window(app);
  // The drop position counts from the window's corner, so the wheel's centre is half the window's
  // size and not the stored screen centre. A drop at the exact middle gives (0, 0), the dead zone,
  // and runs nothing. Without a window, the last hovered path decides.
  if (shell::Window* window = app.window("wheel")) {
    const shell::Size inner = window->size();
    const double mx = inner.width > 0 ? inner.width * 0.5 : 0;
    const double my = inner.height > 0 ? inner.height * 0.5 : 0;
    taken->hovered = wheel_hit_test(taken->hovered, (x - mx) / taken->scale, (y - my) / taken->scale, taken->groups,
                                    taken->slices);
  }
  const runner::ToolNode* action = resolve_action(taken->hovered, taken->groups);
  if (!action) return;
  // Runs on the dropped files, not on the paths the wheel was opened with.
  runner::start_tool_run(app, *action, action_label_path(taken->hovered, taken->groups), std::move(paths));
}

void hide_wheel_after_drop(shell::App& app) {
  // The lock is not held during the wait, so a drop can take the wheel first; this then finds
  // nothing to close.
  app.clock().sleep_for(kAfterDropWait);
  std::optional<OpenWheel> taken;
  wheel_state(app).with([&](WheelState& w) {
    if (w.open && w.open->drag) taken = std::exchange(w.open, std::nullopt);
  });
  if (taken) hide_wheel_window(app);
}

bool wheel_key_pressed(shell::App& app) {
  std::optional<OpenWheel> taken;
  bool open_new = false;
  {
    auto w = wheel_state(app).lock();
    if (w->key_held) return false;
    // Set whether this press closes or opens, so repeats do nothing until wheel_key_released or a
    // failed opening clears it.
    w->key_held = true;
    if (w->open) taken = std::exchange(w->open, std::nullopt);
    else open_new = true;
  }
  if (taken) {
    hide_wheel_window(app);
    return true;
  }
  // On its own thread, because show_wheel must not run on the main thread.
  if (open_new) start_wheel_thread(app, "", [&app] { open_wheel_on_selection(app); });
  return false;
}

void wheel_key_released(shell::App& app) {
  wheel_state(app).with([](WheelState& w) { w.key_held = false; });
}

std::vector<fs::path> selected_file_manager_files(shell::App& app) {
  auto& fm = app.platform().file_manager;
  if (!fm) return {};
  try {
    return fm->selection();
  } catch (...) {
    return {};
  }
}

std::string select_first_text(std::string_view key) {
  return "Select some files in " + std::string(platform::platform_word(platform::Word::FileManager)) +
         " first, then hold " + std::string(key) + ".";
}

void start_drag_watcher(shell::App& app) {
  if (!app.platform().pointer) return;
  common::start_app_thread(app, "drag-watch", [&app](const common::StopWait& wait) { drag_watch_loop(app, wait); });
  // Teardown runs last-registered first: the wait for a press ends before the thread is joined.
  app.on_teardown([&app] { app.platform().pointer->stop_waiting(); });
}

void open_wheel_on_selection(shell::App& app) {
  std::vector<fs::path> selection = selected_file_manager_files(app);
  // The plan is made from the selection before the selection is moved into show_wheel.
  if (auto plan = wheel_menu_for_files(selection)) {
    if (show_wheel(app, false, std::move(selection), std::move(plan->groups), std::move(plan->title))) return;
  }
  // Whenever no wheel opens, the user hears why.
  common::notify(app, select_first_text(wheel_key_label(app)));
  // Without this, the next press would be dropped as a repeat if no release arrived.
  wheel_state(app).with([](WheelState& w) { w.key_held = false; });
}

}  // namespace ostl::wheel
