/*
 * Tests the preview cards in two layers. The first tests call `size_text` and `describe_action`
 * directly, on descriptions built by hand, so the cards need no real file. The later ones run the
 * shared state through `PreviewApp`, which subscribes to the wheel's events and reads each card as
 * the window would receive it. There `reset_preview` comes first, and its generation is handed on
 * to the thread functions, which the tests call directly so that the order of events is fixed.
 */
#include "wheel/preview.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/testing.hpp"
#include "images/images.hpp"
#include "runner/tool_tree.hpp"
#include "shell/page_server.hpp"
#include "wheel/threads.hpp"
#include "wheel/wheel.hpp"

namespace ostl::wheel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(PreviewText, SizeText) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},          {999, "999 bytes"},         {1000, "1 KB"},       {1499, "1 KB"},
      {1501, "2 KB"},          {999'999, "1000 KB"},       {1'000'000, "1.0 MB"}, {2'345'678, "2.3 MB"},
      {999'999'999, "1000.0 MB"}, {2'340'000'000, "2.3 GB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(size_text(n), text) << n;
}

const runner::ToolNode& tool(std::string_view id) { return *runner::find_tool(id)->node; }

PreviewBefore other(const fs::path& path, std::uint32_t more = 0) {
  PreviewBefore b;
  b.kind = OtherPreview{};
  b.path = path;
  b.name = path.filename().string();
  b.more = more;
  return b;
}

TEST(PreviewDescribe, NotesAndOutputsWithoutAPicture) {
  common::testing::TempDir dir;
  const fs::path pdf = dir.path() / "report.pdf";
  PreviewBefore one = other(pdf);
  PreviewBefore four = other(pdf, 3);

  WheelPreview card = describe_action(one, tool("act:path"));
  EXPECT_FALSE(card.after);
  EXPECT_EQ(card.note, "Copies the location of this file, ready to paste.");
  EXPECT_EQ(describe_action(four, tool("act:path")).note, "Copies the location of all 4 files, ready to paste.");
  card = describe_action(one, tool("doc:json"));
  ASSERT_TRUE(card.after);
  EXPECT_EQ(card.after->name, "report.json");
  EXPECT_EQ(card.after->detail, "one entry per row");
  // A picture action on something that is not a `PicturePreview` skips the edit route and ends in
  // the general note.
  card = describe_action(one, tool("fmt:png"));
  EXPECT_FALSE(card.after);
  EXPECT_EQ(card.note, "PNG: lossless.");
  PreviewBefore pages = one;
  pages.kind = PdfPreview{12};
  EXPECT_EQ(describe_action(pages, tool("pdfx:split")).after->detail, "12 PDFs, one per page");
  // The description here is not a `PdfPreview`, so the page count passed on is 0, whatever the
  // file is called.
  EXPECT_EQ(describe_action(one, tool("pdfx:split")).after->detail, "0 PDFs, one per page");
  EXPECT_EQ(describe_action(one, tool("vid:trim")).note, "Opens the video so you can choose where to cut.");
  const runner::ToolNode& org = tool("org:date");
  EXPECT_EQ(describe_action(other(pdf, 1), org).note,
            std::string(org.label) + ": " + std::string(org.hint) + ", for all 2 files.");
}

TEST(PreviewDescribe, PictureEditsOnTheThumbnail) {
  common::testing::TempDir dir;
  PreviewBefore b = other(dir.path() / "beach.jpg");
  PicturePreview pic;
  pic.thumb.width = 360;
  pic.thumb.height = 270;
  pic.thumb.layout = images::PixelLayout::Rgba8;
  pic.thumb.data.assign(std::size_t{360} * 270 * 4, 200);
  pic.width = 4000;
  pic.height = 3000;
  b.kind = pic;
  b.size = 2'400'000;
  struct Case {
    const char* id;
    const char* detail;
  };
  // The source is 2,400,000 bytes at 4000 × 3000. Half size keeps a quarter of the area, hence 600
  // KB; a quarter turn keeps all of it; BMP ignores the source size and counts 12,000,000 · 3 + 54
  // bytes.
  const Case cases[] = {
      {"w:1280", "1280 × 960 · about 246 KB · JPG"},
      {"pct:50", "2000 × 1500 · about 600 KB · JPG"},
      {"rot:rot90", "3000 × 4000 · about 2.4 MB · JPG"},
      {"kb:500", "4000 × 3000 · under 500 KB · JPG"},
      {"fmt:bmp", "4000 × 3000 · about 36.0 MB · BMP"},
      {"fmt:tiff", "4000 × 3000 · about 48.0 MB · TIFF"},
  };
  for (const Case& c : cases) {
    auto found = runner::find_tool(c.id);
    if (!found) {
      ADD_FAILURE() << "no tool " << c.id;
      continue;
    }
    const WheelPreview card = describe_action(b, *found->node);
    ASSERT_TRUE(card.after) << c.id;
    EXPECT_EQ(card.after->detail, c.detail) << c.id;
    EXPECT_TRUE(card.after->image && card.after->image->starts_with("data:image/png;base64,")) << c.id;
    EXPECT_FALSE(card.note) << c.id;
  }
  EXPECT_EQ(describe_action(b, tool("pdf:each")).after->detail, "1 page · PDF");
}

struct PreviewApp {
  common::testing::TestApp t;
  shell::EventHub& hub;
  std::uint64_t id;
  // The comma expression registers `PreviewState` before the hub is fetched, so the state exists
  // before any test body uses it. `t` is declared first because both need the app.
  PreviewApp() : hub((t.app->states().manage<PreviewState>(), t.app->event_hub())), id(hub.subscribe("wheel")) {}
  // Waits for the workers first: they hold a reference to the app, which is destroyed once this
  // body ends.
  ~PreviewApp() {
    wait_wheel_threads(*t.app);
    hub.unsubscribe(id);
  }
  shell::App& app() { return *t.app; }
  // The next "wheel-preview" payload; a string "none" when nothing came within `ms`.
  Json next(int ms = 5000) {
    const std::string chunk = hub.next(id, ms);
    if (chunk.empty()) return "none";
    // The event arrives as text with a `data: ` line; the JSON starts six characters after that
    // mark and ends at the line break.
    const auto at = chunk.find("data: ") + 6;
    return Json::parse(chunk.substr(at, chunk.find('\n', at) - at));
  }
  PreviewState state() {
    return app().states().get<PreviewState>().with([](PreviewState& s) { return s; });
  }
};

TEST(PreviewState, HoverBeforeTheDescriptionWaitsForIt) {
  PreviewApp p;
  const std::uint64_t g = reset_preview(p.app());
  request_preview(p.app(), &tool("act:path"));
  EXPECT_EQ(p.next(100), "none");
  // Runs on the test's own thread, so the before card is already sent when the call returns; the
  // action's card comes from a worker started after it, which fixes the order of the two.
  preview_before_thread(p.app(), {"/nowhere/a.txt", "/nowhere/b.txt"}, g);
  Json before = p.next();
  EXPECT_EQ(before["before"]["name"], "a.txt");
  EXPECT_TRUE(before["after"].is_null());
  EXPECT_EQ(before["more"], 1);
  Json card = p.next();
  EXPECT_EQ(card["note"], "Copies the location of all 2 files, ready to paste.");
  wait_wheel_threads(p.app());
  // The same leaf again: nothing; a group: the before card; back: the cached card at once.
  request_preview(p.app(), &tool("act:path"));
  EXPECT_EQ(p.next(100), "none");
  request_preview(p.app(), nullptr);
  EXPECT_TRUE(p.next()["note"].is_null());
  request_preview(p.app(), &tool("act:path"));
  EXPECT_EQ(p.next()["note"], card["note"]);
}

TEST(PreviewState, ResultsOfAnEarlierOpeningAreDropped) {
  PreviewApp p;
  const std::uint64_t old = reset_preview(p.app());
  auto before = std::make_shared<const PreviewBefore>(other("/nowhere/a.txt"));
  const std::uint64_t now = reset_preview(p.app());
  EXPECT_EQ(now, old + 1);
  // A worker and a description of the earlier opening finish late.
  preview_worker(p.app(), before, tool("act:name"), old);
  // Like the worker call before it, this carries the old generation, so neither may send, cache or
  // store.
  preview_before_thread(p.app(), {"/nowhere/old.txt"}, old);
  EXPECT_EQ(p.next(100), "none");
  const PreviewState s = p.state();
  EXPECT_TRUE(s.cache.empty());
  EXPECT_FALSE(s.before);
  // The current opening's worker is kept, and sent only while its action is wanted.
  preview_worker(p.app(), before, tool("act:name"), now);
  // Nothing is wanted since the reset, so the card goes into the cache without being sent.
  EXPECT_EQ(p.next(100), "none");
  EXPECT_EQ(p.state().cache.size(), 1u);
}

}  // namespace
}  // namespace ostl::wheel
