/*
 * Runs the bulk renames on real files in temporary folders and checks the answer's message, its
 * created list and the names left on disk. Numbering, lower-casing and dashes need nothing but a
 * selection, so they share a table: each case gets a fresh folder, is renamed once and is compared
 * with what it expects. Renaming by date also needs a clock, a fixed time zone and set file times,
 * so it has a test of its own. Two more tests make one item of a selection fail and check that the
 * others are still renamed and reported.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "runner/bulk.hpp"
#include "runner/bulk_test_files.hpp"

namespace ostl::runner {
namespace {

using namespace testing;

using Rename = Outcome (*)(std::span<const fs::path>);

// The names in `after` have no trailing "/", since they come from the created paths, while
// `folder` marks folders with one. For numbering, `after` follows the sorted order and not that of
// `before`.
struct NameCase {
  std::vector<std::string> before;  // a trailing "/" makes a folder
  std::vector<std::string> after;   // the created list's names, in order
  std::set<std::string> folder;     // the whole folder afterwards
};

void make(const fs::path& dir, const std::string& name) {
  if (!name.empty() && name.back() == '/') {
    fs::create_directories(dir / name);
  } else {
    write_file(dir / name, name);
  }
}

// Works only for cases where every item succeeds, because the expected message counts the whole of
// `before`. A case also needs at least one item, as the failure output reads `before.front()`;
// empty selections are therefore checked outside the tables.
void check_table(Rename rename, const std::vector<NameCase>& cases) {
  for (const NameCase& c : cases) {
    TempDir t;
    std::vector<fs::path> selection;
    for (const auto& n : c.before) {
      make(t.path(), n);
      // The slash is only the table's mark for a folder: "img_3/" is selected as "img_3". With the
      // slash left on, filename() would give an empty name.
      std::string bare = n.back() == '/' ? n.substr(0, n.size() - 1) : n;
      selection.push_back(t.path() / bare);
    }
    auto r = rename(selection);
    // A failed assertion leaves this helper only: the remaining cases are skipped, but the calling
    // test goes on.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->message, fmt::format("Renamed {} item{}.", c.before.size(), c.before.size() == 1 ? "" : "s"));
    std::vector<std::string> got;
    for (const auto& p : r->created) got.push_back(p.filename().string());
    EXPECT_EQ(got, c.after) << c.before.front();
    EXPECT_EQ(names_in(t.path()), c.folder) << c.before.front();
  }
}

TEST(BulkRename, Numbered) {
  std::vector<std::string> many, many_after;
  std::set<std::string> many_folder;
  // 120 items need three digits, so the numbers run from 001 to 120. The stem "IMG_0001" loses its
  // trailing digits and underscore, which leaves "IMG" as the base.
  for (int i = 1; i <= 120; ++i) {
    many.push_back(fmt::format("IMG_{:04}.JPG", i));
    many_after.push_back(fmt::format("IMG {:03}.JPG", i));
    many_folder.insert(many_after.back());
  }
  // The base comes from the first item in sorted order: "Holiday (3)" sheds ")", "3", "(" and the
  // space. "2024-05-01" is digits and dashes throughout, so nothing is left and "File" stands in.
  check_table(rename_numbered, {
                                   {{"Holiday (4).jpg", "Holiday (3).jpg"},
                                    {"Holiday 01.jpg", "Holiday 02.jpg"},
                                    {"Holiday 01.jpg", "Holiday 02.jpg"}},
                                   {{"2024-05-01.jpg"}, {"File 01.jpg"}, {"File 01.jpg"}},
                                   // Plain text order: img_10 before img_2; every item keeps its own extension.
                                   {{"img_2.png", "img_10.jpg", "img_3/"},
                                    {"img 01.jpg", "img 02.png", "img 03"},
                                    {"img 01.jpg", "img 02.png", "img 03/"}},
                                   {many, many_after, many_folder},
                                   // The second item wants "x 02.jpg", which the third still holds.
                                   {{"x 01.jpg", "x 01a.jpg", "x 02.jpg"},
                                    {"x 01.jpg", "x 02 (2).jpg", "x 03.jpg"},
                                    {"x 01.jpg", "x 02 (2).jpg", "x 03.jpg"}},
                               });
  // Numbering takes its base from the first item, so an empty selection is an error here, while
  // the other renames answer with 0 items.
  EXPECT_EQ(rename_numbered({}).error(), "No files");
}

TEST(BulkRename, LowerCase) {
  // The last case needs a file system that tells case apart: "A.txt" finds "a.txt" held by another
  // file and becomes "a (2).txt". "done.txt" already has its wanted name and still counts as
  // renamed.
  check_table(rename_lower_case, {
                                     {{"README.MD"}, {"readme.md"}, {"readme.md"}},
                                     {{"Photo.JPG", "done.txt"}, {"photo.jpg", "done.txt"}, {"photo.jpg", "done.txt"}},
                                     {{"ÉTÉ.TXT"}, {"été.txt"}, {"été.txt"}},
                                     {{"A.txt", "a.txt"}, {"a (2).txt", "a.txt"}, {"a (2).txt", "a.txt"}},
                                 });
  EXPECT_EQ(rename_lower_case({})->message, "Renamed 0 items.");
}

TEST(BulkRename, Dashes) {
  // A run of white space gives one dash, and none at either end of the stem. Only the stem
  // changes: in "report.final version" the space belongs to the extension and stays.
  check_table(rename_with_dashes, {
                                      {{"My  Summer Trip .jpg"}, {"My-Summer-Trip.jpg"}, {"My-Summer-Trip.jpg"}},
                                      {{"plain.txt"}, {"plain.txt"}, {"plain.txt"}},
                                      {{"report.final version"}, {"report.final version"}, {"report.final version"}},
                                      {{"\ttab\u00a0nbsp\u3000wide.txt"}, {"tab-nbsp-wide.txt"}, {"tab-nbsp-wide.txt"}},
                                      {{"   .txt"}, {".txt"}, {".txt"}},
                                      // No name would be left: the item keeps its own.
                                      {{"   "}, {"   "}, {"   "}},
                                      {{"a b/"}, {"a-b"}, {"a-b/"}},
                                  });
  EXPECT_EQ(rename_with_dashes({})->message, "Renamed 0 items.");
}

TEST(BulkRename, ByDate) {
  // The new names are written in wall-clock time, so the expected ones hold only with the zone
  // fixed.
  ScopedTz tz("UTC");
  TempDir t;
  core::FakeClock clock;
  write_file(t.path() / "a.jpg");
  write_file(t.path() / "b.jpg");
  write_file(t.path() / "c.PNG");
  for (const char* n : {"a.jpg", "b.jpg", "c.PNG"}) set_mtime(t.path() / n, 1'714'571'110);  // 2024-05-01 13:45:10
  fs::path photo = t.path() / "photo.jpg";
  ASSERT_TRUE(make_picture(photo));
  // The photo's modified time is left at the moment of writing, so the 2021 name can only come
  // from this tag.
  write_exif(photo, {{"Exif.Photo.DateTimeOriginal", "2021:07:04 18:30:05"}});
  fs::create_directories(t.path() / "folder");
  set_mtime(t.path() / "folder", 1'600'000'000);
  // "a.jpg" and "b.jpg" share a second and an extension, so the later one gets " (2)". "c.PNG"
  // shares the second only and needs no suffix.
  auto r = rename_by_date(
      std::vector<fs::path>{t.path() / "a.jpg", t.path() / "b.jpg", t.path() / "c.PNG", photo, t.path() / "folder"},
      clock);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Renamed 5 items.");
  std::vector<fs::path> expected{t.path() / "2024-05-01 13.45.10.jpg", t.path() / "2024-05-01 13.45.10 (2).jpg",
                                 t.path() / "2024-05-01 13.45.10.PNG", t.path() / "2021-07-04 18.30.05.jpg",
                                 t.path() / "2020-09-13 12.26.40"};
  EXPECT_EQ(r->created, expected);
  for (const auto& p : expected) EXPECT_TRUE(fs::exists(p)) << p;

  // Already named after its date: unchanged, still counted.
  auto again = rename_by_date(std::vector<fs::path>{expected[3]}, clock);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message, "Renamed 1 item.");
  EXPECT_EQ(again->created, std::vector<fs::path>{expected[3]});
  EXPECT_EQ(rename_by_date({}, clock)->message, "Renamed 0 items.");
}

TEST(BulkRename, FailurePartWayKeepsWhatWasDone) {
  TempDir t;
  std::vector<fs::path> selection;
  for (const char* n : {"A.txt", "B.txt", "C.txt", "D.txt", "E.txt"}) {
    write_file(t.path() / n);
    selection.push_back(t.path() / n);
  }
  fs::remove(t.path() / "C.txt");  // the third item is gone by the time its turn comes
  auto r = rename_lower_case(selection);
  // A partial failure is still a value and not an error; the failed item shows only in the message
  // and by its absence from `created`.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "Renamed 4 items, 1 failed. First error: C.txt: No such file or directory");
  EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"a.txt", "b.txt", "d.txt", "e.txt"}));
  EXPECT_EQ(r->created, (std::vector<fs::path>{t.path() / "a.txt", t.path() / "b.txt", t.path() / "d.txt",
                                               t.path() / "e.txt"}));
}

// "İ" (2 bytes) lower-cases to "i" and a combining dot (3 bytes): 125 of them, a name of 250
// bytes, would become one of 375, longer than any file name may be. That item keeps its name, the
// others are renamed, and the answer says both.
TEST(BulkRename, ANameThatCantGrowIsReportedWithWhatWasDone) {
  TempDir t;
  std::string dotted;
  for (int i = 0; i < 125; ++i) dotted += "\u0130";
  for (const std::string& n : {std::string("A.TXT"), dotted, std::string("B.TXT")}) write_file(t.path() / n);
  // The failing name stands between two good ones, which shows that the run goes on after it.
  auto r = rename_lower_case(std::vector<fs::path>{t.path() / "A.TXT", t.path() / dotted, t.path() / "B.TXT"});
  ASSERT_TRUE(r);
  std::string shown;
  // The message cuts the 125 letters to 30 and an ellipsis.
  for (int i = 0; i < 30; ++i) shown += "\u0130";
  EXPECT_EQ(r->message, "Renamed 2 items, 1 failed. First error: " + shown + "\u2026: File name too long");
  EXPECT_EQ(r->created, (std::vector<fs::path>{t.path() / "a.txt", t.path() / "b.txt"}));
  EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"a.txt", dotted, "b.txt"}));
}

}  // namespace
}  // namespace ostl::runner
