/*
 * Keeps the user's reminders in a JSON file and raises a notification when one comes due. The
 * commands and the background thread work on one shared Reminders state, which they lock before
 * touching the list. A command changes the list in memory and then writes the whole of it out; if
 * the write fails, the earlier list is put back. The firing pass keeps its marks instead. One-shot
 * timers bypass both the list and the file.
 */
#include "shortcuts/reminders.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "common/app_thread.hpp"
#include "common/commands.hpp"
#include "common/services.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"
#include "shell/states.hpp"

namespace ostl::shortcuts {

namespace {
using OJson = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr auto kPassEvery = 10s;
constexpr std::size_t kMaxTextLength = 500;

// Encoding and decoding share this table, so a key added here is both written and read. It is
// built once, on the first call.
const common::FieldTable<Reminder>& reminder_fields() {
  using common::field;
  using common::Need;
  static const common::FieldTable<Reminder> table{
      field("id", &Reminder::id, Need::Required),
      field("text", &Reminder::text, Need::Required),
      field("due", &Reminder::due, Need::Required),
      field("fired", &Reminder::fired),
  };
  return table;
}

// A clock set before 1970 counts as 0, so a snooze can't start from a negative time.
std::int64_t now_seconds(shell::App& app) { return std::max<std::int64_t>(0, app.clock().now_unix()); }

}  // namespace

OJson reminder_to_json(const Reminder& r) { return common::encode_record(r, reminder_fields()); }

std::expected<Reminder, std::string> reminder_from_json(const OJson& v) {
  return common::decode_record(v, reminder_fields());
}

Reminders load_reminders(const std::filesystem::path& file, const common::StoreLog& log) {
  Reminders out;
  out.path = file;
  // The path is already set at this point, so a list that fails to load stays empty but can still
  // be saved later.
  auto loaded = common::load_json_store<std::vector<Reminder>>(
      file, true, [](const OJson& v) { return common::decode_list<Reminder>(v, reminder_from_json); }, log);
  if (loaded.value) out.list = std::move(*loaded.value);
  return out;
}

std::string reminders_file_text(const std::vector<Reminder>& list) {
  OJson arr = OJson::array();
  for (const Reminder& r : list) arr.push_back(reminder_to_json(r));
  return core::dump_pretty(arr);
}

std::expected<void, std::string> reminders_save(const Reminders& reminders) {
  std::error_code ec;
  // An error from making the folder is dropped; the result of the write below is what the caller
  // gets.
  std::filesystem::create_directories(reminders.path.parent_path(), ec);
  return core::store::write_atomic(reminders.path, reminders_file_text(reminders.list));
}

namespace {

// Saves the changed list; when the file can't take it, the list goes back to what the file holds,
// so nothing is answered as kept that a restart would lose.
std::expected<void, std::string> save_or_take_back(Reminders& r, std::vector<Reminder> before) {
  auto saved = reminders_save(r);
  // This replaces the list's storage, so iterators a caller holds into r.list are no longer valid
  // after a failed save.
  if (!saved) r.list = std::move(before);
  return saved;
}

}  // namespace

std::size_t reminder_pass(shell::App& app) {
  // An App without the Reminders state has nothing to fire.
  auto* state = app.states().try_get<Reminders>();
  if (!state) return 0;
  std::vector<Reminder> fired;
  {
    auto r = state->lock();
    const std::int64_t now = now_seconds(app);
    for (Reminder& one : r->list) {
      // A reminder due at this very second fires: with now at 100, due 100 goes off and due 101
      // waits for a later pass.
      if (one.fired || one.due > now) continue;
      one.fired = true;
      // Copied by value, because the list may be edited once the lock is released.
      fired.push_back(one);
    }
    // A failed save keeps the marks: each reminder is shown once in this run, as the file catches
    // up with the next save.
    if (!fired.empty()) (void)reminders_save(*r);
  }
  // Shown and announced after the lock is released.
  for (const Reminder& one : fired)
    if (auto& n = app.platform().notifier) (void)n->show("Reminder", one.text);
  // One event covers the whole pass, however many fired; a pass that fired nothing sends none.
  if (!fired.empty()) app.emit_to("gallery", "reminders-changed", nullptr);
  return fired.size();
}

void start_reminder_thread(shell::App& app) {
  common::start_app_thread(app, "reminders", [&app](const common::StopWait& wait) {
    // The pass comes before the first wait, so reminders missed while the app was closed show at
    // start rather than ten seconds later.
    do {
      (void)reminder_pass(app);
    } while (wait(kPassEvery));
  });
}

void spawn_remind_timer(shell::App& app, std::uint64_t seconds, std::string text) {
  common::start_app_thread(app, "remind timer", [&app, seconds, text = std::move(text)](const common::StopWait& wait) {
    // Whole seconds up to the largest wait the clock takes; a longer one outlasts any run.
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds::max()).count() / 2;
    // The comparison is unsigned, so a huge count is cut to the limit before it becomes signed.
    // Halving the limit leaves room for the conversion back to milliseconds.
    const auto wait_for = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, limit)));
    // A false wait means the App is going, and the text is dropped.
    if (!wait(std::chrono::duration_cast<std::chrono::milliseconds>(wait_for))) return;
    common::notify(app, text);
  });
}

// Sorts a copy, so the order in memory and in the file stays the order of adding. Entries equal in
// both due and id keep their stored order.
std::vector<Reminder> reminders_list(Reminders& r) {
  std::vector<Reminder> out = r.list;
  std::stable_sort(out.begin(), out.end(), [](const Reminder& a, const Reminder& b) {
    return a.due != b.due ? a.due < b.due : a.id < b.id;
  });
  return out;
}

// Checks the input before touching the list, then either edits the entry with this id in place or
// appends a new one. An id that isn't in the list is treated like no id: the entry gets a fresh
// one, which is the answer.
std::expected<std::uint64_t, std::string> reminders_put(Reminders& r, std::optional<std::uint64_t> id,
                                                        std::string_view text, std::int64_t due) {
  const std::string_view trimmed = core::text::trim_white(text);
  if (trimmed.empty()) return std::unexpected(std::string("Type what to remind you about"));
  // Counts code points, not bytes, so 500 two-byte letters still fit.
  if (core::text::code_points(trimmed) > kMaxTextLength)
    return std::unexpected(std::string("That's a bit long for a reminder"));
  if (due < 1) return std::unexpected(std::string("Pick a time"));
  std::vector<Reminder> before = r.list;
  std::uint64_t answer = 0;
  auto found = id ? std::find_if(r.list.begin(), r.list.end(), [&](const Reminder& x) { return x.id == *id; })
                  : r.list.end();
  if (found != r.list.end()) {
    found->text = std::string(trimmed);
    found->due = due;
    // Without this, an edited reminder that had already been shown would not fire at its new time.
    found->fired = false;
    answer = found->id;
  } else {
    std::uint64_t largest = 0;
    for (const Reminder& x : r.list) largest = std::max(largest, x.id);
    // Gaps are not filled: ids 1 and 3 give 4, and an empty list gives 1. With the largest 64-bit
    // id in use the unsigned sum wraps to 0, which the branch below handles.
    answer = largest + 1;
    // Past the largest id there is none: the smallest free one from 1 up (the list is far
    // shorter than the ids, so one is free).
    if (answer == 0) {
      std::vector<std::uint64_t> taken;
      for (const Reminder& x : r.list) taken.push_back(x.id);
      std::sort(taken.begin(), taken.end());
      answer = 1;
      // Walks the sorted ids until one lies beyond the candidate. With 1, 3 and the largest id
      // taken, 1 moves the candidate to 2, then 3 is greater and the loop stops at 2. A repeated
      // id is less than the candidate by then and is passed over.
      for (std::uint64_t held : taken) {
        if (held == answer) ++answer;
        else if (held > answer) break;
      }
    }
    r.list.push_back({answer, std::string(trimmed), due, false});
  }
  if (auto saved = save_or_take_back(r, std::move(before)); !saved) return std::unexpected(saved.error());
  return answer;
}

std::expected<void, std::string> reminders_snooze(Reminders& r, std::uint64_t id, std::int64_t minutes,
                                                  std::int64_t now) {
  auto found = std::find_if(r.list.begin(), r.list.end(), [&](const Reminder& x) { return x.id == id; });
  if (found == r.list.end()) return std::unexpected(std::string("That reminder is gone"));
  std::vector<Reminder> before = r.list;
  // Counted from now, not from the old due time, and kept within one minute and one day. With now
  // at 1000, 15 minutes gives 1900, while 0 or -10 gives 1060.
  found->due = now + std::clamp<std::int64_t>(minutes, 1, 1440) * 60;
  found->fired = false;
  return save_or_take_back(r, std::move(before));
}

std::expected<void, std::string> reminders_done(Reminders& r, std::uint64_t id) {
  std::vector<Reminder> before = r.list;
  // An unknown id removes nothing and still counts as success, so finishing a reminder twice is no
  // error.
  std::erase_if(r.list, [&](const Reminder& x) { return x.id == id; });
  return save_or_take_back(r, std::move(before));
}

// Each handler keeps its lock until it returns, so the change and its save are one step to the
// firing thread.
void register_reminder_commands(common::CommandTable& table) {
  table.attach("reminders_list", [](const common::Args&, common::Context& ctx) -> common::Answer {
    auto r = ctx.app.states().get<Reminders>().lock();
    OJson out = OJson::array();
    for (const Reminder& one : reminders_list(*r)) out.push_back(reminder_to_json(one));
    return out;
  });
  table.attach("reminders_put", [](const common::Args& args, common::Context& ctx) -> common::Answer {
    auto r = ctx.app.states().get<Reminders>().lock();
    auto id = reminders_put(*r, args.opt_uint("id"), args.text("text"), args.sint("due"));
    if (!id) return std::unexpected(id.error());
    return *id;
  });
  table.attach("reminders_snooze", [](const common::Args& args, common::Context& ctx) -> common::Answer {
    auto r = ctx.app.states().get<Reminders>().lock();
    auto done = reminders_snooze(*r, args.uint("id"), args.sint("minutes"), now_seconds(ctx.app));
    if (!done) return std::unexpected(done.error());
    return nullptr;
  });
  table.attach("reminders_done", [](const common::Args& args, common::Context& ctx) -> common::Answer {
    auto r = ctx.app.states().get<Reminders>().lock();
    if (auto done = reminders_done(*r, args.uint("id")); !done) return std::unexpected(done.error());
    return nullptr;
  });
}

}  // namespace ostl::shortcuts
