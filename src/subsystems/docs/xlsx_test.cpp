/*
 * Converts small CSV files to Excel workbooks and reads them back through the project's own
 * reader, so that both the kind and the text of the cells are compared. The first two tests cover
 * which fields become numbers, file naming, separators and Excel's size limits. The last test
 * sends the same text in several encodings through the workbook, JSON and PDF tools and expects
 * equal results. Sources live in temporary folders, and the made files are found through the paths
 * the tools return.
 */
#include "docs/xlsx.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "docs/csv.hpp"
#include "docs/sheets.hpp"
#include "docs/textpdf.hpp"
#include "docs/test_support.hpp"
#include "docs/textfont.hpp"

namespace ostl::docs {
namespace {

namespace fs = std::filesystem;
using Kind = SheetCell::Kind;

// The cells of the only sheet as "kind:text" (t text, n number, _ empty), read back by our reader.
std::vector<std::vector<std::string>> cells_of(const fs::path& xlsx) {
  auto book = open_xlsx(xlsx);
  EXPECT_TRUE(book);
  // EXPECT_TRUE records the failure but lets the function go on, so this return is what keeps a
  // failed open from being dereferenced below.
  if (!book) return {};
  EXPECT_EQ(book->sheet_names, std::vector<std::string>{"Sheet1"});
  std::vector<std::vector<std::string>> out;
  auto range = book->read_sheet(0);
  EXPECT_TRUE(range);
  if (!range) return {};
  for (const auto& row : *range) {
    out.emplace_back();
    for (const auto& c : row)
      out.back().push_back(std::string(c.kind == Kind::Text ? "t:" : c.kind == Kind::Float ? "n:" : "_:") +
                           sheet_cell_text(c));
  }
  return out;
}

// An unsigned field that starts with 0 becomes a number when it is 0 itself or a point follows, as
// in 0.5; 01234, 00, 01.5 and 0e3 stay text. With a sign the leading zeros are dropped: -007 reads
// back as -7 and +01 as 1.
TEST(CsvToXlsx, CellRule) {
  test::TempDir dir;
  const auto src = dir.write("data.csv",
                             "id,zip,v\n"
                             "1,01234, 42 \n"
                             "2,0.5,1e3\n"
                             "3,0,+7\n"
                             "00,01.5,0e3\n"
                             "-007,+01,-0.5\n"
                             "nan,-Infinity,1e400\n"
                             "TRUE,2024-01-31,=SUM(A1:A2)\n"
                             ",  ,12:30\n");
  // The name is already taken, so the new workbook must become "data (2).xlsx" and this file must
  // keep its content.
  dir.write("data.xlsx", "existing");
  auto made = csv_to_xlsx(std::span(&src, 1));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->message, "Made 1 Excel file.");
  ASSERT_EQ(made->created.size(), 1u);
  EXPECT_EQ(made->created[0].filename(), "data (2).xlsx");
  EXPECT_EQ(test::TempDir::read(dir.path() / "data.xlsx"), "existing");
  const std::vector<std::vector<std::string>> want = {
      {"t:id", "t:zip", "t:v"},
      {"n:1", "t:01234", "n:42"},
      {"n:2", "n:0.5", "n:1000"},
      {"n:3", "n:0", "n:7"},
      {"t:00", "t:01.5", "t:0e3"},
      {"n:-7", "n:1", "n:-0.5"},
      {"t:NAN", "t:-INF", "t:INF"},
      {"t:TRUE", "t:2024-01-31", "t:=SUM(A1:A2)"},
      {"_:", "t:  ", "t:12:30"},
  };
  EXPECT_EQ(cells_of(made->created[0]), want);
  // A workbook is a zip archive; its style part must hold a bold font. This doesn't check which
  // cells use it.
  auto listing = test::run({"unzip", "-p", made->created[0].string(), "xl/styles.xml"});
  EXPECT_NE(listing.out.find("<b/>"), std::string::npos);
}

// With semicolons as the separator, the comma in 2,50 stays inside its field, and the field is
// kept as text.
TEST(CsvToXlsx, SemicolonsEmptyFilesAndLimits) {
  test::TempDir dir;
  const auto semi = dir.write("semi.csv", "Name;Price\nTea;2,50\n");
  const auto empty = dir.write("empty.csv", "\n\n");
  const auto other = dir.write("c.CSV", "a\n");
  const fs::path three[] = {semi, empty, other};
  auto made = csv_to_xlsx(three);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->message, "Made 3 Excel files.");
  EXPECT_EQ(cells_of(made->created[0]), (std::vector<std::vector<std::string>>{{"t:Name", "t:Price"}, {"t:Tea", "t:2,50"}}));
  // cells_of also returns nothing when reading fails, but it records a test failure then, so an
  // empty result alone means a sheet without rows.
  EXPECT_TRUE(cells_of(made->created[1]).empty());

  // A null error means the conversion must succeed. 16384 commas make 16385 fields, one past
  // Excel's last column: refused in the header row, accepted in a later row whose fields are
  // empty, and refused again once the last field holds an x.
  struct Case {
    std::string csv;
    const char* error;
  } cases[] = {
      {"h\n" + std::string(32767, 'x') + "\n", nullptr},
      {"h\n" + std::string(32768, 'x') + "\n", kExcelStringLimit},
      {[] {
         // This emoji takes two UTF-16 units, so 16384 of them count as 32768, one over the limit,
         // though there are half as many characters.
         std::string s = "h\n";
         for (int i = 0; i < 16384; ++i) s += "\xF0\x9F\x98\x80";
         return s + "\n";
       }(),
       kExcelStringLimit},
      {"h" + std::string(16384, ',') + "\n", kExcelLimits},
      {"h\n" + std::string(16384, ',') + "\n", nullptr},
      {"h\n" + std::string(16384, ',') + "x\n", kExcelLimits},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The counter moves on here, so the number printed by a failure below is one more than the
    // index of the case.
    const auto src = dir.write("l" + std::to_string(i++) + ".csv", c.csv);
    auto out = csv_to_xlsx(std::span(&src, 1));
    if (c.error) {
      ASSERT_FALSE(out) << i;
      EXPECT_EQ(out.error(), c.error);
    } else {
      EXPECT_TRUE(out) << i;
    }
  }
  // The missing file stands between two good ones: one unreadable source fails the whole call, and
  // the error names it.
  const fs::path broken[] = {semi, dir.path() / "b.csv", other};
  EXPECT_EQ(csv_to_xlsx(broken).error(), "Couldn't open b.csv: No such file or directory");
}

// "Unicode text" from spreadsheet programs is UTF-16 with a byte-order mark: every reader of text
// files decodes it to the same text as its UTF-8 form; UTF-32 and binary files are refused, with
// nothing made.
TEST(TextReaders, Utf16IsDecodedAndUtf32OrBinaryRefused) {
  const std::u16string text = u"name,city\r\nZo\u00EB,Krak\u00F3w\r\n\u0141\u00F3d\u017A,\u0391\u03B8\u03AE\u03BD\u03B1\r\n";
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  // The low byte goes first in one form and the high byte in the other: U+00F3 becomes F3 00 and
  // 00 F3.
  for (char16_t u : text) {
    le += static_cast<char>(u & 0xFF);
    le += static_cast<char>(u >> 8);
    be += static_cast<char>(u >> 8);
    be += static_cast<char>(u & 0xFF);
  }
  const std::string utf8 = "\xEF\xBB\xBF" + core::text::utf16_to_utf8(text);
  // The UTF-32 mark begins with the same two bytes as little-endian UTF-16, so a reader has to
  // look at the two zeros after them before it decides.
  std::string utf32 = "\xFF\xFE";
  utf32 += std::string(2, '\0');
  for (char c : std::string("a,b\r\n")) utf32 += std::string(1, c) + std::string(3, '\0');
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  const std::string binary("PK\x03\x04\x14\0\0\0\x08\0\x9C\xFF", 12);

  FontCatalog fonts;
  using Tool = std::function<runner::Outcome(std::span<const fs::path>)>;
  // Hides the cell kind alias of the same name inside this test. The judge is a plain function
  // pointer, so its lambdas can't capture; the tool is a std::function because the PDF one holds a
  // reference to the fonts.
  struct Kind {
    const char* what;
    Tool tool;
    // The made file in a form to compare: the workbook's cells, the PDF's words, the bytes.
    std::string (*judge)(const fs::path&);
  };
  const Kind kinds[] = {
      {"doc:xlsx", csv_to_xlsx,
       [](const fs::path& made) {
         // Going back to CSV compares cell contents instead of archive bytes. An error text
         // returned here fails the search for the city name below.
         auto back = sheets_to_csv(std::span(&made, 1));
         return back ? test::TempDir::read(back->created.at(0)) : back.error();
       }},
      {"doc:json", csv_to_json, [](const fs::path& made) { return test::TempDir::read(made); }},
      {"doc:pdf", [&fonts](std::span<const fs::path> p) { return text_files_to_pdf(p, fonts); },
       [](const fs::path& made) { return test::run({"pdftotext", made.string(), "-"}).out; }},
  };
  for (const Kind& k : kinds) {
    std::string expected;
    for (const auto& [label, bytes] : {std::pair<std::string, std::string>{"utf8", utf8}, {"le", le}, {"be", be}}) {
      test::TempDir dir;
      const fs::path src = dir.write("people.csv", bytes);
      auto made = k.tool(std::span(&src, 1));
      ASSERT_TRUE(made) << k.what << " " << label << ": " << made.error();
      ASSERT_EQ(made->created.size(), 1u) << k.what << " " << label;
      const std::string seen = k.judge(made->created[0]);
      EXPECT_NE(seen.find("Krak\xC3\xB3w"), std::string::npos) << k.what << " " << label << ": " << seen;
      // These bytes are U+FFFD, the replacement character, which would show that something was
      // decoded wrongly.
      EXPECT_EQ(seen.find("\xEF\xBF\xBD"), std::string::npos) << k.what << " " << label << ": " << seen;
      // The UTF-8 form runs first and sets the text that both UTF-16 forms must match.
      if (expected.empty()) expected = seen;
      EXPECT_EQ(seen, expected) << k.what << " " << label;
    }
    for (const auto& [bytes, reason] :
         {std::pair<std::string, std::string>{utf32, "it is saved as UTF-32, which can't be read here; save it as UTF-8 or UTF-16"},
          {binary, "it isn't a text file"}}) {
      test::TempDir dir;
      const fs::path src = dir.write("people.csv", bytes);
      auto made = k.tool(std::span(&src, 1));
      ASSERT_FALSE(made) << k.what << ": " << made->message;
      EXPECT_EQ(made.error(), "Couldn't open people.csv: " + reason) << k.what;
      // One entry in the folder is the source itself, so the refused conversion left nothing
      // behind.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << k.what;
    }
  }
}

}  // namespace
}  // namespace ostl::docs
