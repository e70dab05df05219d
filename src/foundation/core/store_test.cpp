/*
 * Exercises the stores on a real file system: replacing, failing, missing and damaged files, and
 * permissions. Each test gets a folder of its own from the fixture, which is emptied before and
 * removed after. Several tests count the entries of that folder to show that no temporary file
 * stays behind.
 */
#include "core/store.hpp"

#include "core/files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/process.hpp"

namespace ostl::core::store {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run in parallel out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("ostl-store-" + std::to_string(core::current_process_id()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // A test that took away write permission may have stopped early; without it the folder's
    // entries couldn't be removed.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::size_t entries(const fs::path& d) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(StoreTest, WritesReplacesAndCreatesParent) {
  auto p = dir_ / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_atomic(p, "one"));
  EXPECT_EQ(read_file(p).value().value(), "one");
  // The explicit length of 5 keeps the zero byte and the x after it, which shows that content
  // isn't cut at a zero.
  ASSERT_TRUE(write_atomic(p, std::string("two\0x", 5)));
  EXPECT_EQ(read_file(p).value().value(), std::string("two\0x", 5));
  ASSERT_TRUE(write_atomic(p, ""));
  EXPECT_EQ(read_file(p).value().value(), "");
  EXPECT_EQ(entries(p.parent_path()), 1u);  // no temporary left behind
}

TEST_F(StoreTest, FailureLeavesOldFileAndNoTemporary) {
  if (core::running_as_superuser()) {
    // Root ignores folder permissions; a folder in the file's place makes the rename fail instead.
    auto p = dir_ / "store";
    fs::create_directories(p / "inside");
    // Here the temporary is written in full and the rename fails, so the single entry left is the
    // folder itself.
    EXPECT_FALSE(write_atomic(p, "new"));
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(entries(dir_), 1u);
    return;
  }
  auto p = dir_ / "store.json";
  ASSERT_TRUE(write_atomic(p, "old"));
  // Without write permission on the folder the temporary can't even be created, so this fails
  // before any byte is written.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(write_atomic(p, "new"));
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(read_file(p).value().value(), "old");
  EXPECT_EQ(entries(dir_), 1u);
}

TEST_F(StoreTest, ReadMissingAndUnreadable) {
  auto missing = read_file(dir_ / "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(read_file(dir_));  // a folder exists but is not a readable store
}

// A folder where a store belongs moves aside, so the next save can write the file.
TEST_F(StoreTest, FolderInPlaceOfAStoreMovesAside) {
  auto p = dir_ / "settings.json";
  fs::create_directories(p / "inner");
  std::ofstream(p / "inner" / "x") << "kept";
  // The older .bad folder has an entry, so the move works only if that folder is removed first.
  fs::create_directories(dir_ / "settings.json.bad" / "older");
  EXPECT_TRUE(keep_bad_copy(p));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(read_file(dir_ / "settings.json.bad" / "inner" / "x").value().value(), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "settings.json.bad" / "older"));
  EXPECT_TRUE(write_atomic(p, "{}"));
}

TEST_F(StoreTest, WrittenStoresAreTheUsersAlone) {
  auto p = dir_ / "settings.json";
  ASSERT_TRUE(write_atomic(p, "{}"));
  auto info = files::file_info(p);
  ASSERT_TRUE(info);
  // The mask keeps the permission bits and drops any others in the mode.
  EXPECT_EQ(info->permissions & 0777u, 0600u);
}

TEST_F(StoreTest, KeepBadCopyReplacesOlderCopy) {
  auto p = dir_ / "clips.json";
  std::ofstream(p) << "{broken";
  std::ofstream(dir_ / "clips.json.bad") << "older";
  EXPECT_TRUE(keep_bad_copy(p));
  EXPECT_EQ(read_file(dir_ / "clips.json.bad").value().value(), "{broken");
  // The damaged file is still in place too, since files are copied aside.
  EXPECT_EQ(read_file(p).value().value(), "{broken");
  // With no source there is nothing to copy, so the answer is false.
  EXPECT_FALSE(keep_bad_copy(dir_ / "missing.json"));
}

}  // namespace
}  // namespace ostl::core::store
