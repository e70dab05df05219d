#include "docs/textpdf.hpp"


#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docs/test_support.hpp"
#include "docs/textfont.hpp"

namespace ostl::docs {
namespace {

std::u32string U(std::string_view ascii) { return std::u32string(ascii.begin(), ascii.end()); }

std::vector<std::string> wrapped(std::string_view line) {
  std::vector<std::string> out;
  for (auto& l : wrap_line(U(line), 92)) out.push_back(to_win_ansi(l));
  return out;
}

TEST(WrapLine, Table) {
  const std::string x92(92, 'x'), x100(100, 'x');
  struct Case {
    std::string line;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {""}},
      {"   ", {""}},
      {"    indented", {"indented"}},
      {"a  b", {"a  b"}},
      {"a ", {"a "}},
      {x92, {x92}},
      {x92 + "x", {x92, "x"}},
      {x92 + " ", {x92, ""}},
      {"ab " + x100 + " cd", {"ab", x92, std::string(8, 'x') + " cd"}},
      {std::string(45, 'a') + " " + std::string(46, 'b'), {std::string(45, 'a') + " " + std::string(46, 'b')}},
      {std::string(46, 'a') + " " + std::string(46, 'b'), {std::string(46, 'a'), std::string(46, 'b')}},
      {"a\tb", {"a b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapped(c.line), c.lines) << c.line;
}

TEST(WinAnsi, Table) {
  const std::u32string in = U"\u2018q\u2019\u201Cd\u201D\u2013\u2014\u2022\u00E9\u20AC\U0001F600\uFFFD\uFEFFe\u0301";
  EXPECT_EQ(to_win_ansi(in), std::string("'q'\"d\"--\x95\xE9????e?"));
}

std::string content_of(const std::string& pdf) {
  auto at = pdf.find("4 0 obj\n");
  auto s = pdf.find("stream\n", at) + 7;
  return pdf.substr(s, pdf.find("\nendstream", s) - s);
}

TEST(TextPdf, ContentStreamsAreExact) {
  struct Case {
    std::string text, content;
  } cases[] = {
      {"Hello\n", "BT\n/F1 10.5 Tf\n14.5 TL\n56.0 775.5 Td\n(Hello) Tj\nT*\nET"},
      {"", "BT\n/F1 10.5 Tf\n14.5 TL\n56.0 775.5 Td\nET"},
      {"\n", "BT\n/F1 10.5 Tf\n14.5 TL\n56.0 775.5 Td\n() Tj\nT*\nET"},
      {"f(x) = (a\n", "BT\n/F1 10.5 Tf\n14.5 TL\n56.0 775.5 Td\n(f(x) = \\(a) Tj\nT*\nET"},
      {"a\\b)c\r\n", "BT\n/F1 10.5 Tf\n14.5 TL\n56.0 775.5 Td\n(a\\\\b\\)c) Tj\nT*\nET"},
      {"a\r\nb", "BT\n/F1 10.5 Tf\n14.5 TL\n56.0 775.5 Td\n(a) Tj\nT*\n(b) Tj\nT*\nET"},
  };
  for (const auto& c : cases) {
    auto lines = text_display_lines(c.text);
    const std::string pdf = text_pdf_bytes(lines);
    EXPECT_EQ(content_of(pdf), c.content) << c.text;
    EXPECT_NE(pdf.find("<< /Length " + std::to_string(c.content.size()) + " >>"), std::string::npos);
  }
  const std::string hello = text_pdf_bytes(text_display_lines("Hello\n"));
  EXPECT_TRUE(hello.starts_with("%PDF-1.5\n%\xBB\xAD\xC0\xDE\n"));
  EXPECT_NE(hello.find("/MediaBox [0 0 595.0 842.0]"), std::string::npos);
  EXPECT_NE(hello.find("7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Index [0 8]"), std::string::npos);
  EXPECT_TRUE(hello.ends_with("%%EOF"));
  EXPECT_NE(hello.find("\nstartxref\n" + std::to_string(hello.find("7 0 obj")) + "\n%%EOF"), std::string::npos);
}

TEST(TextPdf, PagesOfFiftyLinesAndOutsideJudges) {
  FontCatalog fonts;
  test::TempDir dir;
  struct Case {
    int lines, pages;
  } cases[] = {{50, 1}, {51, 2}, {100, 2}, {101, 3}};
  for (const auto& c : cases) {
    std::string text;
    for (int i = 1; i <= c.lines; ++i) text += "line " + std::to_string(i) + "\n";
    const auto src = dir.write("t" + std::to_string(c.lines) + ".txt", text);
    auto made = text_files_to_pdf(std::span(&src, 1), fonts);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->created.size(), 1u);
    const auto pdf = made->created[0];
    EXPECT_EQ(pdf.filename(), "t" + std::to_string(c.lines) + ".pdf");
    auto check = test::run({"qpdf", "--check", pdf.string()});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    auto info = test::run({"pdfinfo", pdf.string()});
    EXPECT_THAT(info.out, ::testing::ContainsRegex("Pages: +" + std::to_string(c.pages) + "\n"));
    auto words = test::run({"pdftotext", "-layout", pdf.string(), "-"});
    EXPECT_NE(words.out.find("line " + std::to_string(c.lines)), std::string::npos);
    EXPECT_EQ(words.err, "");
  }
  // Long pages are compressed: the two-page document's first stream carries FlateDecode.
  const std::string two = test::TempDir::read(dir.path() / "t51.pdf");
  EXPECT_NE(two.find("/Filter /FlateDecode"), std::string::npos);
  EXPECT_NE(two.find("/Kids [5 0 R 7 0 R] /Count 2"), std::string::npos);
}

TEST(TextPdf, NamesMessagesAndFailures) {
  FontCatalog fonts;
  test::TempDir dir;
  const auto a_txt = dir.write("a.txt", "one");
  const auto a_md = dir.write("a.md", "two");
  const std::filesystem::path both[] = {a_txt, a_md};
  auto made = text_files_to_pdf(both, fonts);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->message, "Made 2 PDFs.");
  EXPECT_EQ(made->created[0].filename(), "a.pdf");
  EXPECT_EQ(made->created[1].filename(), "a (2).pdf");
  EXPECT_EQ(text_files_to_pdf({}, fonts)->message, "Made 0 PDFs.");
  const std::filesystem::path broken[] = {a_txt, dir.path() / "gone.txt"};
  auto failed = text_files_to_pdf(broken, fonts);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Couldn't open gone.txt: No such file or directory");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "a (3).pdf"));
}

// Characters outside WinAnsi are set in subsets of installed fonts (DejaVu Sans and WenQuanYi
// Micro Hei from scripts/setup) and read back by pdftotext; a text that fits keeps its bytes.
TEST(TextPdf, OtherScriptsComeBackOutOfTheFile) {
  FontCatalog installed;
  test::TempDir dir;
  const std::string lines[] = {"Greek: \u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1 \u03BA\u03CC\u03C3\u03BC\u03B5",
                               "Cyrillic: \u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440",
                               "CJK: \u4E2D\u6587 \u65E5\u672C\u8A9E \uD55C\uAD6D\uC5B4 (mixed) \u20AC 5"};
  const auto src = dir.write("scripts.txt", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
  auto made = text_files_to_pdf(std::span(&src, 1), installed);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->message, "Made 1 PDF.");
  const auto pdf = made->created.at(0);
  auto check = test::run({"qpdf", "--check", pdf.string()});
  EXPECT_EQ(check.code, 0) << check.out << check.err;
  auto text = test::run({"pdftotext", pdf.string(), "-"});
  EXPECT_EQ(text.err, "");
  for (const auto& line : lines) EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  // Every font but Helvetica is an embedded subset with a text map.
  auto fonts = test::run({"pdffonts", pdf.string()});
  EXPECT_THAT(fonts.out, ::testing::ContainsRegex("[A-Z]{6}\\+DejaVuSans +CID TrueType +Identity-H +yes yes yes"));
  EXPECT_THAT(fonts.out, ::testing::ContainsRegex("[A-Z]{6}\\+WenQuanYiMicroHei +CID TrueType +Identity-H +yes yes yes"));

  // A text the page font shows keeps the bytes it always had, byte-order mark and U+FFFD included.
  for (const std::string fits : {"Hello\n", "caf\u00E9 \u2013 \u201Cquoted\u201D \u2022\n", "\uFEFFbom \uFFFD\n"}) {
    const auto lines_of = text_display_lines(fits);
    EXPECT_EQ(text_pdf(lines_of, installed).bytes, text_pdf_bytes(lines_of)) << fits;
  }
}

TEST(TextPdf, CharactersNoFontCoversAreCounted) {
  FontCatalog fonts;
  test::TempDir dir;
  struct Case {
    std::string text, message, shown;
  } cases[] = {
      {"\u03A9 and \U0010FFFD\n", "Made 1 PDF. 1 character could not be shown.", "\u03A9 and ?"},
      {"\U0010FFFD\U0010FFFD x \U0010FFFD\n", "Made 1 PDF. 3 characters could not be shown.", "?? x ?"},
      {"\u03A9\n", "Made 1 PDF.", "\u03A9"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto src = dir.write("c" + std::to_string(n++) + ".txt", c.text);
    auto made = text_files_to_pdf(std::span(&src, 1), fonts);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->message, c.message) << c.text;
    auto text = test::run({"pdftotext", made->created.at(0).string(), "-"});
    EXPECT_NE(text.out.find(c.shown), std::string::npos) << text.out;
  }
  // Counts add up over the files of one run.
  const std::filesystem::path all[] = {dir.path() / "c0.txt", dir.path() / "c1.txt"};
  EXPECT_EQ(text_files_to_pdf(all, fonts)->message, "Made 2 PDFs. 4 characters could not be shown.");
}

// pdftotext's text of a one-line page without the embedding marks it wraps right-to-left
// stretches in (U+202A to U+202C) and the line and page ends after it.
std::string without_bidi_marks(std::string s) {
  for (const std::string mark : {"\u202A", "\u202B", "\u202C"})
    for (std::size_t at; (at = s.find(mark)) != std::string::npos;) s.erase(at, mark.size());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\f')) s.pop_back();
  return s;
}

// The PSNR in decibels between two pictures of a line of text, each cut to its ink and scaled
// to one size so that only the glyphs, their forms and their order count.
double ink_psnr(const std::filesystem::path& a, const std::filesystem::path& b, const std::filesystem::path& dir) {
  const std::filesystem::path pa = dir / "ink-a.png", pb = dir / "ink-b.png";
  for (const auto& [from, to] : {std::pair{a, pa}, std::pair{b, pb}}) {
    auto r = test::run({"convert", from.string(), "-colorspace", "Gray", "-trim", "+repage", "-resize", "800x60!",
                        to.string()});
    EXPECT_EQ(r.code, 0) << r.err;
  }
  auto cmp = test::run({"compare", "-metric", "PSNR", pa.string(), pb.string(), "null:"});
  return std::stod(cmp.err);
}

// Right-to-left lines are ordered by the bidirectional algorithm and shaped (Arabic letters
// joined, Devanagari clusters formed), and pdftotext gives the characters back in logical order.
// Chromium, setting the same text in the same fonts in a block of the line's direction, judges
// the glyphs drawn.
TEST(TextPdf, RightToLeftTextIsOrderedAndJoined) {
  FontCatalog fonts;
  test::TempDir dir;
  struct Case {
    std::string name, text;
    bool rtl_block;     // the line's first strong character reads right to left
    bool spaces_exact;  // pdftotext moves the spaces at the edges of a right-to-left stretch
    std::string read_back = {};  // what pdftotext gives, when not the text itself
  } cases[] = {
      {"hebrew", "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", true, true},
      {"arabic", "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", true, true},
      {"ligature", "\u0627\u0644\u0633\u0644\u0627\u0645 \u0639\u0644\u064A\u0643\u0645", true, true},
      // Vowel marks raised or lowered onto their letters.
      {"harakat", "\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627 \u0628\u0650\u0627\u0644\u0652\u0639\u064E\u0627\u0644\u064E\u0645\u0650", true, true},
      {"mixed", "Say \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD to the whole wide world", false, false},
      // An Arabic word in a Latin line ending in a mark, which is drawn first: a right-to-left
      // mark before it keeps it with its word.
      {"mixed-harakat", "Say \u0628\u0650\u0627\u0644\u0652\u0639\u064E\u0627\u0644\u064E\u0645\u0650 to the world", false, false,
       "Say \u0628\u0650\u0627\u0644\u0652\u0639\u064E\u0627\u0644\u064E\u0645\u0650\u200F to the world"},
      // Two words cut apart by the page font's space: only the one drawn first opens the stretch.
      {"mixed-two-words", "Say \u0645\u0631\u062D\u0628\u064B\u0627 \u0643\u062A\u0627\u0628\u064C to the world", false, false,
       "Say \u0645\u0631\u062D\u0628\u064B\u0627 \u0643\u062A\u0627\u0628\u064C\u200F to the world"},
      // Hebrew points sit beside their letters, neither raised nor lowered.
      {"mixed-niqqud", "Say \u05DC\u05B0\u05DA\u05B8 to them", false, false, "Say \u05DC\u05B0\u05DA\u05B8\u200F to them"},
      // Points drawn beside their letters and reordered by the shaper (shin dot before qamats).
      {"niqqud", "\u05DC\u05B0\u05DA\u05B8 \u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD", true, true},
      // Devanagari (Lohit Devanagari): vowel signs drawn before their consonant, conjuncts, a reph.
      {"devanagari", "\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E", false, true},
      {"conjuncts", "\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F \u0927\u0930\u094D\u092E \u0936\u094D\u0930\u0940\u092E\u093E\u0928\u094D \u091C\u094D\u091E\u093E\u0928", false, true},
  };
  std::string html =
      "<!doctype html><meta charset=utf-8><body style=\"margin:0;background:#fff;color:#000\">";
  for (const auto& c : cases) {
    const auto src = dir.write(c.name + ".txt", c.text + "\n");
    auto made = text_files_to_pdf(std::span(&src, 1), fonts);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->message, "Made 1 PDF.") << c.name;
    const auto pdf = made->created.at(0);
    auto check = test::run({"qpdf", "--check", pdf.string()});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    auto text = test::run({"pdftotext", pdf.string(), "-"});
    std::string got = without_bidi_marks(text.out), want = c.read_back.empty() ? c.text : c.read_back;
    if (!c.spaces_exact) std::erase(got, ' '), std::erase(want, ' ');
    EXPECT_EQ(got, want) << c.name << ": " << text.out;
    auto ppm = test::run({"pdftoppm", "-r", "300", "-png", "-singlefile", pdf.string(), (dir.path() / c.name).string()});
    ASSERT_EQ(ppm.code, 0) << ppm.err;
    // Each line in a box of its own: marks above a tall letter reach past the font's ascent.
    html += fmt::format("<div dir={} style=\"font:44px 'Nimbus Sans','DejaVu Sans';height:100px;line-height:100px;"
                        "overflow:hidden;padding:0 20px;white-space:pre\">{}</div>",
                        c.rtl_block ? "rtl" : "ltr", c.text);
  }
  html += "</body>";
  const auto page = dir.write("judge.html", html);
  // No background traffic: the judge renders a local file and nothing else.
  std::vector<std::string> chromium = {"chromium", "--headless", "--disable-gpu", "--hide-scrollbars", "--no-first-run",
                                       "--disable-background-networking", "--disable-component-update",
                                       "--disable-sync", "--disable-quic",
                                       "--user-data-dir=" + (dir.path() / "profile").string(),
                                       fmt::format("--window-size=1200,{}", 100 * std::size(cases)),
                                       "--screenshot=" + (dir.path() / "judge.png").string(), "file://" + page.string()};
  // The test may run as root, where Chromium needs its sandbox off.
  chromium.insert(chromium.begin() + 1, "--no-sandbox");
  auto shot = test::run(chromium);
  ASSERT_EQ(shot.code, 0) << shot.err;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const auto line = dir.path() / ("judge-" + cases[k].name + ".png");
    auto crop = test::run({"convert", (dir.path() / "judge.png").string(), "-crop", fmt::format("1200x100+0+{}", 100 * k),
                           "+repage", line.string()});
    ASSERT_EQ(crop.code, 0) << crop.err;
    const double psnr = ink_psnr(dir.path() / (cases[k].name + ".png"), line, dir.path());
    // Matching glyphs score about 19 to 23 dB; letters in typed order and unjoined 6 to 13.
    EXPECT_GT(psnr, 16.0) << cases[k].name;
  }
}

// Readers take a page's direction from most of its letters: a right-to-left line on a page of
// Latin ones is read like a right-to-left word in a Latin line.
TEST(TextPdf, RightToLeftLineOnALatinPageKeepsItsLastMark) {
  FontCatalog fonts;
  test::TempDir dir;
  const std::string word = "\u0628\u0650\u0627\u0644\u0652\u0639\u064E\u0627\u0644\u064E\u0645\u0650";
  struct Case {
    std::string name, text, read_back;
  } cases[] = {
      {"latin-page", "The first line\n" + word + "\nThe third line", "The first line\n" + word + "\u200F\nThe third line"},
      {"arabic-page", word + "\n" + word + " xy", word + "\n" + word + " xy"},
  };
  for (const auto& c : cases) {
    const auto src = dir.write(c.name + ".txt", c.text + "\n");
    auto made = text_files_to_pdf(std::span(&src, 1), fonts);
    ASSERT_TRUE(made) << made.error();
    auto text = test::run({"pdftotext", made->created.at(0).string(), "-"});
    EXPECT_EQ(without_bidi_marks(text.out), c.read_back) << c.name << ": " << text.out;
  }
}

// A shaper that draws a cluster's glyphs out of typed order (a vowel sign before its consonant,
// Hebrew points sorted by class) leaves each glyph its own character in the text map, so other
// pieces drawing the same glyph read back right.
TEST(TextFont, ReorderedGlyphsKeepTheirOwnCharacters) {
  FontCatalog fonts;
  struct Case {
    std::string name;
    TextRun run;
    std::vector<std::u32string> texts;  // of the glyphs as drawn
  } cases[] = {
      {"i sign", {U"\u0928\u093F", false}, {U"\u093F", U"\u0928"}},
      {"qamats typed first", {U"\u05E9\u05B8\u05C1", true}, {U"\u05B8", U"\u05C1", U"\u05E9"}},
      {"shin dot typed first", {U"\u05E9\u05C1\u05B8", true}, {U"\u05B8", U"\u05C1", U"\u05E9"}},
  };
  for (const auto& c : cases) {
    const FontSet set = embed_fonts_for(fonts, {c.run});
    const auto& pieces = set.shaped.at(c.run);
    ASSERT_EQ(pieces.size(), 1u) << c.name;
    ASSERT_TRUE(pieces[0].font) << c.name;
    std::vector<std::u32string> texts;
    for (const PlacedGlyph& g : pieces[0].glyphs) texts.push_back(set.fonts[*pieces[0].font].glyphs.at(g.code).text);
    EXPECT_EQ(texts, c.texts) << c.name;
  }
}

TEST(ReadTextFile, RepairsAndJoinsLineEnds) {
  test::TempDir dir;
  const auto p = dir.write("x.txt", "\xEF\xBB\xBF" "a\r\nb\rc\xFF");
  EXPECT_EQ(*read_text_file(p), "\xEF\xBB\xBF" "a\nb\rc\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ostl::docs
