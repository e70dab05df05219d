/*
 * Tests the picture commands end to end: JSON arguments go through the command table, and tool ids
 * through the runner, with real files in a temporary folder. Runner tests must register the
 * engines on their TestApp before run_tool is called. Messages are compared closely because they
 * tell the user which file failed and what was left out of the result. Animated PNGs are made by
 * inserting a chunk by hand, while other animated or multi-page files come from external tools.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/commands.hpp"
#include "common/testing.hpp"
#include "images/commands.hpp"
#include "images/pixel_budget.hpp"
#include "images/images.hpp"
#include "images/picture_pdf.hpp"
#include "images/test_support.hpp"
#include "runner/runner.hpp"
#include "runner/tool_tree.hpp"

namespace ostl::images {
namespace {

using namespace testing;

TEST(Commands, ConvertImagesBodyAndRecordDecoder) {
  common::CommandTable table;
  register_commands(table);
  const common::CommandSpec* spec = table.find("convert_images");
  ASSERT_NE(spec, nullptr);
  TempDir dir;
  write_file(dir / "a.png", *encode_png(photo(50, 40)));
  const std::string a = (dir / "a.png").string();
  // No quality, a quality of 256 and a crop with one number: each must be refused while decoding,
  // before the command body runs.
  for (const char* bad : {R"({"format":"png"})", R"({"format":"png","quality":256})", R"({"format":"png","quality":85,"crop":[1]})"}) {
    auto args = common::decode_args(*spec, table, fmt::format(R"({{"paths":["{}"],"options":{}}})", a, bad));
    EXPECT_FALSE(args) << bad;
  }
  // The same file is given twice, so two jobs want the same output name and must end up with
  // different ones. Width 20 from 50x40 gives a height of 16.
  auto args = common::decode_args(*spec, table, fmt::format(R"({{"paths":["{}","{}"],"options":{{"format":"jpg","maxWidth":20,"quality":80}}}})", a, a));
  ASSERT_TRUE(args) << args.error();
  common::testing::TestApp t;
  const std::string window = "main";
  common::Context ctx{*t.app, window};
  // Calls the registered body directly with the decoded arguments, as a dispatcher would.
  auto answer = (*table.body("convert_images"))(*args, ctx);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 2u);
  EXPECT_EQ((*answer)[0]["input"], a);
  EXPECT_EQ((*answer)[0]["error"], nullptr);
  EXPECT_NE((*answer)[0]["output"], (*answer)[1]["output"]);
  auto out = open_picture(fs::path((*answer)[0]["output"].template get<std::string>()));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->picture.width, 20u);
  EXPECT_EQ(out->picture.height, 16u);
}

TEST(Commands, RunnerRunsPictureActionsAndFamilies) {
  common::testing::TestApp t;
  // Without this the runner has no picture engine for the ids below.
  runner::engines(*t.app).with([&t](runner::Engines& e) { register_runner_hooks(e, pixel_budget(*t.app)); });
  TempDir dir;
  write_file(dir / "a.png", *encode_png(photo(60, 40)));
  write_file(dir / "b.png", *encode_png(photo(30, 30)));
  write_file(dir / "bad.png", "no");
  auto run = [&](std::string_view id, std::vector<fs::path> paths) { return runner::run_tool(id, paths, {}, *t.app); };
  // One good and one bad file: the good one must still be made, and the message must open with the
  // success.
  auto rot = run("rot:rot90", {dir / "a.png", dir / "bad.png"});
  ASSERT_EQ(rot.created.size(), 1u) << rot.message;
  EXPECT_EQ(rot.created[0].filename(), "a (right).png");
  EXPECT_TRUE(rot.message.starts_with("Rotated")) << rot.message;
  // Both photos are opaque, so the joined file is a JPEG although the inputs are PNGs.
  auto joined = run("join:side", {dir / "a.png", dir / "b.png"});
  EXPECT_EQ(joined.message, "Put 2 pictures together.");
  ASSERT_EQ(joined.created.size(), 1u);
  EXPECT_EQ(joined.created[0].filename(), "Combined.jpg");
  auto each = run("pdf:each", {dir / "b.png"});
  ASSERT_EQ(each.created.size(), 1u) << each.message;
  EXPECT_EQ(each.created[0].filename(), "b.pdf");
  // The runs held the App's budget and gave it all back; another App has a budget of its own.
  EXPECT_EQ(pixel_budget(*t.app), pixel_budget(*t.app));
  // Zero shows that each conversion released what it had taken, including the one for the file
  // that could not be opened.
  EXPECT_EQ(pixel_budget(*t.app)->in_flight(), 0u);
  common::testing::TestApp other;
  EXPECT_NE(pixel_budget(*other.app), pixel_budget(*t.app));
}

// The picture engine and the PDF writer of pictures among the App's engines.
void with_picture_engines(common::testing::TestApp& t) {
  // register_runner_hooks does not set `pictures_to_pdf`, so tests that build one PDF from several
  // pictures need it added here.
  runner::engines(*t.app).with([&t](runner::Engines& e) {
    register_runner_hooks(e, pixel_budget(*t.app));
    e.pictures_to_pdf = [](std::span<const fs::path> pictures, const fs::path& output) {
      return pictures_to_pdf(pictures, output);
    };
  });
}

// The checksum PNG puts after each chunk, worked out bit by bit: start from all ones, fold in each
// byte from the low end, and invert at the end.
std::uint32_t crc32(std::string_view s) {
  std::uint32_t c = 0xFFFFFFFFu;
  // Unsigned bytes matter: a negative char would be sign-extended and disturb the upper bits of
  // `c`.
  for (unsigned char b : s) {
    c ^= b;
    // `0u - (c & 1)` is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}
// PNG stores its numbers with the high byte first, so 2 becomes 00 00 00 02.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// A PNG carrying APNG's animation chunk (acTL) for `frames` frames right after its header.
std::string with_animation_chunk(std::string png, std::uint32_t frames) {
  // The chunk's type, frame count and play count, where 0 plays means endless looping. They are
  // built as one string because the checksum covers the type and data but not the length.
  const std::string body = "acTL" + be32(frames) + be32(0);
  // 33 is the 8-byte signature plus the 25-byte header chunk (4 length, 4 type, 13 data, 4
  // checksum), so the new chunk lands before the image data, as APNG requires. Its length, 8,
  // counts just the two numbers.
  png.insert(33, be32(8) + body + be32(crc32(body)));
  return png;
}

// APNG is a picture by its name too: every picture tool takes it.
TEST(Commands, ApngIsAPicture) {
  common::testing::TestApp t;
  with_picture_engines(t);
  TempDir dir;
  // The upper-case extension also checks that the name is matched regardless of case.
  const fs::path dance = dir / "dance.APNG";
  write_file(dance, with_animation_chunk(*encode_png(photo(40, 30)), 2));
  for (const char* id : {"rot:rot90", "pdf:one", "fmt:jpg"}) {
    SCOPED_TRACE(id);
    auto r = runner::run_tool(id, std::vector<fs::path>{dance}, {}, *t.app);
    ASSERT_EQ(r.created.size(), 1u) << r.message;
    // The PDF is judged by its extension, while the other results must open as pictures.
    EXPECT_TRUE(open_picture(r.created[0]) || r.created[0].extension() == ".pdf");
  }
  EXPECT_TRUE(runner::is_picture_file(dance));
}

// One bad picture among thirty for one PDF: the sentence names it, and no PDF is left.
TEST(Commands, APictureThatCantBeOpenedIsNamed) {
  common::testing::TestApp t;
  with_picture_engines(t);
  TempDir dir;
  const std::string png = *encode_png(photo(16, 12));
  std::vector<fs::path> thirty;
  for (int i = 1; i <= 30; ++i) {
    thirty.push_back(dir / fmt::format("scan-{:02}.png", i));
    // The names count from 1, so the bad file scan-17.png is at index 16, which the join below
    // uses.
    write_file(thirty.back(), i == 17 ? std::string("not a picture at all") : png);
  }
  auto r = runner::run_tool("pdf:one", thirty, {}, *t.app);
  EXPECT_TRUE(r.created.empty());
  EXPECT_TRUE(r.message.starts_with("Couldn't make the PDF: scan-17.png: Not a picture Ostrolune can open ("))
      << r.message;
  EXPECT_FALSE(fs::exists(dir / "Images.pdf"));
  // The same bad file through another tool: here the message starts with the file name, with no
  // PDF wording before it.
  auto joined = runner::run_tool("join:grid", std::vector<fs::path>{thirty[0], thirty[16]}, {}, *t.app);
  EXPECT_TRUE(joined.message.starts_with("scan-17.png: Not a picture Ostrolune can open (")) << joined.message;
}

TEST(Commands, AnimatedPicturesSayOnlyTheFirstFrameWasKept) {
  common::testing::TestApp t;
  with_picture_engines(t);
  TempDir dir;
  const std::string im = "/usr/bin/convert-im6.q16";
  // The fixtures below can't be made without ImageMagick, so the test is skipped rather than
  // failed.
  if (!fs::exists(im)) GTEST_SKIP() << "ImageMagick is not installed";
  // ASSERT returns from the function it stands in, so it ends this lambda and not the test.
  auto make = [&](std::vector<std::string> argv) { ASSERT_EQ(run(argv).code, 0) << argv.back(); };
  make({im, "-size", "6x4", "xc:red", "xc:lime", (dir / "anim.gif").string()});
  make({im, "-size", "6x4", "xc:red", (dir / "still.gif").string()});
  make({im, "-size", "6x4", "xc:red", "xc:lime", "xc:blue", (dir / "pages.tiff").string()});
  make({im, "-size", "6x4", "xc:red", (dir / "page.tiff").string()});
  write_file(dir / "f1.png", *encode_png(solid(8, 8, 0, 0, 255)));
  write_file(dir / "f2.png", *encode_png(solid(8, 8, 0, 255, 0)));
  make({"img2webp", "-lossless", (dir / "f1.png").string(), (dir / "f2.png").string(), "-o",
        (dir / "anim.webp").string()});
  write_file(dir / "still.webp", *encode_webp_lossless(solid(8, 8, 0, 0, 255)));
  write_file(dir / "anim.png", with_animation_chunk(*encode_png(solid(8, 8, 0, 0, 255)), 2));
  // The chunk is present but announces a single frame, so its presence alone must not count as
  // animation.
  write_file(dir / "one-frame.png", with_animation_chunk(*encode_png(solid(8, 8, 0, 0, 255)), 1));
  // `animated` means that something beyond the first image exists, so it is true for a multi-page
  // TIFF as well; `pages` just selects which wording is expected.
  struct Case {
    const char* name;
    bool animated;
    bool pages;
  } cases[] = {{"anim.gif", true, false},  {"still.gif", false, false}, {"pages.tiff", true, true},
               {"page.tiff", false, false}, {"anim.webp", true, false}, {"still.webp", false, false},
               {"anim.png", true, false},  {"one-frame.png", false, false}};
  const std::string notice = "; only the first frame of an animated picture was kept.";
  const std::string page_notice = "; only the first page of a multi-page picture was kept.";
  for (const Case& c : cases) {
    auto opened = open_picture(dir / c.name);
    ASSERT_TRUE(opened) << c.name << ": " << opened.error();
    EXPECT_EQ(opened->more_frames, c.animated) << c.name;
    const std::string& want = c.pages ? page_notice : notice;
    // Every tool that keeps one frame says so, PDFs included.
    for (std::string_view id : {"fmt:gif", "fmt:webp", "pdf:each", "pdf:one"}) {
      auto r = runner::run_tool(id, std::vector<fs::path>{dir / c.name}, {}, *t.app);
      ASSERT_EQ(r.created.size(), 1u) << c.name << " " << id << ": " << r.message;
      // Compared with the flag rather than asserted true, so still pictures are also checked for
      // not carrying the notice.
      EXPECT_EQ(r.message.ends_with(want), c.animated) << c.name << " " << id << ": " << r.message;
      // Removes each result so that the next tool starts with the fixtures alone.
      for (const fs::path& made : r.created) fs::remove(made);
    }
  }
  // An animation and a multi-page file together need a wording that covers both.
  auto both = runner::run_tool("pdf:one", std::vector<fs::path>{dir / "anim.gif", dir / "pages.tiff"}, {}, *t.app);
  EXPECT_EQ(both.message, "Made a 2-page PDF; only the first frame or page of some pictures was kept.");
  // One picture made, one failed: the notice stays beside the counts.
  write_file(dir / "bad.png", "no");
  // The notice has to come between the counts and the first error.
  auto partly = runner::run_tool("fmt:tiff", std::vector<fs::path>{dir / "anim.gif", dir / "bad.png"}, {}, *t.app);
  EXPECT_NE(partly.message.find(", 1 failed; only the first frame of an animated picture was kept. First error: "),
            std::string::npos)
      << partly.message;
  // The animated file is the second input, which shows that one such picture anywhere in the set
  // brings the notice.
  auto joined = runner::run_tool("join:side", std::vector<fs::path>{dir / "still.gif", dir / "anim.webp"}, {}, *t.app);
  EXPECT_EQ(joined.message, "Put 2 pictures together" + notice);
}

}  // namespace
}  // namespace ostl::images
