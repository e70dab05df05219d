/*
 * Checks the reminder store, its commands and its threads: the exact bytes of the file, which
 * files load as empty, how ids are given out, what a failed write leaves behind, and when
 * notifications come. The tests of loading, editing and ids use a temporary folder and call the
 * functions directly, while those of refused writes and threads need a whole ActionApp. Firing
 * happens on real threads under a fake clock, so those tests move the clock and poll for the
 * result.
 */
#include "shortcuts/reminders.hpp"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/testing.hpp"
#include "shell/page_server.hpp"
#include "shortcuts/test_app.hpp"

namespace ostl::shortcuts {
namespace {

namespace fs = std::filesystem;
using testing::ActionApp;

TEST(RemindersFile, GoldenBytes) {
  EXPECT_EQ(reminders_file_text({}), "[]");
  // The first text mixes a quote, a backslash, a tab, a line break, a control byte and an accented
  // letter: the control byte is written as an escape, the letter stays as it is. The second entry
  // has the largest 64-bit id, which must not turn negative or lose digits.
  const std::vector<Reminder> list{{3, "Tea \"now\"\\\t\n\x01 é", -5, false}, {18446744073709551615u, "", 1741162020, true}};
  EXPECT_EQ(reminders_file_text(list),
            "[\n"
            "  {\n"
            "    \"id\": 3,\n"
            "    \"text\": \"Tea \\\"now\\\"\\\\\\t\\n\\u0001 é\",\n"
            "    \"due\": -5,\n"
            "    \"fired\": false\n"
            "  },\n"
            "  {\n"
            "    \"id\": 18446744073709551615,\n"
            "    \"text\": \"\",\n"
            "    \"due\": 1741162020,\n"
            "    \"fired\": true\n"
            "  }\n"
            "]");
}

// Loading is all or nothing: one bad entry empties the whole list, even when the entry before it
// is good.
TEST(RemindersFile, StrictLoad) {
  struct Case {
    const char* name;
    // With no value here the file isn't written at all, which differs from a file with empty
    // content.
    std::optional<std::string> bytes;
    std::vector<Reminder> list;
  } cases[] = {
      {"missing", std::nullopt, {}},
      {"round trip", R"([{"id":1,"text":"a","due":5,"fired":true}])", {{1, "a", 5, true}}},
      {"fired missing, other keys skipped", R"([{"id":2,"text":"b","due":-1,"extra":[1]}])", {{2, "b", -1, false}}},
      {"one without due", R"([{"id":1,"text":"a","due":5},{"id":2,"text":"b"}])", {}},
      {"negative id", R"([{"id":-1,"text":"a","due":5}])", {}},
      {"fraction", R"([{"id":1,"text":"a","due":5.5}])", {}},
      {"duplicate key", R"([{"id":1,"id":2,"text":"a","due":5}])", {}},
      {"not an array", R"({"id":1,"text":"a","due":5})", {}},
      {"byte-order mark", "\xEF\xBB\xBF[]", {}},
      {"trailing text", "[] x", {}},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so the missing-file case can't find the file of another.
    common::testing::TempDir dir;
    const fs::path file = dir.path() / kRemindersFile;
    if (c.bytes) common::testing::write(file, *c.bytes);
    EXPECT_EQ(load_reminders(file).list, c.list) << c.name;
  }
}

TEST(ReminderCommands, PutSnoozeDoneAndList) {
  common::testing::TempDir dir;
  // The folder "sub" doesn't exist yet, so the first accepted put has to create it.
  Reminders r{dir.path() / "sub" / kRemindersFile, {}};
  EXPECT_EQ(reminders_put(r, std::nullopt, " \n\t", 0).error(), "Type what to remind you about");
  EXPECT_EQ(reminders_put(r, std::nullopt, std::string(501, 'x'), 10).error(), "That's a bit long for a reminder");
  EXPECT_EQ(reminders_put(r, std::nullopt, "x", 0).error(), "Pick a time");
  EXPECT_EQ(reminders_put(r, std::nullopt, "x", -5).error(), "Pick a time");
  EXPECT_FALSE(fs::exists(r.path));  // a refused call saves nothing

  // This makes 1000 bytes but 500 code points, right at the limit. The blanks added around it
  // below are trimmed before counting.
  std::string five_hundred;
  for (int i = 0; i < 500; ++i) five_hundred += "\u00e9";  // two bytes each
  EXPECT_EQ(reminders_put(r, std::nullopt, "  " + five_hundred + " \n", 100), 1u);
  EXPECT_EQ(r.list[0].text, five_hundred);
  EXPECT_EQ(reminders_put(r, 42, "  call\n  Ann \n", 50), 2u);  // an unknown id is not taken
  // Trimming touches the ends only; the inner line break and its indent stay.
  EXPECT_EQ(r.list[1].text, "call\n  Ann");
  EXPECT_EQ(reminders_put(r, std::nullopt, "same due", 50), 3u);
  // Marked by hand, so that the edit below can be seen to clear the mark.
  r.list[0].fired = true;
  EXPECT_EQ(reminders_put(r, 1, "edited", 60), 1u);
  EXPECT_EQ(r.list[0], (Reminder{1, "edited", 60, false}));  // kept its place
  EXPECT_EQ(load_reminders(r.path).list, r.list);

  // Ids 2 and 3 are both due at 50 and are ordered by id; 1 was moved to 60 and comes last.
  std::vector<std::uint64_t> order;
  for (const Reminder& x : reminders_list(r)) order.push_back(x.id);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 3, 1}));

  // Due times are reckoned from a now of 1000: anything under a minute gives 1000 + 60, 15 minutes
  // gives 1000 + 900, and anything over a day is held at 1000 + 86400.
  struct Snooze {
    std::int64_t minutes, due;
  } snoozes[] = {{0, 1060}, {1, 1060}, {-10, 1060}, {15, 1900}, {1440, 87400}, {5000, 87400}};
  for (const Snooze& s : snoozes) {
    // Set again in each round, since the snooze before it cleared the mark.
    r.list[1].fired = true;
    ASSERT_TRUE(reminders_snooze(r, 2, s.minutes, 1000));
    EXPECT_EQ(r.list[1].due, s.due) << s.minutes;
    EXPECT_FALSE(r.list[1].fired);
  }
  const std::string before = common::testing::read(r.path);
  EXPECT_EQ(reminders_snooze(r, 99, 5, 1000).error(), "That reminder is gone");
  // A snooze refused for an unknown id leaves the file's bytes unchanged.
  EXPECT_EQ(common::testing::read(r.path), before);

  ASSERT_TRUE(reminders_done(r, 3));
  // An id that isn't there still answers success and removes nothing, as the count below shows.
  ASSERT_TRUE(reminders_done(r, 99));
  EXPECT_EQ(r.list.size(), 2u);
  EXPECT_EQ(reminders_put(r, std::nullopt, "again", 5), 3u);  // the largest id freed comes back
  EXPECT_EQ(load_reminders(r.path).list, r.list);
}

// The largest id plus one wraps to 0, so new ids come from the gaps instead: beside 1 and 3 the
// first free one is 2, and after that 4 and 5.
TEST(ReminderCommands, NewIdsStayUniquePastTheLargestId) {
  common::testing::TempDir dir;
  Reminders r{dir.path() / kRemindersFile, {{UINT64_MAX, "last", 5, false}, {1, "first", 5, false}, {3, "third", 5, false}}};
  EXPECT_EQ(reminders_put(r, std::nullopt, "a", 5), 2u);
  EXPECT_EQ(reminders_put(r, std::nullopt, "b", 5), 4u);
  EXPECT_EQ(reminders_put(r, std::nullopt, "c", 5), 5u);
  std::vector<std::uint64_t> ids;
  for (const Reminder& x : r.list) ids.push_back(x.id);
  // New entries go to the end, so the list order is that of adding, not of the ids.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{UINT64_MAX, 1, 3, 2, 4, 5}));
}

TEST(ReminderCommands, AChangeTheFileCantTakeIsRefusedAndNotKept) {
  ActionApp t;
  const fs::path file = t.app_data() / kRemindersFile;
  {
    // The inner scope gives the lock back before the commands are posted, as their handlers take
    // the same one.
    auto r = t.app->states().get<Reminders>().lock();
    ASSERT_TRUE(reminders_put(*r, std::nullopt, "kept", 5));
  }
  const std::string before = common::testing::read(file);
  // A folder where the temporary file goes, as a full disk refuses the write; the old file stays.
  fs::remove(file);
  // A folder that isn't empty now sits at the path of reminders.json, so a file can't replace it.
  fs::create_directories(file / "in the way");
  common::CommandTable table;
  register_reminder_commands(table);
  auto replies = common::testing::post_while_running(
      *t.app, table,
      {{"reminders_put", R"({"id":null,"text":"lost?","due":50})"},
       {"reminders_put", R"({"id":1,"text":"edited","due":60})"},
       {"reminders_snooze", R"({"id":1,"minutes":5})"},
       {"reminders_done", R"({"id":1})"},
       {"reminders_list", "{}"}});
  ASSERT_EQ(replies.size(), 5u);
  // The four changing commands are refused one after another. Each finds reminder 1 as it was,
  // because the refused one before it was taken back.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(replies[i].status, 422) << i << ": " << replies[i].body;
    EXPECT_NE(replies[i].body.find("directory"), std::string::npos) << replies[i].body;
  }
  EXPECT_EQ(replies[4].body, R"([{"id":1,"text":"kept","due":5,"fired":false}])");

  // As after a restart: the file holds what the list holds.
  fs::remove_all(file);
  common::testing::write(file, before);
  EXPECT_EQ(load_reminders(file).list, t.app->states().get<Reminders>().lock()->list);
  auto r = t.app->states().get<Reminders>().lock();
  // The id is 2, not 3: the refused put left no entry behind that would have used one up.
  EXPECT_EQ(reminders_put(*r, std::nullopt, "now", 50), 2u);
  EXPECT_EQ(load_reminders(file).list.size(), 2u);
}

// The reminder thread runs on its own: waited for in real time.
using core::testing::eventually;

// Moves the fake clock on by `step` until `done` holds: a thread that was not yet waiting when
// the clock moved still gets there with the next step.
template <class F>
bool advance_until(core::FakeClock& clock, std::chrono::milliseconds step, F done) {
  // At most 2000 steps with a real pause of 2 ms after each, so a condition that doesn't come true
  // ends the test after some seconds instead of hanging it.
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    clock.advance(step);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The last step may have been the one that did it, so the condition is checked once more.
  return done();
}

TEST(ReminderThread, FiresDueRemindersOncePerDueTimeOnAFakeClock) {
  auto clock = std::make_shared<core::FakeClock>(testing::kStartMs);
  const std::int64_t now = testing::kStartMs / 1000;
  ActionApp t(clock);
  const fs::path file = t.app_data() / kRemindersFile;
  // Put straight into the state without a save, so the file read further down is what the pass
  // itself wrote.
  t.app->states().get<Reminders>().lock()->list = {
      {1, "missed while away", now - 3600, false},
      {2, "", now, false},
      {3, "next second", now + 1, false},
      {4, "already shown", now - 60, true},
      {5, "long past", -5, false},
  };
  // Subscribed before the thread starts, or the event of the first pass could be missed.
  const auto gallery = t.app->event_hub().subscribe("gallery");
  start_reminder_thread(*t.app);
  // Three of the five fire: 1 is an hour late, 2 is due at this very second and 5 has a negative
  // time. Reminder 3 is a second early and 4 is already marked.
  ASSERT_TRUE(eventually([&] { return t.notifications().size() == 3; }));
  EXPECT_EQ(t.notifications(), (std::vector<std::string>{"missed while away", "", "long past"}));
  EXPECT_EQ(t.desktop->notifications[0].first, "Reminder");
  // The pass saves before it sends this event, so once the event is here the file holds the marks.
  EXPECT_EQ(t.app->event_hub().next(gallery, 5000), "event: reminders-changed\ndata: null\n\n");
  auto stored = load_reminders(file).list;
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_TRUE(stored[0].fired && stored[1].fired && !stored[2].fired && stored[4].fired);

  // The next pass, 10 s on, fires the one due a second later.
  ASSERT_TRUE(advance_until(*clock, std::chrono::seconds(1), [&] { return t.notifications().size() == 4; }));
  EXPECT_EQ(t.notifications().back(), "next second");

  // A long sleep (the clock jumps an hour) gives one more pass, not one per missed pass, and
  // nothing fires twice; a snoozed reminder fires again once its new time comes.
  {
    // The lock ends with this scope; held any longer, it would block the pass that has to fire the
    // reminder.
    auto r = t.app->states().get<Reminders>().lock();
    // Due 30 minutes after the start, so the jump of an hour below carries the clock past it.
    ASSERT_TRUE(reminders_snooze(*r, 1, 30, now));
  }
  clock->advance(std::chrono::hours(1));
  ASSERT_TRUE(advance_until(*clock, std::chrono::seconds(1), [&] { return t.notifications().size() >= 5; }));
  EXPECT_EQ(t.notifications().back(), "missed while away");
  // Each firing pass sends one event; the passes in between sent none.
  EXPECT_EQ(t.app->event_hub().next(gallery, 5000), "event: reminders-changed\ndata: null\n\n");
  EXPECT_EQ(t.app->event_hub().next(gallery, 5000), "event: reminders-changed\ndata: null\n\n");
  // A wait of 0 only looks for an event already queued. Three firing passes gave three events, and
  // all have been read.
  EXPECT_EQ(t.app->event_hub().next(gallery, 0), "");
  EXPECT_EQ(t.notifications().size(), 5u);
}

TEST(RemindTimer, NotifiesOnceAfterItsSeconds) {
  auto clock = std::make_shared<core::FakeClock>(testing::kStartMs);
  ActionApp t(clock);
  // Zero seconds needs no move of the clock, so this one arrives while the two 90-second timers
  // are still waiting.
  spawn_remind_timer(*t.app, 0, "now");
  spawn_remind_timer(*t.app, 90, "tea");
  spawn_remind_timer(*t.app, 90, "coffee");
  ASSERT_TRUE(eventually([&] { return t.notifications().size() == 1; }));
  // The title comes from common::notify and differs from the "Reminder" used for stored reminders.
  EXPECT_EQ(t.desktop->notifications[0], (std::pair<std::string, std::string>{"Ostrolune", "now"}));
  ASSERT_TRUE(advance_until(*clock, std::chrono::seconds(1), [&] { return t.notifications().size() == 3; }));
  // A lower bound only, as the clock may have moved a few more steps before both threads had
  // finished.
  EXPECT_GE(clock->now_unix() - testing::kStartMs / 1000, 90);
  auto shown = t.notifications();
  // Two threads with the same wait may finish in either order, so the texts are compared sorted.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"coffee", "now", "tea"}));
}

}  // namespace
}  // namespace ostl::shortcuts
