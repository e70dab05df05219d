/*
 * Tests the savings tally through its public functions, mostly against a real store file in a
 * temporary directory. A fake clock and a fixed time zone make day keys and `since` predictable,
 * so stored text can be compared byte for byte. Tests that count uses first call manage, which
 * loads the state and registers it with the app; count_use and savings_get_body then find it
 * there. The loading tests call load_savings directly on files they have written.
 */
#include "runner/savings.hpp"

#include <stdlib.h>
#include <time.h>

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

// Local time in a fixed zone (UTC+2 all year, no daylight saving) for every test here.
class SavingsTest : public ::testing::Test {
 protected:
  // The old value is copied into a string because setenv may invalidate the pointer from getenv.
  // POSIX counts zone offsets westward, so "XST-2" lies two hours ahead of UTC.
  void SetUp() override {
    const char* old = getenv("TZ");
    old_tz_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TZ", "XST-2", 1);
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things, so a variable that was absent is removed
    // rather than set to "".
    if (old_tz_) setenv("TZ", old_tz_->c_str(), 1);
    else unsetenv("TZ");
  }
  // Call this before counting. With no store file yet, `since` becomes the fake clock's time in
  // seconds.
  static void manage(ClockApp& t) {
    t.app->states().manage<Savings>(load_savings(t.app_data() / kSavingsFile, t.clock->now_unix()));
  }
  std::optional<std::string> old_tz_;
};

// 2024-03-09 21:59:00 UTC = 23:59 local.
constexpr std::int64_t kBeforeMidnightMs = 1'710'021'540'000;

// Pins both forms of the same record: the file has `day` and puts `today` after `byKind`, while
// the view drops `day` and moves `today` up. `since` is the clock's milliseconds divided by 1000.
TEST_F(SavingsTest, FirstWheelUseWritesTheStoreByteForByte) {
  ClockApp t(kBeforeMidnightMs);
  manage(t);
  count_use(*t.app, "wheel");
  EXPECT_EQ(slurp(t.app_data() / "savings.json"),
            "{\"clicks\":10,\"uses\":1,\"byKind\":{\"wheel\":1},\"today\":10,\"day\":\"2024-03-09\","
            "\"since\":1710021540}");
  EXPECT_EQ(core::dump_compact(*savings_get_body(*t.app)),
            "{\"clicks\":10,\"today\":10,\"uses\":1,\"byKind\":{\"wheel\":1},\"since\":1710021540}");
}

TEST_F(SavingsTest, WeightsAndKindsTable) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"wheel", 10}, {"share", 8}, {"search", 6}, {"shortcut", 5}, {"paste", 4},
      {"Wheel", 3},  {"other", 3}, {"", 3},
  };
  for (auto [kind, weight] : cases) EXPECT_EQ(use_weight(kind), weight) << kind;

  ClockApp t(kBeforeMidnightMs);
  manage(t);
  count_use(*t.app, "paste");
  count_use(*t.app, "search");
  // The capital makes this another kind: it weighs 3 instead of 4 and gets its own entry in
  // `byKind`. The total is 4 + 6 + 3 + 4 = 17.
  count_use(*t.app, "Paste");
  count_use(*t.app, "paste");
  auto view = *savings_get_body(*t.app);
  EXPECT_EQ(view["clicks"], 4 + 6 + 3 + 4);
  EXPECT_EQ(view["today"], 17);
  EXPECT_EQ(view["uses"], 4);
  // Keys in byte order: capitals first.
  EXPECT_EQ(core::dump_compact(view["byKind"]), "{\"Paste\":1,\"paste\":2,\"search\":1}");
  EXPECT_FALSE(view.contains("day"));
}

// The clock goes from 23:59 to 00:01 local time while the UTC date stays the same, so a key built
// from UTC would fail here. Clicks reach 10 + 8 + 4 = 22, but today restarts at 4.
TEST_F(SavingsTest, LocalMidnightRollsTheDayOver) {
  ClockApp t(kBeforeMidnightMs);
  manage(t);
  count_use(*t.app, "wheel");
  count_use(*t.app, "share");
  t.clock->advance(std::chrono::minutes(2));  // 00:01 local on the 10th, still the 9th in UTC
  // A new day before any count: the view shows 0 and the store is left alone.
  std::string before = slurp(t.app_data() / "savings.json");
  EXPECT_EQ((*savings_get_body(*t.app))["today"], 0);
  EXPECT_EQ(slurp(t.app_data() / "savings.json"), before);
  count_use(*t.app, "paste");
  EXPECT_EQ(slurp(t.app_data() / "savings.json"),
            "{\"clicks\":22,\"uses\":3,\"byKind\":{\"paste\":1,\"share\":1,\"wheel\":1},\"today\":4,"
            "\"day\":\"2024-03-10\",\"since\":1710021540}");
}

// Each row gives the stored text, the expected clicks and `since`, and whether the file counts as
// bad. Unknown keys are ignored and a negative `since` is kept, while a wrong type, a repeated key
// or trailing text rejects the whole record. An empty file is bad, unlike a missing one.
TEST_F(SavingsTest, StrictLoadTable) {
  constexpr std::int64_t now = 1'800'000'000;
  struct Case {
    const char* text;
    std::uint64_t clicks;
    std::int64_t since;
    bool bad;
  };
  const Case cases[] = {
      {"{}", 0, now, false},
      {"{\"clicks\":42}", 42, now, false},
      {" {\"since\":-7,\"clicks\":1,\"other\":[true]}\n", 1, -7, false},
      {"{\"since\":0,\"clicks\":3}", 3, now, false},
      {"", 0, now, true},
      {"[1,2]", 0, now, true},
      {"{\"clicks\":-1}", 0, now, true},
      {"{\"clicks\":1.0}", 0, now, true},
      {"{\"day\":5}", 0, now, true},
      {"{\"byKind\":{\"wheel\":\"1\"}}", 0, now, true},
      {"{\"clicks\":1,\"clicks\":2}", 0, now, true},
      {"{\"clicks\":1} x", 0, now, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh directory per row keeps a .bad copy or log line from one case out of the next.
    common::testing::TempDir dir;
    fs::path file = dir.path() / "savings.json";
    spit(file, c.text);
    auto s = load_savings(file, now);
    EXPECT_EQ(s.path, file);
    EXPECT_EQ(s.totals.clicks, c.clicks);
    EXPECT_EQ(s.totals.since, c.since);
    EXPECT_EQ(fs::exists(dir.path() / "savings.json.bad"), c.bad);
    if (c.bad) {
      EXPECT_EQ(s.totals.uses, 0u);
      EXPECT_TRUE(s.totals.byKind.empty());
      EXPECT_TRUE(s.totals.day.empty());
      // The kept copy must hold the original bytes, so the user's old data can still be recovered.
      EXPECT_EQ(slurp(dir.path() / "savings.json.bad"), c.text);
      std::string log = slurp(dir.path() / "ostrolune.log");
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
  }
  // Loading a missing store must not create it; the file first appears with a count.
  common::testing::TempDir dir;
  auto missing = load_savings(dir.path() / "savings.json", now);
  EXPECT_EQ(missing.totals.since, now);
  EXPECT_FALSE(fs::exists(dir.path() / "savings.json"));
}

// Uses the largest unsigned and the smallest signed 64-bit values, which would lose digits if they
// passed through a double. The `now` of 1 must not replace `since`, because the stored value is
// not 0.
TEST_F(SavingsTest, FullStoreRoundTrips) {
  common::testing::TempDir dir;
  const std::string text =
      "{\"clicks\":18446744073709551615,\"uses\":2,\"byKind\":{\"a\":1,\"b\":1},\"today\":6,"
      "\"day\":\"2030-01-02\",\"since\":-9223372036854775808}";
  spit(dir.path() / "savings.json", text);
  auto s = load_savings(dir.path() / "savings.json", 1);
  EXPECT_EQ(totals_json(s.totals), text);
}

// manage is deliberately not called, so count_use finds no state and returns before writing.
TEST_F(SavingsTest, NotManagedCountsNothing) {
  ClockApp t;
  count_use(*t.app, "wheel");
  EXPECT_FALSE(fs::exists(t.app_data() / "savings.json"));
}

TEST_F(SavingsTest, CountSendsTheViewToMain) {
  ClockApp t(kBeforeMidnightMs);
  manage(t);
  // The count runs inside the running app, after the helper has waited for the event stream to
  // deliver a ping, so the event is not sent before anyone listens.
  std::string events = testing::run_and_read_events(*t.app, "savings-changed", [&] { count_use(*t.app, "search"); });
  EXPECT_NE(events.find("event: savings-changed\ndata: "
                        "{\"clicks\":6,\"today\":6,\"uses\":1,\"byKind\":{\"search\":1},\"since\":1710021540}\n"),
            std::string::npos)
      << events;
}

}  // namespace
}  // namespace ostl::runner
