#pragma once
// File search: the Index state, shared by reference count and replaced whole after each build.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostl::shell {
class App;
}

namespace ostl::search {

struct IndexEntry {
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // Unix seconds
};

// One finished build, never changed after it is published.
struct IndexData {
  std::vector<IndexEntry> entries;
  std::int64_t built_at = 0;  // Unix seconds; 0 = none yet
};

class Index {
 public:
  explicit Index(std::filesystem::path file);
  const std::filesystem::path& path() const { return path_; }
  // The current build; readers keep their share as long as they need it.
  std::shared_ptr<const IndexData> current() const;
  void publish(std::shared_ptr<const IndexData> data);
  // Claims the building flag; false when a build is already running.
  bool try_start_build();
  void end_build();
  bool building() const;

 private:
  std::filesystem::path path_;
  std::shared_ptr<const IndexData> data_;  // through the atomic shared_ptr functions only
  std::atomic<bool> building_{false};
};

inline constexpr const char* kIndexFile = "search-index.txt";

// The Index reached through the managed states (registered by the set-up).
Index& search_index(shell::App& app);

// Starts the index thread. Not built yet: it starts nothing.
void start_index_thread(shell::App& app);
// Starts a rebuild on a thread of its own unless one runs. Not built yet: it starts nothing.
void search_rebuild_spawn(shell::App& app);
// The search key's action: hides the search window when shown, else shows it. Not built yet: nothing.
void search_window_show(shell::App& app);

}  // namespace ostl::search
