/*
 * Builds small trash folders on disk and checks what emptying removes, what it spares and what it
 * reports: true when something was there, false when nothing was, an error when the trash can't be
 * read.
 */
#include "platform/linux/trash.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;

// Makes missing parent folders first, since opening a stream doesn't create them.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(XdgTrash, EmptiesFilesAndInfoButNeverFollowsALink) {
  testing::TempDir dir;
  const fs::path trash = dir / "Trash";
  const fs::path kept = dir / "outside" / "precious.txt";
  write(kept, "keep me");
  write(trash / "files" / "old.txt", "x");
  write(trash / "files" / "folder" / "deep" / "a.txt", "x");
  // If emptying followed this link, precious.txt would go with it; only the link may disappear.
  fs::create_directory_symlink(dir / "outside", trash / "files" / "link-to-outside");
  write(trash / "info" / "old.txt.trashinfo", "[Trash Info]\n");
  write(trash / "info" / "folder.trashinfo", "[Trash Info]\n");
  write(trash / "directorysizes", "1 2 folder\n");

  auto bin = make_xdg_trash(trash);
  EXPECT_EQ(bin->empty(), true);
  EXPECT_TRUE(fs::is_empty(trash / "files"));
  EXPECT_TRUE(fs::is_empty(trash / "info"));
  EXPECT_FALSE(fs::exists(trash / "directorysizes"));
  EXPECT_TRUE(fs::exists(kept));

  EXPECT_EQ(bin->empty(), false) << "an emptied trash is empty";
  // A trash folder that was never made counts as empty, not as an error.
  EXPECT_EQ(make_xdg_trash(dir / "never made")->empty(), false);
  // Info left without its file still counts as something to empty.
  write(trash / "info" / "orphan.trashinfo", "[Trash Info]\n");
  EXPECT_EQ(bin->empty(), true);
}

TEST(XdgTrash, ATrashThatCantBeReadIsAnErrorNotAnEmptyTrash) {
  testing::TempDir dir;
  // A plain file where the folder belongs makes listing fail with something other than "not
  // found", the one failure that is passed over.
  write(dir / "Trash" / "files", "not a folder");
  auto emptied = make_xdg_trash(dir / "Trash")->empty();
  ASSERT_FALSE(emptied.has_value());
  EXPECT_TRUE(emptied.error().starts_with("The trash can't be read: ")) << emptied.error();
}

}  // namespace
}  // namespace ostl::platform::linux_
