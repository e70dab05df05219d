#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <ctime>

#include "core/process.hpp"
#include "runner/bulk.hpp"
#include "runner/bulk_test_files.hpp"

namespace ostl::runner {
namespace {

using namespace testing;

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
  ASSERT_NE(za, nullptr);
  for (const Entry& e : entries) {
    zip_int64_t i;
    if (e.kind == Entry::Folder) {
      i = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
      zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    ASSERT_GE(i, 0) << e.name;
    if (e.kind == Entry::Link) {
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, (0120000u /* a link */ | 0777u) << 16);
    }
  }
  ASSERT_EQ(zip_close(za), 0);
}

Entry file(std::string name, std::string data = "data") { return {std::move(name), std::move(data), Entry::File}; }
Entry link(std::string name, std::string target) { return {std::move(name), std::move(target), Entry::Link}; }

TEST(BulkUnzip, UnpacksBesideTheArchive) {
  TempDir t;
  std::time_t start = std::time(nullptr);
  make_zip(
      t.path() / "Photos.zip",
      {file("docs/a.txt", "A"), {"pics/", "", Entry::Folder}, file("top.txt", "T"), link("deep/up", "../top.txt")});
  fs::create_directories(t.path() / "Photos");  // taken: the archive goes to "Photos (2)"
  make_zip(t.path() / "my.photos.zip", {file("x.txt")});
  std::ofstream(t.path() / "Empty.ZIP", std::ios::binary) << std::string("PK\x05\x06", 4) << std::string(18, '\0');
  write_file(t.path() / "picture.jpg");
  auto r = unzip_files(std::vector<fs::path>{t.path() / "Photos.zip", t.path() / "picture.jpg",
                                             t.path() / "my.photos.zip", t.path() / "Empty.ZIP"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Unzipped 3 files.");
  EXPECT_EQ(r->created, (std::vector<fs::path>{t.path() / "Photos (2)", t.path() / "my.photos", t.path() / "Empty"}));
  fs::path out = t.path() / "Photos (2)";
  EXPECT_EQ(tree_of(out), (std::set<std::string>{"docs/", "docs/a.txt", "pics/", "top.txt", "deep/", "deep/up"}));
  EXPECT_EQ(read_file(out / "docs" / "a.txt"), "A");
  EXPECT_EQ(fs::read_symlink(out / "deep" / "up"), "../top.txt");
  EXPECT_EQ(read_file(out / "deep" / "up"), "T");
  EXPECT_TRUE(fs::is_empty(t.path() / "Empty"));
  // Stored dates are not applied: the files carry the time they were written.
  auto st = core::files::file_info(out / "top.txt");
  ASSERT_TRUE(st);
  EXPECT_GE(st->mtime_sec, start - 1);

  auto second = unzip_files(std::vector<fs::path>{t.path() / "my.photos.zip"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->message, "Unzipped 1 file.");
  EXPECT_EQ(second->created, std::vector<fs::path>{t.path() / "my (2).photos"});
}

TEST(BulkUnzip, ReadsBackWhatZipMade) {
  TempDir t;
  write_file(t.path() / "src" / "Tree" / "a.txt", std::string(200000, 'a'));
  write_file(t.path() / "src" / "Tree" / "sub" / "b.bin", std::string("\0\1\2", 3));
  fs::create_directories(t.path() / "src" / "Tree" / "empty");
  auto zipped = zip_files(std::vector<fs::path>{t.path() / "src" / "Tree"});
  ASSERT_TRUE(zipped) << zipped.error();
  auto r = unzip_files(zipped->created);
  ASSERT_TRUE(r) << r.error();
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
  const Case cases[] = {
      {{file("ok.txt"), file("../../evil.txt")}, bad_path, {}},
      {{file("ok.txt"), file("C:/evil.txt")}, bad_path, {}},
      {{file("ok.txt"), file("c:evil.txt")}, bad_path, {}},
      {{file("ok.txt"), file("/evil.txt")}, bad_path, {}},
      {{file("ok.txt"), file("..\\evil.txt")}, bad_path, {}},
      {{file("\\evil.txt")}, bad_path, {}},
      {{file("a/../b.txt")}, std::nullopt, {"b.txt"}},
      {{file("./x/./y.txt")}, std::nullopt, {"x/", "x/y.txt"}},
      {{file("a\\b.txt")}, std::nullopt, {"a/", "a/b.txt"}},
      // A link, then a file through it.
      {{{"sub/", "", Entry::Folder}, link("l", "sub"), file("l/x.txt")}, "invalid Zip archive: Invalid base path", {}},
      {{link("abs", "/etc")}, bad_target, {}},
      {{link("up", "../outside")}, bad_target, {}},
      {{link("d/up", "../../outside")}, bad_target, {}},
      // A file entry without a name of its own.
      {{file("ok.txt"), file(".")}, bad_path, {}},
      {{link("d/ok", "../sibling")}, std::nullopt, {"d/", "d/ok"}},
      {{link("bad", "\xff\xfe")}, "invalid Zip archive: Invalid UTF-8 as symlink target", {}},
  };
  for (const Case& c : cases) {
    TempDir t;
    fs::path work = t.path() / "in";
    fs::create_directories(work);
    make_zip(work / "Photos.zip", c.entries);
    auto r = unzip_files(std::vector<fs::path>{work / "Photos.zip"});
    std::string label = c.entries.back().name;
    if (c.error) {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error(), "Couldn't unzip Photos.zip: " + *c.error) << label;
      // Nothing stays of an archive that fails, not even the entries written before.
      EXPECT_EQ(names_in(work), std::set<std::string>{"Photos.zip"}) << label;
    } else {
      ASSERT_TRUE(r) << label << ": " << r.error();
      EXPECT_EQ(tree_of(work / "Photos"), c.tree) << label;
      EXPECT_EQ(names_in(work), (std::set<std::string>{"Photos.zip", "Photos/"})) << label;
    }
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
  bytes[at] ^= 0x01;
  std::ofstream(t.path() / "Photos.zip", std::ios::binary | std::ios::trunc) << bytes;
  write_file(t.path() / "x.zip", "this is only text");
  fs::create_directories(t.path() / "folder.zip");
  make_zip(t.path() / "First.zip", {file("one.txt")});

  struct Case {
    fs::path archive;
    std::string error;
  };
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
  EXPECT_FALSE(fs::exists(t.path() / "Photos"));  // the damaged archive's good entry went with it
  for (const char* made : {"First", "First (2)", "First (3)", "First (4)"})
    EXPECT_TRUE(fs::exists(t.path() / made / "one.txt")) << made;
  EXPECT_FALSE(fs::exists(t.path() / "x"));
  EXPECT_FALSE(fs::exists(t.path() / "folder"));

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
  const std::string stub = "\x7f" "ELF" + std::string(3000, 'x') + "PK\x05\x06 not the end record";
  write_file(t.path() / "Setup.zip", stub + zip);
  core::ProcessSpec unzip;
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
  broken[end + 16] = '\x7f';
  broken[end + 19] = '\x7f';
  write_file(t.path() / "Broken.zip", broken);
  auto b = unzip_files(std::vector<fs::path>{t.path() / "Broken.zip"});
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().starts_with("Couldn't unzip Broken.zip: the archive is damaged (")) << b.error();
  EXPECT_FALSE(fs::exists(t.path() / "Broken"));
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(k)]);
  return v;
}
void put_le(std::string& b, std::size_t at, std::uint64_t v, int width) {
  for (int k = 0; k < width; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Entries of zero bytes compressed with Deflate, as a writer of real archives makes them.
void make_deflated_zip(const fs::path& path, const std::vector<std::pair<std::string, std::size_t>>& entries) {
  std::size_t largest = 0;
  for (const auto& e : entries) largest = std::max(largest, e.second);
  const std::string zeros(largest, '\0');
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, size] : entries) {
    zip_source_t* src = zip_source_buffer(za, zeros.data(), size, 0);
    zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 9);
  }
  ASSERT_EQ(zip_close(za), 0);
}

// The overlapping zip bomb: one deflated entry of zeros, listed `copies` times by its central
// directory, every record pointing at the same local header and data.
std::string overlapping_zip(const fs::path& work, int copies, std::size_t size) {
  make_deflated_zip(work / "one.zip", {{"big.bin", size}});
  const std::string one = read_file(work / "one.zip");
  fs::remove(work / "one.zip");
  const auto end = one.rfind("PK\x05\x06");
  const std::uint32_t cd_offset = le32(one, end + 16);
  std::string record = one.substr(cd_offset, 46);  // the one record, without its name and extra
  std::string cd;
  for (int i = 0; i < copies; ++i) {
    const std::string name = fmt::format("copy{:04}.bin", i);
    std::string r = record;
    put_le(r, 28, name.size(), 2);
    put_le(r, 30, 0, 2);
    put_le(r, 32, 0, 2);
    cd += r + name;
  }
  std::string eocd = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  put_le(eocd, 8, static_cast<std::uint64_t>(copies), 2);
  put_le(eocd, 10, static_cast<std::uint64_t>(copies), 2);
  put_le(eocd, 12, cd.size(), 4);
  put_le(eocd, 16, cd_offset, 4);
  return one.substr(0, cd_offset) + cd + eocd;
}

// An archive whose entries share their data unpacks each shared byte once per entry: a 4 KB
// file listing one 1 MiB entry 64 times would write 64 MiB (2,000 times: 2 GB from 100 KB).
TEST(BulkUnzip, EntriesThatShareOrOverrunTheirDataAreRefused) {
  TempDir t;
  const std::string bomb = overlapping_zip(t.path(), 64, 1 << 20);
  write_file(t.path() / "Bomb.zip", bomb);
  ASSERT_LT(bomb.size(), 8000u);
  // Outside judges: zipinfo lists the 64 entries; unzip finds them overlapping.
  auto listed = run({"zipinfo", "-t", (t.path() / "Bomb.zip").string()});
  EXPECT_NE(listed.out.find("64 files, 67108864 bytes uncompressed"), std::string::npos) << listed.out;
  auto tested = run({"unzip", "-t", (t.path() / "Bomb.zip").string()});
  EXPECT_NE(tested.out.find("overlapped components"), std::string::npos) << tested.out << tested.err;

  // Two stored entries, the first's size in the directory stretched over the second's header
  // and data (the same bytes unpacked as part of both).
  make_zip(t.path() / "Quoted.zip", {file("a.txt", std::string(100, 'a')), file("b.txt", std::string(100, 'b'))});
  std::string quoted = read_file(t.path() / "Quoted.zip");
  const auto first = quoted.find("PK\x01\x02");
  const auto second = quoted.find("PK\x03\x04", 4);
  ASSERT_NE(second, std::string::npos);
  auto data_at = [&](std::size_t header) { return header + 30 + (le32(quoted, header + 26) & 0xFFFF) + (le32(quoted, header + 28) & 0xFFFF); };
  const auto stretched = static_cast<std::uint32_t>(data_at(second) + 100 - data_at(0));
  put_le(quoted, first + 20, stretched, 4);
  put_le(quoted, first + 24, stretched, 4);
  write_file(t.path() / "Quoted.zip", quoted);

  // A stored entry whose size in the directory runs into the directory itself.
  make_zip(t.path() / "Past.zip", {file("a.txt", "short")});
  std::string past = read_file(t.path() / "Past.zip");
  put_le(past, past.find("PK\x01\x02") + 20, 5000, 4);
  write_file(t.path() / "Past.zip", past);

  const std::pair<const char*, const char*> cases[] = {
      {"Bomb.zip", "Couldn't unzip Bomb.zip: its entries share their data, as a zip bomb's do"},
      {"Quoted.zip", "Couldn't unzip Quoted.zip: its entries share their data, as a zip bomb's do"},
      {"Past.zip", "Couldn't unzip Past.zip: the archive is damaged (an entry reaches past the end of its data)"},
  };
  for (auto [archive, error] : cases) {
    auto r = unzip_files(std::vector<fs::path>{t.path() / archive});
    EXPECT_FALSE(r) << archive << " unpacked";
    if (!r) {
      EXPECT_EQ(r.error(), error);
    }
    EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"Bomb.zip", "Quoted.zip", "Past.zip"})) << archive;
    if (r) fs::remove_all(r->created.front());
  }

  // The one entry alone, a thousand times smaller than its contents, unpacks.
  make_deflated_zip(t.path() / "One.zip", {{"big.bin", 1 << 20}});
  auto one = unzip_files(std::vector<fs::path>{t.path() / "One.zip"});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(fs::file_size(t.path() / "One" / "big.bin"), 1u << 20);
}

// An honest archive can still unpack to a thousand times its size; past 200 times (and past
// 64 MiB) it is refused before anything is written.
TEST(BulkUnzip, ArchivesThatUnpackFarBeyondTheirSizeAreRefused) {
  TempDir t;
  make_deflated_zip(t.path() / "Zeros.zip", {{"a.bin", 24u << 20}, {"b.bin", 24u << 20}, {"c.bin", 24u << 20}});
  ASSERT_LT(fs::file_size(t.path() / "Zeros.zip"), (72u << 20) / 200);
  auto judged = run({"unzip", "-tq", (t.path() / "Zeros.zip").string()});
  EXPECT_EQ(judged.exit_code, 0) << "unzip finds the archive sound: " << judged.out << judged.err;
  auto r = unzip_files(std::vector<fs::path>{t.path() / "Zeros.zip"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't unzip Zeros.zip: it would unpack to more than 200 times its size, as a zip bomb does");
  EXPECT_EQ(names_in(t.path()), std::set<std::string>{"Zeros.zip"});
}

TEST(BulkUnzip, NamesTooLongAndLinksInTheTargetsPlace) {
  TempDir t;
  const std::string long_name = std::string(300, 'a') + ".txt";
  make_zip(t.path() / "Long.zip", {file("ok.txt"), file("sub/" + long_name)});
  auto r = unzip_files(std::vector<fs::path>{t.path() / "Long.zip"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't unzip Long.zip: \"" + std::string(60, 'a') + "\u2026\" is too long for a file name");
  EXPECT_EQ(names_in(t.path()), std::set<std::string>{"Long.zip"});  // no half-filled folder

  // The target's name held by a link, leading nowhere or to another folder: the next free name,
  // and nothing made through the link.
  make_zip(t.path() / "Photos.zip", {file("a.txt", "A")});
  make_zip(t.path() / "Music.zip", {file("b.txt", "B")});
  fs::create_symlink(t.path() / "nowhere", t.path() / "Photos");
  fs::create_directories(t.path() / "elsewhere");
  fs::create_symlink(t.path() / "elsewhere", t.path() / "Music");
  auto ok = unzip_files(std::vector<fs::path>{t.path() / "Photos.zip", t.path() / "Music.zip"});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->message, "Unzipped 2 files.");
  EXPECT_EQ(ok->created, (std::vector<fs::path>{t.path() / "Photos (2)", t.path() / "Music (2)"}));
  EXPECT_EQ(read_file(t.path() / "Photos (2)" / "a.txt"), "A");
  EXPECT_EQ(read_file(t.path() / "Music (2)" / "b.txt"), "B");
  EXPECT_FALSE(fs::exists(t.path() / "nowhere"));
  EXPECT_TRUE(fs::is_empty(t.path() / "elsewhere"));
}

// Zip64 end records (as a writer makes them past 65,535 entries or 4 GiB) lead to the directory,
// with or without a program in front.
TEST(BulkUnzip, Zip64EndRecordsAreFollowed) {
  TempDir t;
  make_zip(t.path() / "plain.zip", {file("a.txt", "alpha"), file("d/b.txt", "beta")});
  const std::string zip = read_file(t.path() / "plain.zip");
  const auto end = zip.rfind("PK\x05\x06");
  const std::uint32_t cd_size = le32(zip, end + 12), cd_offset = le32(zip, end + 16);
  std::string rec = std::string("PK\x06\x06", 4) + std::string(52, '\0');
  put_le(rec, 4, 44, 8);
  put_le(rec, 12, 45, 2);
  put_le(rec, 14, 45, 2);
  put_le(rec, 24, 2, 8);
  put_le(rec, 32, 2, 8);
  put_le(rec, 40, cd_size, 8);
  put_le(rec, 48, cd_offset, 8);
  std::string locator = std::string("PK\x06\x07", 4) + std::string(16, '\0');
  put_le(locator, 8, end, 8);
  put_le(locator, 16, 1, 4);
  std::string eocd = zip.substr(end, 22);
  put_le(eocd, 8, 0xFFFF, 2);
  put_le(eocd, 10, 0xFFFF, 2);
  put_le(eocd, 12, 0xFFFFFFFF, 4);
  put_le(eocd, 16, 0xFFFFFFFF, 4);
  const std::string zip64 = zip.substr(0, end) + rec + locator + eocd;
  write_file(t.path() / "Big.zip", zip64);
  write_file(t.path() / "Setup.zip", std::string(3000, 'x') + zip64);
  auto judged = run({"unzip", "-tq", (t.path() / "Big.zip").string()});
  ASSERT_EQ(judged.exit_code, 0) << "unzip reads the fixture: " << judged.out << judged.err;

  for (const char* archive : {"Big.zip", "Setup.zip"}) {
    auto r = unzip_files(std::vector<fs::path>{t.path() / archive});
    ASSERT_TRUE(r) << archive << ": " << r.error();
    const fs::path out = r->created.front();
    EXPECT_EQ(read_file(out / "a.txt"), "alpha") << archive;
    EXPECT_EQ(read_file(out / "d" / "b.txt"), "beta") << archive;
  }
}

TEST(BulkUnzip, RefusesAnArchiveLargerThanTheFreeSpace) {
  TempDir t;
  auto space = core::files::free_space(t.path());
  ASSERT_TRUE(space);
  std::uint64_t free_bytes = *space;
  constexpr std::uint64_t kClaimed = 0xFFFF'FFF0ull;
  std::uint64_t count = free_bytes / kClaimed + 2;
  ASSERT_LT(count, 20000u) << "too much free space for this fixture";
  std::vector<Entry> entries;
  for (std::uint64_t i = 0; i < count; ++i) entries.push_back(file(fmt::format("f{}.bin", i), "tiny"));
  make_zip(t.path() / "Big.zip", entries);
  // Each central-directory record now claims almost 4 GiB of contents.
  std::string bytes = read_file(t.path() / "Big.zip");
  std::size_t patched = 0;
  for (auto at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    for (int b = 0; b < 4; ++b)
      bytes[at + 24 + static_cast<std::size_t>(b)] = static_cast<char>((kClaimed >> (8 * b)) & 0xFF);
    ++patched;
  }
  ASSERT_EQ(patched, count);
  std::ofstream(t.path() / "Big.zip", std::ios::binary | std::ios::trunc) << bytes;
  auto r = unzip_files(std::vector<fs::path>{t.path() / "Big.zip"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't unzip Big.zip: No space left on the drive for what it holds");
  EXPECT_FALSE(fs::exists(t.path() / "Big"));
}

}  // namespace
}  // namespace ostl::runner
