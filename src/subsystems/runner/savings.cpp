/*
 * Turns uses into a weighted click tally that lives in memory as managed state and is mirrored to
 * a JSON file. load_savings builds that state from the file, count_use changes it and rewrites the
 * file under the state's lock, and savings_get_body only reads it. One field table drives both
 * decoding and encoding, so the two directions cannot drift apart. The pages get a separate view,
 * which leaves out the stored day and checks today's count against the current clock.
 */
#include "runner/savings.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/stores.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/store.hpp"

namespace ostl::runner {

namespace fs = std::filesystem;
using core::Json;

namespace {

// Every key optional: a missing one counts from zero.
const common::FieldTable<Totals>& totals_fields() {
  using common::field;
  static const common::FieldTable<Totals> table{
      field("clicks", &Totals::clicks), field("uses", &Totals::uses), field("byKind", &Totals::byKind),
      field("today", &Totals::today),   field("day", &Totals::day),   field("since", &Totals::since),
  };
  return table;
}

// Broken JSON and a wrongly typed field both come back as an error string, so load_savings handles
// them in one place.
std::expected<Totals, std::string> totals_from_text(std::string_view text) {
  auto parsed = core::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  return common::decode_record(*parsed, totals_fields());
}

Json by_kind_json(const Totals& t) {
  Json kinds = Json::object();
  for (const auto& [kind, count] : t.byKind) kinds[kind] = count;  // std::map: byte order
  return kinds;
}

// The day key and `since` need a clock at or after the epoch.
std::int64_t clamp_epoch(std::int64_t unix_seconds) { return unix_seconds < 0 ? 0 : unix_seconds; }

}  // namespace

std::uint64_t use_weight(std::string_view kind) {
  if (kind == "wheel") return 10;
  if (kind == "share") return 8;
  if (kind == "search") return 6;
  if (kind == "shortcut") return 5;
  if (kind == "paste") return 4;
  return 3;
}

// Times before 1970 are treated as the epoch, and the key is empty if the local time cannot be
// worked out. At UTC+2, 1710021540 gives "2024-03-09".
std::string savings_day_key(std::int64_t unix_seconds) {
  const auto local = core::local_fields(clamp_epoch(unix_seconds));
  if (!local) return {};
  return fmt::format("{}-{:02}-{:02}", local->year, local->month, local->day);
}

std::string totals_json(const Totals& t) { return core::dump_compact(common::encode_record(t, totals_fields())); }

Json totals_view(const Totals& t, std::int64_t now_unix) {
  Json j = Json::object();
  j["clicks"] = t.clicks;
  // The stored day changes only when something is counted, so after midnight `today` may still
  // hold yesterday's sum. Comparing the keys shows 0 without touching the record.
  j["today"] = t.day == savings_day_key(now_unix) ? t.today : 0;
  j["uses"] = t.uses;
  j["byKind"] = by_kind_json(t);
  j["since"] = t.since;
  return j;
}

// A missing file is a normal first start: the read succeeds without a value, and nothing is logged
// or kept as .bad.
Savings load_savings(const fs::path& file, std::int64_t now_unix) {
  Savings s;
  s.path = file;
  auto read = core::store::read_file(file);
  if (read && read->has_value()) {
    auto totals = totals_from_text(**read);
    if (totals) {
      s.totals = std::move(*totals);
    } else {
      // The copy has to be made now, because the next count_use writes the fresh tally over this
      // path.
      bool kept = core::store::keep_bad_copy(file);
      core::log_line_to(file.parent_path(),
                        fmt::format("{} could not be read ({}); starting the tally from zero{}",
                                    core::path_to_utf8(file.filename()), totals.error(),
                                    kept ? ", the file is kept as .bad" : ""));
    }
  } else if (!read) {
    bool kept = core::store::keep_bad_copy(file);
    core::log_line_to(file.parent_path(),
                      fmt::format("{} could not be read ({}); starting the tally from zero{}",
                                  core::path_to_utf8(file.filename()), read.error(),
                                  kept ? ", the file is kept as .bad" : ""));
  }
  // Zero means not set yet. A negative stored value is left as it is.
  if (s.totals.since == 0) s.totals.since = clamp_epoch(now_unix);
  return s;
}

void count_use(shell::App& app, std::string_view kind) {
  auto* state = app.states().try_get<Savings>();
  if (!state) return;
  Totals copy;
  {
    // The lock covers the change and the write together, so two threads cannot store their records
    // in the wrong order. The event is sent from a copy after the lock is released.
    auto locked = state->lock();
    Totals& t = locked->totals;
    std::string key = savings_day_key(app.clock().now_unix());
    // Any different day resets the sum, including an earlier one after the clock is set back. A
    // wheel and a share give 18 today; a paste on the next day leaves today at 4 and clicks at 22.
    if (t.day != key) {
      t.day = std::move(key);
      t.today = 0;
    }
    std::uint64_t weight = use_weight(kind);
    t.today += weight;
    t.clicks += weight;
    t.uses += 1;
    t.byKind[std::string(kind)] += 1;
    // A failed write keeps the count in memory; the next count writes the whole record again.
    (void)core::store::write_atomic(locked->path, totals_json(t));
    copy = t;
  }
  app.emit_to("main", "savings-changed", totals_view(copy, app.clock().now_unix()));
}

shell::Answer savings_get_body(shell::App& app) {
  auto* state = app.states().try_get<Savings>();
  // Without managed state the pages still get a full view, with all counts and `since` at zero.
  if (!state) return totals_view(Totals{}, app.clock().now_unix());
  auto locked = state->lock();
  return totals_view(locked->totals, app.clock().now_unix());
}

}  // namespace ostl::runner
