/*
 * Exercises the file helpers against a real file system, with no mocks: each FilesTest case gets
 * its own empty folder, puts files there with plain streams, calls one group of helpers and reads
 * the results back. The stale-temporary and publishing cases check that foreign files and taken
 * names survive, and one case races two threads for the same name. Some cases build on state that
 * earlier steps left, such as file contents that grow from row to row or a folder's first
 * temp_sibling call, so the order of steps inside them matters.
 */
#include "core/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/store.hpp"
#include "core/text.hpp"

namespace ostl::core::files {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  // The process id and the test's name keep parallel runs and cases apart. Removing first clears
  // what a killed run with the same process id may have left.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ostl-files-" + std::to_string(core::current_process_id()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read(const fs::path& p) { return store::read_file(p).value().value(); }
  // The stream is a temporary, so it is flushed and closed before the next statement runs. An
  // existing file is emptied first.
  void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  fs::path dir_;
};

TEST_F(FilesTest, CreateExclusive) {
  auto p = dir_ / "x.txt";
  ASSERT_TRUE(create_exclusive(p, "first"));
  auto again = create_exclusive(p, "second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::Exists);
  EXPECT_EQ(again.error().text, "exists");
  EXPECT_EQ(read(p), "first");
  auto no_folder = create_exclusive(dir_ / "no" / "x.txt", "a");
  ASSERT_FALSE(no_folder);
  // A missing folder is a failure of its own, with the system's message, not a taken name.
  EXPECT_EQ(no_folder.error().kind, ErrorKind::Failed);
  EXPECT_EQ(no_folder.error().text, errno_text(ENOENT));
}

TEST_F(FilesTest, RenameNoReplace) {
  write(dir_ / "a", "A");
  write(dir_ / "b", "B");
  EXPECT_EQ(rename_no_replace(dir_ / "a", dir_ / "b").value(), false);
  EXPECT_EQ(read(dir_ / "a"), "A");
  EXPECT_EQ(read(dir_ / "b"), "B");
  EXPECT_EQ(rename_no_replace(dir_ / "a", dir_ / "c").value(), true);
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  EXPECT_EQ(read(dir_ / "c"), "A");
  // A missing source is an error, not `false`, which is kept for a taken target.
  EXPECT_FALSE(rename_no_replace(dir_ / "missing", dir_ / "d"));
}

TEST_F(FilesTest, TempSiblingIsHiddenAndUnique) {
  auto t1 = temp_sibling(dir_ / "photo.png");
  auto t2 = temp_sibling(dir_ / "photo.png");
  EXPECT_EQ(t1.parent_path(), dir_);
  EXPECT_NE(t1, t2);
  auto name = t1.filename().string();
  EXPECT_TRUE(name.starts_with(".photo.png.")) << name;
  EXPECT_TRUE(name.ends_with(".tmp")) << name;
  // A name near the 255-byte limit: its temporary is short enough to be made, and is ours.
  std::string long_name;
  while (long_name.size() < 240) long_name += "\u00e9t\u00e9 ";
  // Each round adds 6 bytes, so 40 rounds make 240 and the suffix brings it to 244.
  long_name += ".jpg";
  const auto t3 = temp_sibling(dir_ / long_name);
  const std::string short_name = t3.filename().string();
  EXPECT_LE(short_name.size(), 100u) << short_name;
  // The first 48 bytes are eight rounds of 6; 47 leaves out the last space, so the check holds
  // whether or not the cut keeps it.
  EXPECT_TRUE(short_name.starts_with("." + long_name.substr(0, 47))) << short_name;
  EXPECT_EQ(temp_owner(short_name), current_process_id());
  write(t3, "x");
  EXPECT_EQ(read(t3), "x");

  // A target whose name nearly fills a file name still has a temporary that fits (cut inside no
  // character), and it is still known as one of ours.
  std::string wide;
  // 250 bytes in 125 two-byte characters; the cut at 48 falls after the 24th.
  for (int i = 0; i < 125; ++i) wide += "\u00e9";
  for (const std::string& target : {std::string(250, 'a'), wide}) {
    auto tmp = temp_sibling(dir_ / target);
    const std::string n = path_to_utf8(tmp.filename());
    EXPECT_LE(n.size(), 255u);
    EXPECT_TRUE(n.starts_with("." + std::string(text::truncate_utf8(target, 48)))) << n;
    EXPECT_EQ(temp_owner(n), static_cast<int>(core::current_process_id())) << n;
    EXPECT_TRUE(create_exclusive(tmp, "x")) << n;
  }
}

// A run killed while writing leaves its temporary behind; a later run removes its own kind of
// leftovers and nothing else.
TEST_F(FilesTest, StaleTemporariesOfEndedRunsAreRemoved) {
  const std::string me = std::to_string(current_process_id());
  const std::string hex = "0123456789abcdef";
  // Process ids stay at or below 2^22.
  const std::string gone = std::to_string((1 << 22) + 1);
  struct Case {
    std::string name;
    bool removed;
    bool removed_with_older_names;
  };
  // The first two rows are the plain leftovers. Further down, names break one part of the format:
  // upper-case hex, a letter before the process id, too few hex digits, no leading dot, or no
  // target name before the marker. ".settings.json.0123.tmp" is exactly the minimum of 23 bytes,
  // so it gets past the length check and fails on the hex digits.
  const Case cases[] = {
      {".settings.json.ostl-" + gone + "-" + hex + ".tmp", true, true},
      {".photo (2).png.ostl-" + gone + "-" + hex + ".tmp", true, true},
      {".settings.json.ostl-" + me + "-" + hex + ".tmp", false, false},  // a run that is still writing
      {".settings.json." + hex + ".tmp", false, true},                   // an older version's name
      {".settings.json.ostl-" + gone + "-0123456789ABCDEF.tmp", false, false},
      {".settings.json.ostl-x" + gone + "-" + hex + ".tmp", false, false},
      {".settings.json.0123.tmp", false, false},
      {"settings.json.ostl-" + gone + "-" + hex + ".tmp", false, false},
      {".x.tmp", false, false},
      {".ostl-" + gone + "-" + hex + ".tmp", false, false},
      {"notes.tmp", false, false},
      {"photo.png", false, false},
  };
  // Both rounds write all the files afresh. The first expects 2 removals, the second 3, since the
  // name without a process id then goes too.
  for (const bool older : {false, true}) {
    for (const auto& c : cases) write(dir_ / c.name, "left");
    fs::create_directories(dir_ / "sub");
    // Would be removed from the folder itself; below it, it must stay, as the sweep does not
    // descend.
    write(dir_ / "sub" / cases[0].name, "below");
    std::size_t expected = 0;
    for (const auto& c : cases) expected += (older ? c.removed_with_older_names : c.removed) ? 1 : 0;
    EXPECT_EQ(remove_stale_temporaries(dir_, older), expected);
    for (const auto& c : cases) {
      EXPECT_EQ(fs::exists(dir_ / c.name), !(older ? c.removed_with_older_names : c.removed)) << c.name << " " << older;
    }
    EXPECT_TRUE(fs::exists(dir_ / "sub" / cases[0].name));
  }
  // The first temporary name for a folder clears that folder's leftovers.
  auto fresh = dir_ / "fresh";
  // A folder is swept once per process, so this needs one that temp_sibling has not seen.
  fs::create_directories(fresh);
  write(fresh / cases[0].name, "left");
  auto t = temp_sibling(fresh / "out.png");
  EXPECT_TRUE(t.filename().string().starts_with(".out.png.ostl-" + me + "-")) << t;
  EXPECT_FALSE(fs::exists(fresh / cases[0].name));
}

TEST_F(FilesTest, PublishNeverReplaces) {
  write(dir_ / "out.txt", "mine");
  write(dir_ / "out (1).txt", "also mine");
  auto tmp = temp_sibling(dir_ / "out.txt");
  write(tmp, "new");
  // Gives "out.txt", "out (1).txt", "out (2).txt"; the first two are taken, so publishing succeeds
  // at n = 2.
  auto name = [&](int n) { return n == 0 ? dir_ / "out.txt" : dir_ / ("out (" + std::to_string(n) + ").txt"); };
  auto used = publish(tmp, name);
  ASSERT_TRUE(used);
  EXPECT_EQ(*used, dir_ / "out (2).txt");
  EXPECT_EQ(read(dir_ / "out.txt"), "mine");
  EXPECT_EQ(read(dir_ / "out (1).txt"), "also mine");
  EXPECT_EQ(read(*used), "new");
  EXPECT_FALSE(fs::exists(tmp));

  auto tmp2 = temp_sibling(dir_ / "out.txt");
  write(tmp2, "x");
  auto none = publish(tmp2, name, 2);
  EXPECT_FALSE(none);
  EXPECT_FALSE(fs::exists(tmp2));  // the temporary is removed on failure
}

TEST_F(FilesTest, RacingPublishersGetDifferentNames) {
  for (int round = 0; round < 20; ++round) {
    auto sub = dir_ / std::to_string(round);
    fs::create_directories(sub);
    auto name = [&](int n) { return sub / ("r" + std::to_string(n)); };
    std::expected<fs::path, std::string> a, b;
    auto ta = temp_sibling(sub / "r0"), tb = temp_sibling(sub / "r0");
    write(ta, "A");
    write(tb, "B");
    // Both begin at r0. The one that finds it taken gets false from rename_no_replace and goes on
    // to r1.
    std::thread x([&] { a = publish(ta, name); });
    std::thread y([&] { b = publish(tb, name); });
    x.join();
    y.join();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(read(*a), "A");
    EXPECT_EQ(read(*b), "B");
  }
}

TEST_F(FilesTest, FileIdentity) {
  write(dir_ / "f", "1");
  // Same content as "f" but a file of its own, so identity cannot rest on the bytes.
  write(dir_ / "g", "1");
  fs::create_symlink(dir_ / "f", dir_ / "link");
  fs::create_hard_link(dir_ / "f", dir_ / "hard");
  EXPECT_TRUE(same_file(dir_ / "f", dir_ / "link"));
  EXPECT_TRUE(same_file(dir_ / "f", dir_ / "hard"));
  EXPECT_FALSE(same_file(dir_ / "f", dir_ / "g"));
  EXPECT_FALSE(same_file(dir_ / "f", dir_ / "missing"));
  EXPECT_FALSE(file_id(dir_ / "missing"));
  EXPECT_EQ(file_id(dir_ / "f"), file_id(dir_ / "hard"));
}

TEST_F(FilesTest, PathTextKeepsEveryByte) {
  // UTF-8, a name with a space and a dot first, and bytes that are not UTF-8 at all.
  const std::string names[] = {"plain.txt", "na\xc3\xafve \xe2\x98\x83.txt", ".hidden name", "bad\xff\xfe.bin"};
  for (const std::string& name : names) {
    fs::path p = path_from_utf8(name);
    EXPECT_EQ(p.native(), name);
    EXPECT_EQ(path_to_utf8(p), name);
    write(dir_ / p, "x");
    bool listed = false;
    // The name must also come back unchanged from a folder listing, not just from the path object.
    for (const auto& e : fs::directory_iterator(dir_)) listed = listed || path_to_utf8(e.path().filename()) == name;
    EXPECT_TRUE(listed) << name;
  }
  EXPECT_EQ(path_to_utf8(dir_ / path_from_utf8("a/b")), path_to_utf8(dir_) + "/a/b");
}

TEST_F(FilesTest, OpenFileFlags) {
  write(dir_ / "f", "old");
  fs::create_symlink(dir_ / "f", dir_ / "link");
  // The rows run in order on one file: "old" is replaced by "new", then two appends make "newnew"
  // and "newnewnew", the last one through the link.
  struct Case {
    const char* name;
    unsigned flags;
    int error;             // 0: opens
    const char* after;     // the file's content after writing "new" (when it opened for writing)
  } cases[] = {
      {"f", kRead, 0, nullptr},
      {"missing", kRead, ENOENT, nullptr},
      {"f", kWrite | kCreate | kExclusive, EEXIST, nullptr},
      {"link", kWrite | kTruncate | kNoFollow, ELOOP, nullptr},
      {"f", kWrite | kTruncate, 0, "new"},
      {"f", kWrite | kAppend, 0, "newnew"},
      {"link", kWrite | kAppend, 0, "newnewnew"},  // followed without kNoFollow
  };
  for (const Case& c : cases) {
    auto fd = open_file(dir_ / c.name, c.flags);
    if (c.error != 0) {
      ASSERT_FALSE(fd) << c.name;
      EXPECT_EQ(fd.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(fd) << c.name << ": " << errno_text(fd.error());
    if (c.after) {
      ASSERT_TRUE(write_all(fd->get(), "new"));
      EXPECT_EQ(fd->close(), 0);
      EXPECT_EQ(read(dir_ / "f"), c.after) << c.name;
    }
  }
  EXPECT_EQ(read(dir_ / "f"), "newnewnew");
}

TEST_F(FilesTest, ReadAllAndInfo) {
  // More than three of read_all's 65536-byte buffers: 196608 bytes and a last part of 3392.
  write(dir_ / "f", std::string(200000, 'z'));
  fs::create_symlink(dir_ / "f", dir_ / "link");
  auto fd = open_file(dir_ / "f", kRead);
  ASSERT_TRUE(fd);
  auto info = file_info(*fd);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, FileKind::regular);
  EXPECT_EQ(info->size, 200000u);
  EXPECT_EQ(read_all(*fd).value(), std::string(200000, 'z'));
  EXPECT_EQ(file_info(dir_ / "link")->kind, FileKind::regular);
  EXPECT_EQ(link_info(dir_ / "link")->kind, FileKind::symlink);
  EXPECT_EQ(file_info(dir_)->kind, FileKind::directory);
  EXPECT_EQ(file_info(dir_ / "missing").error(), ENOENT);
  // Opening a folder for reading succeeds; EISDIR comes from read_all's own check.
  auto folder = open_file(dir_, kRead);
  ASSERT_TRUE(folder);
  EXPECT_EQ(read_all(*folder).error(), EISDIR);
  EXPECT_EQ(read_bytes(dir_).error(), EISDIR);
  EXPECT_EQ(read_bytes(dir_ / "missing").error(), ENOENT);

  char buf[8];
  // The first descriptor stands at the end after read_all, so a new one is opened.
  auto again = open_file(dir_ / "f", kRead);
  EXPECT_EQ(read_full(again->get(), buf, sizeof buf).value(), sizeof buf);
  EXPECT_EQ(std::string(buf, sizeof buf), "zzzzzzzz");
}

TEST_F(FilesTest, ExecutableFlushedAndTimed) {
  // Starts without execute bits, so 0755 below can only come from make_executable.
  auto fd = open_file(dir_ / "prog", kWrite | kCreate | kExclusive, 0600);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(write_all(fd->get(), "#!/bin/sh\n"));
  EXPECT_TRUE(flush_to_disk(fd->get()));
  ASSERT_TRUE(make_executable(fd->get()));
  EXPECT_EQ(fd->close(), 0);
  EXPECT_EQ(file_info(dir_ / "prog")->permissions, 0755u);

  fs::create_symlink(dir_ / "prog", dir_ / "link");
  // The time lies far from that of "prog", which was just written, so the two checks tell the link
  // from its target.
  ASSERT_TRUE(set_mtime(dir_ / "link", 1'500'000'000));
  EXPECT_EQ(link_info(dir_ / "link")->mtime_sec, 1'500'000'000);
  EXPECT_NE(file_info(dir_ / "prog")->mtime_sec, 1'500'000'000);  // the link itself, not its target
}

TEST_F(FilesTest, FoldersAndSpace) {
  ASSERT_TRUE(make_folder(dir_ / "new"));
  EXPECT_EQ(make_folder(dir_ / "new").error(), EEXIST);
  EXPECT_EQ(make_folder(dir_ / "no" / "such").error(), ENOENT);

  auto a = make_temp_dir("ostl-files-test-");
  auto b = make_temp_dir("ostl-files-test-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(fs::is_directory(*a));
  EXPECT_TRUE(path_to_utf8(a->filename()).starts_with("ostl-files-test-"));
  EXPECT_EQ(file_info(*a)->permissions, 0700u);
  // These folders lie outside dir_, so TearDown would not remove them.
  fs::remove_all(*a);
  fs::remove_all(*b);

  auto space = free_space(dir_);
  ASSERT_TRUE(space);
  EXPECT_LE(*space, fs::space(dir_).capacity);
  EXPECT_FALSE(free_space(dir_ / "missing"));
}

// Needs no folder, hence no fixture. The texts are the C library's in the "C" locale, which a
// program starts in.
TEST(ErrnoText, SystemMessage) {
  EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
  EXPECT_EQ(errno_text(EEXIST), "File exists");
}

}  // namespace
}  // namespace ostl::core::files
