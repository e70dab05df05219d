// File lists in the history and the saved items: names that aren't UTF-8 come back byte for
// byte, a kept file that is gone is not put on the clipboard, and cards drag their files out.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "clipboard/test_support.hpp"
#include "common/settings.hpp"
#include "platform/sim/sim.hpp"
#include "shell/headless/headless_host.hpp"

namespace ostl::clipboard {
namespace {

namespace fs = std::filesystem;
using testing_support::ClipApp;
using testing_support::picture_of;
using common::testing::read;
using common::testing::write;

TEST(StoredPaths, TextWhenUtf8ElseAFileUriOfTheBytes) {
  // One path with the text that is stored for it and the text that is shown. Bytes that aren't
  // UTF-8 are escaped in the stored form, so nothing is lost, while the shown form puts U+FFFD in
  // their place and can't be turned back.
  struct Case {
    std::string path, stored, shown;
  } cases[] = {
      {"/home/u/café ✓.txt", "/home/u/café ✓.txt", "/home/u/café ✓.txt"},
      {"/home/u/caf\xe9.txt", "file:///home/u/caf%E9.txt", "/home/u/caf\xef\xbf\xbd.txt"},
      {"/a/\xff\xfe/100% b", "file:///a/%FF%FE/100%25%20b", "/a/\xef\xbf\xbd\xef\xbf\xbd/100% b"},
      {"file:///looks/like/a uri", "file%3A///looks/like/a%20uri", "file:///looks/like/a uri"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string stored = stored_path_text(fs::path(c.path));
    // A path that itself begins with "file:" would be taken for a URI when read back, so it has to
    // be stored as one. Its exact spelling is left open here; the round trip below is what counts.
    if (c.path.starts_with("file:")) {
      EXPECT_TRUE(stored.starts_with("file://")) << stored;
    } else {
      EXPECT_EQ(stored, c.stored);
    }
    EXPECT_EQ(path_of_stored_text(stored).native(), c.path);
    EXPECT_EQ(shown_path_text(stored), c.shown);
  }
}

// caf\xe9.txt, as a Latin-1 system names it: copied, pasted, kept, listed and read back.
TEST(StoredPaths, ANameThatIsNotUtf8RoundTrips) {
  ClipApp t;
  // Turned off so the copy seen by the watcher doesn't also land in the saved items, which are
  // counted from the end further down.
  common::settings_store(*t.app()).lock()->settings.save_copies = false;
  const fs::path dir = t.t.dir.path() / "files";
  const fs::path odd = dir / "caf\xe9.txt";
  write(odd, "latin-1 name");
  write(dir / "plain.txt", "p");
  // The number before the copy. The tick compares it with the raised one and so takes the files
  // for something new.
  std::uint32_t baseline = t.desktop()->clipboard_sequence;
  {
    std::lock_guard lock(t.desktop()->mu);
    t.desktop()->clipboard_files = std::vector<fs::path>{odd, dir / "plain.txt"};
    ++t.desktop()->clipboard_sequence;
  }
  clipboard_watch_tick(*t.app(), baseline);
  std::uint64_t id = 0;
  {
    auto s = t.clips().lock();
    ASSERT_EQ(s->items.size(), 1u);
    id = s->items[0].id;
    ASSERT_EQ(s->items[0].files.size(), 2u);
    EXPECT_TRUE(s->items[0].files[0].starts_with("file:///")) << s->items[0].files[0];
    EXPECT_TRUE(s->items[0].files[0].ends_with("/files/caf%E9.txt")) << s->items[0].files[0];
    EXPECT_EQ(s->items[0].files[1], (dir / "plain.txt").string());
    EXPECT_EQ(clip_paths(s->items[0]), (std::vector<fs::path>{odd, dir / "plain.txt"}));
    EXPECT_EQ(load_history(s->folder).items, s->items) << "history.json holds it as it is";
  }
  auto listed = t.call_json("clip_list");
  ASSERT_TRUE(listed);
  // JSON text has to be valid UTF-8, so the raw name couldn't travel in it; the escaped form can,
  // and gives the same bytes back.
  EXPECT_EQ(path_of_stored_text((*listed)[0]["files"][0].get<std::string>()), odd);

  {
    std::lock_guard lock(t.desktop()->mu);
    // Cleared so that the files checked below can't be left over from the copy made at the start.
    t.desktop()->clipboard_files.reset();
  }
  for (const std::string command : {"clip_copy", "clip_paste"}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(t.call(command, R"({"id":)" + std::to_string(id) + "}"));
    std::lock_guard lock(t.desktop()->mu);
    ASSERT_TRUE(t.desktop()->clipboard_files);
    EXPECT_EQ(*t.desktop()->clipboard_files, (std::vector<fs::path>{fs::canonical(odd), fs::canonical(dir / "plain.txt")}));
  }
  // The paste thread's Ctrl+V, before the test's app goes.
  auto pasted = [&] {
    std::lock_guard lock(t.desktop()->mu);
    return !t.desktop()->key_batches.empty();
  };
  // The paste sends its keys from another thread. This looks up to 500 times with 10 ms between,
  // so about 5 seconds, and takes the lock anew for each look.
  for (int i = 0; i < 500 && !pasted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(pasted());
  EXPECT_EQ(*t.call("clip_transform", R"({"id":)" + std::to_string(id) + R"(,"action":"names","paste":false})"), "Done");
  EXPECT_EQ(t.clipboard_text(), "caf\xef\xbf\xbd.txt\r\nplain.txt") << "shown repaired";

  EXPECT_EQ(*t.call("saved_from_clip", R"({"id":)" + std::to_string(id) + "}"), "Saved 2 files");
  std::uint64_t kept = 0;
  {
    auto s = t.saved().lock();
    // Both files were added in the order of the clip, so the odd name is the last but one.
    const Snippet& item = s->items[s->items.size() - 2];
    kept = item.id;
    EXPECT_EQ(item.name, "caf\xef\xbf\xbd.txt");
    EXPECT_EQ(path_of_stored_text(*item.path), odd);
    EXPECT_EQ(snippets_load(s->path).items, s->items);
    EXPECT_EQ(snippets_prune_missing(*s).size(), s->items.size()) << "the kept file is found again";
    // Keeping the same file again moves it, it doesn't add a second one.
    EXPECT_EQ(*snippets_add_files(*s, std::vector<fs::path>{odd}), 0u);
    // Keeping the file again gave it a new id, so the old one can't be used for the paste below.
    kept = s->items.back().id;
  }
  ASSERT_TRUE(t.call("saved_paste", R"({"id":)" + std::to_string(kept) + R"(,"paste":false})"));
  std::lock_guard lock(t.desktop()->mu);
  EXPECT_EQ(t.desktop()->clipboard_files, (std::vector<fs::path>{fs::canonical(odd)}));
}

TEST(SavedCommands, PasteOfAKeptFileThatIsGoneWritesNothing) {
  ClipApp t;
  write(t.t.dir.path() / "soon gone.txt", "x");
  std::uint64_t id = 0;
  {
    auto s = t.saved().lock();
    ASSERT_EQ(*snippets_add_files(*s, std::vector<fs::path>{t.t.dir.path() / "soon gone.txt"}), 1u);
    id = s->items.back().id;
  }
  fs::remove(t.t.dir.path() / "soon gone.txt");
  t.outside_copy_text("still here");
  // Read after the outside copy, so a later difference could come from nothing but the refused
  // paste.
  const auto seq = t.desktop()->clipboard_sequence;
  auto r = t.call("saved_paste", R"({"id":)" + std::to_string(id) + R"(,"paste":true})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::kClipboardConversionText);
  EXPECT_EQ(t.clipboard_text(), "still here");
  EXPECT_EQ(t.desktop()->clipboard_sequence, seq) << "the clipboard is not touched";
  EXPECT_FALSE(t.desktop()->clipboard_files);
}

// What one drag out of the gallery handed to the host.
struct Dragged {
  // Filled with the drags that one call added. A default value therefore means that nothing was
  // dragged, which is what the cases with missing files expect.
  std::vector<std::filesystem::path> files;
  std::vector<std::string> texts;
  // Lets EXPECT_EQ compare a whole drag at once; the function below is found by GoogleTest and
  // prints both lists when they differ.
  bool operator==(const Dragged&) const = default;
  friend void PrintTo(const Dragged& d, std::ostream* os) {
    *os << "files " << ::testing::PrintToString(d.files) << ", texts " << ::testing::PrintToString(d.texts);
  }
};

TEST(Gallery, DragHandsTheCardsFilesOrTextToTheHost) {
  ClipApp t;
  auto& host = static_cast<shell::HeadlessHost&>(t.app()->host());
  // The test opens the gallery itself, since the drags start from the window with this label.
  for (const auto& def : t.app()->context().windows) {
    if (def.label == "gallery") t.app()->create_window(def);
  }
  const fs::path dir = t.t.dir.path() / "drag";
  write(dir / "a.txt", "a");
  write(dir / "b c.txt", "b");
  write(dir / "gone.txt", "g");
  // The tab, the characters beyond ASCII and the space at the end would show trimming or repair on
  // the way to the host.
  const std::string words = "two lines\n\tand caf\xc3\xa9 \xe2\x9c\x93 ";
  std::uint64_t files = 0, with_gone = 0, picture = 0, text = 0, missing_picture = 0;
  {
    auto s = t.clips().lock();
    ASSERT_TRUE(history_add_capture(*s, TextCapture{words}, {}, 1));
    text = s->items[0].id;
    ASSERT_TRUE(history_add_capture(*s, FilesCapture{{(dir / "a.txt").string(), (dir / "b c.txt").string()}}, {}, 1));
    files = s->items[0].id;
    ASSERT_TRUE(history_add_capture(
        *s, FilesCapture{{(dir / "a.txt").string(), (dir / "gone.txt").string(), (dir / "b c.txt").string()}}, {}, 1));
    with_gone = s->items[0].id;
    ASSERT_TRUE(history_add_capture(*s, picture_of(2, 2, {1, 2, 3, 255}), {}, 1));
    picture = s->items[0].id;
    ASSERT_TRUE(history_add_capture(*s, picture_of(3, 2, {1, 2, 3, 255}), {}, 1));
    missing_picture = s->items[0].id;
    // The file goes but the record stays, so the command finds the clip and the drag then has
    // nothing to offer.
    fs::remove(*clip_picture_path(s->folder, s->items[0]));
  }
  // Removed after the capture, so the clip still names three files. Two of them exist, yet a
  // partial drag isn't made.
  fs::remove(dir / "gone.txt");
  const fs::path picture_file = t.clips().lock()->folder / "images" / (std::to_string(picture) + ".png");
  std::uint64_t kept = 0, note = 0;
  const std::string note_text = "Dear {clipboard},\r\n\xe2\x80\x94 me";
  {
    auto s = t.saved().lock();
    ASSERT_EQ(*snippets_add_files(*s, std::vector<fs::path>{dir / "b c.txt"}), 1u);
    kept = s->items.back().id;
    Snippet n;
    n.id = next_snippet_id(*s);
    n.name = "signature";
    n.text = note_text;
    s->items.push_back(n);
    note = n.id;
  }

  // Calls the command, lets the main loop run and collects what was added since the counts were
  // taken. The drags must not have started when the answer arrives; run_pending is what sets them
  // going.
  auto drag = [&](const std::string& source, std::uint64_t id) {
    const std::size_t files_before = host.drags().size(), texts_before = host.text_drags().size();
    auto r = t.call("gallery_drag", R"({"source":")" + source + R"(","id":)" + std::to_string(id) + "}");
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (r) {
      EXPECT_EQ(*r, common::Json(nullptr));
    }
    EXPECT_EQ(host.drags().size(), files_before) << "the drag starts on the main loop, after the answer";
    EXPECT_EQ(host.text_drags().size(), texts_before) << "the drag starts on the main loop, after the answer";
    host.run_pending();
    Dragged out;
    for (std::size_t i = files_before; i < host.drags().size(); ++i) {
      EXPECT_EQ(host.drags()[i].first, "gallery");
      out.files.push_back(host.drags()[i].second);
    }
    for (std::size_t i = texts_before; i < host.text_drags().size(); ++i) {
      EXPECT_EQ(host.text_drags()[i].first, "gallery");
      out.texts.push_back(host.text_drags()[i].second);
    }
    return out;
  };
  struct Case {
    const char* what;
    std::string source;
    std::uint64_t id;
    Dragged want;
  };
  // Files are expected in canonical form and text exactly as stored. The notes keep "{clipboard}"
  // and "{date}" unfilled, because dragging, unlike pasting, doesn't replace them.
  const std::vector<Case> cases = {
      {"a files copy", "recent", files, {{fs::canonical(dir / "a.txt"), fs::canonical(dir / "b c.txt")}, {}}},
      {"a files copy with one file gone: no drag at all", "recent", with_gone, {}},
      {"a picture copy", "recent", picture, {{fs::canonical(picture_file)}, {}}},
      {"a picture copy whose file is gone", "recent", missing_picture, {}},
      {"a text copy, byte for byte", "recent", text, {{}, {words}}},
      {"a kept file", "saved", kept, {{fs::canonical(dir / "b c.txt")}, {}}},
      {"a note, as written (fill-ins and all)", "saved", note, {{}, {note_text}}},
      {"an example note", "saved", 2, {{}, {"{date}"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(drag(c.source, c.id), c.want) << c.what;
  EXPECT_EQ(t.call("gallery_drag", R"({"source":"recent","id":999})").error(), "That copy is gone");
  EXPECT_EQ(t.call("gallery_drag", R"({"source":"saved","id":999})").error(), "That item is gone");

  // With the gallery window gone, nothing is dragged and the command still answers.
  ASSERT_TRUE(t.app()->window("gallery")->close());
  // Lets the main loop finish closing the window before the next drag looks for it.
  host.run_pending();
  EXPECT_EQ(drag("recent", text), Dragged{});
}

TEST(PasteStack, EachPressRunsOnAThreadOfItsOwn) {
  ClipApp t;
  std::uint64_t a = 0;
  {
    auto s = t.clips().lock();
    ASSERT_TRUE(history_add_capture(*s, TextCapture{"a"}, {}, 1));
    a = s->items[0].id;
  }
  ASSERT_TRUE(t.call("clip_stack_start", R"({"ids":[)" + std::to_string(a) + "]}"));
  // The press runs on its own thread, so this call returns before the paste is done and the result
  // has to be waited for.
  start_paste_stack_press(*t.app());
  auto finished = [&] {
    // The lock is held for one look and released between looks, so the paste's thread can write to
    // the desktop.
    std::lock_guard lock(t.desktop()->mu);
    return !t.desktop()->notifications.empty() && t.desktop()->notifications.back().second == "Paste stack finished.";
  };
  for (int i = 0; i < 500 && !finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The message is the signal the test waits for, so the text must be on the clipboard and the key
  // free by the time it appears.
  EXPECT_TRUE(finished());
  EXPECT_EQ(t.clipboard_text(), "a");
  std::lock_guard lock(t.desktop()->mu);
  EXPECT_FALSE(t.desktop()->registered.contains("alt+shift+KeyV"));
}

}  // namespace
}  // namespace ostl::clipboard
