/*
 * Keeps the shared index loaded and fresh, and toggles the search window. load_index must register
 * the state before the other functions fetch it. The search thread installs the saved list, then
 * requests builds on a schedule; opening the window requests one too when the index is stale. Both
 * go through search_rebuild_spawn, where the index's build claim admits one build at a time and
 * the builder's mutex guards the thread handle.
 */
#include "search/search.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/app_thread.hpp"
#include "common/services.hpp"
#include "core/clock.hpp"
#include "core/store.hpp"
#include "core/threads.hpp"
#include "search/build.hpp"
#include "search/index_file.hpp"
#include "shell/app.hpp"

namespace ostl::search {

namespace {

constexpr double kWindowWidth = 780, kWindowHeight = 560;
// Share of the monitor's height left above the window: 160 pixels on a height of 1000.
constexpr double kTopFraction = 0.16;

// Converting NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and the
// rest is clamped first.
std::int32_t saturate32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace

void load_index(shell::App& app, const std::filesystem::path& app_data_dir) {
  IndexRef ref{std::make_shared<Index>(app_data_dir / kIndexFile)};
  // The stop flag is set before the lock is taken. A spawn already holding the lock stores its
  // thread, which is then joined here; a later one sees the flag and starts nothing.
  app.on_teardown([builder = ref.builder] {
    builder->stop.store(true);
    std::lock_guard g(builder->mu);
    if (builder->thread.joinable()) builder->thread.join();
  });
  app.states().manage<IndexRef>(std::move(ref));
}

std::shared_ptr<Index> search_index(shell::App& app) {
  return app.states().get<IndexRef>().with([](IndexRef& r) { return r.index; });
}

std::chrono::seconds search_load_step(shell::App& app) {
  const std::shared_ptr<Index> index = search_index(app);
  LoadedIndex loaded = load_index_file(index->path());
  if (loaded.damaged) {
    // Kept for a look, and rebuilt soon: a build time of 0 brings the first build forward.
    if (core::store::keep_bad_copy(index->path())) {
      common::log_line(app, "search-index.txt could not be read whole; kept as search-index.txt.bad");
    }
    loaded.built_at = 0;
  }
  // A build may have published while the file was being read; its newer list is then kept.
  if (index->snapshot()->empty()) {
    index->publish(std::move(loaded.list));
    index->set_built_at(loaded.built_at);
    app.emit_to("search", "search-indexed", nullptr);
  }
  // Read from the index rather than the file, so a build that came first counts. With kSecondWait
  // added, the first scheduled request comes after 120 seconds, or 75 when no build time is known.
  return index->built_at() != 0 ? kFirstWaitLoaded : kFirstWaitEmpty;
}

void search_thread(shell::App& app, const common::StopWait& wait) {
  if (!wait(search_load_step(app)) || !wait(kSecondWait)) return;
  for (;;) {
    // If a build is still running, this request is dropped and the next comes a full interval
    // later.
    search_rebuild_spawn(app);
    if (!wait(kRebuildEvery)) return;
  }
}

void start_search_thread(shell::App& app) {
  common::start_app_thread(app, "search", [&app](const common::StopWait& wait) { search_thread(app, wait); });
}

void search_rebuild_spawn(shell::App& app) {
  auto [index, builder] = app.states().get<IndexRef>().with([](IndexRef& r) { return std::pair(r.index, r.builder); });
  // From here the claim must be given back on every path: by the build once its thread runs,
  // otherwise by this function.
  if (!index->claim_build()) return;
  std::lock_guard g(builder->mu);
  if (builder->stop.load()) {  // the program is ending
    index->release_build();
    return;
  }
  try {
    // The last build has released the flag, so it is ending or has ended.
    if (builder->thread.joinable()) builder->thread.join();
    // The copied shared pointers keep the index and the stop flag alive until the build ends; app
    // is held by reference and must outlive it.
    builder->thread = core::spawn_thread("index build", [&app, index, builder] {
      // The build releases the flag on every way out, a throw included.
      search_build_index(app, *index, &builder->stop);
    });
  } catch (...) {
    index->release_build();  // no thread, so no build to release it
  }
}

void search_window_show(shell::App& app) {
  shell::Window* w = app.window("search");
  if (!w) return;
  if (w->is_visible()) {
    (void)w->hide();
    return;
  }
  // Asked where it is now: the display may see the pointer only over the program's own windows.
  const shell::Point pointer = app.locate_cursor().value_or(shell::Point{});
  std::optional<shell::Monitor> monitor = app.monitor_at(pointer);
  // When no monitor lies under the pointer, the one at the window's own position is used; failing
  // that too, the window is shown where it is.
  if (!monitor) monitor = app.monitor_at(w->position());
  if (monitor) {
    const double scale = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
    const shell::Size physical{std::round(kWindowWidth * scale), std::round(kWindowHeight * scale)};
    (void)w->set_position(monitor->position);
    (void)w->set_size(physical);
    // The window has no frame, so its outer width is the width just given.
    const auto left = saturate32(monitor->position.x);
    const auto top = saturate32(monitor->position.y);
    // At scale 1.5 the window is 1170 pixels wide, so a 1920-pixel monitor has 750 to spare and
    // the window starts 375 from its left edge. The 64-bit type keeps the subtraction from
    // overflowing.
    const std::int64_t spare = static_cast<std::int64_t>(saturate32(monitor->size.width)) - saturate32(physical.width);
    // A window wider than the monitor starts at its left edge instead of to the left of it.
    const std::int64_t x = left + std::max<std::int64_t>(0, spare / 2);
    const std::int64_t y = top + static_cast<std::int64_t>(saturate32(monitor->size.height * kTopFraction));
    (void)w->set_position(shell::Point{static_cast<double>(saturate32(static_cast<double>(x))),
                                       static_cast<double>(saturate32(static_cast<double>(y)))});
  }
  (void)w->show();
  (void)w->set_always_on_top(true);
  (void)w->set_focus();
  app.emit_to("search", "search-open", nullptr);
  app.emit_to("main", "key-used", "search");

  const std::int64_t built = search_index(app)->built_at();
  const std::int64_t now = std::max<std::int64_t>(app.clock().now_unix(), 0);
  std::int64_t age = 0;
  // Subtraction overflows only for a hugely negative build time, which counts as the greatest age.
  // A build time of 0 also comes out stale under a normal clock, while one in the future gives a
  // negative age and no rebuild.
  if (__builtin_sub_overflow(now, built, &age)) age = std::numeric_limits<std::int64_t>::max();
  if (age > kIndexStaleAfter) search_rebuild_spawn(app);
}

}  // namespace ostl::search
