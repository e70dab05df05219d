/*
 * Asks the file manager to select the files, finds the box of the first one's entry, and puts the
 * flash window around it. The work runs on a wheel thread, because it sleeps between steps and
 * blocks while the main thread builds the window. Each ring raises a counter kept in the app's
 * states, and a second thread later hides the window only if that counter still names its ring.
 * The functions outside the anonymous namespace are pure geometry and naming, apart from the two
 * thread bodies and the counter's reader.
 */
#include "wheel/explorer.hpp"

#include <cmath>
#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "common/context.hpp"
#include "core/clock.hpp"
#include "core/paths.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"
#include "shell/event_hub.hpp"
#include "shell/states.hpp"
#include "wheel/geometry.hpp"
#include "wheel/threads.hpp"

namespace ostl::wheel {

namespace fs = std::filesystem;

namespace {

// The rings of one App, a managed state made on first use. Its lock also keeps two highlights
// at once from both building the window.
struct Flashes {
  std::uint64_t generation = 0;
};

shell::Guarded<Flashes>& flashes(shell::App& app) { return app.states().ensure<Flashes>(); }

// The flash window, built on the main thread the first time; null when that fails or the main
// thread does not answer in time.
shell::Window* flash_window(shell::App& app) {
  // Held until return, so a second caller waits here and then finds the finished window by its
  // label.
  auto building = flashes(app).lock();
  if (shell::Window* w = app.window("flash")) return w;
  // Shared with the posted task, which may still run after the wait below has given up and this
  // function has returned.
  auto built = std::make_shared<std::promise<shell::Window*>>();
  std::future<shell::Window*> answer = built->get_future();
  app.post_main([&app, built] {
    try {
      built->set_value(&app.create_window(common::flash_window_def()));
    } catch (...) {
      // Answers on failure too, so the waiting thread goes on at once instead of sitting out
      // kBuildWait.
      built->set_value(nullptr);
    }
  });
  if (answer.wait_for(kBuildWait) != std::future_status::ready) return nullptr;
  shell::Window* w = answer.get();
  if (!w) return nullptr;
  // Clicks go through the ring to the file manager underneath.
  (void)w->set_ignore_cursor_events(true);
  // An event sent before the page opens its event stream is lost, and a busy machine takes
  // longer than the wait below to load the page: the first ring's event waits for the stream.
  for (auto waited = std::chrono::milliseconds(0);
       waited < kBuildWait && !app.event_hub().has_stream("flash"); waited += kListenCheck) {
    // Counted in sleeps, at most 5000 / 20 = 250 of them; after that the ring goes ahead without a
    // listener.
    app.clock().sleep_for(kListenCheck);
  }
  app.clock().sleep_for(kAfterBuildWait);
  return w;
}

std::optional<platform::ScreenBox> find_entry(platform::FileManager& fm, const fs::path& folder,
                                              const std::vector<fs::path>& files) {
  // A path that ends in a separator has an empty filename and so no entry to look for.
  if (files.empty() || files.front().filename().empty()) return std::nullopt;
  const std::string name = core::path_to_utf8(files.front().filename());
  auto box = fm.entry_box(folder, name, name_stem(name));
  if (box && box->left < box->right && box->top < box->bottom) return box;
  return std::nullopt;
}

}  // namespace

std::string name_stem(std::string_view name) {
  // The last dot of ".." is at index 1, so the cut below would leave "." without this case.
  if (name == "..") return std::string(name);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::int32_t flash_margin(std::optional<double> scale) {
  if (!scale) return static_cast<std::int32_t>(kRingMargin);
  return round_to_i32(kRingMargin * *scale);
}

RingPlace ring_place(const platform::ScreenBox& box, std::int32_t margin) {
  // Doubles from the start, since right - left can exceed 32 bits. Box (100, 200, 188, 265) with
  // margin 14 gives position (86, 186) and size 88 + 28 by 65 + 28.
  const auto m = static_cast<double>(margin);
  const auto left = static_cast<double>(box.left), top = static_cast<double>(box.top);
  return RingPlace{{left - m, top - m},
                   {static_cast<double>(box.right) - left + 2 * m, static_cast<double>(box.bottom) - top + 2 * m}};
}

std::vector<shell::Rect> ring_drawn_region(shell::Size size, double scale) {
  const double s = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  const double w = size.width / s, h = size.height / s;
  const shell::Rect outer{kBandOuter, kBandOuter, w - 2 * kBandOuter, h - 2 * kBandOuter};
  const shell::Rect inner{kBandInner, kBandInner, w - 2 * kBandInner, h - 2 * kBandInner};
  // Up to 25 logical pixels wide or high there is no room for the inner box, so the whole window
  // is drawn.
  if (inner.width <= 0 || inner.height <= 0) return {{0, 0, size.width, size.height}};
  std::vector<shell::Rect> out;
  const int rows = static_cast<int>(std::ceil(h)), cols = static_cast<int>(std::ceil(w));
  for (int y = 0; y < rows; ++y) {
    int run = -1;
    // Goes one step past the last column, where `in` is false, to close a run that reaches the
    // edge. In a 116 pixel wide window at scale 1, a middle row gives the runs [7, 12) and [104,
    // 109).
    for (int x = 0; x <= cols; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const bool in = x < cols && in_rounded_box(px, py, outer, kBandOuterRound) &&
                      !in_rounded_box(px, py, inner, kBandInnerRound);
      if (in && run < 0) run = x;
      if (!in && run >= 0) {
        out.push_back({run * s, y * s, (x - run) * s, s});
        run = -1;
      }
    }
  }
  return out;
}

void flash_in_explorer(shell::App& app, std::string name, fs::path folder, std::vector<fs::path> files) {
  try {
    auto& fm = app.platform().file_manager;
    if (!fm) return;
    bool shown = false;
    for (int attempt = 0; attempt < kSelectAttempts && !shown; ++attempt) {
      // Comes before the first attempt too, so a folder that is never shown costs 8 × 150 = 1200
      // ms.
      app.clock().sleep_for(kSelectAttemptWait);
      shown = fm->select_in_folder(folder, files);
    }
    if (!shown) return;
    app.clock().sleep_for(kBeforeFindWait);
    const std::optional<platform::ScreenBox> box = find_entry(*fm, folder, files);
    if (!box) return;

    shell::Window* window = flash_window(app);
    if (!window) return;
    const RingPlace place = ring_place(*box, flash_margin(window->scale_factor()));
    (void)window->set_position(place.position);
    (void)window->set_size(place.size);
    (void)window->set_drawn_region(ring_drawn_region(place.size, window->scale_factor()));
    app.emit_to("flash", "flash", nlohmann::ordered_json(name));
    (void)window->show();
    (void)window->set_always_on_top(true);
    // Makes hides already waiting stale: with rings at 0 s and 3 s, the first hide wakes at 4 s,
    // sees a newer number and leaves the window, and the second hides it at 7 s.
    const std::uint64_t generation = flashes(app).with([](Flashes& f) { return ++f.generation; });
    // The thread holds `app` by reference and the window by pointer, so both must outlive it.
    start_wheel_thread(app, "flash-hide", [&app, window, generation] { hide_flash_later(app, *window, generation); });
  } catch (...) {
    // Pointing files out never reports anything.
  }
}

void hide_flash_later(shell::App& app, shell::Window& window, std::uint64_t generation) {
  app.clock().sleep_for(kRingTime);
  if (flash_generation(app) == generation) (void)window.hide();
}

std::uint64_t flash_generation(shell::App& app) {
  return flashes(app).with([](Flashes& f) { return f.generation; });
}

}  // namespace ostl::wheel
