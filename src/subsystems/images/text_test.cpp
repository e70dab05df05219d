/*
 * Checks text recognition from the choice of language to the finished text files, on pictures
 * drawn in code. Block letters are painted into a picture, which is either handed straight to the
 * recognizer or saved as a PNG in a temporary folder and read back through the file path. The
 * language choice is tested apart from the engine, with a table of made-up environments and a
 * fixed list of installed languages. The tests that recognize text need Tesseract's data on the
 * machine, and one of them changes the real environment to point at its own data folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "images/images.hpp"
#include "images/test_support.hpp"
#include "runner/runner.hpp"

namespace ostl::images {
namespace {

using namespace testing;

// A 5 x 7 block font for the letters the tests write.
const std::map<char, std::array<const char*, 7>>& font() {
  // Built once, at the first call. render looks letters up with at(), so a character without an
  // entry here throws instead of leaving a gap.
  static const std::map<char, std::array<const char*, 7>> f = {
      {'H', {"X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"}},
      {'E', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"}},
      {'L', {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"}},
      {'O', {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."}},
      {'W', {"X...X", "X...X", "X...X", "X.X.X", "X.X.X", "XX.XX", "X...X"}},
      {'R', {"XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"}},
      {'D', {"XXXX.", "X...X", "X...X", "X...X", "X...X", "X...X", "XXXX."}},
      {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
  };
  return f;
}

// Black letters on a background of the given alpha (straight, black colour where transparent);
// "\n" starts a new line.
Picture render(std::string_view text, std::uint8_t background_alpha = 255) {
  const std::uint32_t scale = 8, pad = 40, line_h = 12 * scale;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    // The last piece is pushed before the loop ends, so empty text still gives one line and a
    // trailing line feed gives an empty last one.
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::size_t longest = 0;
  for (auto l : lines) longest = std::max(longest, l.size());
  const std::uint32_t w = pad * 2 + static_cast<std::uint32_t>(longest) * 6 * scale;
  const std::uint32_t h = pad * 2 + static_cast<std::uint32_t>(lines.size()) * line_h;
  Picture p = background_alpha == 255 ? solid(w, h, 255, 255, 255) : solid(w, h, 0, 0, 0, background_alpha);
  for (std::size_t li = 0; li < lines.size(); ++li)
    for (std::size_t i = 0; i < lines[li].size(); ++i) {
      const auto& g = font().at(lines[li][i]);
      for (std::uint32_t gy = 0; gy < 7; ++gy)
        for (std::uint32_t gx = 0; gx < 5; ++gx)
          if (g[gy][gx] == 'X')
            for (std::uint32_t y = 0; y < scale; ++y)
              for (std::uint32_t x = 0; x < scale; ++x) {
                // Each X becomes a block of 8 x 8 pixels. The second letter of a line (i = 1)
                // starts at x = 40 + 6 * 8 = 88.
                const std::size_t row = pad + li * line_h + gy * scale + y;
                std::uint8_t* d = p.data.data() + (row * w + pad + (i * 6 + gx) * scale + x) * 4;
                d[0] = d[1] = d[2] = 0;
                // Letters are opaque even on a clear background, so there only the alpha tells
                // them from the black around them.
                d[3] = 255;
              }
    }
  return p;
}

TEST(Recognize, ReadsRenderedTextAndBlank) {
  auto text = recognize_text(render("HELLO WORLD"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "HELLO WORLD");
  EXPECT_EQ(recognize_text(solid(300, 200, 255, 255, 255)).error(), "No text found in that picture");
  // Transparent black around the letters is read as white paper, not as ink.
  auto on_clear = recognize_text(render("HELLO WORLD", 0));
  ASSERT_TRUE(on_clear) << on_clear.error();
  EXPECT_EQ(*on_clear, "HELLO WORLD");
  const Picture before = render("HELLO");
  Picture copy = before;
  (void)recognize_text(copy);
  // Recognition flattens and may scale the picture; the caller's pixels must come through
  // untouched.
  EXPECT_EQ(copy.data, before.data);
}

TEST(Recognize, LanguagesComeFromTheLocale) {
  // Stands in for the data folder, so the cases don't depend on what the machine has installed.
  // Italian and simplified Chinese are absent on purpose for the fallback cases.
  const std::vector<std::string> installed = {"eng", "deu", "fra", "chi_tra", "srp_latn", "por"};
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{}, "eng"},
      {{{"LANG", "C"}}, "eng"},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, "eng"},  // LANGUAGE counts only under a real locale
      {{{"LANG", "de_DE.UTF-8"}}, "deu"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, "fra"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "pt_BR.UTF-8"}}, "por"},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr_FR:de:en"}}, "fra+deu+eng"},
      {{{"LANG", "it_IT.UTF-8"}}, "eng"},                                  // no Italian data: English
      {{{"LANG", "it_IT.UTF-8"}, {"LANGUAGE", "it:fr"}}, "fra"},
      {{{"LANG", "zh_TW.UTF-8"}}, "chi_tra"},
      {{{"LANG", "zh_CN.UTF-8"}}, "eng"},                                  // chi_sim not installed
      {{{"LANG", "sr_RS.UTF-8@latin"}}, "srp_latn"},
      {{{"LANG", "xx_YY.UTF-8"}, {"LANGUAGE", "de:de_AT:de_CH"}}, "deu"},  // unknown and repeats dropped
  };
  for (const Case& c : cases) {
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      // A missing variable is null, as with getenv, so the null check in recognition_languages is
      // exercised too.
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    auto has = [&](std::string_view code) {
      return std::find(installed.begin(), installed.end(), code) != installed.end();
    };
    std::string shown;
    // Names the failing case by its variables, since all cases share one expectation.
    for (auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(recognition_languages(env, has), c.want) << shown;
  }
}

TEST(Recognize, UsesTheLocalesInstalledData) {
  // A data folder holding only "German" (the English data under that name): the German locale
  // finds it, and no English data is needed.
  const fs::path eng = "/usr/share/tesseract-ocr/5/tessdata/eng.traineddata";
  if (!fs::exists(eng)) GTEST_SKIP() << "no English recognition data";
  TempDir data;
  fs::create_symlink(eng, data / "deu.traineddata");
  platform::testing::ScopedEnv env;
  // The folder is part of the engine's key, so an engine loaded by an earlier test on this thread
  // isn't reused.
  env.set("TESSDATA_PREFIX", data.path().string());
  // These three outrank or add to LANG; left set, the machine's own values could decide the
  // language.
  env.unset("LC_ALL");
  env.unset("LC_MESSAGES");
  env.unset("LANGUAGE");
  env.set("LANG", "de_DE.UTF-8");
  auto text = recognize_text(render("HELLO WORLD"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "HELLO WORLD");
  // The C locale asks for "eng", which this folder lacks, so Init fails. The German engine that is
  // still loaded must not be used in its place. The picture's content doesn't matter, because the
  // engine is set up before the picture is looked at.
  env.set("LANG", "C");
  EXPECT_EQ(recognize_text(solid(8, 8, 0, 0, 0)).error(), "Text recognition isn't set up for your system's languages");
}

TEST(PicturesToText, FilesCountsAndStops) {
  TempDir dir;
  write_file(dir / "a.png", *encode_png(render("HELLO WORLD")));
  write_file(dir / "b.png", *encode_png(render("HELLO")));
  // Takes the name b.txt beforehand, so the first output for b.png has to be numbered.
  write_file(dir / "b.txt", "taken");
  write_file(dir / "blank.png", *encode_png(solid(200, 100, 255, 255, 255)));
  auto one = pictures_to_text_file(std::vector{dir / "a.png"});
  EXPECT_EQ(one.message, "Copied the words out of 1 picture.");
  ASSERT_EQ(one.created.size(), 1u);
  EXPECT_EQ(one.created[0], dir / "a.txt");
  EXPECT_EQ(read_file(dir / "a.txt"), "HELLO WORLD");
  auto two = pictures_to_text_file(std::vector{dir / "a.png", dir / "b.png"});
  EXPECT_EQ(two.message, "Copied the words out of 2 pictures.");
  ASSERT_EQ(two.created.size(), 2u);
  // a.txt is there from the call before and b.txt from the setup, so both get the next free number
  // and neither is overwritten.
  EXPECT_EQ(two.created[0].filename(), "a (2).txt");
  EXPECT_EQ(two.created[1].filename(), "b (2).txt");
  // The blank picture stands in the middle: b.png is done before it, and a.png after it is never
  // reached.
  auto stops = pictures_to_text_file(std::vector{dir / "b.png", dir / "blank.png", dir / "a.png"});
  EXPECT_EQ(stops.message, "No text found in that picture");
  EXPECT_TRUE(stops.created.empty());
  EXPECT_TRUE(fs::exists(dir / "b (3).txt"));  // written before the stop, and kept
  // Several lines: joined by CR LF in the file, nothing after the last.
  write_file(dir / "two.png", *encode_png(render("HELLO\nWORLD")));
  auto lines = pictures_to_text_file(std::vector{dir / "two.png"});
  ASSERT_EQ(lines.created.size(), 1u) << lines.message;
  const std::string two_lines = read_file(lines.created[0]);
  const std::size_t crlf = two_lines.find("\r\n");
  ASSERT_NE(crlf, std::string::npos) << two_lines;
  // Only the first four letters are compared, so a misread last letter in the first line doesn't
  // fail a test about line ends.
  EXPECT_TRUE(two_lines.starts_with("HELL")) << two_lines;
  // Comparing all that follows the CR LF also proves that the file has no line end after the last
  // line.
  EXPECT_EQ(two_lines.substr(crlf + 2), "WORLD");
  auto missing = pictures_to_text_file(std::vector{dir / "none.png"});
  EXPECT_TRUE(missing.message.starts_with("Couldn't open file: "));
}

}  // namespace
}  // namespace ostl::images
