// A change whose save fails is taken back: the lists, their files on disk and the picture files
// stay as they were, and a retry after the disk is usable again makes the change once.
#include <gtest/gtest.h>

#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "clipboard/test_support.hpp"
#include "common/settings.hpp"

namespace ostl::clipboard {
namespace {

namespace fs = std::filesystem;
using testing_support::ClipApp;
using testing_support::picture_of;
using common::testing::read;
using common::testing::write;

// A store that can't be written: a folder where its file goes, as a full disk refuses the write.
struct Blocked {
  // Path of the store that is blocked, kept so that release() can clear it again.
  fs::path file;
  // The file has to go first, because a folder can't be made where a file lies. The entry written
  // inside creates the folder and keeps it from being empty.
  explicit Blocked(fs::path f) : file(std::move(f)) {
    fs::remove(file);
    write(file / "in the way", "x");
  }
  ~Blocked() { release(); }
  // Can run twice: a test calls it early and the destructor calls it again. The folder check
  // leaves alone a regular file that was written at the path in between.
  void release() {
    std::error_code ec;
    if (fs::is_directory(file, ec)) fs::remove_all(file, ec);
  }
};

TEST(FailedSaves, SavedItemsCommandsTakeTheirChangeBack) {
  ClipApp t;
  common::settings_store(*t.app()).lock()->settings.save_copies = false;
  write(t.t.dir.path() / "kept.txt", "k");
  const fs::path store = t.saved().lock()->path;
  // The example notes hold ids 1 and 2, so this note gets id 3, the one that the edit case below
  // changes.
  ASSERT_TRUE(t.call("saved_note", R"({"id":null,"name":"","text":"first"})"));
  {
    // The lock is held only in this block, because the commands called further down take the same
    // lock themselves.
    auto s = t.clips().lock();
    ASSERT_TRUE(history_add_capture(*s, picture_of(3, 3, {1, 2, 3, 255}), {}, 1));
    ASSERT_TRUE(history_add_capture(*s, FilesCapture{{(t.t.dir.path() / "kept.txt").string()}}, {}, 2));
    ASSERT_TRUE(history_add_capture(*s, TextCapture{"keep me"}, {}, 3));
  }
  const auto history = t.clips().lock()->items;
  ASSERT_EQ(*t.call("saved_from_clip", R"({"id":1})"), "Picture saved");
  const std::vector<Snippet> before = t.saved().lock()->items;
  // A kept picture is pushed to the end of the list, so the last item is the one saved just above.
  const std::uint64_t picture_id = before.back().id;
  const fs::path picture = *saved_item_file_path(store, before.back());
  // Read before Blocked deletes the file; the bytes are needed to put the store back for the
  // retry.
  const std::string bytes_before = read(store);

  Blocked blocked(store);
  struct Case {
    const char* name;
    std::string command, args;
  } cases[] = {
      {"a new note", "saved_note", R"({"id":null,"name":"","text":"second"})"},
      {"an edited note", "saved_note", R"({"id":3,"name":"renamed","text":"changed"})"},
      {"a deleted picture", "saved_delete", R"({"id":)" + std::to_string(picture_id) + "}"},
      {"a kept picture", "saved_from_clip", R"({"id":1})"},
      {"a kept file list", "saved_from_clip", R"({"id":2})"},
      {"a kept text", "saved_from_clip", R"({"id":3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = t.call(c.command, c.args);
    ASSERT_FALSE(r);
    // The message shows that the refusal came from the blocked store and not from an earlier
    // check, such as an unknown id.
    EXPECT_NE(r.error().find("Is a directory"), std::string::npos) << r.error();
    EXPECT_EQ(t.saved().lock()->items, before);
    EXPECT_TRUE(fs::exists(picture)) << "the picture goes only with a written list";
  }
  // One file is expected, the picture kept during the setup. The failed keep writes its PNG before
  // the list, so a leftover would make this 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(picture.parent_path()), fs::directory_iterator()), 1)
      << "no picture file of a keep that wasn't written";
  // The same rollback through the entry point that takes paths directly, without a command or a
  // history item.
  EXPECT_FALSE(save_to_saved(*t.app(), std::vector<fs::path>{t.t.dir.path() / "kept.txt"}));
  EXPECT_EQ(t.saved().lock()->items, before);
  EXPECT_EQ(t.clips().lock()->items, history) << "the history is not touched";

  // The folder must be gone before the old bytes can be written to the same path.
  blocked.release();
  write(store, bytes_before);
  ASSERT_TRUE(t.call("saved_note", R"({"id":null,"name":"","text":"second"})"));
  auto listed = t.call_json("saved_list");
  ASSERT_TRUE(listed);
  // Counts matches instead of looking for one, so a note left in memory by the failed attempt
  // would show up as 2.
  int seconds = 0;
  for (const auto& item : *listed) seconds += item["text"] == "second";
  EXPECT_EQ(seconds, 1) << "the retry adds one note";
  ASSERT_TRUE(t.call("saved_delete", R"({"id":)" + std::to_string(picture_id) + "}"));
  EXPECT_FALSE(fs::exists(picture));
}

TEST(FailedSaves, HistoryChangesAreTakenBack) {
  ClipApp t;
  fs::path picture_file;
  {
    auto s = t.clips().lock();
    // Room for the three captures, so that nothing is trimmed while the starting state is built.
    s->limit = 3;
    ASSERT_TRUE(history_add_capture(*s, picture_of(2, 2, {9, 9, 9, 255}), {}, 1));
    // Taken while the picture is the only item. Later copies go in front of it, giving c, b,
    // picture, which is why items[1] is b and before.back() is the picture.
    picture_file = *clip_picture_path(s->folder, s->items[0]);
    for (const char* text : {"b", "c"}) ASSERT_TRUE(history_add_capture(*s, TextCapture{text}, "gedit", 2));
    s->items[1].pinned = true;  // b
    // The pin was set directly on the item, so it reaches the disk only through this save.
    ASSERT_TRUE(history_save(*s));
  }
  const auto folder = t.clips().lock()->folder;
  const auto before = t.clips().lock()->items;
  const std::uint64_t picture_id = before.back().id;

  Blocked blocked(folder / kHistoryFile);
  // Takes the history lock itself, so it is called after the blocks that hold that lock have
  // ended.
  auto unchanged = [&] {
    EXPECT_EQ(t.clips().lock()->items, before);
    EXPECT_TRUE(fs::exists(picture_file));
  };
  {
    SCOPED_TRACE("a new copy that trims the oldest picture");
    auto s = t.clips().lock();
    // With a limit of 1 the new copy would push out older items. The limit is set by the test, so
    // the test also puts it back before comparing.
    s->limit = 1;
    EXPECT_FALSE(history_add_capture(*s, TextCapture{"d"}, "gedit", 5));
    s->limit = 3;
  }
  unchanged();
  {
    SCOPED_TRACE("a new picture");
    auto s = t.clips().lock();
    EXPECT_FALSE(history_add_capture(*s, picture_of(1, 1, {1, 1, 1, 255}), {}, 5));
    EXPECT_FALSE(fs::exists(s->folder / kImagesFolder / (std::to_string(s->next_id - 1) + ".png")));
  }
  unchanged();
  {
    SCOPED_TRACE("a repeated copy");
    auto s = t.clips().lock();
    // Same pixels as the first picture but another program and time, so a partial update of the
    // held item would show in the comparison.
    EXPECT_FALSE(history_add_capture(*s, picture_of(2, 2, {9, 9, 9, 255}), "gimp", 9));
  }
  unchanged();
  for (const std::string command : {"clip_delete", "clip_copy", "clip_paste"}) {
    SCOPED_TRACE(command);
    auto r = t.call(command, R"({"id":)" + std::to_string(picture_id) + "}");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Is a directory"), std::string::npos) << r.error();
    unchanged();
  }
  EXPECT_FALSE(t.call("clip_clear"));
  unchanged();
  // No result is checked here; a failed save can be seen only in the unchanged list and picture
  // file.
  apply_history_limit(*t.app(), 1);
  unchanged();

  blocked.release();
  ASSERT_TRUE(t.call("clip_delete", R"({"id":)" + std::to_string(picture_id) + "}"));
  EXPECT_FALSE(fs::exists(picture_file));
  // Read from disk and not from memory: b and c remain, which shows that the retry wrote the whole
  // list although the old file was gone.
  EXPECT_EQ(load_history(folder).items.size(), 2u);
}

}  // namespace
}  // namespace ostl::clipboard
