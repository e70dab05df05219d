/*
 * Checks the history's storage and the saved items against real files in a temporary folder. The
 * first two tests build a ClipState by hand, run a save or a trim on it and then look at the
 * records and pictures left behind. The last loads the saved items several times from one folder,
 * so each of its steps depends on the files the step before left there.
 */
#include "clipboard/clipboard.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/testing.hpp"
#include "clipboard/snippets.hpp"
#include "platform/testing.hpp"

namespace ostl::clipboard {
namespace {

namespace fs = std::filesystem;

using common::testing::write;
TEST(HistoryReader, RoundTripAndStartValues) {
  platform::testing::TempDir dir;
  Clip c;
  c.id = 2;
  c.kind = "files";
  c.files = {"/a", "/b"};
  c.source = "notepad";
  c.copied_at = 1'700'000'000;
  // All 64 bits are set, so a key that passed through a signed integer or a double on its way to
  // JSON and back would fail the comparison below.
  c.key = 0xFFFF'FFFF'FFFF'FFFFull;
  ClipState s = make_clip_state(dir / "clipboard", History{{c}, 3}, 5);
  ASSERT_TRUE(history_save(s));
  History back = load_history(dir / "clipboard");
  ASSERT_EQ(back.items.size(), 1u);
  EXPECT_EQ(back.items[0], c);
  EXPECT_EQ(back.next_id, 3u);
  EXPECT_EQ(s.limit, 5u);
  EXPECT_TRUE(s.stack.empty());
  EXPECT_FALSE(s.ignore_seq);
  EXPECT_EQ(s.target, 0u);
}

// The list is newest first, so id 1 at the front counts as the newest and id 30 as the oldest.
// With a limit of 20, ids 1 to 20 stay, 21 to 29 go with their pictures, and 30 stays because it
// is pinned: 21 items.
TEST(HistoryTrim, KeepsPinnedAndTheNewestWithinTheLimit) {
  platform::testing::TempDir dir;
  ClipState s;
  s.folder = dir.path();
  for (std::uint64_t id = 1; id <= 30; ++id) {
    Clip c;
    c.id = id;
    c.kind = "image";
    c.image = std::to_string(id) + ".png";
    c.pinned = id == 30;
    write(dir / "images" / *c.image, "px");
    s.items.push_back(c);
  }
  s.limit = 20;
  history_trim(s);
  ASSERT_EQ(s.items.size(), 21u);
  EXPECT_EQ(s.items.front().id, 1u);
  EXPECT_EQ(s.items.back().id, 30u);
  EXPECT_TRUE(fs::exists(dir / "images" / "20.png"));
  EXPECT_FALSE(fs::exists(dir / "images" / "21.png"));
  EXPECT_TRUE(fs::exists(dir / "images" / "30.png"));
}

TEST(Snippets, ExamplesOnFailureAndTheShelfImportOnce) {
  platform::testing::TempDir dir;
  const fs::path file = dir / "snippets.json";
  Snippets fresh = snippets_load(file);
  ASSERT_EQ(fresh.items.size(), 2u);
  EXPECT_EQ(fresh.items[0].name, "Example: thanks");
  EXPECT_EQ(fresh.items[1].text, "{date}");
  EXPECT_FALSE(fs::exists(file)) << "the examples are not written";

  write(dir / "kept.txt", "12345");
  write(dir / "shelf.json", R"([{"path":")" + (dir / "kept.txt").string() + R"("}])");
  Snippets imported = snippets_load(file);
  ASSERT_EQ(imported.items.size(), 3u);
  EXPECT_EQ(imported.items[2].id, 3u);
  EXPECT_EQ(imported.items[2].kind, "file");
  EXPECT_EQ(imported.items[2].name, "kept.txt");
  // For a file item the first number is its size in bytes, 5 for "12345", and the second is 0.
  EXPECT_EQ(imported.items[2].size, (std::array<std::uint64_t, 2>{5, 0}));
  EXPECT_FALSE(fs::exists(dir / "shelf.json"));
  EXPECT_TRUE(fs::exists(dir / "shelf.json.imported"));
  // shelf.json has been renamed by now, so this load has nothing to import and must still give the
  // same three items.
  Snippets again = snippets_load(file);
  EXPECT_EQ(again.items, imported.items);

  // A shelf that isn't an array of paths is still moved aside, and nothing is added.
  write(dir / "shelf.json", R"({"path":"x"})");
  EXPECT_EQ(snippets_load(file).items.size(), 3u);
  EXPECT_FALSE(fs::exists(dir / "shelf.json"));
}

}  // namespace
}  // namespace ostl::clipboard
