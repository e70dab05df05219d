/*
 * Runs the sort-by-type, sort-by-month and duplicate-finding operations on real files in temporary
 * folders. Each test builds a small tree, passes a selection of paths, then compares the result's
 * message and created list with what is on disk. Modification times are set after the contents are
 * written, since they decide both the month folder and which duplicate stays. Tests that depend on
 * local time hold a ScopedTz for their whole length.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/clock.hpp"
#include "runner/bulk.hpp"
#include "runner/bulk_test_files.hpp"

namespace ostl::runner {
namespace {

using namespace testing;

// Upper-case endings match like lower-case ones. A name with no ending, only a leading dot, or
// nothing after its last dot falls to Other, as does an ending without a kind of its own, such as
// json.
TEST(BulkSort, KindFolderTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"photo.JPG", "Pictures"},   {"scan.tiff", "Pictures"},  {"raw.NEF", "Pictures"},   {"clip.MOV", "Videos"},
      {"song.opus", "Music"},      {"notes.txt", "Documents"}, {"deck.key", "Documents"}, {"backup.tar.gz", "Archives"},
      {"setup.exe", "Installers"}, {"design.psd", "Other"},    {"README", "Other"},       {".gitignore", "Other"},
      {"data.json", "Other"},      {"notes.", "Other"},
  };
  // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
  for (auto [name, folder] : cases) EXPECT_STREQ(kind_folder(name), folder) << name;
}

TEST(BulkSort, ByTypeMovesIntoKindFolders) {
  TempDir t;
  fs::path x = t.path() / "X";
  fs::path y = t.path() / "Y";
  for (const char* n : {"photo.JPG", "clip.MOV", "notes.txt", "more.png"}) write_file(x / n, n);
  write_file(y / "other.jpg");
  // Takes the name that X's more.png would get, so the moved file has to become "more (2).png" and
  // this one must keep its bytes.
  write_file(x / "Pictures" / "more.png", "already there");
  fs::create_directories(x / "folder");
  write_file(x / "folder" / "inside.jpg");
  // Seven paths go in and five count: the folder and the missing gone.jpg are passed over without
  // failing the run.
  auto r = organize_by_type(std::vector<fs::path>{x / "photo.JPG", x / "clip.MOV", x / "folder", x / "notes.txt",
                                                  x / "more.png", y / "other.jpg", x / "gone.jpg"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Sorted 5 files into 4 folders.");
  // Lists the folders used, in order of first use, not just those newly made: X/Pictures was there
  // before. more.png adds no second entry, while Y gets a Pictures of its own because files are
  // sorted beside where they lie.
  EXPECT_EQ(r->created, (std::vector<fs::path>{x / "Pictures", x / "Videos", x / "Documents", y / "Pictures"}));
  EXPECT_EQ(names_in(x / "Pictures"), (std::set<std::string>{"photo.JPG", "more.png", "more (2).png"}));
  EXPECT_EQ(read_file(x / "Pictures" / "more.png"), "already there");
  EXPECT_EQ(names_in(x / "folder"), std::set<std::string>{"inside.jpg"});  // folders are not walked
  EXPECT_TRUE(fs::exists(y / "Pictures" / "other.jpg"));

  // A second run on the moved file nests it again.
  auto again = organize_by_type(std::vector<fs::path>{x / "Pictures" / "photo.JPG"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message, "Sorted 1 file into 1 folder.");
  EXPECT_TRUE(fs::exists(x / "Pictures" / "Pictures" / "photo.JPG"));
  EXPECT_EQ(organize_by_type({})->message, "Sorted 0 files into 0 folders.");
}

TEST(BulkSort, FailurePartWayKeepsEarlierMoves) {
  TempDir t;
  write_file(t.path() / "a.txt");
  write_file(t.path() / "b.jpg");
  write_file(t.path() / "c.mp3");
  // A plain file holding the folder's name is an error, unlike a link of that name, which is
  // stepped around with a number.
  write_file(t.path() / "Pictures", "a file where the folder should go");
  auto r = organize_by_type(std::vector<fs::path>{t.path() / "a.txt", t.path() / "b.jpg", t.path() / "c.mp3"});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  // a.txt was moved before b.jpg failed and is not moved back; c.mp3 comes after the failure and
  // is never reached. "Pictures" has no slash because it is still the plain file.
  EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"Documents/", "Pictures", "b.jpg", "c.mp3"}));
  EXPECT_TRUE(fs::exists(t.path() / "Documents" / "a.txt"));
}

// A link that already has a sorting folder's name, planted to lead elsewhere (Other to the
// autostart folder plants a program that starts at log-in), is never entered: the files go to the
// next free name beside it, and nothing reaches the link's target.
TEST(BulkSort, PlantedLinksWithAFoldersNameAreNotEntered) {
  // Must come before march is worked out, because local_unix reads TZ through mktime.
  ScopedTz tz("UTC");
  core::FakeClock clock;
  struct Case {
    const char* label;
    std::vector<std::string> links;  // names in X that lead to a folder outside it
    // A std::function lets the month case carry the clock in a lambda beside the two operations
    // that need only the paths.
    std::function<Outcome(std::span<const fs::path>)> run;
    std::string message;
    std::vector<std::string> created;  // folders in X
    std::set<std::string> after;        // what X holds afterwards
  };
  const auto march = local_unix(2024, 3, 14, 12, 0, 0);
  // The created folders follow the selection: report.pdf, cat.jpg, then evil.desktop, which gives
  // Documents, Pictures, Other.
  const Case cases[] = {
      {"type",
       {"Documents", "Pictures", "Other"},
       organize_by_type,
       "Sorted 3 files into 3 folders.",
       {"Documents (2)", "Pictures (2)", "Other (2)"},
       {"Documents", "Pictures", "Other", "Documents (2)/", "Pictures (2)/", "Other (2)/"}},
      {"month",
       {"2024-03"},
       [&](std::span<const fs::path> p) { return organize_by_month(p, clock); },
       "Sorted 3 files into 1 folder.",
       {"2024-03 (2)"},
       {"2024-03", "2024-03 (2)/"}},
      {"duplicates",
       {"Duplicates"},
       find_duplicates,
       "Found 2 duplicates; moved into \"Duplicates (2)\".",
       {"Duplicates (2)"},
       {"Duplicates", "Duplicates (2)/", "report.pdf"}},
  };
  for (const Case& c : cases) {
    TempDir t;
    fs::path x = t.path() / "X";
    fs::path outside = t.path() / "outside";
    std::vector<fs::path> selection;
    for (const char* n : {"report.pdf", "cat.jpg", "evil.desktop"}) {
      // Equal bytes in all three files give the duplicates case one group of three: one stays and
      // two move. The other two cases ignore the contents.
      write_file(x / n, "same contents");
      set_mtime(x / n, march);
      selection.push_back(x / n);
    }
    set_mtime(x / "report.pdf", march - 60);  // the oldest: the duplicate finder keeps it
    for (const std::string& l : c.links) {
      fs::create_directories(outside / l);
      fs::create_symlink(outside / l, x / l);
    }
    auto r = c.run(selection);
    ASSERT_TRUE(r) << c.label << ": " << r.error();
    EXPECT_EQ(r->message, c.message) << c.label;
    std::vector<fs::path> created;
    for (const std::string& f : c.created) created.push_back(x / f);
    EXPECT_EQ(r->created, created) << c.label;
    EXPECT_EQ(names_in(x), c.after) << c.label;
    // The tree under outside starts with one empty folder per link, so any further entry is a file
    // that went through a link.
    EXPECT_TRUE(tree_of(outside).size() == c.links.size()) << c.label << ": something reached the links' targets";
    for (const std::string& l : c.links) EXPECT_TRUE(fs::is_symlink(x / l)) << c.label;
  }

  // A link that leads nowhere is not made into a folder through either.
  TempDir t;
  write_file(t.path() / "notes.txt");
  // fs::exists follows links and would report this name as absent, so a free-name check must look
  // at the link itself.
  fs::create_symlink(t.path() / "made-through-the-link", t.path() / "Documents");
  auto r = organize_by_type(std::vector<fs::path>{t.path() / "notes.txt"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->created, std::vector<fs::path>{t.path() / "Documents (2)"});
  EXPECT_TRUE(fs::exists(t.path() / "Documents (2)" / "notes.txt"));
  EXPECT_FALSE(fs::exists(t.path() / "made-through-the-link"));

  // Duplicates in two folders, one of which has a link for "Duplicates": both folders are named.
  TempDir u;
  const fs::path y = u.path() / "Y";
  write_file(y / "a.txt", "same");
  write_file(y / "b.txt", "same");
  write_file(y / "sub" / "c.txt", "same");
  // b.txt and c.txt keep the time they were written at, which is later, so a.txt is the one that
  // stays.
  set_mtime(y / "a.txt", march - 60);
  fs::create_directories(u.path() / "away");
  fs::create_symlink(u.path() / "away", y / "Duplicates");
  auto both = find_duplicates(std::vector<fs::path>{y});
  ASSERT_TRUE(both) << both.error();
  // Two folders with different names are both named here, and the order is not that of the created
  // list, where Y's "Duplicates (2)" comes first.
  EXPECT_EQ(both->message, "Found 2 duplicates; moved into \"Duplicates\" and \"Duplicates (2)\".");
  EXPECT_EQ(both->created, (std::vector<fs::path>{y / "Duplicates (2)", y / "sub" / "Duplicates"}));
  EXPECT_TRUE(fs::is_empty(u.path() / "away"));
}

TEST(BulkSort, ByMonthUsesTakenDate) {
  ScopedTz tz("Europe/Berlin");
  TempDir t;
  core::FakeClock clock;
  fs::path photo = t.path() / "photo.jpg";
  ASSERT_TRUE(make_picture(photo));
  write_exif(photo, {{"Exif.Photo.DateTimeOriginal", "2019:12:31 23:50:00"}});
  // Set after the EXIF block is written, since rewriting the file would change its time. By this
  // time alone the photo would land in 2020-09. The taken date has no zone and is used as it
  // reads: taken as UTC, 23:50 would already be January 2020 in Berlin.
  set_mtime(photo, 1'600'000'000);
  write_file(t.path() / "plain.txt");
  set_mtime(t.path() / "plain.txt", local_unix(2024, 6, 30, 23, 30, 0));  // 21:30 UTC, still June here
  auto r = organize_by_month(std::vector<fs::path>{photo, t.path() / "plain.txt"}, clock);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Sorted 2 files into 2 folders.");
  EXPECT_EQ(r->created, (std::vector<fs::path>{t.path() / "2019-12", t.path() / "2024-06"}));
  EXPECT_TRUE(fs::exists(t.path() / "2019-12" / "photo.jpg"));
  EXPECT_TRUE(fs::exists(t.path() / "2024-06" / "plain.txt"));
}

// ---- duplicate finder ----

TEST(BulkDuplicates, FingerprintLanes) {
  TempDir t;
  write_file(t.path() / "a", "a");
  auto one = file_fingerprint(t.path() / "a");
  ASSERT_TRUE(one);
  // One byte touches lane 0 only: plain 64-bit FNV-1a of "a".
  EXPECT_EQ((*one)[0], 0xaf63dc4c8601ec8cull);
  // A lane that received no byte still holds its start value.
  EXPECT_EQ((*one)[1], 0x84222325cbf29ce4ull);
  // Byte i goes to lane i mod 4, across chunk boundaries too.
  std::string big(65536 * 2 + 5, '\0');
  // The size is two 64 KiB blocks and 5 bytes, so the last read is a short one. Steps of 7 give
  // neighbouring bytes different values, so a byte sent to the wrong lane changes the result.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_file(t.path() / "big", big);
  Fingerprint expect{0xcbf29ce484222325ull, 0x84222325cbf29ce4ull, 0x09ce4842223cbf25ull, 0x2325cbf29ce48422ull};
  // Works the lanes out one byte at a time, with no blocks. The cast to unsigned char matters: a
  // negative char would be sign-extended and flip the high bits of the lane.
  for (std::size_t i = 0; i < big.size(); ++i)
    expect[i % 4] = (expect[i % 4] ^ static_cast<unsigned char>(big[i])) * 0x100000001b3ull;
  EXPECT_EQ(file_fingerprint(t.path() / "big"), expect);
  // A missing file and a folder both give no fingerprint instead of one that could match another.
  EXPECT_FALSE(file_fingerprint(t.path() / "missing"));
  EXPECT_FALSE(file_fingerprint(t.path()));
}

TEST(BulkDuplicates, KeepsTheOldestAndMovesTheRest) {
  TempDir t;
  fs::path x = t.path() / "X";
  write_file(x / "c.jpg", "same");
  write_file(x / "a.jpg", "same");
  write_file(x / "b.jpg", "same");
  write_file(x / "d.jpg", "diff");  // same size, other bytes
  // Two empty files have equal contents but are not counted as duplicates, so both stay.
  write_file(x / "e.txt", "");
  write_file(x / "f.txt", "");
  write_file(x / ".hidden", "same");
  // Other contents under a name that is needed: the b.jpg moved in becomes "b (2).jpg" and this
  // file is left as it was.
  write_file(x / "Duplicates" / "b.jpg", "someone's older b");
  set_mtime(x / "a.jpg", 1'580'000'000);  // 2020
  set_mtime(x / "b.jpg", 1'610'000'000);  // 2021
  set_mtime(x / "c.jpg", 1'640'000'000);  // 2022
  set_mtime(x / ".hidden", 1'650'000'000);
  set_mtime(x / "Duplicates" / "b.jpg", 1'500'000'000);
  // Four files hold "same". a.jpg, from 2020, is the oldest and stays; b.jpg, c.jpg and .hidden
  // make the three that move, so hidden files are walked too.
  auto r = find_duplicates(std::vector<fs::path>{x});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Found 3 duplicates; moved into \"Duplicates\".");
  EXPECT_EQ(r->created, std::vector<fs::path>{x / "Duplicates"});
  EXPECT_EQ(names_in(x), (std::set<std::string>{"a.jpg", "d.jpg", "e.txt", "f.txt", "Duplicates/"}));
  EXPECT_EQ(names_in(x / "Duplicates"), (std::set<std::string>{"b.jpg", "b (2).jpg", "c.jpg", ".hidden"}));
  EXPECT_EQ(read_file(x / "Duplicates" / "b.jpg"), "someone's older b");
}

TEST(BulkDuplicates, EqualTimesKeepWalkOrderAndSubfoldersGetTheirOwn) {
  TempDir t;
  fs::path x = t.path() / "X";
  write_file(x / "one.txt", "equal");
  write_file(x / "two.txt", "equal");
  write_file(x / "sub" / "three.txt", "equal");
  for (const char* n : {"one.txt", "two.txt", "sub/three.txt"}) set_mtime(x / n, 1'600'000'000);
  // Selection order decides: the first named file stays.
  auto r = find_duplicates(std::vector<fs::path>{x / "two.txt", x / "sub", x / "one.txt"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Found 2 duplicates; moved into \"Duplicates\".");
  // Each duplicate goes to a folder beside it. X's folder is listed first although three.txt is
  // reached before one.txt. Both folders share a name, so the message gives it once.
  EXPECT_EQ(r->created, (std::vector<fs::path>{x / "Duplicates", x / "sub" / "Duplicates"}));
  EXPECT_TRUE(fs::exists(x / "two.txt"));
  EXPECT_TRUE(fs::exists(x / "Duplicates" / "one.txt"));
  EXPECT_TRUE(fs::exists(x / "sub" / "Duplicates" / "three.txt"));
}

TEST(BulkDuplicates, OneFileReachedTwiceIsNotItsOwnDuplicate) {
  TempDir t;
  fs::path x = t.path() / "X";
  write_file(x / "only.txt", "content");
  // A second name for the same file on disk, not a copy: equal contents alone must not make it a
  // duplicate.
  fs::create_hard_link(x / "only.txt", x / "hard.txt");
  fs::create_symlink(x / "only.txt", x / "soft.txt");
  fs::create_directory_symlink(x, x / "loop");  // not walked, so the walk ends
  auto r = find_duplicates(std::vector<fs::path>{x / "only.txt", x, x / "soft.txt"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "No duplicates found.");
  EXPECT_TRUE(r->created.empty());
  EXPECT_EQ(names_in(x), (std::set<std::string>{"only.txt", "hard.txt", "soft.txt", "loop"}));
  auto walked = expand_to_files(std::vector<fs::path>{x / "only.txt", x});
  // Naming only.txt first settles which path stands for the file, as the order within a folder
  // walk is not fixed.
  EXPECT_EQ(walked, std::vector<fs::path>{x / "only.txt"});
}

TEST(BulkDuplicates, DuplicatesFolderThatCannotBeMade) {
  TempDir t;
  write_file(t.path() / "a.txt", "same");
  write_file(t.path() / "b.txt", "same");
  write_file(t.path() / "Duplicates", "a file in the way");
  // Makes a.txt the one to keep, so b.txt is the file whose move fails and which must still be in
  // place afterwards.
  set_mtime(t.path() / "a.txt", 1'500'000'000);
  auto r = find_duplicates(std::vector<fs::path>{t.path() / "a.txt", t.path() / "b.txt"});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(fs::exists(t.path() / "b.txt"));
  EXPECT_EQ(find_duplicates({})->message, "No duplicates found.");
}

}  // namespace
}  // namespace ostl::runner
