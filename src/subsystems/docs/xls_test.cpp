// No independent XLS writer (LibreOffice, gnumeric) is on this machine, so the fixtures come from
// the small compound-file and BIFF8 writer below, built from the format's own record layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <span>

#include "docs/sheets.hpp"
#include "docs/test_support.hpp"

namespace ostl::docs {
namespace {

namespace fs = std::filesystem;

void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
void put_double(std::string& s, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof d);
  put32(s, static_cast<std::uint32_t>(bits));
  put32(s, static_cast<std::uint32_t>(bits >> 32));
}
std::string record(std::uint16_t type, const std::string& body) {
  std::string r;
  put16(r, type);
  put16(r, static_cast<std::uint32_t>(body.size()));
  return r + body;
}
std::string cell_head(std::uint16_t row, std::uint16_t col) {
  std::string s;
  put16(s, row);
  put16(s, col);
  put16(s, 15);  // the default cell format
  return s;
}
// Latin-1 text as a compressed (8-bit) string body, or UTF-16 when `wide`.
std::string chars(const std::u16string& text, bool wide) {
  std::string s;
  for (char16_t c : text) wide ? put16(s, c) : void(s += static_cast<char>(c));
  return s;
}
std::string unicode_string(const std::u16string& text, bool wide) {
  std::string s;
  put16(s, static_cast<std::uint32_t>(text.size()));
  s += static_cast<char>(wide ? 1 : 0);
  return s + chars(text, wide);
}

std::string bof(std::uint16_t kind, std::uint16_t version = 0x0600) {
  std::string b;
  put16(b, version);
  put16(b, kind);
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  return record(0x0809, b);
}
const std::string kEofRec = record(0x000A, "");

std::string number(std::uint16_t r, std::uint16_t c, double v) {
  std::string b = cell_head(r, c);
  put_double(b, v);
  return record(0x0203, b);
}
std::string rk(std::uint16_t r, std::uint16_t c, std::uint32_t v) {
  std::string b = cell_head(r, c);
  put32(b, v);
  return record(0x027E, b);
}
std::string label_sst(std::uint16_t r, std::uint16_t c, std::uint32_t i) {
  std::string b = cell_head(r, c);
  put32(b, i);
  return record(0x00FD, b);
}
std::string boolerr(std::uint16_t r, std::uint16_t c, std::uint8_t v, bool error) {
  std::string b = cell_head(r, c);
  b += static_cast<char>(v);
  b += static_cast<char>(error ? 1 : 0);
  return record(0x0205, b);
}
// A formula with its saved result: a double, or (kind, value) under the 0xFFFF marker.
std::string formula_num(std::uint16_t r, std::uint16_t c, double v) {
  std::string b = cell_head(r, c);
  put_double(b, v);
  put16(b, 0);
  put32(b, 0);
  put16(b, 0);  // empty parsed expression
  return record(0x0006, b);
}
std::string formula_special(std::uint16_t r, std::uint16_t c, std::uint8_t kind, std::uint8_t value) {
  std::string b = cell_head(r, c);
  b += static_cast<char>(kind);
  b += '\0';
  b += static_cast<char>(value);
  b += std::string(3, '\0');
  put16(b, 0xFFFF);
  put16(b, 0);
  put32(b, 0);
  put16(b, 0);
  return record(0x0006, b);
}

struct Sheet {
  std::u16string name;
  std::uint8_t visibility = 0, type = 0;
  std::string cells;  // records between the sheet's BOF and EOF
  std::uint16_t bof_kind = 0x0010;
};

// The Workbook stream: globals (BOF, BOUNDSHEET8 per sheet, `sst` records, EOF), then the sheets.
std::string workbook_stream(const std::vector<Sheet>& sheets, const std::string& sst, const std::string& extra = "") {
  std::string globals = bof(0x0005) + extra;
  std::vector<std::size_t> patch;
  for (const auto& s : sheets) {
    std::string b;
    put32(b, 0);
    b += static_cast<char>(s.visibility);
    b += static_cast<char>(s.type);
    b += static_cast<char>(s.name.size());
    b += '\1';
    b += chars(s.name, true);
    patch.push_back(globals.size() + 4);
    globals += record(0x0085, b);
  }
  globals += sst + kEofRec;
  std::string out = globals;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const auto at = static_cast<std::uint32_t>(out.size());
    for (int k = 0; k < 4; ++k) out[patch[i] + k] = static_cast<char>((at >> (8 * k)) & 0xFF);
    out += bof(sheets[i].bof_kind) + sheets[i].cells + kEofRec;
  }
  return out;
}

// An SST record whose strings are given whole; `split` cuts the record into CONTINUE pieces at
// those offsets of the body (a cut inside a character array must be followed by the option byte,
// which the caller puts in the body itself).
std::string sst(std::uint32_t unique, const std::string& strings, std::vector<std::size_t> split = {}) {
  std::string body;
  put32(body, unique);
  put32(body, unique);
  body += strings;
  std::string out;
  std::size_t from = 0;
  split.push_back(body.size());
  for (std::size_t i = 0; i < split.size(); ++i) {
    out += record(i == 0 ? 0x00FC : 0x003C, body.substr(from, split[i] - from));
    from = split[i];
  }
  return out;
}

constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;

// A version 3 compound file (512-byte sectors) holding one stream; a stream under 4096 bytes
// goes to the mini stream as the format requires. Sector layout: FAT, directory, then either the
// mini FAT and the mini stream or the stream's own sectors.
struct Compound {
  std::string bytes;
  std::uint32_t stream_first = 0;  // first sector (or mini sector) of the stream
  bool mini = false;
  std::size_t dir_offset() const { return 512 + 512; }  // the directory is sector 1
  std::size_t fat_offset() const { return 512; }
};

Compound compound(const std::string& stream, const std::u16string& name = u"Workbook") {
  Compound out;
  out.mini = stream.size() < 4096;
  const auto sectors_of = [](std::size_t n) { return (n + 511) / 512; };
  std::vector<std::uint32_t> fat;
  std::vector<std::string> data;  // sectors after the FAT
  const auto chain = [&](std::size_t first, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      fat[first + i] = i + 1 == count ? kEnd : static_cast<std::uint32_t>(first + i + 1);
  };
  std::string ministream, minifat;
  if (out.mini) {
    const std::size_t n = (stream.size() + 63) / 64;
    ministream = stream + std::string(n * 64 - stream.size(), '\0');
    for (std::size_t i = 0; i < n; ++i) put32(minifat, i + 1 == n ? kEnd : static_cast<std::uint32_t>(i + 1));
    minifat.resize(512, '\xFF');
  }
  const std::string& body = out.mini ? ministream : stream;
  const std::size_t body_sectors = sectors_of(body.size());
  const std::size_t total = 2 + (out.mini ? 1 : 0) + body_sectors;  // FAT + directory + ...
  EXPECT_LE(total, 128u);
  fat.assign(128, kFree);
  fat[0] = kFatSect;
  fat[1] = kEnd;
  std::size_t next = 2;
  if (out.mini) fat[next] = kEnd, ++next;
  const std::size_t body_first = next;
  chain(body_first, body_sectors);
  out.stream_first = out.mini ? 0 : static_cast<std::uint32_t>(body_first);

  std::string dir;
  const auto entry = [&](const std::u16string& n, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                         std::uint32_t size) {
    std::string e = chars(n, true);
    e.resize(64, '\0');
    put16(e, static_cast<std::uint32_t>((n.size() + 1) * 2));
    e += static_cast<char>(type);
    e += '\1';
    put32(e, kFree);
    put32(e, kFree);
    put32(e, child);
    e += std::string(16 + 4 + 16, '\0');
    put32(e, start);
    put32(e, size);
    put32(e, 0);
    dir += e;
  };
  entry(u"Root Entry", 5, 1, out.mini ? static_cast<std::uint32_t>(body_first) : kEnd,
        static_cast<std::uint32_t>(out.mini ? ministream.size() : 0));
  entry(name, 2, kFree, out.stream_first, static_cast<std::uint32_t>(stream.size()));
  while (dir.size() < 512) entry(u"", 0, kFree, 0, 0);

  std::string h = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(16, '\0');
  put16(h, 0x3E);
  put16(h, 3);
  put16(h, 0xFFFE);
  put16(h, 9);
  put16(h, 6);
  h += std::string(6, '\0');
  put32(h, 0);                                    // directory sectors (version 3: 0)
  put32(h, 1);                                    // FAT sectors
  put32(h, 1);                                    // first directory sector
  put32(h, 0);                                    // transaction
  put32(h, 4096);                                 // mini stream cutoff
  put32(h, out.mini ? 2 : kEnd);                  // first mini FAT sector
  put32(h, out.mini ? 1 : 0);
  put32(h, kEnd);                                 // first DIFAT sector
  put32(h, 0);
  put32(h, 0);                                    // DIFAT[0]: the FAT is sector 0
  while (h.size() < 512) put32(h, kFree);

  std::string fat_sector;
  for (auto v : fat) put32(fat_sector, v);
  out.bytes = h + fat_sector + dir + (out.mini ? minifat : "") + body;
  out.bytes.resize(512 * (1 + total), '\0');
  return out;
}

void patch32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Sheet "Data" (hidden) with every kind of cell from C3 on, an empty sheet and a chart sheet.
std::string full_book() {
  std::string strings = unicode_string(u"a,b", false) + unicode_string(u"say \"hi\"", false) +
                        unicode_string(u"Zo\u00EB \u20AC", true);
  std::string cells = number(2, 2, 42) + number(2, 3, 42.5) + number(2, 4, 1e20);
  // RK forms: integer 7, integer -3 with the /100 flag (-0.03), the double 2.5 (high 30 bits).
  cells += rk(2, 5, (7u << 2) | 2) + rk(2, 6, (static_cast<std::uint32_t>(-3) << 2) | 3) + rk(2, 7, 0x40040000u);
  // Row 4 empty; row 5: a date serial, TRUE, #DIV/0!, and a MULRK of two cells.
  cells += number(4, 2, 45306.5) + boolerr(4, 3, 1, false) + boolerr(4, 4, 0x07, true);
  std::string mulrk = cell_head(4, 5).substr(0, 4);
  put16(mulrk, 15);
  put32(mulrk, (100u << 2) | 2);
  put16(mulrk, 15);
  put32(mulrk, (250u << 2) | 3);
  put16(mulrk, 6);
  cells += record(0x00BD, mulrk);
  // Row 6: shared strings; row 7: formulas with saved number, text, boolean, error, empty text.
  cells += label_sst(5, 2, 0) + label_sst(5, 3, 1) + label_sst(5, 4, 2) + label_sst(5, 5, 99);
  cells += formula_num(6, 2, 0.1) + formula_special(6, 3, 0, 0);
  cells += record(0x04BC, std::string(8, '\0'));  // a shared formula between formula and text
  cells += record(0x0207, unicode_string(u"from formula", false));
  cells += formula_special(6, 4, 1, 0) + formula_special(6, 5, 2, 0x2A) + formula_special(6, 6, 3, 0);
  // Row 8: an inline LABEL in UTF-16 with a line break.
  cells += record(0x0204, cell_head(7, 2) + unicode_string(u"line\nbreak", true));
  // An embedded chart's substream: its records aren't cells of the sheet.
  cells += bof(0x0020) + number(0, 0, 1) + kEofRec;
  return workbook_stream({{u"Data", 1, 0, cells}, {u"Empty", 0, 0, ""}, {u"Chart1", 0, 2, "", 0x0020}},
                         sst(3, strings));
}

TEST(XlsReader, CellsOfEveryKind) {
  test::TempDir dir;
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "regular sectors" : "mini stream");
    std::string stream = full_book();
    if (big) stream += std::string(6000, '\0');  // bytes after the last substream are never read
    const auto path = dir.write(big ? "big.xls" : "small.xls", compound(stream).bytes);
    auto book = open_xls(path);
    ASSERT_TRUE(book) << book.error();
    EXPECT_EQ(book->sheet_names, (std::vector<std::string>{"Data", "Empty", "Chart1"}));
    auto range = book->read_sheet(0);
    ASSERT_TRUE(range) << range.error().text;
    std::vector<std::string> lines;
    for (const auto& row : *range) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) line += (c ? "|" : "") + sheet_cell_text(row[c]);
      lines.push_back(line);
    }
    const std::vector<std::string> want = {
        "42|42.5|100000000000000000000|7|-0.03|2.5",
        "|||||",
        "45306.5|true|#DIV/0!|100|2.5|",
        "a,b|say \"hi\"|Zo\u00EB \u20AC|||",
        "0.1|from formula|false|#N/A||",
        "line\nbreak|||||",
    };
    EXPECT_EQ(lines, want);
    EXPECT_TRUE(book->read_sheet(1).value().empty());
    EXPECT_TRUE(book->read_sheet(2).value().empty());
  }
}

// A number cell in the cell format `xf`.
std::string number_xf(std::uint16_t r, std::uint16_t c, double v, std::uint16_t xf) {
  std::string rec = number(r, c, v);
  rec[8] = static_cast<char>(xf & 0xFF);
  rec[9] = static_cast<char>(xf >> 8);
  return rec;
}
// DATEMODE, a FORMAT record for the code 164, and XF records 0 to 19: 16 shows the built-in date
// 14, 17 the code 164, 18 the time 20 (h:mm), 19 the number 2 (0.00); the others General.
std::string date_globals(bool date1904, const std::u16string& code164) {
  std::string mode;
  put16(mode, date1904 ? 1 : 0);
  std::string fmt;
  put16(fmt, 164);
  fmt += unicode_string(code164, false);
  std::string out = record(0x0022, mode) + record(0x041E, fmt);
  for (std::uint16_t i = 0; i < 20; ++i) {
    std::string xf;
    put16(xf, 0);
    put16(xf, i == 16 ? 14 : i == 17 ? 164 : i == 18 ? 20 : i == 19 ? 2 : 0);
    xf += std::string(16, '\0');
    out += record(0x00E0, xf);
  }
  return out;
}

// In a workbook counting from 1904, date cells come out as serials of the 1900 system the rest of
// the output uses (2016-01-01 is 42370, not 40908); plain numbers and times stay as they are.
TEST(XlsReader, DatesOfThe1904SystemBecome1900Serials) {
  test::TempDir dir;
  std::string cells = number_xf(0, 0, 40908, 16) + number_xf(0, 1, 40908.5, 17) + number_xf(0, 2, 0.5, 18) +
                      number_xf(0, 3, 40908, 19) + number_xf(0, 4, 40908, 15);
  std::string rk_cell = rk(0, 5, (40908u << 2) | 2);
  rk_cell[8] = 16;
  cells += rk_cell;
  std::string mulrk = cell_head(0, 6).substr(0, 4);
  put16(mulrk, 17);
  put32(mulrk, (40908u << 2) | 2);
  put16(mulrk, 19);
  put32(mulrk, (40908u << 2) | 2);
  put16(mulrk, 7);
  cells += record(0x00BD, mulrk);
  std::string formula = formula_num(0, 8, 40908);
  formula[8] = 16;
  cells += formula;
  struct Case {
    bool date1904;
    std::string line;
  } cases[] = {
      {true, "42370|42370.5|0.5|40908|40908|42370|42370|40908|42370"},
      {false, "40908|40908.5|0.5|40908|40908|40908|40908|40908|40908"},
  };
  for (const auto& c : cases) {
    const auto path = dir.write(c.date1904 ? "1904.xls" : "1900.xls",
                                compound(workbook_stream({{u"S", 0, 0, cells}}, "", date_globals(c.date1904, u"yyyy\\-mm\\-dd"))).bytes);
    auto book = open_xls(path);
    ASSERT_TRUE(book) << book.error();
    auto range = book->read_sheet(0);
    ASSERT_TRUE(range) << range.error().text;
    ASSERT_EQ(range->size(), 1u);
    std::string line;
    for (std::size_t i = 0; i < (*range)[0].size(); ++i) line += (i ? "|" : "") + sheet_cell_text((*range)[0][i]);
    EXPECT_EQ(line, c.line) << (c.date1904 ? "1904" : "1900");
  }
}

// A formula with its saved number, its cell format and its parsed expression.
std::string formula_rgce(std::uint16_t r, std::uint16_t c, double v, std::uint16_t xf, const std::string& rgce) {
  std::string b = cell_head(r, c);
  b[4] = static_cast<char>(xf & 0xFF);
  b[5] = static_cast<char>(xf >> 8);
  put_double(b, v);
  put16(b, 0);
  put32(b, 0);
  put16(b, static_cast<std::uint32_t>(rgce.size()));
  return record(0x0006, b + rgce);
}
std::string ptg(std::uint8_t token, std::uint16_t a, std::uint16_t b) {
  std::string out(1, static_cast<char>(token));
  put16(out, a);
  put16(out, b);
  return out;
}

// A number that only copies a date (=A1 formatted 0.00, directly or through a shared formula) is
// that date: in a 1904 workbook it moves to the 1900 count with the date it copies, so the same
// sheet saved in either system gives the same CSV. A copy of a plain number stays a number.
TEST(XlsReader, CopiesOfDatesFollowTheDateSystem) {
  test::TempDir dir;
  constexpr std::uint16_t kRel = 0xC000;  // row and column relative
  std::string shr;
  put16(shr, 1), put16(shr, 2);  // rows 1..2
  shr += '\1', shr += '\1', shr += '\0', shr += '\2';  // column B, reserved, used by 2 cells
  const std::string refn = ptg(0x4C, 0, kRel | 0xFF);  // the cell one column to the left
  put16(shr, static_cast<std::uint32_t>(refn.size()));
  shr += refn;
  const std::string cells = number_xf(0, 0, 40908, 16) + formula_rgce(0, 1, 40908, 19, ptg(0x44, 0, kRel | 0)) +
                            number_xf(0, 2, 7, 19) + formula_rgce(0, 3, 7, 19, ptg(0x44, 0, 2)) +
                            number_xf(1, 0, 40909, 16) + formula_rgce(1, 1, 40909, 19, ptg(0x01, 1, 1)) +
                            record(0x04BC, shr) + number_xf(2, 0, 40910, 16) +
                            formula_rgce(2, 1, 40910, 19, ptg(0x01, 1, 1));
  const struct {
    bool date1904;
    std::vector<std::string> lines;
  } cases[] = {
      {true, {"42370|42370|7|7", "42371|42371||", "42372|42372||"}},
      {false, {"40908|40908|7|7", "40909|40909||", "40910|40910||"}},
  };
  for (const auto& c : cases) {
    const auto path = dir.write(c.date1904 ? "1904.xls" : "1900.xls",
                                compound(workbook_stream({{u"S", 0, 0, cells}}, "", date_globals(c.date1904, u"yyyy"))).bytes);
    auto book = open_xls(path);
    ASSERT_TRUE(book) << book.error();
    auto range = book->read_sheet(0);
    ASSERT_TRUE(range) << range.error().text;
    std::vector<std::string> lines;
    for (const auto& row : *range) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + sheet_cell_text(row[i]);
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines) << (c.date1904 ? "1904" : "1900");
  }
}

TEST(XlsReader, SheetsToCsvNamesFilesAndSkipsEmptySheets) {
  test::TempDir dir;
  const auto path = dir.write("Book.xls", compound(full_book()).bytes);
  auto made = sheets_to_csv(std::span(&path, 1));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->message, "Made 1 CSV file.");
  ASSERT_EQ(made->created.size(), 1u);
  EXPECT_EQ(made->created[0], dir.path() / "Book - Data.csv");
  const std::string csv = test::TempDir::read(made->created[0]);
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBF" "42,42.5,100000000000000000000,7,-0.03,2.5\r\n,,,,,\r\n")) << csv;
  EXPECT_NE(csv.find("\"a,b\",\"say \"\"hi\"\"\""), std::string::npos);

  // One sheet: the workbook's own stem; an upper-case extension tries each format in turn.
  const auto one = dir.write("SOLO.XLS", compound(workbook_stream({{u"Only", 0, 0, number(0, 0, 3)}}, "")).bytes);
  auto solo = sheets_to_csv(std::span(&one, 1));
  ASSERT_TRUE(solo) << solo.error();
  EXPECT_EQ(solo->created.at(0), dir.path() / "SOLO.csv");
  EXPECT_EQ(test::TempDir::read(solo->created[0]), "\xEF\xBB\xBF" "3\r\n");

  // The format follows the extension: an XLS named .xlsx is not read.
  const auto wrong = dir.write("wrong.xlsx", compound(full_book()).bytes);
  EXPECT_EQ(sheets_to_csv(std::span(&wrong, 1)).error().substr(0, 25), "Couldn't open wrong.xlsx:");
}

TEST(XlsReader, SharedStringsAcrossContinueRecords) {
  // String 0 is split inside its characters: the first piece is 8-bit, the CONTINUE piece starts
  // with an option byte switching to 16-bit. String 1 carries rich-text runs and an extension
  // block (skipped), itself cut between its header and characters.
  std::string s0;
  put16(s0, 6);
  s0 += '\0';
  s0 += "abc";
  const std::size_t cut1 = 8 + s0.size();
  s0 += '\1';
  s0 += chars(u"d\u00E9\u4E2D", true);
  std::string s1;
  put16(s1, 2);
  s1 += '\x0C';  // rich + extension, 8-bit
  put16(s1, 1);
  put32(s1, 3);
  const std::size_t cut2 = 8 + s0.size() + s1.size();
  s1 += '\0';  // option byte of the continued characters
  s1 += "xy";
  s1 += std::string(4, 'R') + std::string(3, 'E');
  const std::string strings = s0 + s1 + unicode_string(u"tail", false);
  const std::string cells = label_sst(0, 0, 0) + label_sst(0, 1, 1) + label_sst(0, 2, 2);
  test::TempDir dir;
  const auto path = dir.write("sst.xls", compound(workbook_stream({{u"S", 0, 0, cells}}, sst(3, strings, {cut1, cut2}))).bytes);
  auto book = open_xls(path);
  ASSERT_TRUE(book) << book.error();
  auto range = book->read_sheet(0);
  ASSERT_TRUE(range);
  ASSERT_EQ(range->size(), 1u);
  ASSERT_EQ(range->at(0).size(), 3u);
  EXPECT_EQ(sheet_cell_text((*range)[0][0]), "abcd\u00E9\u4E2D");
  EXPECT_EQ(sheet_cell_text((*range)[0][1]), "xy");
  EXPECT_EQ(sheet_cell_text((*range)[0][2]), "tail");
}

TEST(XlsReader, DamagedFilesAnswerASentence) {
  test::TempDir dir;
  const std::string good_stream = full_book();
  const Compound small = compound(good_stream);
  const Compound big = compound(good_stream + std::string(6000, '\0'));
  const auto big_entry = big.dir_offset() + 128;  // the Workbook stream's directory entry
  struct Case {
    std::string name, bytes, why;
  };
  std::vector<Case> cases;
  cases.push_back({"not compound", "PK\3\4 not a compound file", "Not an Excel 97-2003 workbook"});
  cases.push_back({"empty", "", "Not an Excel 97-2003 workbook"});
  cases.push_back({"truncated", big.bytes.substr(0, big.bytes.size() / 2), "The workbook is damaged"});
  cases.push_back({"header only", big.bytes.substr(0, 512), "The workbook is damaged"});
  {
    std::string b = big.bytes;  // the stream's second sector leads back to its first
    patch32(b, big.fat_offset() + 4 * (big.stream_first + 1), big.stream_first);
    cases.push_back({"fat loop", b, "The workbook is damaged"});
  }
  {
    std::string b = big.bytes;
    patch32(b, big_entry + 116, 9999);
    cases.push_back({"sector past the end", b, "The workbook is damaged"});
  }
  {
    std::string b = big.bytes;  // a size far beyond what the chain holds
    patch32(b, big_entry + 120, 0x7FFFFFFF);
    cases.push_back({"stream size lies", b, "The workbook is damaged"});
  }
  {
    std::string b = small.bytes;
    patch32(b, small.dir_offset() + 128 + 116, 5000);  // mini sector past the mini stream
    cases.push_back({"mini sector past the end", b, "The workbook is damaged"});
  }
  {
    std::string b = big.bytes;
    patch32(b, 44, 1000);  // more FAT sectors than the file has
    cases.push_back({"fat count lies", b, "The workbook is damaged"});
  }
  {
    std::string b = big.bytes;
    patch32(b, 44, 2);  // the second FAT sector would come from a DIFAT sector past the end
    patch32(b, 68, 4000);
    cases.push_back({"difat past the end", b, "The workbook is damaged"});
  }
  {
    std::string b = big.bytes;  // directory siblings that point at each other: still ends
    patch32(b, big_entry + 68, 1);
    patch32(b, big_entry + 72, 1);
    b[big_entry] = 'X';
    cases.push_back({"directory loop without the stream", b, "Not an Excel 97-2003 workbook"});
  }
  cases.push_back({"other stream name", compound(good_stream, u"Data").bytes, "Not an Excel 97-2003 workbook"});
  {
    // A global record whose length runs past the end of the stream.
    std::string stream = bof(0x0005) + record(0x0085, std::string(12, '\0'));
    stream.resize(stream.size() - 3);
    cases.push_back({"record past the end", compound(stream).bytes, "The workbook is damaged"});
  }
  cases.push_back({"no end of globals", compound(bof(0x0005)).bytes, "The workbook is damaged"});
  cases.push_back({"encrypted", compound(workbook_stream({{u"A", 0, 0, number(0, 0, 1)}}, "", record(0x002F, std::string(6, '\0')))).bytes,
                   "The workbook is password-protected"});
  cases.push_back({"biff5", compound(bof(0x0005, 0x0500) + kEofRec, u"Book").bytes,
                   "Workbooks older than Excel 97 can't be read"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write("bad.xls", c.bytes);
    auto made = sheets_to_csv(std::span(&path, 1));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "Couldn't open bad.xls: " + c.why);
  }
}

TEST(XlsReader, DamagedSheetsAndLyingCounts) {
  test::TempDir dir;
  // The table claims five strings and holds two: those two are kept, a reference past them is
  // an empty cell.
  const std::string lying = sst(5, unicode_string(u"one", false) + unicode_string(u"two", false));
  const std::string cells = label_sst(0, 0, 0) + label_sst(0, 1, 1) + label_sst(0, 2, 4);
  // A sheet whose cell record runs past the end of the stream can't be read; its neighbour can.
  std::string stream = workbook_stream({{u"Good", 0, 0, cells}, {u"Cut", 0, 0, number(0, 0, 1)}}, lying);
  stream.resize(stream.size() - 10);
  const auto path = dir.write("counts.xls", compound(stream).bytes);
  auto book = open_xls(path);
  ASSERT_TRUE(book) << book.error();
  auto good = book->read_sheet(0);
  ASSERT_TRUE(good);
  ASSERT_EQ(good->size(), 1u);
  ASSERT_EQ(good->at(0).size(), 2u);
  EXPECT_EQ(sheet_cell_text((*good)[0][1]), "two");
  EXPECT_FALSE(book->read_sheet(1));

  // A sheet offset past the stream, and one that doesn't start with BOF: unreadable, not a crash.
  std::string moved = workbook_stream({{u"Far", 0, 0, number(0, 0, 1)}, {u"Odd", 0, 0, number(0, 0, 2)}}, "");
  const std::size_t first_sheet = moved.find('F') - 8;  // BOUNDSHEET8 body of "Far"
  patch32(moved, first_sheet, 0x00FFFFFF);
  patch32(moved, first_sheet + 14 + 4, 8);  // "Odd" points into the globals' BOF body
  const auto p2 = dir.write("moved.xls", compound(moved).bytes);
  auto b2 = open_xls(p2);
  ASSERT_TRUE(b2) << b2.error();
  EXPECT_FALSE(b2->read_sheet(0));
  EXPECT_FALSE(b2->read_sheet(1));
  EXPECT_EQ(sheets_to_csv(std::span(&p2, 1)).error(), "Those spreadsheets are empty.");
}

}  // namespace
}  // namespace ostl::docs
