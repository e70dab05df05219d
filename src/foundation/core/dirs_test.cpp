#include "core/dirs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "core/process.hpp"

namespace ostl::core::dirs {
namespace {

namespace fs = std::filesystem;

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ostl-dirs-" + std::to_string(core::current_process_id()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "elsewhere");
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void write(const fs::path& p, const std::string& s = "x") { std::ofstream(p, std::ios::binary) << s; }
  fs::path dir_;
};

std::function<fs::path(int)> numbered(std::string base) {
  return [base](int n) { return fs::path(n == 0 ? base : base + " (" + std::to_string(n + 1) + ")"); };
}

TEST_F(FolderTest, SubFoldersNeverEnterALink) {
  auto top = Folder::open(dir_);
  ASSERT_TRUE(top);
  fs::create_symlink(dir_ / "elsewhere", dir_ / "Documents");
  fs::create_symlink(dir_ / "nowhere", dir_ / "Other");
  fs::create_directories(dir_ / "Pictures");
  write(dir_ / "Music");

  struct Case {
    std::string name;
    bool reuse;
    std::optional<std::string> used;  // none: the error EEXIST
  };
  const Case cases[] = {
      {"Documents", true, "Documents (2)"},  // a link to a folder is not entered
      {"Documents", true, "Documents (2)"},  // ...and the real one made then is entered after
      {"Other", true, "Other (2)"},          // nor a link that leads nowhere
      {"Pictures", true, "Pictures"},        // a real folder is entered
      {"Music", true, std::nullopt},         // a file in the way stays an error
      {"Videos", true, "Videos"},
      {"Pictures", false, "Pictures (2)"},   // a new one: anything there means the next name
      {"Other", false, "Other (3)"},
  };
  for (const Case& c : cases) {
    auto sub = top->sub_folder(numbered(c.name), c.reuse);
    if (!c.used) {
      ASSERT_FALSE(sub) << c.name;
      EXPECT_EQ(sub.error(), EEXIST);
      continue;
    }
    ASSERT_TRUE(sub) << c.name << ": " << sub.error();
    EXPECT_EQ(sub->path(), dir_ / *c.used) << c.name;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir_ / *c.used))) << c.name;
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "Documents"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// Once open, the folder is the one written into, whatever its path comes to name.
TEST_F(FolderTest, ASwapAfterOpeningCannotRedirect) {
  fs::create_directories(dir_ / "Pictures");
  auto pictures = Folder::open(dir_ / "Pictures");
  ASSERT_TRUE(pictures);
  fs::rename(dir_ / "Pictures", dir_ / "moved");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "Pictures");

  write(dir_ / "cat.jpg", "cat");
  ASSERT_EQ(pictures->move_in(dir_ / "cat.jpg", "cat.jpg"), true);
  auto made = pictures->make_folder("sub");
  ASSERT_TRUE(made);
  auto fd = made->open_file("note.txt", files::kWrite | files::kCreate | files::kExclusive);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(pictures->make_link("l", "sub"));
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  EXPECT_TRUE(fs::exists(dir_ / "moved" / "cat.jpg"));
  EXPECT_TRUE(fs::exists(dir_ / "moved" / "sub" / "note.txt"));
  EXPECT_EQ(fs::read_symlink(dir_ / "moved" / "l"), "sub");
}

TEST_F(FolderTest, ItemsAreNeverReachedThroughALink) {
  auto top = Folder::open(dir_);
  ASSERT_TRUE(top);
  write(dir_ / "elsewhere" / "secret.txt", "keep");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "link");
  fs::create_symlink(dir_ / "elsewhere" / "secret.txt", dir_ / "file-link");
  write(dir_ / "plain.txt");

  EXPECT_EQ(top->open_folder("link").error(), ELOOP);
  EXPECT_EQ(top->open_folder("plain.txt").error(), ENOTDIR);
  EXPECT_EQ(top->open_folder("missing").error(), ENOENT);
  EXPECT_EQ(top->open_file("file-link", files::kWrite | files::kTruncate).error(), ELOOP);
  EXPECT_EQ(top->item_info("link")->kind, files::FileKind::symlink);
  EXPECT_EQ(top->make_folder("link").error(), EEXIST);
  // A taken name, by a link too, is never replaced by a move.
  EXPECT_EQ(top->move_in(dir_ / "plain.txt", "file-link"), false);
  EXPECT_EQ(top->move_in(dir_ / "missing", "x").error(), ENOENT);
  EXPECT_TRUE(fs::exists(dir_ / "plain.txt"));

  // A tree removed with its links: what they point at stays.
  fs::create_directories(dir_ / "tree" / "a" / "b");
  write(dir_ / "tree" / "a" / "b" / "f.txt");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "tree" / "a" / "out");
  ASSERT_TRUE(top->remove_tree("tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "tree")));
  ASSERT_TRUE(top->remove_tree("link"));
  EXPECT_EQ(std::ifstream(dir_ / "elsewhere" / "secret.txt").get(), 'k');
  EXPECT_EQ(top->remove_tree("missing").error(), ENOENT);
  EXPECT_EQ(Folder::open(dir_ / "plain.txt").error(), ENOTDIR);
}

}  // namespace
}  // namespace ostl::core::dirs
