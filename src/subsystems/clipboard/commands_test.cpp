// The commands of the history and the saved items, the paste stack, transforms and saving clips.
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "clipboard/test_support.hpp"
#include "clipboard/text_tools.hpp"
#include "common/settings.hpp"
#include "images/images.hpp"
#include "platform/sim/sim.hpp"
#include "shell/headless/headless_host.hpp"

namespace ostl::clipboard {
namespace {

namespace fs = std::filesystem;
using testing_support::ClipApp;
using testing_support::picture_of;
using common::testing::write;

// Captures one text and returns its id, which works because a new capture goes to the front of the
// items. The guard ends with the function, so callers can go on to commands that take the lock
// themselves. The check is an EXPECT since an ASSERT can't be used in a function that returns a
// value.
std::uint64_t add_text(ClipApp& t, const std::string& text) {
  auto s = t.clips().lock();
  EXPECT_TRUE(history_add_capture(*s, TextCapture{text}, "gedit", 100));
  return s->items[0].id;
}

TEST(HistoryCommands, ListCopyDeleteClear) {
  ClipApp t;
  // Captured in reverse, so that the items then read a, b, c, d, e from the front and the indexes
  // below follow the alphabet.
  for (const char* text : {"e", "d", "c", "b", "a"}) add_text(t, text);  // a newest
  {
    auto s = t.clips().lock();
    s->items[1].pinned = true;  // b
    s->items[3].pinned = true;  // d
  }
  auto list = t.call_json("clip_list");
  ASSERT_TRUE(list);
  std::string order;
  for (const auto& c : *list) order += c["text"].get<std::string>();
  // Pinned clips are listed first, and within both groups the newest leads: b and d, then a, c and
  // e.
  EXPECT_EQ(order, "bdace");

  // Copy of the third item: on the clipboard, marked as ours, at the top.
  const std::uint64_t c_id = t.clips().lock()->items[2].id;
  ASSERT_TRUE(t.call("clip_copy", R"({"id":)" + std::to_string(c_id) + "}"));
  EXPECT_EQ(t.clipboard_text(), "c");
  {
    auto s = t.clips().lock();
    EXPECT_EQ(s->items[0].text, "c");
    // The clip's write raised the clipboard's sequence number, and ignore_seq must hold that same
    // number for the write to be known as the program's own.
    EXPECT_EQ(s->ignore_seq, t.desktop()->clipboard_sequence);
  }
  // Copy and paste refuse an id that isn't in the history, while the delete below accepts one and
  // changes nothing, so deleting twice does no harm.
  EXPECT_EQ(t.call("clip_copy", R"({"id":999})").error(), "That clip is gone");
  EXPECT_EQ(t.call("clip_paste", R"({"id":999})").error(), "That clip is gone");

  ASSERT_TRUE(t.call("clip_delete", R"({"id":999})"));
  EXPECT_EQ(t.clips().lock()->items.size(), 5u);
  std::uint64_t d_id = 0;
  for (const auto& c : t.clips().lock()->items) {
    if (c.text == "d") d_id = c.id;  // pinned
  }
  // A pin doesn't protect a clip from being deleted by its id; it does protect it from the clear
  // that follows, which takes a, c and e and leaves b.
  ASSERT_TRUE(t.call("clip_delete", R"({"id":)" + std::to_string(d_id) + "}"));
  EXPECT_EQ(t.clips().lock()->items.size(), 4u);
  ASSERT_TRUE(t.call("clip_clear"));
  auto s = t.clips().lock();
  ASSERT_EQ(s->items.size(), 1u);
  EXPECT_EQ(s->items[0].text, "b");
  // The history read back from its folder must equal the one in memory, so the deletions have
  // reached the disk as well.
  EXPECT_EQ(load_history(s->folder).items, s->items);
}

TEST(HistoryCommands, PasteOfAMissingPictureChangesNothing) {
  ClipApp t;
  {
    auto s = t.clips().lock();
    ASSERT_TRUE(history_add_capture(*s, picture_of(2, 2, {1, 2, 3, 255}), {}, 1));
  }
  add_text(t, "newer");
  // The picture was the first capture, so its id is 1 and its file carries that number. Removing
  // the file leaves a record that points to nothing.
  fs::remove(t.clips().lock()->folder / "images" / "1.png");
  auto r = t.call("clip_paste", R"({"id":1})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  // A clip that is copied moves to the top, as the test above shows. A paste that fails must not
  // get that far: "newer" stays at index 0 and the picture at index 1.
  EXPECT_EQ(t.clips().lock()->items[1].id, 1u) << "the clip keeps its place";
}

TEST(PasteStack, PastesInOrderAndFreesTheKey) {
  ClipApp t;
  const auto a = add_text(t, "a"), b = add_text(t, "b"), c = add_text(t, "c");
  const auto* d = t.desktop();
  // The ids are pasted in the order given, not in history order, and a repeated id counts again:
  // a, b, a, c makes the 4 items of the notification.
  ASSERT_TRUE(t.call("clip_stack_start", R"({"ids":[)" + std::to_string(a) + "," + std::to_string(b) + "," +
                                              std::to_string(a) + "," + std::to_string(c) + "]}"));
  EXPECT_TRUE(d->registered.contains("alt+shift+KeyV"));
  EXPECT_EQ(d->notifications.back().second, "Paste stack ready: press Alt+Shift+V to paste each of the 4 items in turn.");
  // The history now reads c, b, a. Once c is deleted below, b must lead, which is why index 1 of
  // this copy is compared with index 0 at the end.
  const auto history_before = t.clips().lock()->items;
  std::vector<std::string> pasted;
  // The hook runs when the paste keys are sent and reads the clipboard at that moment, so it
  // records what the program in front would receive, not merely what was written at some time.
  t.desktop()->on_keys = [&](const std::vector<platform::KeyEvent>&) { pasted.push_back(*t.clipboard_text()); };
  // The item c is deleted before its turn: its press pastes nothing.
  for (int i = 0; i < 3; ++i) paste_stack_next(*t.app());
  ASSERT_TRUE(t.call("clip_delete", R"({"id":)" + std::to_string(c) + "}"));
  // The fourth press finds its clip gone. It sends no keys and doesn't end the stack either; it
  // takes the fifth press, with nothing left to paste, to free the key.
  paste_stack_next(*t.app());
  EXPECT_EQ(pasted, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(d->registered.contains("alt+shift+KeyV")) << "the last id was gone: the key stays";
  paste_stack_next(*t.app());
  EXPECT_FALSE(d->registered.contains("alt+shift+KeyV"));
  // The finished message belongs to a stack whose last paste really happened. Here the last id had
  // been deleted, so the closing press must not claim it.
  EXPECT_NE(d->notifications.back().second, "Paste stack finished.");
  auto s = t.clips().lock();
  ASSERT_EQ(s->items.size(), 2u);
  EXPECT_EQ(s->items[0].id, history_before[1].id) << "stack pastes move nothing";
}

// The simulated input with a window in front that pastes with other keys, or none, or that no
// key reaches; it records what is typed.
class FrontInput final : public platform::Input {
 public:
  // Takes over the input it wraps. Calls that the test has no interest in go through to it, so the
  // simulated desktop still records the key batches.
  explicit FrontInput(std::unique_ptr<platform::Input> inner) : inner_(std::move(inner)) {}
  WindowHandle foreground_window() override { return inner_->foreground_window(); }
  std::optional<fs::path> window_program(WindowHandle w) override { return inner_->window_program(w); }
  bool activate_window(WindowHandle w) override { return inner_->activate_window(w); }
  bool key_down(std::uint16_t vk) override { return inner_->key_down(vk); }
  void send_keys(std::span<const platform::KeyEvent> e) override { inner_->send_keys(e); }
  void send_mouse(std::span<const platform::MouseEvent> e) override { inner_->send_mouse(e); }
  // The answer doesn't depend on the window asked about: the test sets one kind of paste keys for
  // whatever is in front.
  platform::ClipboardKeys clipboard_keys(WindowHandle) override { return keys; }
  // Typed text is kept here and not passed on, so a case can tell typing from a key batch.
  // Returning true tells the caller that the typing worked.
  bool type_keys(std::string_view text) override {
    typed += text;
    return true;
  }
  bool keys_reach_front() override { return reach; }

  // Without changes by the test, the window in front takes the plain paste keys and can be
  // reached.
  platform::ClipboardKeys keys = platform::ClipboardKeys::Plain;
  bool reach = true;
  std::string typed;

 private:
  std::unique_ptr<platform::Input> inner_;
};

// Every paste (a history card, the paste stack, a transform, a saved note, a paste step) ends in
// paste_with_keys: one rule for the window in front.
TEST(Paste, TheWindowInFrontGetsItsOwnPasteKeys) {
  using platform::ClipboardKeys;
  using platform::KeyEvent;
  using namespace platform::vk;
  // One window in front and what a paste must do there: send a batch, type the text, or do neither
  // and show the notice.
  struct Case {
    ClipboardKeys keys;
    bool reach;
    std::vector<KeyEvent> sent;  // empty: no batch
    std::string typed;
    bool notice;
  };
  // In a KeyEvent, false is a press and true a release. The batches begin by releasing Alt and
  // Shift, which the user still holds from the stack's own key; otherwise the program in front
  // would see Ctrl+Alt+Shift+V. The shifted form lets go of Shift in the same way and then presses
  // it anew inside Ctrl, so its batch has eight events instead of six. In the last row the keys
  // can't reach the window, so nothing is sent even though the window has paste keys of its own.
  const Case cases[] = {
      {ClipboardKeys::Plain, true, {{kAlt, true}, {kShift, true}, {kCtrl, false}, {kV, false}, {kV, true}, {kCtrl, true}}, "", false},
      {ClipboardKeys::Shifted, true,
       {{kAlt, true}, {kShift, true}, {kCtrl, false}, {kShift, false}, {kV, false}, {kV, true}, {kShift, true}, {kCtrl, true}},
       "", false},
      {ClipboardKeys::NoKeys, true, {}, "pasted text", false},
      {ClipboardKeys::Shifted, false, {}, "", true},
  };
  for (const Case& c : cases) {
    ClipApp t;
    // A reference to the platform's own pointer, so the wrapper can be put in its place. Moving
    // the old input into the wrapper leaves the slot empty until the assignment below; nothing may
    // use the input in between.
    auto& slot = t.app()->platform().input;
    auto front = std::make_unique<FrontInput>(std::move(slot));
    // Taken before the wrapper is moved into the slot. The object stays where it is when its
    // unique_ptr moves, so the test can go on setting and reading its fields.
    FrontInput& input = *front;
    slot = std::move(front);
    input.keys = c.keys;
    input.reach = c.reach;
    const auto id = add_text(t, "pasted text");
    {
      std::lock_guard lock(t.desktop()->mu);
      t.desktop()->keys_down = {kAlt, kShift};  // the paste stack's key, still held
    }
    const auto stack = t.call("clip_stack_start", R"({"ids":[)" + std::to_string(id) + "]}");
    ASSERT_TRUE(stack);
    // Counted after the stack has started, because starting it shows a notification too. What
    // comes after these counts is the work of the one press.
    const std::size_t notices = t.desktop()->notifications.size();
    const std::size_t batches = t.desktop()->key_batches.size();
    paste_stack_next(*t.app());
    const auto& d = *t.desktop();
    if (c.sent.empty()) {
      EXPECT_EQ(d.key_batches.size(), batches) << static_cast<int>(c.keys);
    } else {
      ASSERT_EQ(d.key_batches.size(), batches + 1);
      EXPECT_EQ(d.key_batches.back(), c.sent) << static_cast<int>(c.keys);
    }
    EXPECT_EQ(input.typed, c.typed);
    EXPECT_EQ(t.clipboard_text(), "pasted text") << "the copy is on the clipboard in every case";
    // The search covers the notifications added by the press and looks at more than the last one,
    // since a one-item stack may also announce that it has finished.
    const bool asked = std::any_of(d.notifications.begin() + static_cast<std::ptrdiff_t>(notices), d.notifications.end(),
                                   [](const auto& n) { return n.second == "Copied \u2014 press Ctrl+V to paste"; });
    EXPECT_EQ(asked, c.notice) << static_cast<int>(c.keys);
  }
}

// On a busy desktop the gallery, just hidden, may keep the keyboard a while, and keys sent then go
// to it: a paste's keys wait until the program's windows let go of it, and at the wait's limit
// they go anyway.
TEST(Paste, KeysWaitUntilTheProgramsWindowsLetGoOfTheKeyboard) {
  using namespace std::chrono_literals;
  for (const bool lets_go : {true, false}) {
    // Program and test share this clock, which moves when the test advances it. The waits of the
    // paste are thus stepped through by hand, while the sleeps and timeouts below run in real
    // time.
    auto clock = std::make_shared<core::FakeClock>();
    ClipApp t({}, clock);
    auto& host = dynamic_cast<shell::HeadlessHost&>(t.app()->host());
    const auto id = add_text(t, "pasted text");
    // Whether one of the program's windows still had the keyboard when the keys went.
    auto sent = std::make_shared<std::promise<bool>>();
    auto held_when_sent = sent->get_future();
    t.desktop()->on_keys = [sent, &host](const std::vector<platform::KeyEvent>&) { sent->set_value(host.has_keyboard()); };
    // Set before the paste starts, so the window has the keyboard from the first moment the paste
    // could look.
    host.keep_keyboard(true);
    ASSERT_TRUE(t.call("clip_paste", R"({"id":)" + std::to_string(id) + "}"));
    // The paste thread waits on the clock. Past its 80 ms no keys go while the window has the
    // keyboard: an absence can only be watched for a while, and a correct paste sends nothing
    // here however slow the machine, so the while only bounds how surely a wrong one is caught.
    auto paste_waits = [&] {
      // Looks about once a millisecond, up to 10,000 times, until a thread is waiting on the
      // clock. Advancing before that would let the time pass before the paste has begun its wait,
      // and the step would be lost. The result also demands that exactly one thread waits.
      for (int i = 0; i < 10000 && clock->waiting() == 0; ++i) std::this_thread::sleep_for(1ms);
      return clock->waiting() == 1;
    };
    ASSERT_TRUE(paste_waits());
    clock->advance(80ms);
    ASSERT_TRUE(paste_waits());
    // Well past the first 80 ms but still within the limit of the second wait, so keys sent now
    // would be wrong.
    clock->advance(300ms);
    EXPECT_EQ(held_when_sent.wait_for(250ms), std::future_status::timeout) << "keys sent while the window had the keyboard";
    if (lets_go) {
      // No time is advanced here: letting go of the keyboard must be enough to end the wait.
      host.keep_keyboard(false);
    } else {
      clock->advance(1500ms);  // past the wait's limit, wherever it began
    }
    // A limit in real time, so a paste that never sends its keys fails the test instead of hanging
    // it.
    ASSERT_EQ(held_when_sent.wait_for(10s), std::future_status::ready) << lets_go;
    // Keys sent after the window let go find the keyboard free; keys forced out at the limit find
    // it still held. The log must name the second case and stay silent in the first, and the line
    // has to be in the file by the time the keys go, since it is read right after.
    EXPECT_EQ(held_when_sent.get(), !lets_go);
    const std::string log = common::testing::read(t.t.app_data() / "ostrolune.log");
    EXPECT_EQ(log.find("the program's window kept the keyboard") != std::string::npos, !lets_go) << log;
  }
}

TEST(PasteStack, LastPasteSaysFinished) {
  ClipApp t;
  const auto a = add_text(t, "a");
  ASSERT_TRUE(t.call("clip_stack_start", R"({"ids":[)" + std::to_string(a) + "]}"));
  {
    std::lock_guard lock(t.desktop()->mu);
    // Alt and Shift are held as they would be when the user presses the stack's key, which is what
    // makes the two releases appear at the front of the batch below.
    t.desktop()->keys_down = {platform::vk::kAlt, platform::vk::kShift};
  }
  paste_stack_next(*t.app());
  const auto& batch = t.desktop()->key_batches.back();
  using platform::KeyEvent;
  using namespace platform::vk;
  EXPECT_EQ(batch, (std::vector<KeyEvent>{{kAlt, true}, {kShift, true}, {kCtrl, false}, {kV, false}, {kV, true}, {kCtrl, true}}));
  // When the last id is really pasted, that same press ends the stack and frees the key; no extra
  // press is needed, unlike after a deleted last clip.
  EXPECT_EQ(t.desktop()->notifications.back().second, "Paste stack finished.");
  EXPECT_FALSE(t.desktop()->registered.contains("alt+shift+KeyV"));
  EXPECT_EQ(t.clips().lock()->items.size(), 1u) << "no history item for the pasted content";
}

TEST(Transforms, EveryActionOnAFixture) {
  ClipApp t;
  const auto text = add_text(t, "  b  a\nB\n");
  std::uint64_t files = 0, picture = 0;
  {
    auto s = t.clips().lock();
    // One path with slashes, one with backslashes and one with neither, so that "names" has to
    // cope with both separators and with none.
    ASSERT_TRUE(history_add_capture(*s, FilesCapture{{"/x/a.txt", "C:\\y\\b.txt", "plain"}}, {}, 1));
    files = s->items[0].id;
    // The height is odd so that halving has to round, and the blue is fully transparent so that
    // the JPEG shows how transparency is handled.
    RgbaPicture p = picture_of(2560, 1441, {0, 0, 255, 0});
    ASSERT_TRUE(history_add_capture(*s, p, {}, 1));
    picture = s->items[0].id;
  }
  // Runs one action on a clip without pasting, so the result ends on the clipboard and no keys are
  // involved.
  auto run = [&](std::uint64_t id, const char* action) {
    return t.call("clip_transform",
                  R"({"id":)" + std::to_string(id) + R"(,"action":")" + action + R"(","paste":false})");
  };
  ASSERT_EQ(*run(text, "tidy"), "Done");
  EXPECT_EQ(t.clipboard_text(), "b a\nB");
  {
    auto s = t.clips().lock();
    // The result is recorded as a new clip with the program as its source. The clip it was made
    // from stays, which lets the later actions start again from the same id.
    EXPECT_EQ(s->items[0].source, "Ostrolune");
    EXPECT_EQ(s->ignore_seq, t.desktop()->clipboard_sequence);
  }
  ASSERT_EQ(*run(text, "sort"), "Done");
  // Sorting keeps the spaces inside and in front of a line, unlike tidy, but the newline at the
  // end is dropped.
  EXPECT_EQ(t.clipboard_text(), "  b  a\nB");
  ASSERT_EQ(*run(files, "paths"), "Done");
  EXPECT_EQ(t.clipboard_text(), "/x/a.txt\r\nC:\\y\\b.txt\r\nplain");
  ASSERT_EQ(*run(files, "names"), "Done");
  EXPECT_EQ(t.clipboard_text(), "a.txt\r\nb.txt\r\nplain");
  // The actions depend on the kind of clip: the text tools are refused for files and pictures, and
  // a picture action is refused for text. A missing clip is reported before the action is looked
  // at, as the id 999 with an unknown action shows.
  EXPECT_EQ(run(files, "tidy").error(), "Unknown option: tidy");
  EXPECT_EQ(run(text, "png").error(), "Unknown option: png");
  EXPECT_EQ(run(picture, "tidy").error(), "Unknown option: tidy");
  EXPECT_EQ(run(999, "nothing").error(), "That clip is gone");

  ASSERT_EQ(*run(picture, "shrink"), "Done");
  {
    std::lock_guard lock(t.desktop()->mu);
    ASSERT_TRUE(t.desktop()->clipboard_picture);
  }
  // Both sides are halved and a half pixel rounds up: 2560 becomes 1280, and 1441 gives 720.5, so
  // 721.
  EXPECT_EQ(t.clips().lock()->items[0].size, (std::array<std::uint64_t, 2>{1280, 721}));

  ASSERT_EQ(*run(picture, "jpg"), "Done");
  std::vector<fs::path> jpg;
  {
    std::lock_guard lock(t.desktop()->mu);
    ASSERT_TRUE(t.desktop()->clipboard_files);
    jpg = *t.desktop()->clipboard_files;
  }
  ASSERT_EQ(jpg.size(), 1u);
  EXPECT_EQ(jpg[0].parent_path(), t.desktop()->local_data / "com.ostrolune.app" / "pasted");
  auto flat = images::open_picture(jpg[0]);
  ASSERT_TRUE(flat);
  // The first byte is red. The source pixel has no red, so simply dropping its alpha would give a
  // value near 0, while laying it over white gives about 255. JPEG is lossy, hence the margin down
  // to 250.
  EXPECT_GT(images::to_rgb8_flat(flat->picture).data[0], 250) << "transparent areas become white";
  EXPECT_EQ(t.clips().lock()->items[0].kind, "files");

  const auto before = t.desktop()->clipboard_sequence;
  auto saved1 = run(picture, "save");
  auto saved2 = run(picture, "save");
  // Saving twice from one clip must give two files, even within one second, so an earlier picture
  // is never overwritten.
  ASSERT_TRUE(saved1 && saved2);
  const std::string one = saved1->get<std::string>(), two = saved2->get<std::string>();
  EXPECT_TRUE(one.starts_with("Saved to " + (t.desktop()->pictures / "Ostrolune" / "Picture ").string())) << one;
  EXPECT_TRUE(one.ends_with(".png"));
  // The same second gives the numbered name; a second that passed in between gives a new stamp.
  EXPECT_TRUE(two.ends_with(" (2).png") || two.substr(0, two.size() - 4) != one.substr(0, one.size() - 4)) << two;
  EXPECT_NE(one, two);
  EXPECT_EQ(t.desktop()->clipboard_sequence, before) << "save leaves the clipboard alone";
}

// A picture file that can't be created: the folder exists, but its path leaves no room for a
// file's name in it (the system's limit on a whole path), which fails even for root.
TEST(Transforms, APictureFileThatCantBeCreated) {
  ClipApp t;
  std::uint64_t picture = 0;
  {
    auto s = t.clips().lock();
    ASSERT_TRUE(history_add_capture(*s, picture_of(4, 3, {10, 20, 30, 255}), {}, 1));
    picture = s->items[0].id;
  }
  // Folders of 200 characters down to a path of 4,070, which mkdir takes and a name in it can't.
  auto deep_folder = [&](const fs::path& base, std::size_t tail) {
    // Adds folders of 200 characters while another one and the tail still fit, then fills the rest
    // with one last folder. For a base of 45 and a tail of 25 characters, 19 folders at 201 with
    // their slash give 3,864; the last name gets 4070 - 25 - 3864 - 1 = 180. The last name is
    // never above 200, so it is the whole path that is too long and not a single name.
    fs::path p = base;
    while (p.string().size() + tail + 201 < 4070) p /= std::string(200, 'd');
    return p / std::string(4070 - tail - p.string().size() - 1, 'e');
  };
  // The tail is the part the program adds below this folder. Counting it in makes the folder that
  // receives the file exactly 4,070 characters long.
  t.desktop()->local_data = deep_folder(t.t.dir.path() / "data", std::string("/com.ostrolune.app/pasted").size());
  t.desktop()->pictures = deep_folder(t.t.dir.path() / "pictures", std::string("/Ostrolune").size());
  const auto sequence = t.desktop()->clipboard_sequence;
  const auto items = t.clips().lock()->items.size();
  struct Case {
    const char* action;
    std::string answer;
  } cases[] = {
      {"png", "Couldn't save the picture: File name too long"},
      {"save", "Couldn't save the picture: File name too long"},
      {"jpg", "File name too long"},  // a JPEG file that can't be created: the system's text alone
  };
  for (const auto& c : cases) {
    auto r = t.call("clip_transform", R"({"id":)" + std::to_string(picture) + R"(,"action":")" + c.action +
                                          R"(","paste":false})");
    ASSERT_FALSE(r) << c.action;
    EXPECT_EQ(r.error(), c.answer) << c.action;
  }
  // Confirms the setup the three errors rest on: the folder has the planned length and could be
  // created, so it was the file in it that failed.
  ASSERT_EQ((t.desktop()->local_data / "com.ostrolune.app" / "pasted").string().size(), 4070u);
  EXPECT_TRUE(fs::is_directory(t.desktop()->local_data / "com.ostrolune.app" / "pasted"));
  EXPECT_EQ(t.desktop()->clipboard_sequence, sequence) << "the clipboard is left alone";
  EXPECT_EQ(t.clips().lock()->items.size(), items) << "nothing is recorded";
}

TEST(TextTools, Table) {
  // Tidy squeezes runs of spaces and tabs, trims lines, turns CRLF into LF and keeps one blank
  // line of several. Sort puts "b" before "B", which plain byte order would reverse, and compares
  // as text, so "10" stays before "9". Dedupe ignores spaces at the end of a line but not case: "a
  // " goes, "A" stays.
  struct Case {
    const char* mode;
    std::string in, out;
  } cases[] = {
      {"tidy", "  a \t b \r\n\r\n\r\n  c\r\n\r\n", "a b\n\nc"},
      {"tidy", "\n \n", ""},
      {"sort", "b\nB\na", "a\nb\nB"},
      {"sort", "10\n9", "10\n9"},
      {"dedupe", "a\nA\na  \n\nb\n", "a\nA\n\nb"},
      {"oneline", "one\r\ntwo\tthree  ", "one two three"},
      {"upper", "straße", "STRASSE"},
      {"title", "don't STOP 2ND hello-world", "Don't Stop 2nd Hello-World"},
      {"title", "ÉCOLE d'été", "École D'été"},
      {"json", R"( {"b":1,"a":[],"c":{}} )", "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": {}\n}"},
      {"jsonmin", "[1.50, 42, \"x\"]", "[1.5,42,\"x\"]"},
      {"urlencode", "a b/c é", "a%20b%2Fc%20%C3%A9"},
      {"urldecode", "a+b%20c%zz%4", "a b c%zz%4"},
  };
  // In the other rows, title case treats the apostrophe as part of the word but starts anew after
  // a hyphen. JSON keeps the order of its keys, and numbers are written afresh, so 1.50 becomes
  // 1.5. Decoding reads "+" as a space and leaves broken escapes such as "%zz" and a cut-off "%4"
  // as they are.
  for (const auto& c : cases) {
    auto r = text_tool(c.mode, c.in);
    ASSERT_TRUE(r) << c.mode << ": " << r.error();
    EXPECT_EQ(*r, c.out) << c.mode << " of " << c.in;
  }
  EXPECT_EQ(text_tool("json", "[1,").error(), "That isn't valid JSON");
  EXPECT_EQ(text_tool("json", "").error(), "That isn't valid JSON");
  // The depth limit lies between these two checks: 128 nested arrays are refused and 127 are
  // accepted.
  EXPECT_EQ(text_tool("json", std::string(128, '[') + std::string(128, ']')).error(), "That isn't valid JSON");
  EXPECT_TRUE(text_tool("json", std::string(127, '[') + std::string(127, ']')));
  // The escape is well formed, but the byte 0xFF can't occur in UTF-8, so the result would not be
  // text.
  EXPECT_EQ(text_tool("urldecode", "%ff").error(), "That doesn't decode to readable text");
  EXPECT_EQ(text_tool("Upper", "x").error(), "Unknown option: Upper");
}

TEST(FillIns, Replacements) {
  // Wednesday, 5 March 2025, 09:07. The last field counts weekdays from Sunday as 0, so 3 is
  // Wednesday.
  LocalTime t{2025, 3, 5, 9, 7, 3};
  // Names match exactly: a capital letter or spaces inside the braces leave the text untouched.
  EXPECT_EQ(fill_templates("{date}|{isodate}|{time}|{weekday}|{Date}|{ date }|{date}", t, "{date}"),
            "05/03/2025|2025-03-05|09:07|Wednesday|{Date}|{ date }|05/03/2025");
  // The clipboard's text is inserted as it is and not searched for fill-ins again, so a copied
  // "{date}" survives.
  EXPECT_EQ(fill_templates("<{clipboard}>", t, "{date}"), "<{date}>");
  EXPECT_EQ(local_time_of(0).weekday, 4);  // 1970-01-01 was a Thursday (UTC in tests)
}

TEST(SavedItems, NotesFilesAndRoundTrip) {
  ClipApp t;
  // The guard is held to the end of the test, so the functions are called directly on the saved
  // items and not through commands.
  auto s = t.saved().lock();
  EXPECT_EQ(s->items.size(), 2u) << "the example notes";
  EXPECT_EQ(snippet_put_text(*s, std::nullopt, "x", " \t\n").error(), "A snippet needs some text");
  const std::string forty(40, 'a');
  // Without a name, the first line with text gives it. Exactly 40 characters fit whole; the next
  // note has 41 and is cut to 40 plus an ellipsis. The examples hold ids 1 and 2, so this note
  // gets 3.
  EXPECT_EQ(*snippet_put_text(*s, std::nullopt, "", "\n\n" + forty + "\r\nmore"), 3u);
  EXPECT_EQ(s->items.back().name, forty);
  // An id that isn't there doesn't fail; the text is added as a new note with the next free id.
  EXPECT_EQ(*snippet_put_text(*s, 99, "", forty + "b"), 4u);
  EXPECT_EQ(s->items.back().name, forty + "…");
  EXPECT_EQ(*snippet_put_text(*s, 3, "  Named ", "edited"), 3u);
  EXPECT_EQ(s->items[2].name, "Named");

  write(t.t.dir.path() / "kept.txt", "12345");
  write(t.t.dir.path() / "Photo.JPG", *images::encode_jpeg(images::to_rgb8_flat(picture_of(300, 10, {5, 5, 5, 255})), 80));
  fs::create_directories(t.t.dir.path() / "folder.png");
  const std::vector<fs::path> paths{t.t.dir.path() / "kept.txt", t.t.dir.path() / "kept.txt", t.t.dir.path() / "gone",
                                    t.t.dir.path() / "Photo.JPG", t.t.dir.path() / "folder.png"};
  // Of five paths three are added: the repeated one counts once and the missing one is skipped.
  // They get the ids 5, 6 and 7.
  EXPECT_EQ(*snippets_add_files(*s, paths), 3u);
  const auto& photo = s->items[s->items.size() - 2];
  EXPECT_EQ(photo.name, "Photo.JPG");
  EXPECT_TRUE(photo.thumb);
  // The second number of size tells a folder (1) from a file (0). The folder below is named like a
  // picture and still gets no thumbnail.
  EXPECT_EQ((*photo.size)[1], 0u);
  EXPECT_EQ(s->items.back().size, (std::array<std::uint64_t, 2>{0, 1}));
  EXPECT_FALSE(s->items.back().thumb);
  // A held path moves to the end with a new id.
  EXPECT_EQ(*snippets_add_files(*s, std::vector<fs::path>{t.t.dir.path() / "kept.txt"}), 0u);
  EXPECT_EQ(s->items.back().name, "kept.txt");
  EXPECT_EQ(s->items.back().id, 8u);

  Snippets back = snippets_load(s->path);
  EXPECT_EQ(back.items, s->items);
  const std::string bytes = common::testing::read(s->path);
  EXPECT_NE(bytes.find("  {\n    \"id\": 1,\n    \"name\": \"Example: thanks\",\n"), std::string::npos);
  EXPECT_NE(bytes.find("\"size\": [\n      0,\n      1\n    ]"), std::string::npos);
  EXPECT_FALSE(bytes.ends_with("\n"));

  fs::remove(t.t.dir.path() / "kept.txt");
  auto listed = snippets_prune_missing(*s);
  // The removed file held id 8, so after pruning the folder with id 7 leads. The shorter list must
  // also be the one on disk.
  EXPECT_EQ(listed.front().id, 7u) << "largest id first";
  EXPECT_EQ(snippets_load(s->path).items.size(), listed.size());
}

TEST(SavedItems, LoadTableAndShelfImport) {
  common::testing::TempDir dir;
  const fs::path file = dir.path() / "snippets.json";
  write(file, "[]");
  // An empty list is a valid file and stays empty; the examples come back when the content can't
  // be used, not when there are no items.
  EXPECT_TRUE(snippets_load(file).items.empty());
  write(file, R"([{"id":5,"name":"n","kind":"note"}])");
  EXPECT_EQ(snippets_load(file).items.size(), 2u) << "an unknown kind gives the examples";
  write(file, R"([{"id":5,"name":"n"}])");
  auto plain = snippets_load(file);
  ASSERT_EQ(plain.items.size(), 1u);
  EXPECT_EQ(plain.items[0].kind, "text");
  EXPECT_EQ(plain.items[0].text, "");

  fs::remove(file);
  write(dir.path() / "a.txt", "1");
  write(dir.path() / "b.txt", "22");
  write(dir.path() / "shelf.json", R"([{"path":")" + (dir.path() / "a.txt").string() + R"("},{"path":")" +
                                        (dir.path() / "b.txt").string() + R"(","x":1}])");
  // With no file of saved items, the older shelf is taken in after the two examples, so its
  // entries get the ids 3 and 4. Unknown fields such as "x" are ignored, and the shelf is renamed
  // so it isn't imported twice.
  auto imported = snippets_load(file);
  ASSERT_EQ(imported.items.size(), 4u);
  EXPECT_EQ(imported.items[2].id, 3u);
  EXPECT_EQ(imported.items[3].name, "b.txt");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dir.path() / "shelf.json.imported"));
  EXPECT_FALSE(fs::exists(dir.path() / "shelf.json"));
  write(dir.path() / "shelf.json", R"({"path":"x"})");
  // The saved items exist by now, so the count stays at 4, yet the shelf file is moved out of the
  // way all the same.
  EXPECT_EQ(snippets_load(file).items.size(), 4u);
  EXPECT_FALSE(fs::exists(dir.path() / "shelf.json"));

  // The ending decides, whatever its case, and just the last one counts. A name that is nothing
  // but ".png" has no ending.
  for (const char* yes : {"x.HEIC", "a.png", "b.jpeg", "dir/c.Tiff", "dance.APNG"}) EXPECT_TRUE(is_picture_file(yes)) << yes;
  for (const char* no : {".png", "x.", "a.png.zip", "noext", ".."}) EXPECT_FALSE(is_picture_file(no)) << no;
}

TEST(SavedCommands, PasteDeleteAndSaveFromClip) {
  ClipApp t;
  common::settings_store(*t.app()).lock()->settings.save_copies = false;  // the copy below stays out of Saved
  t.outside_copy_text("CLIP");
  ASSERT_TRUE(t.call("saved_paste", R"({"id":1,"paste":false})"));
  EXPECT_NE(t.clipboard_text()->find("reply by "), std::string::npos);
  EXPECT_EQ(t.clips().lock()->ignore_seq, t.desktop()->clipboard_sequence) << "marked as our own";
  EXPECT_EQ(t.call("saved_paste", R"({"id":77,"paste":true})").error(), "That item is gone");

  const auto text = add_text(t, "keep me");
  EXPECT_EQ(*t.call("saved_from_clip", R"({"id":)" + std::to_string(text) + "}"), "Saved as a note");
  EXPECT_EQ(t.call("saved_from_clip", R"({"id":999})").error(), "That copy is gone");
  // In automatic mode the same text is not saved again.
  EXPECT_EQ(*save_clip_to_saved(*t.app(), text, true), "");
  {
    auto s = t.clips().lock();
    ASSERT_TRUE(history_add_capture(*s, picture_of(4, 4, {1, 1, 1, 255}), {}, 1));
  }
  const auto pic = t.clips().lock()->items[0].id;
  // Saving the same picture twice by hand keeps two items, and both get an image file of their
  // own, so deleting one can't take the other's picture.
  EXPECT_EQ(*save_clip_to_saved(*t.app(), pic, false), "Picture saved");
  EXPECT_EQ(*save_clip_to_saved(*t.app(), pic, false), "Picture saved");
  std::uint64_t saved_pic = 0;
  {
    auto s = t.saved().lock();
    ASSERT_EQ(s->items.size(), 5u);
    EXPECT_NE(s->items[3].image, s->items[4].image);
    saved_pic = s->items[4].id;
    EXPECT_TRUE(fs::exists(*saved_item_file_path(s->path, s->items[4])));
  }
  const fs::path file = t.t.app_data() / "saved" / (std::to_string(saved_pic) + ".png");
  ASSERT_TRUE(t.call("saved_delete", R"({"id":)" + std::to_string(saved_pic) + "}"));
  EXPECT_FALSE(fs::exists(file));
  // Deleting an id that isn't there succeeds, as it does in the history.
  ASSERT_TRUE(t.call("saved_delete", R"({"id":12345})"));

  {
    auto s = t.clips().lock();
    ASSERT_TRUE(history_add_capture(*s, FilesCapture{{t.t.dir.path().string()}}, {}, 1));
  }
  const std::uint64_t files = t.clips().lock()->items[0].id;
  EXPECT_EQ(*save_clip_to_saved(*t.app(), files, false), "Saved 1 file");
}

TEST(Gallery, SlideFrames) {
  // The twelve frames leave out the start and finish exactly on the target. The steps shrink like
  // a cubic ease-out: at frame 6 of 12, 1 - (1/2)^3 = 7/8 of the 320 pixels are covered, so -310 +
  // 280 = -30. The way back mirrors it, with 10 - 280 = -270.
  EXPECT_EQ(slide_frames(-310, 10),
            (std::array<std::int32_t, 12>{-236, -175, -125, -85, -54, -30, -13, -2, 5, 9, 10, 10}));
  EXPECT_EQ(slide_frames(10, -310),
            (std::array<std::int32_t, 12>{-64, -125, -175, -215, -246, -270, -287, -298, -305, -309, -310, -310}));
}

}  // namespace
}  // namespace ostl::clipboard
