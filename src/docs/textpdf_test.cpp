/*
 * Checks the text-to-PDF path at each stage: wrapping, byte conversion, exact page content, whole
 * files and error texts. The table tests compare in memory, while the file tests write to a
 * temporary directory. The page-count test also runs qpdf, pdfinfo and pdftotext, so those
 * programs must be installed.
 */
#include "docs/textpdf.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docs/test_support.hpp"

namespace ostl::docs {
namespace {

// Widens byte by byte, which is right for ASCII alone; UTF-8 sequences would come out as separate
// characters.
std::u32string U(std::string_view ascii) { return std::u32string(ascii.begin(), ascii.end()); }

// Results pass through to_win_ansi, which is why the tab case expects a space: wrap_line itself
// leaves the tab in place and doesn't break there.
std::vector<std::string> wrapped(std::string_view line) {
  std::vector<std::string> out;
  for (auto& l : wrap_line(U(line), 92)) out.push_back(to_win_ansi(l));
  return out;
}

// The width limit is tested from both sides: 45 + 1 + 46 = 92 stays on one line, 46 + 1 + 46 = 93
// breaks. A full line followed by a space yields an extra empty line.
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
  // The euro sign, the emoji, U+FFFD and U+FEFF give the four question marks. The last two
  // characters aren't combined into one, so 'e' survives and its accent becomes a fifth.
  const std::u32string in = U"\u2018q\u2019\u201Cd\u201D\u2013\u2014\u2022\u00E9\u20AC\U0001F600\uFFFD\uFEFFe\u0301";
  EXPECT_EQ(to_win_ansi(in), std::string("'q'\"d\"--\x95\xE9????e?"));
}

// Object 4 is the first page's content. The 7 skips "stream\n", and the bytes are returned as
// stored, without inflating them.
std::string content_of(const std::string& pdf) {
  auto at = pdf.find("4 0 obj\n");
  auto s = pdf.find("stream\n", at) + 7;
  return pdf.substr(s, pdf.find("\nendstream", s) - s);
}

// The texts are short enough for their streams to stay uncompressed, so they can be compared as
// they are. The /Length check confirms it: the dictionary closes right after the number, with no
// filter.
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
  // One page puts the cross-reference stream at 5 + 2 = 7, and object 0 makes the size 8.
  EXPECT_NE(hello.find("7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Index [0 8]"), std::string::npos);
  EXPECT_TRUE(hello.ends_with("%%EOF"));
  EXPECT_NE(hello.find("\nstartxref\n" + std::to_string(hello.find("7 0 obj")) + "\n%%EOF"), std::string::npos);
}

// The counts sit on both sides of a page break: 50 lines fill one page and the 51st opens a
// second.
TEST(TextPdf, PagesOfFiftyLinesAndOutsideJudges) {
  test::TempDir dir;
  struct Case {
    int lines, pages;
  } cases[] = {{50, 1}, {51, 2}, {100, 2}, {101, 3}};
  for (const auto& c : cases) {
    std::string text;
    for (int i = 1; i <= c.lines; ++i) text += "line " + std::to_string(i) + "\n";
    const auto src = dir.write("t" + std::to_string(c.lines) + ".txt", text);
    auto made = text_files_to_pdf(std::span(&src, 1));
    ASSERT_TRUE(made);
    ASSERT_EQ(made->created.size(), 1u);
    const auto pdf = made->created[0];
    EXPECT_EQ(pdf.filename(), "t" + std::to_string(c.lines) + ".pdf");
    auto check = test::run({"qpdf", "--check", pdf.string()});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    auto info = test::run({"pdfinfo", pdf.string()});
    EXPECT_THAT(info.out, ::testing::ContainsRegex("Pages: +" + std::to_string(c.pages) + "\n"));
    auto words = test::run({"pdftotext", "-layout", pdf.string(), "-"});
    // Looks for the last line's number, so text lost at the end of the last page would show.
    EXPECT_NE(words.out.find("line " + std::to_string(c.lines)), std::string::npos);
    EXPECT_EQ(words.err, "");
  }
  // Long pages are compressed: the two-page document's first stream carries FlateDecode.
  const std::string two = test::TempDir::read(dir.path() / "t51.pdf");
  EXPECT_NE(two.find("/Filter /FlateDecode"), std::string::npos);
  // Page objects are 5 + 2k, hence 5 and 7 for two pages.
  EXPECT_NE(two.find("/Kids [5 0 R 7 0 R] /Count 2"), std::string::npos);
}

// Both sources share the stem "a", so the second PDF must get a numbered name instead of replacing
// the first.
TEST(TextPdf, NamesMessagesAndFailures) {
  test::TempDir dir;
  const auto a_txt = dir.write("a.txt", "one");
  const auto a_md = dir.write("a.md", "two");
  const std::filesystem::path both[] = {a_txt, a_md};
  auto made = text_files_to_pdf(both);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->message, "Made 2 PDFs.");
  EXPECT_EQ(made->created[0].filename(), "a.pdf");
  EXPECT_EQ(made->created[1].filename(), "a (2).pdf");
  EXPECT_EQ(text_files_to_pdf({})->message, "Made 0 PDFs.");
  const std::filesystem::path broken[] = {a_txt, dir.path() / "gone.txt"};
  auto failed = text_files_to_pdf(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Couldn't open gone.txt: No such file or directory");
  // a.txt was converted before gone.txt failed, so its PDF remains, as the third with that stem.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "a (3).pdf"));
}

TEST(ReadTextFile, RepairsAndJoinsLineEnds) {
  test::TempDir dir;
  // The literal is split because 'a' is a hex digit and would otherwise be read as part of \xBF.
  // The byte order mark and the lone CR are kept, CRLF becomes LF, and the stray FF becomes
  // U+FFFD.
  const auto p = dir.write("x.txt", "\xEF\xBB\xBF" "a\r\nb\rc\xFF");
  EXPECT_EQ(*read_text_file(p), "\xEF\xBB\xBF" "a\nb\rc\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ostl::docs
