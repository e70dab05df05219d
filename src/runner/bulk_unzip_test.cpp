/*
 * Runs unzip_files on archives built in a temporary folder and compares its answer, and what is
 * then on disk, with exact expectations. make_zip writes the fixtures through libzip, with entry
 * names taken as given; where libzip would not produce the wanted damage or false sizes, the tests
 * patch the finished archive's bytes. Failing runs are checked for leftovers too, since folders
 * finished before the failure, and entries written before it, stay.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>

#include "core/process.hpp"
#include "runner/bulk.hpp"
#include "runner/bulk_test_files.hpp"

namespace ostl::runner {
namespace {

using namespace testing;

// For a link, `data` holds the target path, which is how a zip stores it; for a folder it is not
// used.
struct Entry {
  enum Kind { File, Folder, Link };
  std::string name;
  std::string data;
  Kind kind = File;
};

// Writes the entries as given (libzip checks none of the names), files stored so tests can
// find their bytes.
void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_NE(za, nullptr);
  for (const Entry& e : entries) {
    zip_int64_t i;
    if (e.kind == Entry::Folder) {
      i = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The last argument 0 means libzip borrows the bytes rather than freeing them. They are read
      // only at zip_close, so `entries` must outlive that call.
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
      zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    ASSERT_GE(i, 0) << e.name;
    if (e.kind == Entry::Link) {
      // The Unix mode sits in the high 16 bits. unzip_files needs both this file type and the Unix
      // system mark to treat the entry as a link; otherwise it would write a plain file holding
      // the target text.
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, (0120000u /* a link */ | 0777u) << 16);
    }
  }
  ASSERT_EQ(zip_close(za), 0);
}

Entry file(std::string name, std::string data = "data") { return {std::move(name), std::move(data), Entry::File}; }
Entry link(std::string name, std::string target) { return {std::move(name), std::move(target), Entry::Link}; }

TEST(BulkUnzip, UnpacksBesideTheArchive) {
  TempDir t;
  // Taken before anything is written, as the lower bound for the file times checked below.
  std::time_t start = std::time(nullptr);
  make_zip(
      t.path() / "Photos.zip",
      {file("docs/a.txt", "A"), {"pics/", "", Entry::Folder}, file("top.txt", "T"), link("deep/up", "../top.txt")});
  fs::create_directories(t.path() / "Photos");  // taken: the archive goes to "Photos (2)"
  make_zip(t.path() / "my.photos.zip", {file("x.txt")});
  // The smallest valid archive: a bare end record of 4 signature bytes and 18 zeros, 22 in all.
  // The capital extension shows that case doesn't matter.
  std::ofstream(t.path() / "Empty.ZIP", std::ios::binary) << std::string("PK\x05\x06", 4) << std::string(18, '\0');
  write_file(t.path() / "picture.jpg");
  auto r = unzip_files(std::vector<fs::path>{t.path() / "Photos.zip", t.path() / "picture.jpg",
                                             t.path() / "my.photos.zip", t.path() / "Empty.ZIP"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Unzipped 3 files.");
  // Folders come in the order of selection, with picture.jpg skipped. Only the last extension is
  // cut, so my.photos.zip gives "my.photos".
  EXPECT_EQ(r->created, (std::vector<fs::path>{t.path() / "Photos (2)", t.path() / "my.photos", t.path() / "Empty"}));
  fs::path out = t.path() / "Photos (2)";
  // "docs/" and "deep/" have no entries of their own; they are made on the way to the files inside
  // them.
  EXPECT_EQ(tree_of(out), (std::set<std::string>{"docs/", "docs/a.txt", "pics/", "top.txt", "deep/", "deep/up"}));
  EXPECT_EQ(read_file(out / "docs" / "a.txt"), "A");
  EXPECT_EQ(fs::read_symlink(out / "deep" / "up"), "../top.txt");
  // Reading through the link reaches top.txt, so its target holds from the folder it lies in.
  EXPECT_EQ(read_file(out / "deep" / "up"), "T");
  EXPECT_TRUE(fs::is_empty(t.path() / "Empty"));
  // Stored dates are not applied: the files carry the time they were written.
  auto st = core::files::file_info(out / "top.txt");
  ASSERT_TRUE(st);
  // One second of slack, because file times can lag slightly behind the clock read at the start.
  EXPECT_GE(st->mtime_sec, start - 1);

  auto second = unzip_files(std::vector<fs::path>{t.path() / "my.photos.zip"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->message, "Unzipped 1 file.");
  // "my.photos" now exists, and the number goes before the last dot, as it would for a file with
  // an extension.
  EXPECT_EQ(second->created, std::vector<fs::path>{t.path() / "my (2).photos"});
}

TEST(BulkUnzip, ReadsBackWhatZipMade) {
  TempDir t;
  // Longer than the 65536-byte read buffer, so the entry takes at least four reads to write out.
  write_file(t.path() / "src" / "Tree" / "a.txt", std::string(200000, 'a'));
  // The length is given because the data begins with a NUL, which would otherwise end the string
  // at once.
  write_file(t.path() / "src" / "Tree" / "sub" / "b.bin", std::string("\0\1\2", 3));
  fs::create_directories(t.path() / "src" / "Tree" / "empty");
  auto zipped = zip_files(std::vector<fs::path>{t.path() / "src" / "Tree"});
  ASSERT_TRUE(zipped) << zipped.error();
  auto r = unzip_files(zipped->created);
  ASSERT_TRUE(r) << r.error();
  // The source folder still holds the name "Tree", so the output is "Tree (2)". The archive
  // contains the top folder itself, hence the second "Tree" inside.
  fs::path out = t.path() / "src" / "Tree (2)";
  ASSERT_EQ(r->created, std::vector<fs::path>{out});
  EXPECT_EQ(tree_of(out), (std::set<std::string>{"Tree/", "Tree/a.txt", "Tree/sub/", "Tree/sub/b.bin", "Tree/empty/"}));
  EXPECT_EQ(read_file(out / "Tree" / "a.txt"), std::string(200000, 'a'));
  EXPECT_EQ(read_file(out / "Tree" / "sub" / "b.bin"), std::string("\0\1\2", 3));
}

TEST(BulkUnzip, HostileArchivesNeverWriteOutside) {
  struct Case {
    std::vector<Entry> entries;
    std::optional<std::string> error;  // after "Couldn't unzip Photos.zip: "; none: success
    std::set<std::string> tree;        // the target folder afterwards
  };
  const std::string bad_path = "invalid Zip archive: Invalid file path";
  const std::string bad_target = "invalid Zip archive: Invalid symlink target path";
  // Names are resolved part by part: "a/../b.txt" adds a, drops it, and leaves b.txt. Link targets
  // are counted from the link's own folder: for d/up the depth starts at 1, so "../../outside"
  // goes 1, 0, -1 and is refused, while "../sibling" goes 1, 0, 1 and is kept. "d/" is there even
  // after the refusal, because parent folders are made before the target is read.
  const Case cases[] = {
      {{file("ok.txt"), file("../../evil.txt")}, bad_path, {"ok.txt"}},
      {{file("ok.txt"), file("C:/evil.txt")}, bad_path, {"ok.txt"}},
      {{file("ok.txt"), file("c:evil.txt")}, bad_path, {"ok.txt"}},
      {{file("ok.txt"), file("/evil.txt")}, bad_path, {"ok.txt"}},
      {{file("ok.txt"), file("..\\evil.txt")}, bad_path, {"ok.txt"}},
      {{file("\\evil.txt")}, bad_path, {}},
      {{file("a/../b.txt")}, std::nullopt, {"b.txt"}},
      {{file("./x/./y.txt")}, std::nullopt, {"x/", "x/y.txt"}},
      {{file("a\\b.txt")}, std::nullopt, {"a/", "a/b.txt"}},
      // A link, then a file through it.
      {{{"sub/", "", Entry::Folder}, link("l", "sub"), file("l/x.txt")},
       "invalid Zip archive: Invalid base path",
       {"sub/", "l"}},
      {{link("abs", "/etc")}, bad_target, {}},
      {{link("up", "../outside")}, bad_target, {}},
      {{link("d/up", "../../outside")}, bad_target, {"d/"}},
      {{link("d/ok", "../sibling")}, std::nullopt, {"d/", "d/ok"}},
      {{link("bad", "\xff\xfe")}, "invalid Zip archive: Invalid UTF-8 as symlink target", {}},
  };
  for (const Case& c : cases) {
    TempDir t;
    fs::path work = t.path() / "in";
    fs::create_directories(work);
    make_zip(work / "Photos.zip", c.entries);
    auto r = unzip_files(std::vector<fs::path>{work / "Photos.zip"});
    // The entry under test is the last one in each case, so its name labels the failures.
    std::string label = c.entries.back().name;
    if (c.error) {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error(), "Couldn't unzip Photos.zip: " + *c.error) << label;
    } else {
      ASSERT_TRUE(r) << label << ": " << r.error();
    }
    // Checked after refusals as well: extraction stops at the bad entry and leaves the earlier
    // ones in place.
    EXPECT_EQ(tree_of(work / "Photos"), c.tree) << label;
    // The archive lies one level down in "in", so an entry climbing one or two levels out of
    // Photos would show up in one of these two listings.
    EXPECT_EQ(names_in(work), (std::set<std::string>{"Photos.zip", "Photos/"})) << label;
    EXPECT_EQ(names_in(t.path()), std::set<std::string>{"in/"}) << label;
  }
  EXPECT_FALSE(fs::exists("/evil.txt"));
}

TEST(BulkUnzip, DamagedForeignAndMissingArchives) {
  TempDir t;
  // A stored entry with one byte flipped no longer matches its CRC.
  make_zip(t.path() / "Photos.zip", {file("good.txt", "fine"), file("bad.txt", "MARKER-CONTENTS")});
  std::string bytes = read_file(t.path() / "Photos.zip");
  auto at = bytes.find("MARKER-CONTENTS");
  ASSERT_NE(at, std::string::npos);
  // Turns the M into an L. The length stays the same, so the archive opens normally and the
  // mismatch appears only while the entry is read.
  bytes[at] ^= 0x01;
  std::ofstream(t.path() / "Photos.zip", std::ios::binary | std::ios::trunc) << bytes;
  write_file(t.path() / "x.zip", "this is only text");
  fs::create_directories(t.path() / "folder.zip");
  make_zip(t.path() / "First.zip", {file("one.txt")});

  struct Case {
    fs::path archive;
    std::string error;
  };
  // Only the first case gets as far as extraction, so only its error names the archive; the others
  // answer the plain reason from opening the file.
  const Case cases[] = {
      {t.path() / "Photos.zip", "Couldn't unzip Photos.zip: i/o error"},
      {t.path() / "x.zip", "Not a zip archive"},
      {t.path() / "folder.zip", "Is a directory"},
      {t.path() / "gone.zip", "No such file or directory"},
  };
  for (const Case& c : cases) {
    // A good archive first: its folder stays, but the run answers only the failure.
    auto r = unzip_files(std::vector<fs::path>{t.path() / "First.zip", c.archive});
    ASSERT_FALSE(r) << c.archive;
    EXPECT_EQ(r.error(), c.error);
  }
  // good.txt comes before the damaged entry and was already written.
  EXPECT_EQ(read_file(t.path() / "Photos" / "good.txt"), "fine");
  // First.zip is unpacked once in each of the four runs, each time under the next free name.
  for (const char* made : {"First", "First (2)", "First (3)", "First (4)"})
    EXPECT_TRUE(fs::exists(t.path() / made / "one.txt")) << made;
  EXPECT_FALSE(fs::exists(t.path() / "x"));
  EXPECT_FALSE(fs::exists(t.path() / "folder"));

  // None of these exists on disk, yet no open error comes back: the extension is checked first. A
  // file named just ".zip" has no extension.
  EXPECT_EQ(
      unzip_files(std::vector<fs::path>{t.path() / "picture.jpg", t.path() / ".zip", t.path() / "a.zipx"}).error(),
      "Select some .zip files to unzip");
}

// A self-extractor is a program with a zip glued behind it, whose offsets count from the zip's own
// start; unzip finds the end record and shifts every offset by the bytes in front.
TEST(BulkUnzip, ArchivesWithLeadingBytesAreUnpacked) {
  TempDir t;
  make_zip(t.path() / "plain.zip", {file("a.txt", "alpha"), {"d/", "", Entry::Folder}, file("d/b.txt", "beta")});
  const std::string zip = read_file(t.path() / "plain.zip");
  // The literal is split after \x7f because the E would otherwise be read as another hex digit.
  // The stub is 4 + 3000 + 23 = 3027 bytes, the shift to be found. It ends with a false end-record
  // signature, which the search from the back of the file must not reach.
  const std::string stub = "\x7f" "ELF" + std::string(3000, 'x') + "PK\x05\x06 not the end record";
  write_file(t.path() / "Setup.zip", stub + zip);
  core::ProcessSpec unzip;
  // Needs the unzip program on the machine; it confirms that the fixture is a readable archive
  // before unzip_files is judged by it.
  unzip.argv = {"unzip", "-l", (t.path() / "Setup.zip").string()};
  const auto listed = core::run_process(unzip);
  ASSERT_TRUE(listed);
  ASSERT_NE(listed->out.find("d/b.txt"), std::string::npos) << "unzip itself reads the fixture: " << listed->err;

  auto r = unzip_files(std::vector<fs::path>{t.path() / "Setup.zip"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->created, std::vector<fs::path>{t.path() / "Setup"});
  EXPECT_EQ(read_file(t.path() / "Setup" / "a.txt"), "alpha");
  EXPECT_EQ(read_file(t.path() / "Setup" / "d" / "b.txt"), "beta");

  // A directory that points past its end record is damaged: named with its archive.
  std::string broken = zip;
  const auto end = broken.rfind("PK\x05\x06");
  ASSERT_NE(end, std::string::npos);
  // Bytes 16 to 19 of the end record hold the central directory's offset, lowest byte first.
  // Setting the first and last to 7f puts it near 2 GiB, far past this small file, so no count of
  // leading bytes can explain it.
  broken[end + 16] = '\x7f';
  broken[end + 19] = '\x7f';
  write_file(t.path() / "Broken.zip", broken);
  auto b = unzip_files(std::vector<fs::path>{t.path() / "Broken.zip"});
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().starts_with("Couldn't unzip Broken.zip: the archive is damaged (")) << b.error();
  EXPECT_FALSE(fs::exists(t.path() / "Broken"));
}

TEST(BulkUnzip, RefusesAnArchiveLargerThanTheFreeSpace) {
  TempDir t;
  auto space = core::files::free_space(t.path());
  ASSERT_TRUE(space);
  std::uint64_t free_bytes = *space;
  // Just below 0xFFFFFFFF, which in a zip means that the real size is in a Zip64 field.
  constexpr std::uint64_t kClaimed = 0xFFFF'FFF0ull;
  // The division rounds down, so one more entry already exceeds the free space and the second is
  // margin. With 100 GiB free it gives 25 + 2 = 27 entries, claiming about 108 GiB.
  std::uint64_t count = free_bytes / kClaimed + 2;
  // Keeps the fixture small; the test fails here on a disk with roughly 78 TiB free or more.
  ASSERT_LT(count, 20000u) << "too much free space for this fixture";
  std::vector<Entry> entries;
  for (std::uint64_t i = 0; i < count; ++i) entries.push_back(file(fmt::format("f{}.bin", i), "tiny"));
  make_zip(t.path() / "Big.zip", entries);
  // Each central-directory record now claims almost 4 GiB of contents.
  std::string bytes = read_file(t.path() / "Big.zip");
  std::size_t patched = 0;
  // Patches the central directory only, since the sizes added up before extraction come from
  // there. The uncompressed size is the four bytes at offset 24 of each record, lowest first.
  for (auto at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    for (int b = 0; b < 4; ++b)
      bytes[at + 24 + static_cast<std::size_t>(b)] = static_cast<char>((kClaimed >> (8 * b)) & 0xFF);
    ++patched;
  }
  // Proves that every record was found; a missed one would lower the claimed total.
  ASSERT_EQ(patched, count);
  std::ofstream(t.path() / "Big.zip", std::ios::binary | std::ios::trunc) << bytes;
  auto r = unzip_files(std::vector<fs::path>{t.path() / "Big.zip"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't unzip Big.zip: i/o error");
  // The sum is compared with the free space before the target folder is made, so nothing is left
  // behind.
  EXPECT_FALSE(fs::exists(t.path() / "Big"));
}

}  // namespace
}  // namespace ostl::runner
