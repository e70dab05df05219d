#pragma once
// The index build: the roots, the two walkers over one folder queue, the file and the publish.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/index.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::search {

// Walker threads per build: listing a folder waits mostly on the kernel's inode look-ups, which
// run side by side on several cores.
std::size_t index_walkers();
inline constexpr std::size_t kBatchEntries = 4096;
inline constexpr std::size_t kMaxEntries = 2'000'000;

// Folders that are neither listed nor entered, compared with the folder's lower-cased name:
// the Windows profile's own and their Linux counterparts.
inline constexpr std::array<std::string_view, 20> kIndexSkipNames = {
    "recent", "sendto", "appdata", "windows", "cookies", "nethood", "printhood", "templates",
    "start menu", "__pycache__", "programdata", "node_modules", "$recycle.bin", "my documents",
    "program files", "local settings", "application data", "program files (x86)",
    "system volume information", "lost+found"};

bool index_skips_folder(std::string_view name);

// The roots in walk order: the home folder first, then each extra folder; every path lexically
// normalised, a root inside (or equal to) another dropped whichever comes first, and only
// existing folders kept.
std::vector<std::string> index_roots(const std::optional<std::string>& home, const std::vector<std::string>& folders);

// Lists everything below the roots on index_walkers() threads; at most `max_entries` entries.
// Once `stop` is set no further folder is listed.
std::shared_ptr<IndexList> index_walk_roots(const std::vector<std::string>& roots, std::size_t max_entries = kMaxEntries,
                                            const std::atomic<bool>* stop = nullptr);

// The whole build on the calling thread; releases the building flag on every path. A build
// stopped by `stop` saves and publishes nothing.
void search_build_index(shell::App& app, Index& index, const std::atomic<bool>* stop = nullptr);

}  // namespace ostl::search
