/*
 * Sends each bulk action id through run_tool, as registered on a test application, to show that it
 * is tied to the right operation. An empty selection is enough, since the answers tell most
 * operations apart; one real month sort then checks that paths and clock get through.
 */
#include "runner/bulk.hpp"

#include <gtest/gtest.h>

#include "runner/bulk_test_files.hpp"

namespace ostl::runner {
namespace {

using namespace testing;

TEST(BulkFamilies, EveryBulkActionReachesItsOperation) {
  common::testing::TestApp t;
  engines(*t.app).with([](Engines& e) { register_bulk_families(e); });
  // What each operation answers for an empty selection.
  const std::pair<const char*, const char*> cases[] = {
      {"act:zip", "No files"},
      {"act:dup", "Duplicated 0 files."},
      {"act:folder", "No files"},
      {"org:date", "Renamed 0 items."},
      {"org:num", "No files"},
      {"org:lower", "Renamed 0 items."},
      {"org:dash", "Renamed 0 items."},
      {"org:type", "Sorted 0 files into 0 folders."},
      {"org:month", "Sorted 0 files into 0 folders."},
      {"org:dupes", "No duplicates found."},
      {"org:unzip", "Select some .zip files to unzip"},
  };
  for (auto [id, message] : cases) {
    RunResult r = run_tool(id, {}, t.dir.path(), *t.app);
    // A refusal arrives here as an ordinary message: unzip_files returns an error when it unpacked
    // nothing, yet its text is read from the same field.
    EXPECT_EQ(r.message, message) << id;
    EXPECT_TRUE(r.created.empty()) << id;
  }
  // A real selection on the way through, the month sort using the application's clock.
  ScopedTz tz("UTC");
  fs::path file = t.dir.path() / "work" / "a.txt";
  write_file(file);
  // This is 13 September 2020 in UTC, hence the folder 2020-09.
  set_mtime(file, 1'600'000'000);
  std::vector<fs::path> selection{file};
  RunResult r = run_tool("org:month", selection, t.dir.path(), *t.app);
  EXPECT_EQ(r.message, "Sorted 1 file into 1 folder.");
  EXPECT_EQ(r.created, std::vector<fs::path>{t.dir.path() / "work" / "2020-09"});
}

}  // namespace
}  // namespace ostl::runner
