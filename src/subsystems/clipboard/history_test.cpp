// The history store: its bytes, the content key, captures and trimming.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "clipboard/test_support.hpp"
#include "core/encode.hpp"
#include "core/process.hpp"
#include "images/images.hpp"

namespace ostl::clipboard {
namespace {

namespace fs = std::filesystem;
using testing_support::ClipApp;
using testing_support::picture_of;

TEST(HistoryJson, GoldenBytes) {
  Clip text;
  text.id = 3;
  text.kind = "text";
  text.text = "a \"q\"\n\x01 é";
  text.source = "gedit";
  text.copied_at = 1'700'000'000;
  // The largest 64-bit value. A writer that passed it through a double would round it and change
  // the last digits.
  text.key = 18'446'744'073'709'551'615ull;
  Clip picture;
  picture.id = 2;
  picture.kind = "image";
  picture.image = "2.png";
  picture.thumb = "data:image/jpeg;base64,AA==";
  picture.size = std::array<std::uint64_t, 2>{640, 480};
  picture.copied_at = 5;
  picture.pinned = true;
  picture.key = 7;
  Clip files;
  files.id = 1;
  files.kind = "files";
  files.files = {"/a b", "C:\\x"};
  files.key = 0;
  EXPECT_EQ(history_to_json({text, picture, files}),
            R"([{"id":3,"kind":"text","text":"a \"q\"\n\u0001 é","files":[],"image":null,"thumb":null,"size":null,)"
            R"("source":"gedit","copiedAt":1700000000,"pinned":false,"key":18446744073709551615},)"
            R"({"id":2,"kind":"image","text":"","files":[],"image":"2.png","thumb":"data:image/jpeg;base64,AA==",)"
            R"("size":[640,480],"source":null,"copiedAt":5,"pinned":true,"key":7},)"
            R"({"id":1,"kind":"files","text":"","files":["/a b","C:\\x"],"image":null,"thumb":null,"size":null,)"
            R"("source":null,"copiedAt":0,"pinned":false,"key":0}])");
  EXPECT_EQ(history_to_json({}), "[]");
}

// The text is written one record at a time; it must stay the bytes the JSON library writes for
// the whole list, as the files of earlier runs hold them.
TEST(HistoryJson, SameBytesAsTheLibrarysCompactDump) {
  const std::string texts[] = {
      "", "plain", "quote \" backslash \\ slash /", std::string("nul \0 inside", 12), "\x01\x08\t\n\x0b\x0c\r\x1f\x7f",
      "é ✓ 😀 \u2028", "invalid \xe9 byte", "cut at the end \xe2\x9c", "\x80 lone continuation", "\xc0\xaf overlong",
      "\xed\xa0\x80 surrogate", "\xff\xfe", std::string(5000, 'x') + "\n",
      // Six bytes written for each one read: past any size guessed from the records.
      std::string(5000, '\x01'),
  };
  // Invalid UTF-8 is among the texts on purpose: clipboard text can hold any bytes, and both
  // writers must replace the bad ones in the same way.
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  // Each byte that needs escaping at each place in a word of eight, after runs that need none.
  for (const char special : {'"', '\\', '\n', '\x1f', '\0', '\x20'}) {
    // Offsets 0 to 16 cover two whole words of eight and the first byte of a third. The space,
    // 0x20, is the first value past the control characters and must stay unescaped, while 0x1f
    // just below it is escaped.
    for (std::size_t at = 0; at < 17; ++at) all.push_back(std::string(at, 'a') + special + "\u00e9" + std::string(at, 'b'));
  }
  std::vector<Clip> items;
  std::uint64_t id = 1;
  for (const auto& t : all) {
    Clip c;
    c.id = id++;
    // id has already moved on by one, so the clip with id 1 gets "files" and the one with id 2
    // gets "text". Fields are filled without regard to kind, as the writer has to cope with each
    // combination.
    c.kind = id % 2 ? "text" : "files";
    c.text = t;
    c.files = {t, "/b"};
    c.source = t;
    // Two clips in three leave these optionals unset, so both the null and the filled form are
    // compared.
    if (id % 3 == 0) {
      c.image = t;
      c.thumb = "data:image/jpeg;base64,/9j/";
      c.size = std::array<std::uint64_t, 2>{0, 18'446'744'073'709'551'615ull};
    }
    c.copied_at = id * 1'000'003;
    c.pinned = id % 4 == 0;
    // Inverting a small id gives a key near the top of the unsigned range, which a signed 64-bit
    // number couldn't hold.
    c.key = ~id;
    items.push_back(c);
  }
  // ordered_json keeps keys in the order they were inserted; the plain json type would sort them,
  // and the bytes would differ.
  nlohmann::ordered_json tree = nlohmann::ordered_json::array();
  for (const auto& c : items) tree.push_back(clip_to_json(c));
  // An indent of -1 gives the compact form, and false leaves non-ASCII text unescaped. The replace
  // handler is needed because the default one throws on invalid UTF-8.
  EXPECT_EQ(history_to_json(items), tree.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  // Written alone, a clip is named by its id when it fails, and the text of 5000 control bytes,
  // which grows to 30000, has no neighbours whose spare room could hide a buffer that is too
  // small.
  for (const auto& c : items) {
    EXPECT_EQ(history_to_json({c}),
              "[" + clip_to_json(c).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "]")
        << c.id;
  }
}

// Makes more than 2 MB of text, so that a save takes long enough to be interrupted. "old" and
// "new" have the same length, so files built from them can differ in content without differing in
// size.
std::vector<Clip> big_history(const std::string& word) {
  std::vector<Clip> items;
  for (std::uint64_t id = 1; id <= 2000; ++id) {
    Clip c;
    c.id = id;
    c.kind = "text";
    c.text = word + " " + std::to_string(id) + std::string(1000, 'x') + "\n\"\u00e9";
    c.copied_at = id;
    c.key = id * 7;
    items.push_back(std::move(c));
  }
  return items;
}

// The child below saves the "new" history into the folder this names, over and over, and ends
// itself (abort: nothing flushed, no destructor run) halfway into a save after its second.
constexpr const char* kWriterFolderEnv = "OSTL_HISTORY_WRITER_FOLDER";

// The DISABLED_ prefix keeps this out of ordinary runs, where its abort would end the whole test
// program. AnEndMidWriteLeavesAWholeHistory starts it in a process of its own.
TEST(HistorySaveChild, DISABLED_SavesUntilItEnds) {
  const char* folder = std::getenv(kWriterFolderEnv);
  // Without the variable there is no folder to write to, so a run started by hand stops here.
  ASSERT_NE(folder, nullptr);
  const ClipState after = make_clip_state(folder, History{big_history("new"), 2001}, 5000);
  // Both atomics are shared between the saving thread and this one, which only watches and then
  // aborts.
  std::atomic<int> saves = 0;
  std::atomic<std::chrono::steady_clock::rep> one_save{0};
  std::thread([&] {
    for (;;) {
      const auto t0 = std::chrono::steady_clock::now();
      (void)history_save(after);
      // Only the first save is timed, and the time is stored before the counter goes up, so it is
      // set by the time the loop below sees two saves.
      if (saves == 0) one_save = (std::chrono::steady_clock::now() - t0).count();
      ++saves;
    }
  }).detach();
  while (saves < 2) std::this_thread::yield();
  // The writer begins its next save straight after the last. If the first took 8 ms, the abort
  // comes about 4 ms after the second was counted, while the third should be under way.
  const auto until = std::chrono::steady_clock::now() + std::chrono::steady_clock::duration(one_save / 2);
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
  std::abort();
}

// A process that ends while it writes history.json leaves the history it replaced or the whole
// new one, never a part of either, and the next save writes a file that reads back equal.
TEST(HistorySave, AnEndMidWriteLeavesAWholeHistory) {
  common::testing::TempDir dir;
  const fs::path folder = dir.path() / "clipboard";
  // 2001 is the next free id after the 2000 clips.
  const ClipState before = make_clip_state(folder, History{big_history("old"), 2001}, 5000);
  const ClipState after = make_clip_state(folder, History{big_history("new"), 2001}, 5000);
  ASSERT_TRUE(history_save(before));
  core::ProcessSpec spec;
  // /proc/self/exe is the running test binary on Linux, so the child is this same program with the
  // filter narrowed to the saving test.
  spec.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=HistorySaveChild.*",
               "--gtest_also_run_disabled_tests"};
  spec.env_set[kWriterFolderEnv] = folder.string();
  // Ends the wait if the child never reaches its abort.
  spec.timeout = std::chrono::minutes(2);
  const auto ran = core::run_process(spec);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_FALSE(ran->timed_out);
  // SIGABRT shows that the child got as far as its own abort; a failed assertion there would have
  // ended it with an exit code instead.
  EXPECT_EQ(ran->signal, SIGABRT) << ran->out << ran->err;
  const std::vector<Clip> read = load_history(folder).items;
  // Comparing whole lists catches a file that parses but mixes old and new clips.
  EXPECT_TRUE(read == before.items || read == after.items) << read.size() << " items read back";
  EXPECT_FALSE(fs::exists(folder / (std::string(kHistoryFile) + ".bad"))) << "the file was unreadable";
  // Whatever the aborted child left in the folder mustn't block a later save.
  ASSERT_TRUE(history_save(after));
  EXPECT_EQ(load_history(folder).items, after.items);
}

// extra goes in just before the closing brace, so it has to bring its own leading comma.
// clip_text(3) gives id 3 and key 21.
std::string clip_text(std::uint64_t id, std::string extra = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"kind":"text","text":"t","copiedAt":5,"key":)" + std::to_string(id * 7) +
         extra + "}";
}

// Each case writes raw bytes, loads them and checks three things: how many clips survive, which id
// comes next and whether the file was set aside as unreadable.
TEST(HistoryReader, StrictTable) {
  struct Case {
    const char* name;
    // nullopt means no file at all, which is a normal first start and not an unreadable history.
    std::optional<std::string> bytes;
    std::size_t items;
    // One more than the highest id read, not the last one or the count: 3, 9, 4 gives 10. It is 1
    // when nothing could be read.
    std::uint64_t next_id;
    // True when the file must be kept under the .bad name. A clip dropped because its picture is
    // gone doesn't count as bad.
    bool bad;
  } cases[] = {
      {"missing", std::nullopt, 0, 1, false},
      {"empty array", "[]", 0, 1, false},
      {"ids 3 9 4", "[" + clip_text(3) + "," + clip_text(9) + "," + clip_text(4) + "]", 3, 10, false},
      {"unknown keys are skipped", "[" + clip_text(2, R"(,"colour":"red")") + "]", 1, 3, false},
      {"only the required keys", R"([{"id":4,"kind":"files","copiedAt":1,"key":2}])", 1, 5, false},
      {"item without id", R"([{"kind":"text","copiedAt":1,"key":2}])", 0, 1, true},
      {"item without key", R"([{"id":1,"kind":"text","copiedAt":1}])", 0, 1, true},
      {"item without copiedAt", R"([{"id":1,"kind":"text","key":1}])", 0, 1, true},
      {"unknown kind", R"([{"id":1,"kind":"note","copiedAt":1,"key":2}])", 0, 1, true},
      {"negative copiedAt", R"([{"id":1,"kind":"text","copiedAt":-1,"key":2}])", 0, 1, true},
      {"fractional id", R"([{"id":1.5,"kind":"text","copiedAt":1,"key":2}])", 0, 1, true},
      {"null text", "[" + clip_text(1, R"(,"texts":1,"pinned":null)") + "]", 0, 1, true},
      {"not JSON", "clips", 0, 1, true},
      {"an object", "{}", 0, 1, true},
      {"trailing text", "[] x", 0, 1, true},
      {"byte-order mark", "\xEF\xBB\xBF[]", 0, 1, true},
      {"not UTF-8", "[" + clip_text(1, ",\"source\":\"\xff\"") + "]", 0, 1, true},
      {"duplicate key", R"([{"id":1,"id":2,"kind":"text","copiedAt":1,"key":2}])", 0, 1, true},
      {"negative key", R"([{"id":7,"kind":"text","copiedAt":1,"key":-2}])", 0, 1, true},
      {"null thumb and size", R"([{"id":7,"kind":"image","image":null,"thumb":null,"size":null,"copiedAt":1,"key":2}])", 1, 8, false},
      // A picture whose file is gone is dropped; its id stays used.
      {"picture file gone", R"([{"id":7,"kind":"image","image":"7.png","copiedAt":1,"key":2}])", 0, 8, false},
  };
  // A new folder for each case, so a .bad file from one can't satisfy the check of the next.
  for (const auto& c : cases) {
    common::testing::TempDir dir;
    const fs::path folder = dir.path() / "clipboard";
    if (c.bytes) common::testing::write(folder / "history.json", *c.bytes);
    History h = load_history(folder);
    EXPECT_EQ(h.items.size(), c.items) << c.name;
    EXPECT_EQ(h.next_id, c.next_id) << c.name;
    EXPECT_EQ(fs::exists(folder / "history.json.bad"), c.bad) << c.name;
    if (c.bad) {
      // The file set aside must hold the original bytes unchanged, so the user's history can still
      // be recovered from it.
      EXPECT_EQ(common::testing::read(folder / "history.json.bad"), *c.bytes) << c.name;
    }
  }
}

// Keys are stored in history.json, so these values must hold from run to run; with a different
// hash, the same content captured again would no longer give its stored key.
TEST(ContentKey, Vectors) {
  // Computed by an independent SipHash-1-3 over the byte streams.
  EXPECT_EQ(content_key(TextCapture{"hello"}), 0xb831ed33d157ec53ull);
  EXPECT_EQ(content_key(TextCapture{""}), 0xda5735e7144b8d9full);
  EXPECT_EQ(content_key(TextCapture{" hello"}), 0x722bba5ff5886e5dull);
  RgbaPicture p = images::blank_picture(1, 1, images::PixelLayout::Rgba8);
  // One RGBA pixel, four bytes, matching the 1 by 1 size given above.
  p.data = {1, 2, 3, 4};
  EXPECT_EQ(content_key(p), 0xf46e156a88022f56ull);
  EXPECT_EQ(content_key(FilesCapture{{"/home/a.txt", "/tmp/b"}}), 0x817dcfec2ae5f8d8ull);
  EXPECT_EQ(content_key(FilesCapture{{"/home/a.txt"}}), 0x66af3697eb3c50a1ull);
}

// Spellings of one path must share a key: "." pieces, doubled and trailing slashes, the slash
// direction and the case of the drive letter don't count.
TEST(ContentKey, SameAndDifferentFileLists) {
  auto key = [](std::vector<std::string> f) { return content_key(FilesCapture{std::move(f)}); };
  const std::vector<std::vector<std::string>> same[] = {
      {{"/home/a.txt"}, {"/home/./a.txt/"}, {"//home//a.txt"}, {"\\home\\a.txt"}},
      {{"C:\\a\\b.txt"}, {"c:/a/b.txt"}, {"C:\\a\\.\\b.txt\\"}, {"C:\\\\a\\b.txt"}},
      {{"\\\\srv\\share\\x"}, {"//srv/share/x"}},
      {{"\\\\?\\C:\\a"}, {"\\\\?\\c:\\a"}},
  };
  // Comparing with the first list of the group is enough, since equality with one shared value
  // makes them all equal.
  for (const auto& group : same) {
    for (const auto& list : group) EXPECT_EQ(key(list), key(group[0])) << list[0];
  }
  // The order of the files is part of the key, and so are the breaks between path pieces, or
  // "/a/b" and "/ab" would collide.
  EXPECT_NE(key({"/a", "/b"}), key({"/b", "/a"}));
  EXPECT_NE(key({"/a/b"}), key({"/ab"}));
  EXPECT_NE(key({"C:\\a"}), key({"D:\\a"}));
  // Verbatim paths keep "." pieces and forward slashes.
  EXPECT_NE(key({"\\\\?\\C:\\a\\.\\b"}), key({"\\\\?\\C:\\a\\b"}));
  EXPECT_NE(content_key(TextCapture{"a"}), content_key(TextCapture{"a "}));
}

// The second "a" comes back to the top as the same clip: id and pin stay, only the time changes,
// and no new id is used, so next_id is still 3 after three captures.
TEST(HistoryAdd, RepeatsMoveToTheTopAndKeepTheirId) {
  ClipApp t;
  auto state = t.clips().lock();
  ASSERT_TRUE(history_add_capture(*state, TextCapture{"a"}, "gedit", 10));
  ASSERT_TRUE(history_add_capture(*state, TextCapture{"b"}, "xterm", 11));
  // The newest clip is at index 0, so after "b" was added the first "a" sits at index 1.
  state->items[1].pinned = true;
  ASSERT_TRUE(history_add_capture(*state, TextCapture{"a"}, std::nullopt, 12));
  ASSERT_EQ(state->items.size(), 2u);
  EXPECT_EQ(state->items[0].text, "a");
  EXPECT_EQ(state->items[0].id, 1u);
  EXPECT_EQ(state->items[0].copied_at, 12u);
  EXPECT_EQ(state->items[0].source, "gedit") << "a repeat without a source keeps the old one";
  EXPECT_TRUE(state->items[0].pinned);
  EXPECT_EQ(state->next_id, 3u);
  ASSERT_TRUE(history_add_capture(*state, TextCapture{"a "}, "x", 13));
  EXPECT_EQ(state->items.size(), 3u) << "surrounding white space makes another item";
  // Reading the file back gives the list in memory, so captures reach the disk without a separate
  // save.
  EXPECT_EQ(load_history(state->folder).items, state->items);
}

TEST(HistoryAdd, PicturesGetAFileAThumbnailAndASize) {
  ClipApp t;
  auto state = t.clips().lock();
  ASSERT_TRUE(history_add_capture(*state, picture_of(1600, 400, {255, 0, 0, 255}), "gimp", 1));
  const Clip& c = state->items[0];
  EXPECT_EQ(c.kind, "image");
  // The file is named after the clip's id, here 1.
  EXPECT_EQ(c.image, "1.png");
  EXPECT_EQ(c.size, (std::array<std::uint64_t, 2>{1600, 400}));
  ASSERT_TRUE(c.thumb && c.thumb->starts_with("data:image/jpeg;base64,"));
  auto opened = open_picture_rgba(state->folder / "images" / "1.png");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->width, 1600u);
  // Only the owner may enter the folder or read the history. Masking with perms::all drops the
  // set-id and sticky bits, which a folder can take over from its parent.
  EXPECT_EQ(fs::status(state->folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(state->folder / "history.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  RgbaPicture short_data = picture_of(10, 10, {0, 0, 0, 0});
  // A 10 by 10 picture needs 10 * 10 * 4 = 400 bytes, so 399 is one short.
  short_data.data.resize(399);
  EXPECT_EQ(history_add_capture(*state, short_data, std::nullopt, 2).error(), "Bad picture data");
  EXPECT_EQ(state->next_id, 3u) << "the id is used all the same";
  EXPECT_EQ(state->items.size(), 1u);
}

// The longer side shrinks to 160 and the other follows: 1600 by 400 becomes 160 by 40. For 1 by
// 1000 the width would be 0.16, so it is held at 1, and 30 by 20 isn't enlarged.
TEST(Thumbnail, SizesAndWhiteUnderTransparency) {
  struct Case {
    std::uint32_t w, h, tw, th;
  } cases[] = {{160, 160, 160, 160}, {1600, 400, 160, 40}, {1, 1000, 1, 160}, {30, 20, 30, 20}};
  for (const auto& c : cases) {
    auto url = thumbnail_data_url(picture_of(c.w, c.h, {0, 0, 0, 0}), 160);
    ASSERT_TRUE(url);
    // Cuts off the data URL prefix, leaving the base64 text.
    auto jpeg = core::encode::base64_decode(url->substr(std::string("data:image/jpeg;base64,").size()));
    ASSERT_TRUE(jpeg);
    auto back = images::decode_picture_bytes(std::span(reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size()), "jpg");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->picture.width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(back->picture.height, c.th) << c.w << "x" << c.h;
    const auto rgb = images::to_rgb8_flat(back->picture);
    // The source pixels are black with alpha 0, so dropping the alpha without a white ground would
    // give black. The test allows for a little loss because JPEG doesn't keep exact values.
    EXPECT_GT(rgb.data[0], 250) << "a transparent pixel becomes white";
  }
}

TEST(HistoryTrim, LimitPicturesAndBytes) {
  ClipApp t;
  auto state = t.clips().lock();
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(history_add_capture(*state, TextCapture{std::to_string(i)}, {}, 1));
  // Clip "0" is last in the list and would be the first to go if it weren't pinned.
  state->items.back().pinned = true;  // the oldest
  state->limit = 20;
  history_trim(*state);
  // Pinned clips don't count towards the limit: the 20 newest unpinned ones, "24" down to "5",
  // stay along with the pinned "0".
  ASSERT_EQ(state->items.size(), 21u);
  EXPECT_EQ(state->items.front().text, "24");
  EXPECT_EQ(state->items[19].text, "5");
  EXPECT_EQ(state->items.back().text, "0");

  // 61 pictures: the oldest goes with its file even though the limit allows more.
  state->items.clear();
  state->limit = 300;
  // The texts used ids 1 to 25, and clearing the list doesn't reset next_id, so these pictures get
  // 26 to 86. Each has another red value, as equal pictures would count as repeats and not add up.
  for (std::uint8_t i = 0; i < 61; ++i) ASSERT_TRUE(history_add_capture(*state, picture_of(2, 2, {i, 0, 0, 255}), {}, 1));
  EXPECT_EQ(state->items.size(), 60u);
  EXPECT_FALSE(fs::exists(state->folder / "images" / "26.png")) << "the first picture of this round";
  EXPECT_TRUE(fs::exists(state->folder / "images" / "27.png"));

  // The newest picture passes the byte test whatever its size; the next older one then goes.
  fs::resize_file(state->folder / "images" / "86.png", kMaxPictureBytes + 1);
  // Picture 86 alone already exceeds the byte limit, so the 59 older ones go and it stays.
  history_trim(*state);
  EXPECT_EQ(state->items.size(), 1u);
  EXPECT_EQ(state->items[0].id, 86u);
}

// The newer picture has lost its file and the older one is exactly at the byte limit. With nothing
// counted for the missing file the sum only reaches the limit, which is allowed, so both stay.
// Unlike load_history, trimming doesn't drop a clip for its missing file.
TEST(HistoryTrim, AMissingPictureCountsNoBytes) {
  ClipApp t;
  auto state = t.clips().lock();
  ASSERT_TRUE(history_add_capture(*state, picture_of(2, 2, {1, 0, 0, 255}), {}, 1));
  ASSERT_TRUE(history_add_capture(*state, picture_of(2, 2, {2, 0, 0, 255}), {}, 1));
  fs::remove(state->folder / "images" / "2.png");
  fs::resize_file(state->folder / "images" / "1.png", kMaxPictureBytes);
  history_trim(*state);
  EXPECT_EQ(state->items.size(), 2u);
}

}  // namespace
}  // namespace ostl::clipboard
