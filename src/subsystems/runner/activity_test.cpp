/*
 * Tests the activity log with real files in temporary folders and an app whose clock the test
 * sets. The usual course is to prepare the store, load it into the app's state, call the function,
 * and compare both the answer and the file. Since loading happens once per test, store content has
 * to be written before manage is called.
 */
#include "runner/activity.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/store.hpp"
#include "runner/store_test_app.hpp"

namespace ostl::runner {
namespace {

namespace fs = std::filesystem;
using testing::ClockApp;

using testing::slurp;
using testing::spit;

// The time of 0 is replaced by add_activity, but stays when a test passes the entry straight to
// activity_json.
Entry entry(std::string title, std::vector<std::string> files = {}) {
  return Entry{std::move(title), "Done.", std::move(files), 0};
}

// Reads the store at the moment of the call; a file written later isn't seen.
void manage(ClockApp& t) { t.app->states().manage<Activity>(load_activity(t.app_data() / kActivityFile)); }

TEST(Activity, AddWritesTheStoreByteForByteNewestFirst) {
  // The clock counts milliseconds: 1700000123999 is stored as 1700000123, with the rest cut off
  // and not rounded. Seven seconds later it gives 1700000130.
  ClockApp t(1'700'000'123'999);
  manage(t);
  add_activity(*t.app, Entry{"Pictures \u2192 To PNG", "Converted to PNG: 1 file.", {"/x/a \"b\".png"}, 5});
  t.clock->advance(std::chrono::seconds(7));
  add_activity(*t.app, Entry{"Files \u2192 Zip", "Nothing.", {}, 0});
  // Compared as text to fix the key order, the lack of spaces, the arrow kept as plain UTF-8 and
  // the escaped quotes. The time of 5 passed in above doesn't appear, as the clock's time replaced
  // it.
  EXPECT_EQ(slurp(t.app_data() / "activity.json"),
            "[{\"title\":\"Files \u2192 Zip\",\"message\":\"Nothing.\",\"files\":[],\"time\":1700000130},"
            "{\"title\":\"Pictures \u2192 To PNG\",\"message\":\"Converted to PNG: 1 file.\","
            "\"files\":[\"/x/a \\\"b\\\".png\"],\"time\":1700000123}]");
  // What is written reads back as it was.
  auto again = load_activity(t.app_data() / "activity.json");
  ASSERT_EQ(again.entries.size(), 2u);
  EXPECT_EQ(activity_json(again.entries), slurp(t.app_data() / "activity.json"));
}

TEST(Activity, SixtyFirstAdditionDropsTheOldest) {
  ClockApp t;
  manage(t);
  for (int i = 1; i <= 61; ++i) add_activity(*t.app, entry("run " + std::to_string(i)));
  // The lock is held to the end of the test, so the entries are read directly; activity_list_body
  // would ask for the same lock.
  auto locked = t.app->states().get<Activity>().lock();
  ASSERT_EQ(locked->entries.size(), 60u);
  EXPECT_EQ(locked->entries.front().title, "run 61");
  // 61 additions leave runs 61 down to 2, and run 1 is the one dropped.
  EXPECT_EQ(locked->entries.back().title, "run 2");
  EXPECT_EQ(slurp(t.app_data() / "activity.json"), activity_json(locked->entries));
}

TEST(Activity, LongerStoreIsKeptUntilTheNextAddition) {
  ClockApp t;
  std::vector<Entry> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(entry("e" + std::to_string(i)));
  spit(t.app_data() / "activity.json", activity_json(hundred));
  manage(t);
  // Neither loading nor listing applies the limit.
  EXPECT_EQ(activity_list_body(*t.app)->size(), 100u);
  add_activity(*t.app, entry("new"));
  auto list = *activity_list_body(*t.app);
  ASSERT_EQ(list.size(), 60u);
  EXPECT_EQ(list[0]["title"], "new");
  // The new entry takes place 0 and e0 to e58 fill the other 59, so e59 to e99 are gone.
  EXPECT_EQ(list[59]["title"], "e58");
}

// The clock stands at -5 seconds, which must be stored as 0 because a negative time would make the
// store unreadable at the next load.
TEST(Activity, BeforeEpochTimeIsZero) {
  ClockApp t(-5'000);
  manage(t);
  add_activity(*t.app, entry("old clock"));
  EXPECT_EQ((*activity_list_body(*t.app))[0]["time"], 0);
}

TEST(Activity, ListLeavesOutFilesThatAreGoneButKeepsTheStore) {
  ClockApp t;
  manage(t);
  fs::path kept = t.dir.path() / "kept.txt", gone = t.dir.path() / "gone.txt";
  spit(kept, "k");
  spit(gone, "g");
  add_activity(*t.app, entry("two files", {gone.string(), kept.string()}));
  add_activity(*t.app, entry("all gone", {gone.string()}));
  // Deleted after both additions, so the paths are in the store and the later difference comes
  // from the listing alone.
  fs::remove(gone);
  auto list = *activity_list_body(*t.app);
  ASSERT_EQ(list.size(), 2u);
  // Newest first, so this is "all gone": an entry that has lost its files is still listed, with an
  // empty array.
  EXPECT_EQ(list[0]["files"], core::Json::array());
  EXPECT_EQ(list[1]["files"], core::Json::array({kept.string()}));
  EXPECT_NE(slurp(t.app_data() / "activity.json").find("gone.txt"), std::string::npos);
}

TEST(Activity, ClearEmptiesAndDeletesTheStore) {
  ClockApp t;
  manage(t);
  add_activity(*t.app, entry("one"));
  ASSERT_TRUE(fs::exists(t.app_data() / "activity.json"));
  EXPECT_EQ(*activity_clear_body(*t.app), core::Json(nullptr));
  EXPECT_EQ(*activity_list_body(*t.app), core::Json::array());
  EXPECT_FALSE(fs::exists(t.app_data() / "activity.json"));
  // Loading after a clear finds no file, which counts as an empty list and not as a damaged store.
  EXPECT_TRUE(load_activity(t.app_data() / "activity.json").entries.empty());
  // A second clear, with no file, still answers null.
  EXPECT_EQ(*activity_clear_body(*t.app), core::Json(nullptr));
}

TEST(Activity, FailedWriteKeepsTheEntryInMemory) {
  ClockApp t;
  // The store's folder is a file, so the write fails.
  spit(t.dir.path() / "blocked", "x");
  // The state is built by hand, without load_activity, to point it at a path that can't be
  // created.
  t.app->states().manage<Activity>(Activity{t.dir.path() / "blocked" / "activity.json", {}});
  add_activity(*t.app, entry("kept anyway"));
  EXPECT_EQ((*activity_list_body(*t.app))[0]["title"], "kept anyway");
}

TEST(Activity, StrictLoadTable) {
  struct Case {
    const char* text;
    std::size_t entries;  // 0 with bad = a malformed file
    bool bad;
  };
  // Key order is free and an unknown key is ignored, but a missing, repeated or wrongly typed one
  // spoils the file. An empty file is malformed, unlike a missing one, and so is a byte order
  // mark. In the last case the stray 7 costs the good entry before it as well.
  const Case cases[] = {
      {"[]", 0, false},
      {" \n[{\"title\":\"a\",\"message\":\"m\",\"files\":[\"/f\"],\"time\":1}]\r\n", 1, false},
      {"[{\"time\":1,\"files\":[],\"message\":\"m\",\"title\":\"any order\",\"extra\":[1]}]", 1, false},
      {"", 0, true},
      {"not json", 0, true},
      {"{}", 0, true},
      {"[{\"title\":\"a\",\"message\":\"m\",\"files\":[]}]", 0, true},                      // no time
      {"[{\"title\":\"a\",\"message\":\"m\",\"files\":[],\"time\":-1}]", 0, true},          // negative
      {"[{\"title\":\"a\",\"message\":\"m\",\"files\":[],\"time\":1.5}]", 0, true},         // fraction
      {"[{\"title\":\"a\",\"message\":\"m\",\"files\":[3],\"time\":1}]", 0, true},          // wrong type
      {"[{\"title\":\"a\",\"title\":\"b\",\"message\":\"m\",\"files\":[],\"time\":1}]", 0, true},  // twice
      {"[] []", 0, true},
      {"\xEF\xBB\xBF[]", 0, true},
      {"[{\"title\":\"a\",\"message\":\"m\",\"files\":[],\"time\":1},7]", 0, true},  // all or nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new folder for each case, so that the .bad copy and the single log line can't come from an
    // earlier one.
    common::testing::TempDir dir;
    fs::path file = dir.path() / "activity.json";
    spit(file, c.text);
    auto a = load_activity(file);
    EXPECT_EQ(a.path, file);
    EXPECT_EQ(a.entries.size(), c.entries);
    EXPECT_EQ(fs::exists(dir.path() / "activity.json.bad"), c.bad);
    if (c.bad) {
      EXPECT_EQ(slurp(dir.path() / "activity.json.bad"), c.text);
      EXPECT_EQ(slurp(file), c.text);  // the start never rewrites the store
      std::string log = slurp(dir.path() / "ostrolune.log");
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
  }
  // The counterpart to the empty text above: with no file at all there is nothing to keep as .bad.
  common::testing::TempDir dir;
  auto missing = load_activity(dir.path() / "activity.json");
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "activity.json.bad"));
}

TEST(Activity, AdditionSendsActivityChangedToMain) {
  ClockApp t;
  manage(t);
  std::string events = testing::run_and_read_events(*t.app, "activity-changed", [&] {
    add_activity(*t.app, entry("evented"));
  });
  // The event carries null and not the new entry, so whoever receives it has to ask for the list.
  EXPECT_NE(events.find("event: activity-changed\ndata: null\n"), std::string::npos) << events;
}

}  // namespace
}  // namespace ostl::runner
