/*
 * Posts commands to a running page server and checks the HTTP status and body that the page would
 * get. Each test puts the activity list and the savings into the application's state and attaches
 * the commands to a table before it posts, then compares replies by position with the requests.
 * Besides the replies, the tests look at the files on disk, because a good answer alone wouldn't
 * show where the output went.
 */
#include "runner/commands.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/commands.hpp"
#include "common/testing.hpp"
#include "runner/activity.hpp"
#include "runner/bulk.hpp"
#include "runner/savings.hpp"

namespace ostl::runner {
namespace {

namespace fs = std::filesystem;

TEST(RunnerCommands, RunChoiceThroughThePageServer) {
  common::testing::TestApp t;
  fs::create_directories(t.app_data());
  t.app->states().manage<Activity>(load_activity(t.app_data() / kActivityFile));
  t.app->states().manage<Savings>(load_savings(t.app_data() / kSavingsFile, 1'700'000'000));
  const fs::path work = t.dir.path() / "work";
  fs::create_directories(work);
  std::ofstream(work / "notes.md") << "# Hello\n";

  common::CommandTable table;
  register_commands(table);
  const nlohmann::json args = {{"id", "doc:html"}, {"paths", {(work / "notes.md").string()}}};
  // The order of the requests matters: the list and the totals are asked for last, so they show
  // what the three runs before them left behind.
  const auto replies = common::testing::post_while_running(*t.app, table,
                                                        {{"run_choice", args.dump()},
                                                         {"run_choice", R"({"id":"Convert","paths":[]})"},
                                                         {"run_choice", R"({"id":"doc:html"})"},
                                                         {"activity_list", "{}"},
                                                         {"savings_get", "{}"}},
                                                        20);

  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0].status, 200);
  const fs::path page = work / "notes.html";
  EXPECT_TRUE(fs::exists(page));
  // The body is compared as text, so the order of the keys counts. ordered_json keeps "message"
  // before "created", while plain json would sort them the other way round.
  EXPECT_EQ(replies[0].body, nlohmann::ordered_json({{"message", "Made 1 web page."}, {"created", {page.string()}}}).dump())
      << replies[0].body;
  EXPECT_EQ(replies[1].status, 422);
  EXPECT_EQ(replies[1].body, "Unknown option");
  // A missing argument gets the same status as an unknown id; the text has to name the argument.
  EXPECT_EQ(replies[2].status, 422);
  EXPECT_NE(replies[2].body.find("paths"), std::string::npos);

  EXPECT_EQ(replies[3].status, 200);
  const auto list = nlohmann::json::parse(replies[3].body);
  // One entry for three runs: the two that were refused leave no trace here or in the uses counted
  // below.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("title"), "Document → Web page");
  EXPECT_EQ(list[0].at("files"), nlohmann::json::array({page.string()}));
  EXPECT_EQ(replies[4].status, 200);
  const auto totals = nlohmann::json::parse(replies[4].body);
  EXPECT_EQ(totals.at("uses"), 1);
  EXPECT_EQ(totals.at("clicks"), 10);
  EXPECT_EQ(totals.at("byKind"), nlohmann::json({{"wheel", 1}}));
}

// What the page shows for a sort past a planted link and for copies of which one can't be made.
TEST(RunnerCommands, BulkAnswersThroughThePageServer) {
  common::testing::TestApp t;
  fs::create_directories(t.app_data());
  t.app->states().manage<Activity>(load_activity(t.app_data() / kActivityFile));
  t.app->states().manage<Savings>(load_savings(t.app_data() / kSavingsFile, 1'700'000'000));
  const fs::path work = t.dir.path() / "work";
  const fs::path autostart = t.dir.path() / "autostart";
  fs::create_directories(work);
  fs::create_directories(autostart);
  // "Other" is the folder name this sort would use, but here it is a link that leads out of the
  // work folder.
  fs::create_symlink(autostart, work / "Other");
  std::ofstream(work / "evil.desktop") << "[Desktop Entry]\n";
  // 251 + 4 is 255 bytes, the usual limit for a file name on Linux. With " (copy)" it would need
  // 262.
  const std::string longest = std::string(251, 'x') + ".txt";
  std::ofstream(work / "a.txt") << "a";
  std::ofstream(work / longest) << "x";

  common::CommandTable table;
  register_commands(table);
  // This test registers the bulk actions itself, before any request is posted; register_commands
  // only attaches the commands.
  engines(*t.app).with([](Engines& e) { register_bulk_families(e); });
  const nlohmann::json sort = {{"id", "org:type"}, {"paths", {(work / "evil.desktop").string()}}};
  const nlohmann::json dup = {{"id", "act:dup"}, {"paths", {(work / "a.txt").string(), (work / longest).string()}}};
  const auto replies =
      common::testing::post_while_running(*t.app, table, {{"run_choice", sort.dump()}, {"run_choice", dup.dump()}}, 20);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].status, 200);
  EXPECT_EQ(replies[0].body, nlohmann::ordered_json({{"message", "Sorted 1 file into 1 folder."},
                                                     {"created", {(work / "Other (2)").string()}}})
                                 .dump());
  // Had the sort followed the link, evil.desktop would be in here. It went to the new folder
  // "Other (2)" instead.
  EXPECT_TRUE(fs::is_empty(autostart));
  // A run that was partly done is answered as a success, with the failure inside its message.
  EXPECT_EQ(replies[1].status, 200);
  EXPECT_EQ(replies[1].body,
            nlohmann::ordered_json(
                {{"message", "Duplicated 1 file, 1 failed. First error: " + std::string(60, 'x') + "\u2026: File name too long"},
                 {"created", {(work / "a (copy).txt").string()}}})
                .dump());
}

}  // namespace
}  // namespace ostl::runner
