#include "platform/linux/desktop/clipboard.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "core/threads.hpp"
#include "platform/linux/desktop/clipboard_formats.hpp"
#include "platform/linux/desktop/xcb.hpp"
#include "platform/linux/desktop/testing.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::tool;

TEST(ClipboardFormats, UriListRoundTrip) {
  const std::vector<fs::path> files{"/tmp/a b.txt", "/home/ü/x#1%.png", "/"};
  const std::string text = uri_list_of(files);
  EXPECT_EQ(text, "file:///tmp/a%20b.txt\r\nfile:///home/%C3%BC/x%231%25.png\r\nfile:///\r\n");
  EXPECT_EQ(files_of_uri_list(text), files);
}

TEST(ClipboardFormats, UriListSkipsWhatIsNotALocalFile) {
  const std::string text =
      "# a comment\nfile:///a\n\nhttps://example.com/b\nfile://localhost/c%20d\nfile://otherhost/e\nrelative\nfile:///f";
  EXPECT_EQ(files_of_uri_list(text), (std::vector<fs::path>{"/a", "/c d", "/f"}));
}

TEST(ClipboardFormats, TextEndsAtAClosingNul) {
  using namespace std::string_literals;
  EXPECT_EQ(files_of_uri_list("file:///p/a.png\r\nfile:///p/b.png\0"s), (std::vector<fs::path>{"/p/a.png", "/p/b.png"}));
  EXPECT_EQ(files_of_gnome_copied("copy\nfile:///p/a.png\nfile:///p/b.png\0"s),
            (std::vector<fs::path>{"/p/a.png", "/p/b.png"}));
}

TEST(ClipboardFormats, GnomeCopiedFiles) {
  EXPECT_EQ(files_of_gnome_copied("copy\nfile:///a\nfile:///b%20c"), (std::vector<fs::path>{"/a", "/b c"}));
  EXPECT_EQ(files_of_gnome_copied("cut\r\nfile:///a\r\n"), (std::vector<fs::path>{"/a"}));
  EXPECT_TRUE(files_of_gnome_copied("file:///a").empty());
  EXPECT_TRUE(files_of_gnome_copied("").empty());
}

TEST(ClipboardFormats, Latin1) {
  EXPECT_EQ(utf8_of_latin1("caf\xe9 \xff"), "café ÿ");
  EXPECT_EQ(latin1_of_utf8("café ÿ"), "caf\xe9 \xff");
  // Beyond Latin-1, and broken sequences.
  EXPECT_EQ(latin1_of_utf8("€ ✓ 😀"), "? ? ?");
  EXPECT_EQ(latin1_of_utf8("a\xc3"), "a?");
}

// Tries that fail `busy` times as busy, then `final_at` (when not 0) as final, else pass.
TEST(ClipboardTries, SixTriesFiveMillisecondsApart) {
  struct Case {
    int busy;
    int final_at;  // the try that fails for good, 0 for none
    int tries;
    int pauses;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {0, 0, 1, 0, std::nullopt},
      {1, 0, 2, 1, std::nullopt},
      {5, 0, 6, 5, std::nullopt},
      {6, 0, 6, 5, kClipboardHeldText},
      {100, 0, 6, 5, kClipboardHeldText},
      {0, 1, 1, 0, "final"},
      {2, 3, 3, 2, "final"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("busy " + std::to_string(c.busy) + ", final at " + std::to_string(c.final_at));
    int tries = 0;
    std::vector<std::chrono::milliseconds> pauses;
    auto r = with_clipboard_tries<int>(
        [&]() -> ClipboardTry<int> {
          ++tries;
          if (tries == c.final_at) return std::unexpected(ClipboardTryFailure{false, "final"});
          if (tries <= c.busy) return std::unexpected(ClipboardTryFailure{true, "busy"});
          return 42;
        },
        [&](std::chrono::milliseconds d) { pauses.push_back(d); });
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(static_cast<std::size_t>(c.pauses), 5ms));
    if (c.error) {
      EXPECT_EQ(r.error().text, *c.error);
    } else {
      EXPECT_EQ(r.value(), 42);
    }
  }
}

std::unique_ptr<Clipboard> make() {
  auto c = make_x11_clipboard();
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return c ? std::move(*c) : nullptr;
}

std::string xclip_out(const std::string& target = "") {
  std::vector<std::string> argv{"xclip", "-o", "-selection", "clipboard"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  return tool(argv).out;
}

// xclip owns the clipboard with `text` until it has answered `requests` requests.
core::Thread xclip_in(std::string text, int requests = 1) {
  return core::spawn_thread("xclip", [text = std::move(text), requests] {
    tool({"xclip", "-i", "-selection", "clipboard", "-quiet", "-loops", std::to_string(requests)}, text, 10s);
  });
}

TEST(X11Clipboard, TextWrittenIsReadBackByXclip) {
  OSTL_NEEDS_X_SERVER();
  auto clip = make();
  ASSERT_TRUE(clip);
  const std::string text = "héllo wörld ✓\nsecond line";
  ASSERT_TRUE(clip->write_text(text));
  EXPECT_EQ(xclip_out(), text);
  EXPECT_EQ(xclip_out("text/plain;charset=utf-8"), text);
  EXPECT_EQ(xclip_out("STRING"), "h\xe9llo w\xf6rld ?\nsecond line");
  EXPECT_EQ(xclip_out("TARGETS").find("text/uri-list"), std::string::npos);
  EXPECT_EQ(clip->read_text().value(), text);
  EXPECT_EQ(clip->read_files().error().text, kClipboardEmptyText);
}

TEST(X11Clipboard, FileListWrittenIsReadBackByXclipBesideTheText) {
  OSTL_NEEDS_X_SERVER();
  auto clip = make();
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->write_text("kept"));
  const std::vector<fs::path> files{"/tmp/one file.txt", "/tmp/ünï.png"};
  ASSERT_TRUE(clip->write_files(files));
  EXPECT_EQ(xclip_out("text/uri-list"), "file:///tmp/one%20file.txt\r\nfile:///tmp/%C3%BCn%C3%AF.png\r\n");
  EXPECT_EQ(xclip_out("x-special/gnome-copied-files"), "copy\nfile:///tmp/one%20file.txt\nfile:///tmp/%C3%BCn%C3%AF.png");
  EXPECT_EQ(xclip_out(), "kept");
  EXPECT_EQ(clip->read_files().value(), files);
  // A later file list replaces the earlier one only.
  ASSERT_TRUE(clip->write_files({"/x"}));
  EXPECT_EQ(xclip_out("text/uri-list"), "file:///x\r\n");
  EXPECT_EQ(xclip_out(), "kept");
  // A text write leaves the text alone on the clipboard.
  ASSERT_TRUE(clip->write_text("only"));
  EXPECT_EQ(xclip_out("text/uri-list"), "");
  EXPECT_EQ(clip->write_files({}).error(), kClipboardConversionText);
}

TEST(X11Clipboard, ReadsAnotherProgramsTextAndFiles) {
  OSTL_NEEDS_X_SERVER();
  auto clip = make();
  ASSERT_TRUE(clip);
  {
    auto owner = xclip_in("from xclip ✓");
    ASSERT_TRUE(eventually([&] { return clip->read_text().value_or("") == "from xclip ✓"; }));
  }
  {
    std::thread owner([] {
      tool({"xclip", "-i", "-selection", "clipboard", "-quiet", "-loops", "1", "-t", "text/uri-list"},
           "file:///tmp/a%20b\r\nfile:///tmp/c\r\n", 10s);
    });
    std::expected<std::vector<fs::path>, std::string> files;
    ASSERT_TRUE(eventually([&] { return (files = clip->read_files()).has_value(); }));
    EXPECT_EQ(*files, (std::vector<fs::path>{"/tmp/a b", "/tmp/c"}));
    owner.join();
  }
}

// Above 1 MiB the owner hands the text over in parts (INCR).
TEST(X11Clipboard, LargeTextGoesBothWaysIncrementally) {
  OSTL_NEEDS_X_SERVER();
  auto ours = make();
  auto reader = make();
  ASSERT_TRUE(ours && reader);
  std::string big;
  for (int i = 0; big.size() < 5'000'000; ++i) big += "line " + std::to_string(i) + " ✓\n";
  ASSERT_TRUE(ours->write_text(big));
  EXPECT_TRUE(xclip_out() == big);
  auto read = reader->read_text();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), big.size());
  EXPECT_TRUE(*read == big);

  const std::string theirs = "theirs " + big;
  const auto before = reader->sequence();
  auto owner = xclip_in(theirs);
  ASSERT_TRUE(eventually([&] { return reader->sequence() != before; }));
  read = reader->read_text();
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(*read == theirs);
}

// Another X client of the test's own: takes the clipboard, and asks its owner for its targets.
class OtherClient {
 public:
  OtherClient() {
    int n = 0;
    auto conn = xcb_open(&n);
    EXPECT_TRUE(conn) << (conn ? "" : conn.error());
    if (!conn) return;
    conn_ = std::move(*conn);
    auto* c = conn_.get();
    window_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, xcb_screen_of(c, n)->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = xcb_atom(c, "CLIPBOARD");
    targets_ = xcb_atom(c, "TARGETS");
  }
  // Returns once the server has made this client the owner.
  void take() {
    auto* c = conn_.get();
    xcb_set_selection_owner(c, window_, clipboard_, XCB_CURRENT_TIME);
    XcbReply<xcb_get_selection_owner_reply_t> r(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard_), nullptr));
  }
  // Asks the owner for its targets and waits for the answer: an owner's answer comes after every
  // event the server sent it before the question. True when the owner gave them.
  bool ask_owner() {
    auto* c = conn_.get();
    xcb_convert_selection(c, window_, clipboard_, targets_, targets_, XCB_CURRENT_TIME);
    xcb_flush(c);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
      while (XcbReply<xcb_generic_event_t> ev{xcb_poll_for_event(c)}) {
        if ((ev->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
          return reinterpret_cast<xcb_selection_notify_event_t*>(ev.get())->property != XCB_ATOM_NONE;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

 private:
  XcbConnection conn_;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, targets_ = 0;
};

TEST(X11Clipboard, SequenceRisesOncePerOwnerChangeAndOncePerOwnSet) {
  OSTL_NEEDS_X_SERVER();
  auto clip = make();
  ASSERT_TRUE(clip);
  OtherClient other;
  const auto s0 = clip->sequence();
  // A write returns with its own change counted...
  ASSERT_TRUE(clip->write_text("one"));
  EXPECT_EQ(clip->sequence(), s0 + 1);
  ASSERT_TRUE(clip->write_text("two"));
  EXPECT_EQ(clip->sequence(), s0 + 2);
  // ...and the owner change it made is not counted again once it has come round.
  EXPECT_EQ(xclip_out(), "two");
  EXPECT_EQ(clip->sequence(), s0 + 2);

  auto owner = xclip_in("theirs", 2);
  ASSERT_TRUE(eventually([&] { return clip->sequence() != s0 + 2; }));
  EXPECT_EQ(clip->read_text().value(), "theirs");
  EXPECT_EQ(clip->sequence(), s0 + 3);
  ASSERT_TRUE(clip->write_text("ours again"));
  EXPECT_EQ(clip->sequence(), s0 + 4);
  EXPECT_EQ(xclip_out(), "ours again");
  EXPECT_EQ(clip->sequence(), s0 + 4);
}

// Another program's copy just before ours: the number our write returns with counts both, so a
// mark taken from it is never overtaken by the earlier copy's late notice, and that notice
// doesn't drop the content of our write.
TEST(X11Clipboard, ACopyJustBeforeOursIsCountedWhenOurWriteReturns) {
  OSTL_NEEDS_X_SERVER();
  auto clip = make();
  ASSERT_TRUE(clip);
  OtherClient other;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const auto before = clip->sequence();
    other.take();
    ASSERT_TRUE(clip->write_text("ours " + std::to_string(round)));
    const auto mark = clip->sequence();
    EXPECT_EQ(mark, before + 2);
    // Our write is what the clipboard holds, served to others and read back.
    ASSERT_TRUE(other.ask_owner());
    ASSERT_EQ(clip->sequence(), mark);
    ASSERT_EQ(clip->read_text().value_or(""), "ours " + std::to_string(round));
  }
}

// Another program's copy offering `forms` (target=text); its output lists what it was asked.
struct StandInOwner {
  core::Thread thread;
  std::shared_ptr<std::string> out = std::make_shared<std::string>();
  StandInOwner(std::vector<std::string> args) {
    args.insert(args.begin(), OSTL_CLIP_OWNER);
    thread = core::spawn_thread("clip-owner", [args = std::move(args), out = out] { *out = tool(args, {}, 20s).out; });
  }
};

std::size_t asked(const std::string& out, const std::string& target) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = out.find("asked " + target + "\n", at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST(X11Clipboard, PictureReadTriesSixTimesWhileTheOwnerTurnsItDown) {
  OSTL_NEEDS_X_SERVER();
  auto clip = make();
  auto other = make();
  ASSERT_TRUE(clip && other);
  // The read hands the bytes over as they are; decoding is not its work.
  struct Case {
    int refusals;
    bool read;
  };
  for (const Case c : {Case{3, true}, Case{6, false}}) {
    SCOPED_TRACE(c.refusals);
    const auto before = clip->sequence();
    std::string out;
    {
      StandInOwner owner({"--refuse", std::to_string(c.refusals), "image/png=picture bytes",
                          "UTF8_STRING=beside the picture"});
      ASSERT_TRUE(eventually([&] { return clip->sequence() != before; }));
      const auto started = std::chrono::steady_clock::now();
      auto picture = clip->read_picture();
      const auto took = std::chrono::steady_clock::now() - started;
      if (c.read) {
        ASSERT_TRUE(picture) << picture.error();
        EXPECT_EQ(picture->bytes, "picture bytes");
        EXPECT_EQ(picture->type, "image/png");
      } else {
        EXPECT_EQ(picture.error().text, kClipboardHeldText);
        // Five pauses of 5 ms between the six tries.
        EXPECT_GE(took, 25ms);
      }
      // Ends the stand-in: it leaves when another program takes the clipboard. The next round
      // starts once that change has been counted, so its wait is for its own stand-in.
      const auto held = clip->sequence();
      ASSERT_TRUE(other->write_text("over"));
      ASSERT_TRUE(eventually([&] { return clip->sequence() != held; }));
      owner.thread.join();
      out = *owner.out;
    }
    EXPECT_EQ(asked(out, "image/png"), c.read ? 4u : 6u) << out;
    // The bitmap is not tried when the PNG it offers can't be had.
    EXPECT_EQ(asked(out, "image/bmp"), 0u) << out;
  }
}

// The wheel's selection read: a snapshot, another program's copy (the file manager's), then the
// snapshot put back. Only a snapshot read whole goes back; anything else leaves the copy, and the
// clipboard is never left empty over content.
TEST(X11Clipboard, ASnapshotIsPutBackOnlyWhenItWasReadWhole) {
  OSTL_NEEDS_X_SERVER();
  auto clip = make();
  auto file_manager = make();
  ASSERT_TRUE(clip && file_manager);
  struct Case {
    const char* name;
    std::vector<std::string> owner;  // none: nobody owns the clipboard
    bool complete;
    std::size_t forms;
    bool put_back;
  };
  const Case cases[] = {
      {"a prompt owner", {"UTF8_STRING=precious text", "text/html=<b>precious</b>"}, true, 2, true},
      {"forms it turns down are left out", {"--refuse", "1", "UTF8_STRING=precious text"}, true, 0, false},
      {"data 1.5 s late", {"--delay", "1500", "UTF8_STRING=precious text"}, false, 0, false},
      {"every answer 1.5 s late", {"--delay", "1500", "--delay-targets", "1500", "UTF8_STRING=precious text"}, false, 0,
       false},
      {"nobody owns it", {}, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = clip->sequence();
    std::optional<StandInOwner> owner;
    if (!c.owner.empty()) {
      owner.emplace(c.owner);
      ASSERT_TRUE(eventually([&] { return clip->sequence() != before; }));
    } else {
      // The earlier case's copy leaves with its program.
      file_manager.reset();
      ASSERT_TRUE(eventually([&] {
        auto text = clip->read_text();
        return !text && text.error().text == kClipboardEmptyText;
      }));
      file_manager = make();
      ASSERT_TRUE(file_manager);
    }
    const auto snapshot = clip->snapshot();
    EXPECT_EQ(snapshot.complete, c.complete);
    EXPECT_EQ(snapshot.forms.size(), c.forms);
    ASSERT_TRUE(file_manager->write_files({"/tmp/picked.txt"}));
    if (owner) owner->thread.join();  // it leaves once another program has taken the clipboard
    auto put = clip->restore(snapshot);
    EXPECT_EQ(put.has_value(), c.put_back);
    if (c.put_back) {
      EXPECT_EQ(xclip_out(), "precious text");
      EXPECT_EQ(xclip_out("text/html"), "<b>precious</b>");
    } else {
      EXPECT_EQ(put.error(), kClipboardNotPutBackText);
      EXPECT_EQ(xclip_out("text/uri-list"), "file:///tmp/picked.txt\r\n") << "the copy stays";
    }
  }
}

TEST(X11Clipboard, PictureWrittenIsOfferedAsPngAndBmp) {
  OSTL_NEEDS_X_SERVER();
  auto clip = make();
  ASSERT_TRUE(clip);
  // Bytes as a picture of 2 MB would have: above 1 MiB they go over in parts.
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; png.size() < 2'000'000; ++i) png += static_cast<char>(i * 7 % 251);
  ASSERT_TRUE(clip->write_picture(png, "BM bitmap"));
  EXPECT_TRUE(xclip_out("image/png") == png);
  EXPECT_EQ(xclip_out("image/bmp"), "BM bitmap");
  const std::string targets = xclip_out("TARGETS");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos) << targets;
  auto reader = make();
  ASSERT_TRUE(reader);
  auto read = reader->read_picture();
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->bytes == png);
}

TEST(X11Clipboard, EmptyWhenNobodyOwnsIt) {
  OSTL_NEEDS_X_SERVER();
  auto clip = make();
  ASSERT_TRUE(clip);
  {
    auto owner = xclip_in("gone soon", 1);
    ASSERT_TRUE(eventually([&] { return clip->read_text().value_or("") == "gone soon"; }));
  }
  // xclip ended after its one answer, so the clipboard has no owner.
  EXPECT_EQ(clip->read_text().error().text, kClipboardEmptyText);
  EXPECT_EQ(clip->read_files().error().text, kClipboardEmptyText);
}

}  // namespace
}  // namespace ostl::platform::linux_
