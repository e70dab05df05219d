#include "platform/linux/desktop/highlight.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>

#include "platform/linux/desktop/clipboard_formats.hpp"
#include "platform/linux/desktop/highlight_rules.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;

TEST(HighlightRules, TitleShowsFolder) {
  struct Case {
    const char* title;
    const char* folder;
    bool shows;
  };
  const Case cases[] = {
      {"pics", "/home/u/pics", true},               // pcmanfm, nautilus, nemo, caja
      {"pics", "/home/u/pics/", true},              // a trailing separator on the folder
      {"pics - Thunar", "/home/u/pics", true},
      {"pics \u2014 Dolphin", "/home/u/pics", true},
      {"/home/u/pics - Thunar", "/home/u/pics", true},  // whole path in the title
      {"/home/u/pics", "/home/u/./pics", true},
      {"/home/v/pics", "/home/u/pics", false},
      {"Pics", "/home/u/pics", false},              // names differ in case on Linux
      {"pics - old", "/home/u/pics", false},        // " - old" names no file manager
      {"pics - old", "/home/u/pics - old", true},
      {"pics - old - Thunar", "/home/u/pics - old", true},
      {"pics - old - Thunar", "/home/u/pics", false},
      {"pictures", "/home/u/pics", false},
      {"", "/home/u/pics", false},
      {"pics", "", false},
      {"/", "/", true},
      {"u", "/home/u", true},
  };
  for (const Case& c : cases) EXPECT_EQ(title_shows_folder(c.title, c.folder), c.shows) << c.title << " | " << c.folder;
}

// Only these files exist for the mapping below.
bool fixture_exists(const fs::path& p) {
  static const std::vector<fs::path> files = {"/h/pics/a.png", "/h/pics/b.png", "/h/old/pics/a.png", "/h/Photos/a.png"};
  return std::find(files.begin(), files.end(), p) != files.end();
}

TEST(HighlightRules, SelectedEntriesBecomePathsInTheFolderTheWindowShows) {
  using Paths = std::vector<fs::path>;
  using Names = std::vector<std::vector<std::string>>;
  struct Case {
    const char* what;
    std::string title;
    Names entries;
    Paths shown;
    Paths want;
  };
  const std::vector<Case> cases = {
      {"the one shown folder of that name", "pics", {{"b.png"}, {"a.png"}}, {"/h/Photos", "/h/pics/"},
       {"/h/pics/b.png", "/h/pics/a.png"}},
      {"a cell named by its widget's type, the file's name inside", "pics",
       {{"NautilusGridCell", "a.png"}, {"NautilusGridCell", "b.png"}}, {"/h/pics"}, {"/h/pics/a.png", "/h/pics/b.png"}},
      {"a title that is the whole path", "/h/pics", {{"a.png"}}, {}, {"/h/pics/a.png"}},
      {"the file manager's name after the folder", "Photos - Thunar", {{"a.png"}}, {"/h/Photos"}, {"/h/Photos/a.png"}},
      {"two shown folders of that name, both holding the entry", "pics", {{"a.png"}}, {"/h/pics", "/h/old/pics"}, {}},
      {"two of that name, only one holding every entry", "pics", {{"a.png"}, {"b.png"}}, {"/h/old/pics", "/h/pics"},
       {"/h/pics/a.png", "/h/pics/b.png"}},
      {"an entry the folder doesn't hold", "pics", {{"a.png"}, {"c.png"}}, {"/h/pics"}, {}},
      {"no shown folder of that name", "pics", {{"a.png"}}, {"/h/Photos"}, {}},
      {"a name with a separator", "pics", {{"../pics/a.png"}}, {"/h/pics"}, {}},
      {"nothing selected", "pics", {}, {"/h/pics"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selected_paths(c.title, c.entries, c.shown, fixture_exists), c.want) << c.what;
  }
}

TEST(HighlightRules, EntryNamesAndPlaces) {
  struct Named {
    const char* role;
    const char* name;
    const char* text;
    const char* wanted;
    bool match;
  };
  const Named named[] = {
      {"icon", "", "a.tiff", "a.tiff", true},          // pcmanfm's icon view: the name is the text
      {"table cell", "a.tiff", "a.tiff", "a.tiff", true},  // list views
      {"list item", "a.tiff", "", "a.tiff", true},
      {"grid cell", "a.tiff", "", "a.tiff", true},        // GTK 4 grid views (Nautilus)
      {"icon", "a.tiff", "other", "a.tiff", true},      // a name wins over the text
      {"icon", "other", "a.tiff", "a.tiff", false},
      {"table cell", "A.TIFF", "", "a.tiff", false},
      {"push button", "a.tiff", "", "a.tiff", false},    // no file entry
      {"label", "", "a.tiff", "a.tiff", false},
      {"icon", "", "", "", false},
  };
  for (const Named& c : named) EXPECT_EQ(entry_named(c.role, c.name, c.text, c.wanted), c.match) << c.role << " " << c.name;

  struct Part {
    ScreenBox entry, window;
    std::optional<ScreenBox> visible;
  };
  const ScreenBox window{100, 100, 500, 400};
  const Part parts[] = {
      {{150, 150, 238, 215}, window, ScreenBox{150, 150, 238, 215}},
      {{450, 380, 538, 445}, window, ScreenBox{450, 380, 500, 400}},  // half scrolled out
      {{50, 90, 120, 130}, window, ScreenBox{100, 100, 120, 130}},
      {{600, 150, 688, 215}, window, std::nullopt},                  // beside the window
      {{150, 400, 238, 465}, window, std::nullopt},                  // touching its bottom edge
      {{INT_MIN, INT_MIN, INT_MIN + 1, INT_MIN + 1}, window, std::nullopt},  // a hidden widget's place
      {{150, 150, 150, 215}, window, std::nullopt},
  };
  for (const Part& c : parts) EXPECT_EQ(visible_part(c.entry, c.window), c.visible) << c.entry.left << "," << c.entry.top;
}

TEST(HighlightRules, WindowOpeners) {
  for (const char* c : {"thunar", "Thunar", "Caja", "nemo"}) EXPECT_TRUE(show_items_opens_a_window(c)) << c;
  for (const char* c : {"pcmanfm", "org.gnome.Nautilus", "dolphin", ""}) EXPECT_FALSE(show_items_opens_a_window(c)) << c;
}

TEST(HighlightRules, FramesForAWindow) {
  // Thunar's frame reaches a little beyond the client area the X server tells.
  const std::vector<ScreenBox> frames = {{0, 495, 642, 1000}, {479, 247, 1121, 752}, {958, 495, 1600, 1000}};
  using Order = std::vector<std::size_t>;
  EXPECT_EQ(frames_for_window(frames, ScreenBox{481, 287, 1121, 767}), (Order{1}));
  EXPECT_EQ(frames_for_window(frames, ScreenBox{2, 535, 642, 1015}), (Order{0}));
  EXPECT_EQ(frames_for_window(frames, std::nullopt), (Order{0, 1, 2}));
  EXPECT_EQ(frames_for_window(frames, ScreenBox{1700, 10, 1800, 90}), (Order{0, 1, 2}));  // none holds it
  EXPECT_EQ(frames_for_window({}, ScreenBox{0, 0, 10, 10}), Order{});
}

// GTK 4 (Nautilus) tells its frame at (0, 0) and its entries from there, wherever the window is.
TEST(HighlightRules, FramesToldFromTheirWindowAreMovedOnScreen) {
  struct Case {
    const char* what;
    ScreenBox frame;
    std::optional<ScreenBox> client;
    ScreenBox on_screen;
    ScreenBox entry;  // a.tiff's cell in Nautilus's grid, told at (418, 71, 562, 201)
  };
  const Case cases[] = {
      {"told from its window", {0, 0, 1200, 800}, ScreenBox{200, 150, 1400, 950}, {200, 150, 1400, 950},
       {618, 221, 762, 351}},
      {"told on screen already", {479, 247, 1121, 752}, ScreenBox{481, 287, 1121, 767}, {479, 247, 1121, 752},
       {418, 71, 562, 201}},
      {"the window is at (0, 0)", {0, 0, 1600, 1000}, ScreenBox{0, 0, 1600, 1000}, {0, 0, 1600, 1000},
       {418, 71, 562, 201}},
      {"the window's place is unknown", {0, 0, 1200, 800}, std::nullopt, {0, 0, 1200, 800}, {418, 71, 562, 201}},
  };
  for (const Case& c : cases) {
    const ScreenBox moved = frame_on_screen(c.frame, c.client);
    EXPECT_EQ(moved, c.on_screen) << c.what;
    EXPECT_EQ(moved_as({418, 71, 562, 201}, c.frame, moved), c.entry) << c.what;
  }
  // Far-off places saturate instead of wrapping.
  EXPECT_EQ(moved_as({INT32_MAX - 5, 0, INT32_MAX, 10}, {0, 0, 10, 10}, {100, 0, 110, 10}),
            (ScreenBox{INT32_MAX, 0, INT32_MAX, 10}));
}

// A desktop whose windows, FileManager1 owner and told entries a test sets.
class FakeDesktop final : public HighlightDesktop {
 public:
  std::vector<FileManagerWindow> windows;
  std::optional<std::uint32_t> owner;
  std::map<std::uint32_t, ToldEntry> entries;  // by window id
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> shown_items;
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> searched;
  std::map<std::uint32_t, Selected> selecting;  // by window id; a view that can't select when missing
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> selected;

  std::vector<FileManagerWindow> file_manager_windows() override { return windows; }
  std::optional<std::uint32_t> show_items_owner() override { return owner; }
  void show_items(std::uint32_t pid, const std::vector<std::string>& uris) override { shown_items.emplace_back(pid, uris); }
  std::optional<ToldEntry> find_entry(const FileManagerWindow& w, const std::vector<std::string>& names) override {
    searched.emplace_back(w.id, names);
    auto it = entries.find(w.id);
    return it == entries.end() ? std::nullopt : std::optional(it->second);
  }
  Selected select_entries(const FileManagerWindow& w, const std::vector<std::string>& names) override {
    selected.emplace_back(w.id, names);
    auto it = selecting.find(w.id);
    return it == selecting.end() ? Selected::CantSelect : it->second;
  }
};

struct FakeHighlighter {
  std::unique_ptr<FakeDesktop> owned = std::make_unique<FakeDesktop>();
  FakeDesktop& d = *owned;
  Highlighter h{std::move(owned)};
};

const fs::path kFolder = "/home/u/pics";
const std::vector<fs::path> kFiles = {"/home/u/pics/a b.tiff", "/home/u/pics/b.tiff"};

TEST(Highlighter, SelectsOnlyThroughTheOwnerOfAWindowThatShowsTheFolder) {
  struct Case {
    const char* what;
    std::vector<FileManagerWindow> windows;
    std::optional<std::uint32_t> owner;
    bool shown;
    bool show_items;
  };
  const FileManagerWindow nautilus{1, "org.gnome.Nautilus", "pics", 40};
  const FileManagerWindow elsewhere{2, "org.gnome.Nautilus", "docs", 40};
  const FileManagerWindow pcmanfm{3, "Pcmanfm", "pics", 50};
  const FileManagerWindow thunar{4, "Thunar", "pics - Thunar", 60};
  const FileManagerWindow no_pid{5, "Nemo", "pics", 0};
  const Case cases[] = {
      {"no file-manager window", {}, 40, false, false},
      {"a window shows another folder", {elsewhere}, 40, false, false},
      {"the owner shows the folder", {elsewhere, nautilus}, 40, true, true},
      {"nobody owns FileManager1", {nautilus}, std::nullopt, true, false},
      {"the owner is another program", {pcmanfm}, 40, true, false},
      {"the owner opens a window for ShowItems", {thunar}, 60, true, false},
      {"a window that tells no process", {no_pid}, 0, true, false},
  };
  for (const Case& c : cases) {
    FakeHighlighter s;
    s.d.windows = c.windows;
    s.d.owner = c.owner;
    EXPECT_EQ(s.h.select_in_folder(kFolder, kFiles), c.shown) << c.what;
    if (c.show_items) {
      ASSERT_EQ(s.d.shown_items.size(), 1u) << c.what;
      EXPECT_EQ(s.d.shown_items[0].first, *c.owner);
      EXPECT_EQ(s.d.shown_items[0].second,
                (std::vector<std::string>{"file:///home/u/pics/a%20b.tiff", "file:///home/u/pics/b.tiff"}));
    } else {
      EXPECT_TRUE(s.d.shown_items.empty()) << c.what;
    }
  }
}

// Where FileManager1 can't select in place, each window showing the folder is asked through its
// view; the attempt counts as failed (and is made again) only while no window lists the files.
TEST(Highlighter, SelectsThroughTheViewWhereShowItemsCant) {
  using S = HighlightDesktop::Selected;
  const FileManagerWindow pcmanfm{3, "Pcmanfm", "pics", 50};
  const FileManagerWindow thunar{4, "Thunar", "pics - Thunar", 60};
  const FileManagerWindow docs{5, "Pcmanfm", "docs", 50};
  struct Case {
    const char* what;
    std::optional<std::uint32_t> owner;
    std::map<std::uint32_t, S> selecting;
    bool shown;
  };
  const Case cases[] = {
      {"no FileManager1: the view selects", std::nullopt, {{3, S::Done}}, true},
      {"Thunar's ShowItems would open a window", 60, {{4, S::Done}}, true},
      {"the view can't select: nothing to try again", std::nullopt, {{3, S::CantSelect}}, true},
      {"not listed yet anywhere: try again", std::nullopt, {{3, S::NotListed}, {4, S::NotListed}}, false},
  };
  for (const Case& c : cases) {
    FakeHighlighter s;
    s.d.windows = {docs, pcmanfm, thunar};
    s.d.owner = c.owner;
    s.d.selecting = c.selecting;
    EXPECT_EQ(s.h.select_in_folder(kFolder, kFiles), c.shown) << c.what;
    EXPECT_TRUE(s.d.shown_items.empty()) << c.what;
    using Asked = std::vector<std::pair<std::uint32_t, std::vector<std::string>>>;
    EXPECT_EQ(s.d.selected, (Asked{{3, {"a b.tiff", "b.tiff"}}, {4, {"a b.tiff", "b.tiff"}}})) << c.what;
  }
}

// The owner that selects in place is given one file through ShowItems; several go to its view
// first (its ShowItems would leave them unselected), are looked for again at the next attempt
// while it doesn't list them yet, and go to ShowItems when the view doesn't select.
TEST(Highlighter, SeveralFilesGoToTheOwnersViewFirst) {
  using S = HighlightDesktop::Selected;
  struct Case {
    const char* what;
    std::vector<fs::path> files;
    std::optional<S> view;
    bool asks_view;
    bool show_items;
    bool shown;
  };
  const Case cases[] = {
      {"one file", {kFiles[0]}, S::Done, false, true, true},
      {"several, the view selects them", kFiles, S::Done, true, false, true},
      {"several, not listed yet: try again", kFiles, S::NotListed, true, false, false},
      {"several, the view can't select", kFiles, std::nullopt, true, true, true},
  };
  for (const Case& c : cases) {
    FakeHighlighter s;
    s.d.windows = {{1, "org.gnome.Nautilus", "pics", 40}, {2, "Pcmanfm", "pics", 50}};
    s.d.owner = 40;
    if (c.view) s.d.selecting[1] = *c.view;
    EXPECT_EQ(s.h.select_in_folder(kFolder, c.files), c.shown) << c.what;
    using Asked = std::vector<std::pair<std::uint32_t, std::vector<std::string>>>;
    EXPECT_EQ(s.d.selected, c.asks_view ? (Asked{{1, {"a b.tiff", "b.tiff"}}}) : Asked{}) << c.what;
    EXPECT_EQ(s.d.shown_items.size(), c.show_items ? 1u : 0u) << c.what;
  }
}

TEST(Highlighter, EntryBoxComesFromTheFirstWindowThatTellsIt) {
  FakeHighlighter s;
  s.d.windows = {{1, "Pcmanfm", "docs", 10}, {2, "Pcmanfm", "pics", 10}, {3, "Thunar", "pics - Thunar", 11}};
  s.d.entries[1] = {{10, 10, 50, 50}, {0, 0, 400, 300}};        // another folder: never asked
  s.d.entries[3] = {{642, 339, 730, 404}, {635, 332, 1120, 726}};
  EXPECT_EQ(s.h.entry_box(kFolder, "a b.tiff", "a b"), (ScreenBox{642, 339, 730, 404}));
  using Searched = std::vector<std::pair<std::uint32_t, std::vector<std::string>>>;
  EXPECT_EQ(s.d.searched, (Searched{{2, {"a b.tiff", "a b"}}, {3, {"a b.tiff", "a b"}}}));

  // A name without an extension is looked for once; an entry out of its window's sight gives none.
  s.d.searched.clear();
  s.d.entries[3] = {{642, 800, 730, 865}, {635, 332, 1120, 726}};
  EXPECT_EQ(s.h.entry_box(kFolder, "README", "README"), std::nullopt);
  EXPECT_EQ(s.d.searched, (Searched{{2, {"README"}}, {3, {"README"}}}));
}

// A Wayland window (no X window) tells its entries relative to itself: where the compositor tells
// its place it is searched like any other, where it doesn't it still gets the selection but no ring.
TEST(Highlighter, AWaylandWindowIsRingedOnlyWhereItsPlaceIsKnown) {
  using S = HighlightDesktop::Selected;
  FakeHighlighter s;
  s.d.windows = {{0, "org.gnome.Nautilus", "pics", 40, std::nullopt}};
  s.d.owner = 40;
  s.d.selecting[0] = S::Done;
  s.d.entries[0] = {{275, 96, 407, 216}, {2, 25, 1278, 798}};
  EXPECT_TRUE(s.h.select_in_folder(kFolder, kFiles));
  EXPECT_EQ(s.d.selected.size(), 1u);
  EXPECT_EQ(s.h.entry_box(kFolder, "a b.tiff", "a b"), std::nullopt);
  EXPECT_TRUE(s.d.searched.empty());

  s.d.windows[0].box = ScreenBox{2, 25, 1278, 798};
  EXPECT_EQ(s.h.entry_box(kFolder, "a b.tiff", "a b"), (ScreenBox{275, 96, 407, 216}));
}

}  // namespace
}  // namespace ostl::platform::linux_
