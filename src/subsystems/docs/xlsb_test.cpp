// No independent XLSB writer is on this machine, so the packages come from the small BIFF12
// record writer below (the format's own record layouts), zipped with libzip.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <span>

#include <zip.h>

#include "docs/sheet_parts.hpp"
#include "docs/sheets.hpp"
#include "docs/test_support.hpp"

namespace ostl::docs {
namespace {

namespace fs = std::filesystem;

// Writes the low byte first, so 0x40040000 becomes 00 00 04 40 whatever the byte order of the
// machine running the test.
void put32(std::string& s, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
}
// Takes a 32-bit value but keeps its low 16 bits; the upper half is dropped without notice.
void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// Copies the bit pattern through memcpy, which avoids aliasing trouble, then stores the low half
// before the high half so the eight bytes form one little-endian double.
void put_double(std::string& s, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof d);
  put32(s, static_cast<std::uint32_t>(bits));
  put32(s, static_cast<std::uint32_t>(bits >> 32));
}
std::string wide(const std::u16string& t) {
  std::string s;
  put32(s, static_cast<std::uint32_t>(t.size()));
  for (char16_t c : t) s += static_cast<char>(c & 0xFF), s += static_cast<char>(c >> 8);
  return s;
}
// Type and size in 7-bit groups, the high bit saying another byte follows.
std::string brt(std::uint32_t type, const std::string& body) {
  std::string r;
  // Type 129 leaves 1 in the low seven bits and 1 above them, so it is written as 81 01. A type
  // below 128 takes a single byte.
  do {
    const auto b = static_cast<unsigned char>(type & 0x7F);
    type >>= 7;
    r += static_cast<char>(type ? b | 0x80 : b);
  } while (type);
  auto size = static_cast<std::uint32_t>(body.size());
  // The loop body runs before its test, so an empty body still gets a size byte of zero; brt(129,
  // "") is 81 01 00.
  do {
    const auto b = static_cast<unsigned char>(size & 0x7F);
    size >>= 7;
    r += static_cast<char>(size ? b | 0x80 : b);
  } while (size);
  return r + body;
}
// The body is a zero-based row index and 13 zero bytes, 17 in all. Cells carry no row of their
// own, so this record must come before the cells that belong to it.
std::string row(std::uint32_t r) {
  std::string b;
  put32(b, r);
  b += std::string(13, '\0');
  return brt(0, b);
}
// Builds a cell for whichever row() record precedes it; the column is zero-based, so 2 means C.
// The caller must pass a value laid out as the given record type expects.
std::string cell(std::uint32_t type, std::uint32_t col, const std::string& value) {
  std::string b;
  put32(b, col);
  put32(b, 0);  // style and flags
  return brt(type, b + value);
}
std::string u32(std::uint32_t v) {
  std::string s;
  put32(s, v);
  return s;
}
std::string f64(double v) {
  std::string s;
  put_double(s, v);
  return s;
}
// Puts the rows between the opening and closing records of the sheet and its data. With no records
// the part is still well formed, which is how an empty sheet is made.
std::string sheet_part(const std::string& records) {
  return brt(129, "") + brt(145, "") + records + brt(146, "") + brt(130, "");
}

// Keeps the parts by name so a test can start from a full package and replace or erase single
// parts before writing it out.
struct Package {
  std::map<std::string, std::string> parts;
  // A failed ASSERT here leaves this method but not the calling test, which then goes on with
  // whatever file is there.
  void write(const fs::path& path) const {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, bytes] : parts) {
      // The last argument, 0, leaves the buffer owned by the map. libzip reads it during
      // zip_close, so the parts must stay unchanged until that call returns.
      zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
      ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
  }
};

constexpr char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The id after the hidden flag is 1 for all sheets built here; what ties a sheet to its part is
// rid, which has to match an Id in the workbook's relationships.
std::string bundle(std::uint32_t hidden, const std::u16string& rid, const std::u16string& name) {
  return brt(156, u32(hidden) + u32(1) + wide(rid) + wide(name));
}

// Sheets "Data" (hidden) with every kind of cell from C3, "Leer" (empty), "Graph" (a chart sheet).
Package full_package() {
  Package p;
  p.parts["[Content_Types].xml"] = "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  p.parts["_rels/.rels"] = std::string("<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                       "<Relationship Id=\"rId1\" Type=\"") + kRel + "officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>";
  // Targets are relative to the folder of the workbook part, so worksheets/sheet1.bin means
  // xl/worksheets/sheet1.bin.
  p.parts["xl/_rels/workbook.bin.rels"] =
      std::string("<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">") +
      "<Relationship Id=\"rId1\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet1.bin\"/>" +
      "<Relationship Id=\"rId2\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet2.bin\"/>" +
      "<Relationship Id=\"rId3\" Type=\"" + kRel + "chartsheet\" Target=\"chartsheets/sheet1.bin\"/>" +
      "<Relationship Id=\"rId4\" Type=\"" + kRel + "sharedStrings\" Target=\"sharedStrings.bin\"/></Relationships>";
  // The order of these bundles is the order of sheet_names and of the indexes given to read_sheet:
  // 0 is Data, 1 is Leer, 2 is Graph.
  p.parts["xl/workbook.bin"] = brt(131, "") + brt(143, "") + bundle(1, u"rId1", u"Data") +
                               bundle(0, u"rId2", u"Leer") + bundle(0, u"rId3", u"Graph") + brt(144, "") + brt(132, "");
  // A flag byte comes before the text of an item. The two items get indexes 0 and 1, which the
  // type 7 cells below refer to.
  p.parts["xl/sharedStrings.bin"] = brt(159, u32(3) + u32(3)) + brt(19, std::string(1, '\0') + wide(u"a,b")) +
                                    brt(19, std::string(1, '\0') + wide(u"Zo\u00EB \U0001F600")) + brt(160, "");
  // The type 2 cells hold packed numbers. (7 << 2) | 2 has the integer bit set and 7 in the upper
  // 30 bits. 0x40040000 has both low bits clear, so it is the top half of the double
  // 0x4004000000000000, which is 2.5.
  std::string cells = row(2) + cell(5, 2, f64(42)) + cell(5, 3, f64(42.5)) + cell(5, 4, f64(1e20)) +
                      cell(2, 5, u32((7u << 2) | 2)) + cell(2, 6, u32(0x40040000u));
  // Row index 3 is skipped on purpose, to show that a gap comes out as an empty line. Formula
  // results such as type 9 carry extra bytes after the value.
  cells += row(4) + cell(9, 2, f64(45306.5) + std::string(2, '\0')) + cell(4, 3, "\1") + cell(3, 4, "\x07") +
           cell(1, 5, "") + cell(3, 6, "\x55");  // a blank and an unknown error code hold no value
  // Index 77 lies past the two shared strings, so that cell is expected to come out empty rather
  // than fail the sheet.
  cells += row(5) + cell(7, 2, u32(0)) + cell(7, 3, u32(1)) + cell(7, 4, u32(77)) + cell(6, 5, wide(u"inline"));
  cells += row(6) + cell(8, 2, wide(u"from formula") + std::string(2, '\0')) + cell(10, 3, std::string(1, '\0')) +
           cell(11, 4, "\x2B") + cell(62, 5, std::string(1, '\0') + wide(u"rich"));
  p.parts["xl/worksheets/sheet1.bin"] = sheet_part(cells);
  p.parts["xl/worksheets/sheet2.bin"] = sheet_part("");
  p.parts["xl/chartsheets/sheet1.bin"] = brt(129, "") + brt(130, "");
  return p;
}

TEST(XlsbReader, CellsOfEveryKind) {
  test::TempDir dir;
  const auto path = dir.path() / "Book.xlsb";
  full_package().write(path);
  auto book = open_xlsb(path);
  ASSERT_TRUE(book) << book.error();
  // Data is marked hidden and Graph is a chart sheet, yet both are listed, so indexes match the
  // workbook's own order.
  EXPECT_EQ(book->sheet_names, (std::vector<std::string>{"Data", "Leer", "Graph"}));
  auto range = book->read_sheet(0);
  ASSERT_TRUE(range) << range.error().text;
  std::vector<std::string> lines;
  for (const auto& r : *range) {
    std::string line;
    // Joined with a bar rather than a comma because one of the texts, "a,b", holds a comma itself.
    for (std::size_t c = 0; c < r.size(); ++c) line += (c ? "|" : "") + sheet_cell_text(r[c]);
    lines.push_back(line);
  }
  // The range begins at the first used cell, C3, not at A1, and is a full rectangle: five rows by
  // the five columns C to G. Short rows are padded, which gives the bars at the line ends.
  const std::vector<std::string> want = {
      "42|42.5|100000000000000000000|7|2.5",
      "||||",
      "45306.5|true|#DIV/0!||",
      "a,b|Zo\u00EB \U0001F600||inline|",
      "from formula|false|#DATA!|rich|",
  };
  EXPECT_EQ(lines, want);
  EXPECT_TRUE(book->read_sheet(1).value().empty());
  EXPECT_TRUE(book->read_sheet(2).value().empty());

  auto made = sheets_to_csv(std::span(&path, 1));
  ASSERT_TRUE(made) << made.error();
  // The empty sheet and the chart sheet produce no file, so one CSV comes from three sheets.
  ASSERT_EQ(made->created.size(), 1u);
  EXPECT_EQ(made->created[0], dir.path() / "Book - Data.csv");
  // The literal is split after the byte order mark because the digits 42 would otherwise be read
  // as part of the \xBF escape.
  EXPECT_TRUE(test::TempDir::read(made->created[0]).starts_with("\xEF\xBB\xBF" "42,42.5,100000000000000000000,7,2.5\r\n,,,,\r\n"));

  // Another extension: xls and xlsx are tried and refuse it, then the binary reader takes it.
  const auto odd = dir.path() / "Copy.BIN";
  fs::copy_file(path, odd);
  auto other = sheets_to_csv(std::span(&odd, 1));
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->created.at(0), dir.path() / "Copy - Data.csv");
}

// In a workbook counting from 1904, date cells come out as serials of the 1900 system the rest of
// the output uses (2016-01-01 is 42370, not 40908); plain numbers and times stay as they are.
TEST(XlsbReader, DatesOfThe1904SystemBecome1900Serials) {
  test::TempDir dir;
  // Cell formats: 0 General, 1 the built-in date 14, 2 the code 164, 3 the time 20 (h:mm).
  auto xf = [](std::uint16_t fmt) {
    std::string b;
    put16(b, 0xFFFF);
    put16(b, fmt);
    return brt(47, b + std::string(12, '\0'));
  };
  std::string code;
  put16(code, 164);
  const std::string styles = brt(278, "") + brt(44, code + wide(u"dd/mm/yyyy")) + brt(617, u32(4)) + xf(0) + xf(14) +
                             xf(164) + xf(20) + brt(618, "") + brt(279, "");
  // Same layout as cell(), but with a style index that picks one of the four formats above by
  // position.
  auto styled = [](std::uint32_t type, std::uint32_t col, std::uint32_t style, const std::string& value) {
    std::string b;
    put32(b, col);
    put32(b, style);
    return brt(type, b + value);
  };
  // The shift is 1462 days: 40908 + 1462 = 42370. Column 2 has a time format and column 3 the
  // General one, so both keep their value. Columns 4 and 5 repeat the date as a packed integer and
  // as a formula result.
  const std::string cells = row(0) + styled(5, 0, 1, f64(40908)) + styled(5, 1, 2, f64(40908.5)) +
                            styled(5, 2, 3, f64(0.5)) + styled(5, 3, 0, f64(40908)) +
                            styled(2, 4, 1, u32((40908u << 2) | 2)) + styled(9, 5, 2, f64(40908) + std::string(2, '\0'));
  // Both cases use the same cells and styles, so a difference in output can come from nothing but
  // the workbook's date flag.
  struct Case {
    bool date1904;
    std::string line;
  } cases[] = {
      {true, "42370|42370.5|0.5|40908|42370|42370"},
      {false, "40908|40908.5|0.5|40908|40908|40908"},
  };
  for (const auto& c : cases) {
    Package p = full_package();
    p.parts["xl/workbook.bin"] = brt(131, "") + brt(153, u32(c.date1904 ? 1 : 0) + std::string(68, '\0')) + brt(143, "") +
                                 bundle(0, u"rId1", u"Data") + brt(144, "") + brt(132, "");
    // The relationships of full_package name no styles part, so the expected dates also depend on
    // it being found under this usual name.
    p.parts["xl/styles.bin"] = styles;
    p.parts["xl/worksheets/sheet1.bin"] = sheet_part(cells);
    const auto path = dir.path() / (c.date1904 ? "mac.xlsb" : "win.xlsb");
    p.write(path);
    auto book = open_xlsb(path);
    ASSERT_TRUE(book) << book.error();
    auto range = book->read_sheet(0);
    ASSERT_TRUE(range) << range.error().text;
    ASSERT_EQ(range->size(), 1u);
    std::string line;
    for (std::size_t i = 0; i < (*range)[0].size(); ++i) line += (i ? "|" : "") + sheet_cell_text((*range)[0][i]);
    EXPECT_EQ(line, c.line) << path;
  }
}

TEST(XlsbReader, DamagedPackagesAnswerASentence) {
  test::TempDir dir;
  struct Case {
    std::string name;
    std::function<void(Package&)> spoil;
    std::string why;  // empty: opens, the damaged sheet is unreadable
  };
  // Worked sizes: the bundle declares a body of 32 bytes, but a cut at 20 leaves 3 header bytes
  // and 17 of body. The sheet's cell declares 16 and keeps 8; the 6 bytes of closing records after
  // it bring that to 14, still too few.
  const std::vector<Case> cases = {
      {"no workbook part", [](Package& p) { p.parts.erase("xl/workbook.bin"); }, "Not an Excel binary workbook"},
      {"an Office Open XML workbook", [](Package& p) { p.parts["xl/workbook.bin"] = "<?xml version=\"1.0\"?><workbook/>"; },
       "Not an Excel binary workbook"},
      {"record past the end",
       [](Package& p) { p.parts["xl/workbook.bin"] = brt(131, "") + bundle(0, u"rId1", u"Data").substr(0, 20); },
       "The workbook part is damaged"},
      {"name longer than its record",
       [](Package& p) { p.parts["xl/workbook.bin"] = brt(131, "") + brt(156, u32(0) + u32(1) + wide(u"rId1") + u32(0x7FFFFFFF) + "ab"); },
       "The workbook part is damaged"},
      {"type of three bytes", [](Package& p) { p.parts["xl/workbook.bin"] = brt(131, "") + "\x80\x80\x01\x00"; },
       "The workbook part is damaged"},
      {"size of five bytes", [](Package& p) { p.parts["xl/workbook.bin"] = brt(131, "") + "\x01\x80\x80\x80\x80\x01"; },
       "The workbook part is damaged"},
      {"sheet record past the end",
       [](Package& p) { p.parts["xl/worksheets/sheet1.bin"] = sheet_part(row(0) + cell(5, 0, f64(1)).substr(0, 10)); }, ""},
      {"sheet part missing", [](Package& p) { p.parts.erase("xl/worksheets/sheet1.bin"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new package for each case keeps one case's damage out of the next; the file name is reused
    // and truncated by write().
    Package p = full_package();
    c.spoil(p);
    const auto path = dir.path() / "bad.xlsb";
    p.write(path);
    auto made = sheets_to_csv(std::span(&path, 1));
    ASSERT_FALSE(made);
    // With Data unreadable, the sheets left are the empty one and the chart, so the answer speaks
    // of empty spreadsheets and not of a file that couldn't be opened.
    EXPECT_EQ(made.error(), c.why.empty() ? "Those spreadsheets are empty." : "Couldn't open bad.xlsb: " + c.why);
  }
  const auto not_zip = dir.write("plain.xlsb", "not a zip at all");
  EXPECT_EQ(sheets_to_csv(std::span(&not_zip, 1)).error(), "Couldn't open plain.xlsb: Not a zip archive");
}

TEST(XlsbReader, SharedStringsThatLieOrBreak) {
  test::TempDir dir;
  Package p = full_package();
  // Claims three strings, holds one, then a record cut short: the one is kept.
  p.parts["xl/sharedStrings.bin"] = brt(159, u32(3) + u32(3)) + brt(19, std::string(1, '\0') + wide(u"kept")) + "\x13\x7F";
  // Index 0 finds "kept", while 1 and 0xFFFFFFFF find nothing. Those two cells must not widen the
  // range, which is why a single column is expected below.
  p.parts["xl/worksheets/sheet1.bin"] = sheet_part(row(0) + cell(7, 0, u32(0)) + cell(7, 1, u32(1)) + cell(7, 2, u32(0xFFFFFFFF)));
  const auto path = dir.path() / "s.xlsb";
  p.write(path);
  auto book = open_xlsb(path);
  ASSERT_TRUE(book) << book.error();
  auto range = book->read_sheet(0);
  ASSERT_TRUE(range);
  ASSERT_EQ(range->size(), 1u);
  ASSERT_EQ(range->at(0).size(), 1u);
  EXPECT_EQ(sheet_cell_text((*range)[0][0]), "kept");
}

// Two cells at opposite corners of the grid: the dense range would need the whole grid's memory,
// so the sheet counts as unreadable instead.
TEST(XlsbReader, FarApartCellsAreRefusedNotAllocated) {
  test::TempDir dir;
  Package p = full_package();
  // These are the first and the last cell of the grid, so the rectangle around them would be
  // 1,048,576 x 16,384, about 17 billion cells for two values.
  p.parts["xl/worksheets/sheet1.bin"] = sheet_part(row(0) + cell(5, 0, f64(1)) + row(1048575) + cell(5, 16383, f64(2)));
  const auto path = dir.path() / "far.xlsb";
  p.write(path);
  auto book = open_xlsb(path);
  // Opening has to succeed: the size is judged when the sheet is read, so other sheets of such a
  // workbook stay reachable.
  ASSERT_TRUE(book) << book.error();
  auto range = book->read_sheet(0);
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error().kind, core::ErrorKind::TooLarge);
  EXPECT_EQ(range.error().text, "The sheet is too large");
}

// A small archive may unpack to far more than it holds: parts past the limit are not read.
TEST(ZipEntry, PartsLargerThanTheLimitAreNotRead) {
  using sheet_parts::open_zip;
  using sheet_parts::zip_entry;
  test::TempDir dir;
  const fs::path path = dir.path() / "big.xlsx";
  Package p;
  p.parts["small.xml"] = std::string(1000, ' ');
  p.parts["zeros.xml"] = std::string(1 << 20, '\0');  // 1 MiB that deflates to about 1 KiB
  p.write(path);
  auto zip = open_zip(path);
  ASSERT_TRUE(zip) << zip.error();
  // The fallback "none" has four characters, so a refused part shows up as a wrong size instead of
  // an exception.
  EXPECT_EQ(zip_entry(**zip, "small.xml", 4096).value_or("none").size(), 1000u);
  EXPECT_FALSE(zip_entry(**zip, "zeros.xml", 4096));
  // The same part read without an explicit limit comes back whole, which shows that the refusal
  // above was due to the 4096 and not to the data.
  EXPECT_EQ(zip_entry(**zip, "zeros.xml").value_or("").size(), std::size_t{1} << 20);
  EXPECT_FALSE(zip_entry(**zip, "missing.xml"));
}

}  // namespace
}  // namespace ostl::docs
