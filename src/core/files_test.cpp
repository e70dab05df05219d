/*
 * Runs the file helpers on real files in a temporary folder: exclusive creation, renaming and
 * publishing without replacing, and identity through links. The fixture gives every test its own
 * folder and removes it afterwards.
 */
#include "core/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "core/store.hpp"

namespace ostl::core::files {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test programs that run at the same time apart.
    dir_ = fs::temp_directory_path() / ("ostl-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run that had the same process id is cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The outer value() throws on a read error and the inner one on a missing file, so either fails
  // the test.
  std::string read(const fs::path& p) { return store::read_file(p).value().value(); }
  void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  fs::path dir_;
};

TEST_F(FilesTest, CreateExclusive) {
  auto p = dir_ / "x.txt";
  ASSERT_TRUE(create_exclusive(p, "first"));
  auto again = create_exclusive(p, "second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "exists");
  EXPECT_EQ(read(p), "first");
  // A missing parent folder is an error; it isn't created.
  EXPECT_FALSE(create_exclusive(dir_ / "no" / "x.txt", "a"));
}

TEST_F(FilesTest, RenameNoReplace) {
  write(dir_ / "a", "A");
  write(dir_ / "b", "B");
  // A taken target is a normal result of false, whereas the missing source below is an error.
  EXPECT_EQ(rename_no_replace(dir_ / "a", dir_ / "b").value(), false);
  EXPECT_EQ(read(dir_ / "a"), "A");
  EXPECT_EQ(read(dir_ / "b"), "B");
  EXPECT_EQ(rename_no_replace(dir_ / "a", dir_ / "c").value(), true);
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  EXPECT_EQ(read(dir_ / "c"), "A");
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
}

TEST_F(FilesTest, PublishNeverReplaces) {
  write(dir_ / "out.txt", "mine");
  write(dir_ / "out (1).txt", "also mine");
  auto tmp = temp_sibling(dir_ / "out.txt");
  write(tmp, "new");
  // Gives "out.txt", "out (1).txt", "out (2).txt" and so on. The first two exist, so publishing
  // must settle on n = 2.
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
  // Two attempts cover n = 0 and n = 1, which are both taken.
  auto none = publish(tmp2, name, 2);
  EXPECT_FALSE(none);
  EXPECT_FALSE(fs::exists(tmp2));  // the temporary is removed on failure
}

TEST_F(FilesTest, RacingPublishersGetDifferentNames) {
  // Repeated because a single round may not make the two threads meet at the same name.
  for (int round = 0; round < 20; ++round) {
    auto sub = dir_ / std::to_string(round);
    fs::create_directories(sub);
    auto name = [&](int n) { return sub / ("r" + std::to_string(n)); };
    std::expected<fs::path, std::string> a, b;
    auto ta = temp_sibling(sub / "r0"), tb = temp_sibling(sub / "r0");
    write(ta, "A");
    write(tb, "B");
    std::thread x([&] { a = publish(ta, name); });
    std::thread y([&] { b = publish(tb, name); });
    x.join();
    y.join();
    // Each thread writes just its own result, and both are joined before the results are read. The
    // loser of "r0" must move on to "r1" with its content intact.
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(read(*a), "A");
    EXPECT_EQ(read(*b), "B");
  }
}

TEST_F(FilesTest, FileIdentity) {
  write(dir_ / "f", "1");
  // The same content as "f", so equal bytes alone must not count as the same file.
  write(dir_ / "g", "1");
  fs::create_symlink(dir_ / "f", dir_ / "link");
  fs::create_hard_link(dir_ / "f", dir_ / "hard");
  // The symbolic link is followed to its target, while the hard link shares the inode itself.
  EXPECT_TRUE(same_file(dir_ / "f", dir_ / "link"));
  EXPECT_TRUE(same_file(dir_ / "f", dir_ / "hard"));
  EXPECT_FALSE(same_file(dir_ / "f", dir_ / "g"));
  EXPECT_FALSE(same_file(dir_ / "f", dir_ / "missing"));
  EXPECT_FALSE(file_id(dir_ / "missing"));
  EXPECT_EQ(file_id(dir_ / "f"), file_id(dir_ / "hard"));
}

TEST(ErrnoText, SystemMessage) {
  EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
  EXPECT_EQ(errno_text(EEXIST), "File exists");
}

}  // namespace
}  // namespace ostl::core::files
