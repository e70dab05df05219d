#pragma once
// File search: the shared Index, its thread and schedule, rebuilds, the search window.
// What other subsystems and the composition root use of it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "search/index.hpp"
#include "common/app_thread.hpp"
#include "core/threads.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::search {

inline constexpr const char* kIndexFile = "search-index.txt";

// The schedule of the search thread.
inline constexpr std::chrono::seconds kFirstWaitLoaded{60};
inline constexpr std::chrono::seconds kFirstWaitEmpty{15};
inline constexpr std::chrono::seconds kSecondWait{60};
inline constexpr std::chrono::seconds kRebuildEvery{1200};
// An index older than this is rebuilt when the search window opens.
inline constexpr std::int64_t kIndexStaleAfter = 600;

// The managed state: the Index is shared by reference count with the search and build threads.
// The build under way, if any: asked to stop and joined when the App goes.
struct IndexBuilder {
  std::atomic<bool> stop{false};
  std::mutex mu;
  core::Thread thread;
};

struct IndexRef {
  std::shared_ptr<Index> index;
  std::shared_ptr<IndexBuilder> builder = std::make_shared<IndexBuilder>();
};

// Registers an empty Index whose file is `app_data_dir`/search-index.txt.
void load_index(shell::App& app, const std::filesystem::path& app_data_dir);
// The registered Index.
std::shared_ptr<Index> search_index(shell::App& app);

// Starts the search thread: it loads search-index.txt, then asks for a build on the schedule.
void start_search_thread(shell::App& app);
// The body of that thread; never returns.
void search_thread(shell::App& app, const common::StopWait& wait);
// Its first step: installs the file's list unless a build was first; answers the first wait.
std::chrono::seconds search_load_step(shell::App& app);

// Asks for a build and returns at once; dropped while one runs.
void search_rebuild_spawn(shell::App& app);

// The search key's action (also the tray's "Find a file", a shortcut's "ostrolune:search" and
// search_open): hides the search window when it is visible, else shows it on the pointer's
// monitor, tells the pages, and rebuilds a stale index. Any thread; never fails.
void search_window_show(shell::App& app);

}  // namespace ostl::search
