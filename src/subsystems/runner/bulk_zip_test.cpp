/*
 * Runs the bulk actions (zip, duplicate, move into a new folder) on real files in temporary
 * folders, then checks the answer's message, the created paths and what is left on disk. Archives
 * are judged from outside: zipinfo and unzip run as separate programs, so both must be installed,
 * and a small reader of the raw central directory covers names whose exact bytes matter. Each test
 * builds its own folder, but the steps inside a test often build on names taken by earlier steps,
 * so their order is part of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "runner/bulk.hpp"
#include "runner/bulk_test_files.hpp"
#include "runner/output_names.hpp"

namespace ostl::runner {
namespace {

using namespace testing;

// Columns are kept as text and compared as zipinfo prints them; mode is the ten-character form
// such as "-rw-r--r--".
struct ZipEntry {
  std::string mode, system, method, time, name;
};

// zipinfo's own reading of the archive: one row per entry.
std::vector<ZipEntry> zipinfo(const fs::path& archive) {
  // -T prints the time as one sortable token without blanks, such as 19800101.000000, so the
  // stream extraction below can read it as a single column.
  auto r = run({"zipinfo", "-T", archive.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<ZipEntry> out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    ZipEntry e;
    std::string version, size, kind;
    // A row needs seven readable columns before the name. A line such as "Zip file size: 400
    // bytes, number of entries: 5" has enough words to get this far and is dropped by the next
    // check, because "Zip" is three characters and not ten.
    if (!(f >> e.mode >> version >> e.system >> size >> kind >> e.method >> e.time)) continue;
    if (e.mode.size() != 10) continue;  // the header and the summary line
    // The name is the rest of the line and not one more token, so names with blanks in them stay
    // whole.
    std::getline(f >> std::ws, e.name);
    out.push_back(e);
  }
  return out;
}

std::vector<std::string> entry_names(const fs::path& archive) {
  std::vector<std::string> names;
  for (auto& e : zipinfo(archive)) names.push_back(e.name);
  return names;
}

TEST(BulkZip, LayoutPassesZipinfoAndReadsBack) {
  TempDir t;
  fs::path photos = t.path() / "Photos";
  write_file(photos / "a.jpg", "first picture");
  write_file(photos / "2024" / "b.jpg", std::string(100000, 'b'));
  fs::create_directories(photos / "empty");
  auto r = zip_files(std::vector<fs::path>{photos});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Made Photos.zip");
  ASSERT_EQ(r->created, std::vector<fs::path>{t.path() / "Photos.zip"});

  auto entries = zipinfo(t.path() / "Photos.zip");
  // Three folders (Photos, 2024, empty) and two files. The count also rules out a repeated entry,
  // which the set below would hide.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries.front().name, "Photos/");  // the selected folder's own entry first
  std::set<std::string> names;
  for (const auto& e : entries) {
    names.insert(e.name);
    EXPECT_EQ(e.system, "unx") << e.name;
    // Zip times begin in 1980. The files were written moments ago, so this value shows that their
    // own times don't reach the archive.
    EXPECT_EQ(e.time, "19800101.000000") << e.name;
    bool folder = e.name.back() == '/';
    EXPECT_EQ(e.mode, folder ? "drwxr-xr-x" : "-rw-r--r--") << e.name;
    // "stor" is stored and "defN" is normal deflate. Even the 13 bytes of a.jpg are expected to be
    // deflated.
    EXPECT_EQ(e.method, folder ? "stor" : "defN") << e.name;
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"Photos/", "Photos/a.jpg", "Photos/2024/", "Photos/2024/b.jpg", "Photos/empty/"}));

  // unzip -t unpacks every entry in memory and compares its checksum; it exits with 0 only when it
  // has neither errors nor warnings to report.
  auto test = run({"unzip", "-tq", (t.path() / "Photos.zip").string()});
  EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
  fs::path back = t.path() / "back";
  fs::create_directories(back);
  ASSERT_EQ(run({"unzip", "-q", (t.path() / "Photos.zip").string(), "-d", back.string()}).exit_code, 0);
  EXPECT_EQ(read_file(back / "Photos" / "a.jpg"), "first picture");
  EXPECT_EQ(read_file(back / "Photos" / "2024" / "b.jpg"), std::string(100000, 'b'));
  EXPECT_TRUE(fs::is_directory(back / "Photos" / "empty"));
}

TEST(BulkZip, ArchiveNamesAndFreeNames) {
  TempDir t;
  write_file(t.path() / "notes.txt", "n");
  write_file(t.path() / "b.txt", "b");
  fs::create_directories(t.path() / "release.1.2");
  struct Case {
    std::vector<fs::path> selection;
    const char* archive;
    std::vector<std::string> entries;
  };
  // The cases share one folder and run in order: the second makes Archive.zip, so the third, with
  // the same selection, has to get "Archive (2).zip". A single item gives the archive its name
  // without the last extension, and a folder is treated the same way: release.1.2 becomes
  // release.1.zip.
  const Case cases[] = {
      {{t.path() / "notes.txt"}, "notes.zip", {"notes.txt"}},
      {{t.path() / "notes.txt", t.path() / "b.txt"}, "Archive.zip", {"notes.txt", "b.txt"}},
      {{t.path() / "notes.txt", t.path() / "b.txt"}, "Archive (2).zip", {"notes.txt", "b.txt"}},
      {{t.path() / "release.1.2"}, "release.1.zip", {"release.1.2/"}},
  };
  for (const Case& c : cases) {
    auto r = zip_files(c.selection);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->created, std::vector<fs::path>{t.path() / c.archive});
    // Compared as vectors, so order counts: notes.txt stays before b.txt as selected, not sorted
    // by name.
    EXPECT_EQ(entry_names(t.path() / c.archive), c.entries) << c.archive;
  }
  EXPECT_EQ(zip_files({}).error(), "No files");
}

// Links that lead nowhere hold their names: the archive takes the next free one and the links
// stay as they were.
TEST(BulkZip, DanglingLinksNamedLikeTheArchiveAreSkipped) {
  TempDir t;
  write_file(t.path() / "notes.txt", "n");
  // fs::exists follows links and answers false for both of these, so a search for a free name that
  // relied on it would settle on notes.zip.
  fs::create_symlink(t.path() / "gone", t.path() / "notes.zip");
  fs::create_symlink(t.path() / "gone", t.path() / "notes (2).zip");
  write_file(t.path() / "notes (3).zip", "taken");
  auto r = zip_files(std::vector<fs::path>{t.path() / "notes.txt"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->created, std::vector<fs::path>{t.path() / "notes (4).zip"});
  EXPECT_EQ(entry_names(t.path() / "notes (4).zip"), std::vector<std::string>{"notes.txt"});
  for (const char* link : {"notes.zip", "notes (2).zip"}) {
    EXPECT_TRUE(fs::is_symlink(t.path() / link)) << link;
    EXPECT_EQ(fs::read_symlink(t.path() / link), t.path() / "gone") << link;
  }
  // Opening one of the links for writing would have created its target, so this shows that nothing
  // was written through them.
  EXPECT_FALSE(fs::exists(t.path() / "gone"));
  EXPECT_EQ(read_file(t.path() / "notes (3).zip"), "taken");
}

// The central directory read byte by byte: each entry's name as stored and whether its
// general-purpose flag says UTF-8 (bit 11).
struct StoredName {
  std::string bytes;
  bool utf8_flag;
  bool operator==(const StoredName&) const = default;
};
// Finds entries by searching for the central header's signature, so it suits small test archives
// whose data doesn't contain those four bytes. Entries come back in directory order.
std::vector<StoredName> stored_names(const fs::path& archive) {
  const std::string z = read_file(archive);
  // Zip numbers are little-endian: the bytes 00 08 give 0x0800. The cast to unsigned char comes
  // first because a byte such as 0xE9 may be negative as a char and would set all the higher bits
  // when widened.
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(z[at])) |
                                          static_cast<unsigned>(static_cast<unsigned char>(z[at + 1])) << 8; };
  std::vector<StoredName> out;
  // A central header has 46 fixed bytes followed by the name. The loop ends when no signature is
  // left or the fixed part would run past the end of the file, which keeps the reads at offsets 8
  // and 28 in range.
  for (std::size_t at = z.find("PK\x01\x02"); at != std::string::npos && at + 46 <= z.size();
       at = z.find("PK\x01\x02", at + 46)) {
    // The flags are at offset 8 and the name's length at offset 28. Bit 11 is 0x800, so flag bytes
    // 00 08 mean UTF-8 and 00 00 mean no claim about the encoding.
    const unsigned flags = u16(at + 8), name_len = u16(at + 28);
    out.push_back({z.substr(at + 46, name_len), (flags & 0x800) != 0});
  }
  return out;
}

TEST(BulkZip, NamesThatAreNotUtf8KeepTheirBytes) {
  TempDir t;
  fs::path box = t.path() / "box";
  struct Case {
    std::string name;
    bool utf8_flag;
  } cases[] = {
      {"plain.txt", false},      // ASCII needs no flag
      {"caf\xc3\xa9.txt", true},  // UTF-8
      {"bad\xff.txt", false},      // not UTF-8: the bytes, unflagged
      {"bad\xfe.txt", false},      // a second one no longer collides with the first
      {"\xe9t\xe9.txt", false},    // Latin-1
  };
  std::vector<StoredName> want = {{"box/", false}};
  for (const Case& c : cases) {
    // Needs a file system that takes any bytes in a name, as the usual Linux ones do. Each file
    // holds its own name as its content.
    write_file(box / c.name, c.name);
    want.push_back({"box/" + c.name, c.utf8_flag});
  }
  auto r = zip_files(std::vector<fs::path>{box});
  ASSERT_TRUE(r) << r.error();
  std::vector<StoredName> got = stored_names(t.path() / "box.zip");
  // The order in which a folder's files are listed isn't fixed, so both lists are sorted by bytes.
  // The first element is left out of the sort, so that "box/" is still checked to be the first
  // entry.
  std::sort(got.begin() + 1, got.end(), [](auto& a, auto& b) { return a.bytes < b.bytes; });
  std::sort(want.begin() + 1, want.end(), [](auto& a, auto& b) { return a.bytes < b.bytes; });
  EXPECT_EQ(got, want);
  EXPECT_EQ(run({"unzip", "-tq", (t.path() / "box.zip").string()}).exit_code, 0);
}

TEST(BulkZip, FailuresLeaveNoArchive) {
  TempDir t;
  // Both files would become the entry "same.txt", since a selected file is stored under its bare
  // name.
  write_file(t.path() / "one" / "same.txt");
  write_file(t.path() / "two" / "same.txt");
  fs::create_directories(t.path() / "broken");
  write_file(t.path() / "broken" / "fine.txt");
  // One unreadable item is enough to fail the whole archive, although fine.txt beside it could be
  // packed.
  fs::create_symlink(t.path() / "nowhere", t.path() / "broken" / "dangling");
  // A sparse file one byte past what an entry may hold.
  fs::path big = t.path() / "big" / "huge.bin";
  fs::create_directories(big.parent_path());
  { std::ofstream(big) << ""; }
  // 0x1'0000'0000 is 4,294,967,296, and the largest size a 32-bit field holds is 4,294,967,295.
  fs::resize_file(big, 0x1'0000'0000ull);

  struct Case {
    std::vector<fs::path> selection;
    fs::path archive;
    std::string error;
  };
  const Case cases[] = {
      {{t.path() / "one" / "same.txt", t.path() / "two" / "same.txt"},
       t.path() / "one" / "Archive.zip",
       "Couldn't make the zip: File already exists"},
      {{t.path() / "broken"}, t.path() / "broken.zip", "Couldn't make the zip: "},
      {{big}, t.path() / "big" / "huge.zip", "Couldn't make the zip: huge.bin is larger than 4,294,967,295 bytes"},
  };
  for (const Case& c : cases) {
    auto r = zip_files(c.selection);
    ASSERT_FALSE(r) << c.archive;
    // rfind with position 0 can match only at the start, so c.error is a required prefix. The case
    // of the dangling link uses this to leave the reason after the colon open.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(c.archive)) << c.archive;
  }
}

TEST(BulkZip, NeverPacksItselfAndDoesNotWalkFolderLinks) {
  TempDir t;
  fs::path x = t.path() / "X";
  write_file(x / "a.txt", "a");
  fs::create_directory_symlink(x, x / "loop");  // would lead the walk round for ever
  // The first item lies in X, so the archive is written inside the folder being packed.
  auto r = zip_files(std::vector<fs::path>{x / "a.txt", x});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->created, std::vector<fs::path>{x / "Archive.zip"});
  // a.txt is expected twice, once as an item of its own and once below X. The link shows up as the
  // plain folder entry X/loop/ with nothing under it, and X/Archive.zip is missing although it
  // lies in the folder being packed.
  auto names = entry_names(x / "Archive.zip");
  std::set<std::string> set(names.begin(), names.end());
  EXPECT_EQ(set, (std::set<std::string>{"a.txt", "X/", "X/a.txt", "X/loop/"}));
}

TEST(BulkZip, ListTreeAndFreeFolderPath) {
  TempDir t;
  write_file(t.path() / "F" / "sub" / "deep.txt");
  write_file(t.path() / "F" / ".hidden");
  auto listed = list_tree(t.path() / "F");
  // F itself, sub, deep.txt and .hidden: the root counts and hidden files are not passed over.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed.front(), t.path() / "F");
  auto sub = std::find(listed.begin(), listed.end(), t.path() / "F" / "sub");
  auto deep = std::find(listed.begin(), listed.end(), t.path() / "F" / "sub" / "deep.txt");
  ASSERT_NE(sub, listed.end());
  EXPECT_EQ(deep, sub + 1);  // each folder right before what it holds
  // A path that doesn't exist is still listed as itself, so a caller meets the error when it uses
  // the path.
  EXPECT_EQ(list_tree(t.path() / "missing"), std::vector<fs::path>{t.path() / "missing"});

  fs::create_directories(t.path() / "New folder");
  fs::create_directories(t.path() / "New folder (2)");
  // Counting starts at 2, and a name that is free comes back unchanged, as the next check shows.
  EXPECT_EQ(unique_path(t.path() / "New folder"), t.path() / "New folder (3)");
  EXPECT_EQ(unique_path(t.path() / "free.zip"), t.path() / "free.zip");
}

TEST(BulkDuplicate, CopyNamesTimesAndFolders) {
  TempDir t;
  // " (copy)" goes before the last extension only, hence "archive.tar (copy).gz". A leading dot
  // doesn't start an extension, so .profile gets it at the end. When the copy's name is taken too,
  // a number follows it.
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report (copy).pdf"},
      {".profile", ".profile (copy)"},
      {"archive.tar.gz", "archive.tar (copy).gz"},
      {"taken.txt", "taken (copy) (2).txt"},
  };
  write_file(t.path() / "taken (copy).txt", "someone else's");
  std::vector<fs::path> selection;
  for (auto [name, copy] : cases) {
    write_file(t.path() / name, name);
    // A time well in the past, so a copy stamped with the current time would fail the check below.
    set_mtime(t.path() / name, 1'500'000'000);
    selection.push_back(t.path() / name);
  }
  auto r = duplicate_files(selection);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Duplicated 4 files.");
  ASSERT_EQ(r->created.size(), 4u);
  // The created paths follow the selection's order. Each file's content is its own name, so a copy
  // made from the wrong source would be noticed.
  for (std::size_t i = 0; i < 4; ++i) {
    fs::path copy = t.path() / cases[i].second;
    EXPECT_EQ(r->created[i], copy);
    EXPECT_EQ(read_file(copy), cases[i].first);
    auto st = core::files::file_info(copy);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->mtime_sec, 1'500'000'000);
  }
  EXPECT_EQ(read_file(t.path() / "taken (copy).txt"), "someone else's");
  // An empty selection succeeds here, while zipping or moving one answers "No files".
  EXPECT_EQ(duplicate_files({})->message, "Duplicated 0 files.");

  // A folder stops the run; the copy before it stays and the file after it is not copied.
  TempDir u;
  write_file(u.path() / "a.txt");
  fs::create_directories(u.path() / "dir");
  write_file(u.path() / "c.txt");
  auto stop = duplicate_files(std::vector<fs::path>{u.path() / "a.txt", u.path() / "dir", u.path() / "c.txt"});
  EXPECT_EQ(stop.error(), "Duplicating folders isn't supported yet");
  // names_in marks folders with a slash. "c (copy).txt" is absent because the run ended at dir.
  EXPECT_EQ(names_in(u.path()), (std::set<std::string>{"a.txt", "a (copy).txt", "dir/", "c.txt"}));
}

// A name of 255 bytes can't grow by " (copy)": that copy fails, the others are made, and the
// answer lists them and names the failure. A name of 240 bytes still gets its copy of 247.
TEST(BulkDuplicate, ACopyWhoseNameCantGrowIsReportedWithWhatWasDone) {
  TempDir t;
  const std::string longest = std::string(251, 'x') + ".txt";
  const std::string long_enough = std::string(236, 'y') + ".txt";
  for (const std::string& n : {std::string("a.txt"), longest, long_enough}) write_file(t.path() / n, n);
  auto r = duplicate_files(std::vector<fs::path>{t.path() / "a.txt", t.path() / longest, t.path() / long_enough});
  // One failed copy among several still counts as a success; the failure is told in the message
  // alone.
  ASSERT_TRUE(r);
  // The name in the message is cut to 60 characters and an ellipsis, which keeps a 255-byte name
  // from filling it.
  EXPECT_EQ(r->message, "Duplicated 2 files, 1 failed. First error: " + std::string(60, 'x') + "\u2026: File name too long");
  const fs::path long_copy = t.path() / (std::string(236, 'y') + " (copy).txt");
  EXPECT_EQ(r->created, (std::vector<fs::path>{t.path() / "a (copy).txt", long_copy}));
  EXPECT_EQ(read_file(long_copy), long_enough);
  EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"a.txt", "a (copy).txt", longest, long_enough,
                                                       long_copy.filename().string()}));  // no temporary left
}

TEST(BulkNewFolder, MovesWithoutReplacing) {
  TempDir t;
  write_file(t.path() / "one.txt", "1");
  auto r = move_into_new_folder(std::vector<fs::path>{t.path() / "one.txt"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Moved 1 item into \"New folder\".");
  EXPECT_EQ(r->created, std::vector<fs::path>{t.path() / "New folder"});
  EXPECT_EQ(read_file(t.path() / "New folder" / "one.txt"), "1");

  // New folder and New folder (2) there: (3); two items of one name: the second gets a free name.
  fs::create_directories(t.path() / "New folder (2)");
  write_file(t.path() / "a" / "same.txt", "from a");
  write_file(t.path() / "b" / "same.txt", "from b");
  auto two = move_into_new_folder(std::vector<fs::path>{t.path() / "a" / "same.txt", t.path() / "b" / "same.txt"});
  ASSERT_TRUE(two) << two.error();
  // The new folder is made beside the first item, here in a/, where "New folder" is still free.
  // The folders of that name one level up don't matter.
  fs::path made = t.path() / "a" / "New folder";
  EXPECT_EQ(two->message, "Moved 2 items into \"New folder\".");
  EXPECT_EQ(read_file(made / "same.txt"), "from a");
  EXPECT_EQ(read_file(made / "same (2).txt"), "from b");

  write_file(t.path() / "x.txt");
  write_file(t.path() / "z.txt");
  auto failed =
      move_into_new_folder(std::vector<fs::path>{t.path() / "x.txt", t.path() / "gone.txt", t.path() / "z.txt"});
  // The run ends at gone.txt. x.txt has moved by then and is not put back, and z.txt stays where
  // it was.
  EXPECT_EQ(failed.error(), "No such file or directory");
  EXPECT_EQ(names_in(t.path() / "New folder (3)"), std::set<std::string>{"x.txt"});
  EXPECT_TRUE(fs::exists(t.path() / "z.txt"));
  EXPECT_EQ(move_into_new_folder({}).error(), "No files");

  // "New folder" held by a link that leads nowhere: the next name, nothing made through it.
  TempDir u;
  write_file(u.path() / "w.txt");
  fs::create_symlink(u.path() / "made-through-the-link", u.path() / "New folder");
  auto past = move_into_new_folder(std::vector<fs::path>{u.path() / "w.txt"});
  ASSERT_TRUE(past) << past.error();
  EXPECT_EQ(past->message, "Moved 1 item into \"New folder (2)\".");
  EXPECT_TRUE(fs::exists(u.path() / "New folder (2)" / "w.txt"));
  EXPECT_FALSE(fs::exists(u.path() / "made-through-the-link"));
  write_file(t.path() / "y.txt");
  // "/" has no last component that could serve as a name inside the new folder.
  EXPECT_EQ(move_into_new_folder(std::vector<fs::path>{t.path() / "y.txt", "/"}).error(), "Bad file name");
}

}  // namespace
}  // namespace ostl::runner
