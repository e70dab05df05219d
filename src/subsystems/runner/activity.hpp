#pragma once
// The activity log: the most recent finished runs, newest first, kept in activity.json.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace ostl::runner {

inline constexpr std::size_t kActivityLimit = 60;
inline constexpr const char* kActivityFile = "activity.json";

struct Entry {
  std::string title;
  std::string message;
  std::vector<std::string> files;  // paths as text
  std::int64_t time = 0;           // Unix seconds; 0 before 1970
};

// The managed state (registered by the set-up).
struct Activity {
  std::filesystem::path path;  // the store file
  std::vector<Entry> entries;  // newest first
};

// Reads the store strictly: every key of every entry required, no duplicate keys, nothing after
// the array. A missing file gives an empty list; an unreadable or malformed one gives an empty
// list too, after keeping it as "<name>.bad" and logging one line beside it. Never writes the store.
Activity load_activity(const std::filesystem::path& file);

// The store's text: a compact array of {title, message, files, time}.
std::string activity_json(const std::vector<Entry>& entries);

// Stamps `entry` with the app's clock, puts it first, cuts the list to 60 and rewrites the store,
// all under the Activity lock; then, with the lock released, sends "activity-changed" to "main".
// A failed write is dropped (the entry stays in memory). Does nothing when the state is not managed.
void add_activity(shell::App& app, Entry entry);

// Bodies of the commands activity_list and activity_clear.
shell::Answer activity_list_body(shell::App& app);
shell::Answer activity_clear_body(shell::App& app);

}  // namespace ostl::runner
