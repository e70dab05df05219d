#pragma once
// The savings tally: an estimate of the clicks the program has saved, kept in savings.json.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "shell/app.hpp"

namespace ostl::core {
class Clock;
}

namespace ostl::runner {

inline constexpr const char* kSavingsFile = "savings.json";

// The stored record, fields in the store's key order.
struct Totals {
  std::uint64_t clicks = 0;
  std::uint64_t uses = 0;
  std::map<std::string, std::uint64_t> byKind;  // uses per kind word, in byte order
  std::uint64_t today = 0;
  std::string day;  // local "%Y-%m-%d" of the latest use; empty before the first
  std::int64_t since = 0;
};

// The managed state (registered by the set-up).
struct Savings {
  std::filesystem::path path;  // the store file
  Totals totals;
};

// Reads the store strictly (every key optional, no duplicates, nothing after the object). A
// malformed or unreadable file gives zero totals, after keeping it as "<name>.bad" and logging
// one line beside it. A `since` of 0 becomes `now_unix`. Never writes the store.
Savings load_savings(const std::filesystem::path& file, std::int64_t now_unix);

// Weight of a kind word (exact, case-sensitive): wheel 10, share 8, search 6, shortcut 5, paste 4,
// anything else 3.
std::uint64_t use_weight(std::string_view kind);

// Local date of a Unix time ("%Y-%m-%d", the C library's local time, so TZ applies).
std::string savings_day_key(std::int64_t unix_seconds);

// The store's text: {"clicks","uses","byKind","today","day","since"}, compact.
std::string totals_json(const Totals& totals);
// What the pages see: {"clicks","today","uses","byKind","since"}; today is 0 unless `day` is
// the day key of `now_unix`.
nlohmann::ordered_json totals_view(const Totals& totals, std::int64_t now_unix);

// Counts one use of `kind`: rolls the day over, adds the weight, rewrites the store under the
// Savings lock, then sends "savings-changed" with the view to "main". Does nothing when the
// state is not managed; a failed write is dropped.
void count_use(shell::App& app, std::string_view kind);

// Body of the command savings_get.
shell::Answer savings_get_body(shell::App& app);

}  // namespace ostl::runner
