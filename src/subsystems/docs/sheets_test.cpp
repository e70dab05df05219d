/*
 * Converts workbooks made on the spot and compares the CSV bytes, file names or error sentences
 * that come back. Most cases go through sheets_to_csv, so opening, reading, quoting and naming are
 * checked together; the last one calls sheet_cell_text directly. Input comes from libxlsxwriter,
 * from XML written by hand and packed with libzip or the zip program, or from a finished package
 * with one part edited. Each test owns a temporary folder, and since the CSV lands beside its
 * workbook, the folder's contents are part of what is checked.
 */
#include "docs/sheets.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>
#include <xlsxwriter.h>
#include <zip.h>

#include "docs/test_support.hpp"

namespace ostl::docs {
namespace {

namespace fs = std::filesystem;
using Kind = SheetCell::Kind;

// Fixtures written by libxlsxwriter.
fs::path make_book(const fs::path& path, bool two_sheets) {
  // Rows and columns are zero-based in libxlsxwriter, so the cells below span C3 to E7. Nothing is
  // written in rows 1 and 2 or columns A and B, which lets the caller see that the CSV starts at
  // the used range and not at A1.
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* a = workbook_add_worksheet(wb, "Jan");
  lxw_format* date = workbook_add_format(wb);
  // A date is stored as a plain number in the sheet; the number format is what marks it as one.
  // Noon on 2024-01-15 is therefore expected in the CSV as the serial 45306.5.
  format_set_num_format(date, "yyyy-mm-dd hh:mm");
  worksheet_write_number(a, 2, 2, 42, nullptr);      // C3
  worksheet_write_number(a, 2, 3, 42.5, nullptr);
  // Too large for a 64-bit integer, so it can't pass through one on its way to being printed in
  // full digits.
  worksheet_write_number(a, 2, 4, 1e20, nullptr);
  lxw_datetime noon = {2024, 1, 15, 12, 0, 0};
  worksheet_write_datetime(a, 4, 2, &noon, date);  // row 5, after an empty row 4
  worksheet_write_boolean(a, 4, 3, 1, nullptr);
  worksheet_write_formula_num(a, 4, 4, "=1/0", nullptr, 0);
  // The strings cover the quoting rules: a comma, a double quote and a line break each force
  // quotes, while a semicolon does not.
  worksheet_write_string(a, 5, 2, "a,b", nullptr);
  worksheet_write_string(a, 5, 3, "say \"hi\"", nullptr);
  worksheet_write_string(a, 5, 4, "x;y", nullptr);
  worksheet_write_string(a, 6, 2, "line\nbreak", nullptr);
  if (two_sheets) {
    // A sheet with no cells must give no file, so three sheets yield two CSV files. The last sheet
    // is hidden and must still be converted, and the bar in its name comes out as an underscore in
    // the file name.
    workbook_add_worksheet(wb, "Empty");
    lxw_worksheet* b = workbook_add_worksheet(wb, "Feb|Mar");
    worksheet_write_string(b, 0, 0, "only", nullptr);
    worksheet_hide(b);
  }
  // Closing is what writes the file and frees the workbook, so no sheet may be touched afterwards.
  // EXPECT is used because ASSERT needs a function returning void, and this one returns the path.
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  return path;
}

TEST(SheetsToCsv, CellsRangesAndNames) {
  test::TempDir dir;
  const auto one = make_book(dir.path() / "Book.xlsx", false);
  // The plain name is occupied beforehand: the new file must step aside to "Book (2).csv" and
  // leave this one alone.
  dir.write("Book.csv", "taken");
  auto made = sheets_to_csv(std::span(&one, 1));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->message, "Made 1 CSV file.");
  EXPECT_EQ(made->created.at(0).filename(), "Book (2).csv");
  // The formula's saved value is 0 here: libxlsxwriter stores the number given, not an error.
  EXPECT_EQ(test::TempDir::read(made->created[0]),
            "\xEF\xBB\xBF"
            "42,42.5,100000000000000000000\r\n"
            ",,\r\n"
            "45306.5,true,0\r\n"
            "\"a,b\",\"say \"\"hi\"\"\",x;y\r\n"
            "\"line\nbreak\",,\r\n");

  // With several sheets to write, each file is named after workbook and sheet, where a lone sheet
  // takes the workbook's name. The upper-case extension must be accepted as well.
  const auto many = make_book(dir.path() / "Multi.XLSX", true);
  auto out = sheets_to_csv(std::span(&many, 1));
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->created.size(), 2u);
  EXPECT_EQ(out->created[0].filename(), "Multi - Jan.csv");
  EXPECT_EQ(out->created[1].filename(), "Multi - Feb_Mar.csv");
  EXPECT_EQ(out->created[1].parent_path(), dir.path());
  EXPECT_EQ(test::TempDir::read(out->created[1]), "\xEF\xBB\xBFonly\r\n");
}

// Replaces `from` with `to` in one part of a ZIP package.
void edit_part(const fs::path& package, const std::string& part, const std::string& from, const std::string& to) {
  // Flag 0 opens an existing package without creating one. The ASSERTs in this helper return from
  // the helper alone; the calling test goes on and would then see an unedited package.
  int err = 0;
  zip_t* z = zip_open(package.c_str(), 0, &err);
  ASSERT_NE(z, nullptr);
  zip_stat_t st;
  ASSERT_EQ(zip_stat(z, part.c_str(), 0, &st), 0);
  // The size from zip_stat is the uncompressed one, so a single read is expected to fill the whole
  // string.
  std::string text(st.size, '\0');
  zip_file_t* f = zip_fopen(z, part.c_str(), 0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(zip_fread(f, text.data(), text.size()), static_cast<zip_int64_t>(text.size()));
  zip_fclose(f);
  // Only the first match is replaced. A missing match fails here with the part's text printed, so
  // a change in what libxlsxwriter writes can't turn the edit into a silent no-op.
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, from.size(), to);
  // The last argument, 0, leaves the buffer with the caller: libzip keeps a pointer and reads it
  // during zip_close. `text` must stay alive and unchanged until then.
  zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
  // The name already exists in the package, so without ZIP_FL_OVERWRITE the add would fail.
  ASSERT_GE(zip_file_add(z, part.c_str(), src, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(z), 0);
}

// In a workbook counting from 1904, date cells come out as serials of the 1900 system the rest of
// the output uses (2016-01-01 is 42370, not 40908); plain numbers, times and durations stay.
TEST(SheetsToCsv, DatesOfThe1904SystemBecome1900Serials) {
  // The two systems lie 1462 days apart: 40908 + 1462 = 42370. The table sets date formats, custom
  // and built-in, against formats that must not shift: clock times, an elapsed time, plain
  // numbers, and a format whose letters d and y stand inside a quoted literal. "mmm" alone means a
  // month and shifts, while the "mm" of "mm:ss" means minutes and doesn't.
  test::TempDir dir;
  struct Cell {
    double value;
    const char* code;  // a format code, or none for a built-in id
    std::uint8_t id;
  } cells[] = {
      {40908, "yyyy-mm-dd", 0}, {40908.5, nullptr, 22}, {40908, nullptr, 14}, {40908, "d mmm yyyy", 0},
      {40908, "mmm", 0},        {40908, "0.00", 0},     {0.5, "h:mm", 0},     {1.25, "[h]:mm:ss", 0},
      {0.5, "mm:ss", 0},        {40908, nullptr, 0},    {40908, "\"day\" 0", 0},
  };
  // The second case is the control: the same cells without the 1904 flag must come out as they
  // were stored.
  struct Case {
    bool date1904;
    std::string line;
  } cases[] = {
      {true, "42370,42370.5,42370,42370,42370,40908,0.5,1.25,0.5,40908,40908"},
      {false, "40908,40908.5,40908,40908,40908,40908,0.5,1.25,0.5,40908,40908"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir.path() / (c.date1904 ? "Mac.xlsx" : "Win.xlsx");
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    // Cell i goes to column i of the first row, so the fields of the expected line follow the
    // order of `cells`.
    for (std::size_t i = 0; i < std::size(cells); ++i) {
      lxw_format* f = workbook_add_format(wb);
      // A format without a code is chosen by its built-in id, which the styles part records
      // without a format string. The reader has to know by itself that such an id means a date.
      if (cells[i].code) format_set_num_format(f, cells[i].code);
      else format_set_num_format_index(f, cells[i].id);
      worksheet_write_number(ws, 0, static_cast<lxw_col_t>(i), cells[i].value, f);
    }
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    // The attribute is slipped in ahead of the existing ones and the rest of the package stays as
    // written, so the flag is the one setting that differs between the two workbooks.
    if (c.date1904) edit_part(path, "xl/workbook.xml", "<workbookPr ", "<workbookPr date1904=\"1\" ");
    auto made = sheets_to_csv(std::span(&path, 1));
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(test::TempDir::read(made->created.at(0)), "\xEF\xBB\xBF" + c.line + "\r\n") << path;
  }
}

// Recent Excel writes a second, extension element <x14:workbookPr> inside extLst; only the main
// namespace's element says which date system the workbook counts in.
TEST(SheetsToCsv, OnlyTheMainWorkbookPrChoosesTheDateSystem) {
  // The extension element comes after the main one, has the same local name and carries no
  // date1904. A reader matching on the local name would let it reset the workbook to 1900 and
  // print 41051 for the third row.
  test::TempDir dir;
  constexpr char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  constexpr char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // The doubled braces in the ext uri are fmt's escape for a single brace; {0} and {1} take the
  // two namespaces.
  const std::string book = fmt::format(
      R"(<?xml version="1.0"?><workbook xmlns="{0}" xmlns:r="{1}"><workbookPr date1904="1"/><sheets>)"
      R"(<sheet name="S" sheetId="1" r:id="rId1"/></sheets><extLst><ext uri="{{B58B0392-4F1F-4190-BB64-5DF3571DCE5F}}" )"
      R"(xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"><x14:workbookPr defaultImageDpi="32767"/>)"
      R"(</ext></extLst></workbook>)",
      kMain, kRel);
  // A cell's s attribute is an index into cellXfs. A3 has s="1", the second entry, whose format 14
  // is a date; A1 and A2 have none and fall to the first, so 1 and 2 stay plain numbers.
  const std::string parts[][2] = {
      {"[Content_Types].xml",
       R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>)"},
      {"xl/workbook.xml", book},
      {"xl/_rels/workbook.xml.rels",
       fmt::format(R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                   R"(<Relationship Id="rId1" Type="{0}/worksheet" Target="worksheets/sheet1.xml"/>)"
                   R"(<Relationship Id="rId2" Type="{0}/styles" Target="styles.xml"/></Relationships>)",
                   kRel)},
      {"xl/styles.xml",
       fmt::format(R"(<?xml version="1.0"?><styleSheet xmlns="{}"><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>)",
                   kMain)},
      {"xl/worksheets/sheet1.xml",
       fmt::format(R"(<?xml version="1.0"?><worksheet xmlns="{}"><sheetData><row r="1"><c r="A1"><v>1</v></c></row>)"
                   R"(<row r="2"><c r="A2"><v>2</v></c></row><row r="3"><c r="A3" s="1"><v>41051</v></c></row></sheetData></worksheet>)",
                   kMain)},
  };
  const fs::path path = dir.path() / "Mac2016.xlsx";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  // Bound by reference on purpose: libzip reads each text at zip_close, and a per-iteration copy
  // would be gone by then.
  for (const auto& [name, text] : parts) {
    ASSERT_GE(zip_file_add(z, name.c_str(), zip_source_buffer(z, text.data(), text.size(), 0), 0), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
  auto made = sheets_to_csv(std::span(&path, 1));
  ASSERT_TRUE(made) << made.error();
  // The same day counted from 1904 (41051) and from 1900 (42513).
  EXPECT_EQ(test::TempDir::read(made->created.at(0)), "\xEF\xBB\xBF" "1\r\n2\r\n42513\r\n");
}

TEST(SheetsToCsv, ForeignAndEmptyInputsAreRefused) {
  test::TempDir dir;
  const auto pdf_as_xlsx = dir.write("fake.xlsx", "%PDF-1.4 not a workbook");
  // Compared up to the colon, since what follows is the reader's own explanation. The first 24
  // characters are exactly "Couldn't open fake.xlsx:".
  EXPECT_EQ(sheets_to_csv(std::span(&pdf_as_xlsx, 1)).error().substr(0, 24), "Couldn't open fake.xlsx:");
  const auto real = make_book(dir.path() / "real.xlsx", false);
  const auto as_xls = dir.path() / "real.xls";
  // A valid xlsx under another format's extension must be refused: the extension picks the reader,
  // and the other formats are not tried afterwards.
  fs::copy_file(real, as_xls);
  EXPECT_EQ(sheets_to_csv(std::span(&as_xls, 1)).error().substr(0, 23), "Couldn't open real.xls:");
  const auto as_ods = dir.path() / "real.ods";
  fs::copy_file(real, as_ods);
  EXPECT_EQ(sheets_to_csv(std::span(&as_ods, 1)).error().substr(0, 23), "Couldn't open real.ods:");
  // An unknown extension does make every format have a go, and when none accepts the file the
  // answer is a general sentence.
  const auto odd = dir.write("odd.dat", "");
  EXPECT_EQ(sheets_to_csv(std::span(&odd, 1)).error(), "Couldn't open odd.dat: Cannot detect file format");
  EXPECT_EQ(sheets_to_csv({}).error(), "Those spreadsheets are empty.");
  // This workbook opens without trouble but its one sheet has no cells, which gives the same
  // answer as passing no files at all.
  lxw_workbook* wb = workbook_new((dir.path() / "blank.xlsx").c_str());
  workbook_add_worksheet(wb, nullptr);
  workbook_close(wb);
  const auto blank = dir.path() / "blank.xlsx";
  EXPECT_EQ(sheets_to_csv(std::span(&blank, 1)).error(), "Those spreadsheets are empty.");
  // The good workbook comes first: its CSV is written and stays on disk although the call as a
  // whole reports the second file's error. No earlier call in this test converts real.xlsx, so
  // real.csv can come from this one alone.
  const fs::path mixed[] = {real, pdf_as_xlsx};
  EXPECT_EQ(sheets_to_csv(mixed).error().substr(0, 24), "Couldn't open fake.xlsx:");
  EXPECT_TRUE(fs::exists(dir.path() / "real.csv"));
}

// No OpenDocument writer is on the machine: the package is hand-made from the format's own
// elements and zipped by the zip program.
TEST(SheetsToCsv, OpenDocumentSpreadsheet) {
  test::TempDir dir;
  dir.write("mimetype", "application/vnd.oasis.opendocument.spreadsheet");
  // The cells begin at C3 after two empty repeated rows, and the last row reaches column F, so the
  // range is four wide and the first data row gets an empty fourth field. The 1000 empty rows in
  // between are kept, but their 16000 empty columns must not widen it. The date's displayed text
  // is "x", which shows that the value attribute is what gets read.
  dir.write("content.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
            "<table:table table:name=\"Data\">"
            "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell table:number-columns-repeated=\"5\"/></table:table-row>"
            "<table:table-row><table:table-cell table:number-columns-repeated=\"2\"/>"
            "<table:table-cell office:value-type=\"float\" office:value=\"42\"><text:p>42</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-01-15T12:00:00\"><text:p>x</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/></table:table-row>"
            "<table:table-row table:number-rows-repeated=\"1000\"><table:table-cell table:number-columns-repeated=\"16000\"/></table:table-row>"
            "<table:table-row><table:table-cell table:number-columns-repeated=\"2\"/>"
            "<table:table-cell office:value-type=\"string\"><text:p>a,<text:s text:c=\"2\"/>b</text:p><text:p>c</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"time\" office:time-value=\"PT12H30M\"/>"
            "<table:table-cell office:value-type=\"float\" office:value=\"2.5\" table:number-columns-repeated=\"2\"/></table:table-row>"
            "</table:table><table:table table:name=\"Blank\"/>"
            "</office:spreadsheet></office:body></office:document-content>");
  // OpenDocument wants the mimetype entry first, uncompressed and without extra fields, hence two
  // calls: -0 stores it, -X leaves the extra fields out, and the second call appends the
  // compressed content.
  ASSERT_EQ(test::run({"sh", "-c", "cd '" + dir.path().string() + "' && zip -q -X -0 Book.ods mimetype && zip -q -X Book.ods content.xml"}).code, 0);
  const auto ods = dir.path() / "Book.ods";
  auto made = sheets_to_csv(std::span(&ods, 1));
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->created.size(), 1u);
  EXPECT_EQ(made->created[0].filename(), "Book - Data.csv");
  std::string want = "\xEF\xBB\xBF" "42,2024-01-15T12:00:00,true,\r\n";
  for (int i = 0; i < 1000; ++i) want += ",,,\r\n";
  // The text:s element stands for two spaces, the two paragraphs are joined by a line feed, and
  // that line feed and the comma put the field in quotes. The repeated 2.5 fills two columns.
  want += "\"a,  b\nc\",PT12H30M,2.5,2.5\r\n";
  EXPECT_EQ(test::TempDir::read(made->created[0]), want);
}

// A package of the given parts, in order.
void write_package(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& parts, bool stored_first = false) {
  // The texts are handed to libzip by pointer and read at zip_close, so `parts` has to outlive
  // that call. With stored_first the first entry is kept uncompressed, as the OpenDocument
  // mimetype must be.
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& [name, text] = parts[i];
    const zip_int64_t at = zip_file_add(z, name.c_str(), zip_source_buffer(z, text.data(), text.size(), 0), 0);
    ASSERT_GE(at, 0);
    if (stored_first && i == 0) zip_set_file_compression(z, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// One long string repeated by reference (a shared string, a repeated cell) must not become a
// CSV file of hundreds of gigabytes: the sheet is refused by name, quickly, and nothing is written.
TEST(SheetsToCsv, RepeatedTextPastTheBudgetIsRefused) {
  test::TempDir dir;
  constexpr char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  constexpr char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // 100 KB used by 1,400 cells: 140 MB of text from a file of a few kilobytes.
  std::string rows;
  // Each cell holds index 0 into the shared strings, so 1400 short cells all point at the same
  // long text. With so few cells it is the amount of text, not the cell count, that has to trip
  // the limit.
  for (int r = 1; r <= 1400; ++r) rows += fmt::format(R"(<row r="{0}"><c r="A{0}" t="s"><v>0</v></c></row>)", r);
  const fs::path xlsx = dir.path() / "bomb.xlsx";
  write_package(xlsx, {
      {"[Content_Types].xml", R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
      {"xl/workbook.xml", fmt::format(R"(<?xml version="1.0"?><workbook xmlns="{}" xmlns:r="{}"><sheets>)"
                                      R"(<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)", kMain, kRel)},
      {"xl/_rels/workbook.xml.rels",
       fmt::format(R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                   R"(<Relationship Id="rId1" Type="{}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)", kRel)},
      {"xl/sharedStrings.xml", fmt::format(R"(<?xml version="1.0"?><sst xmlns="{}"><si><t>{}</t></si></sst>)", kMain,
                                           std::string(100 * 1024, 'x'))},
      {"xl/worksheets/sheet1.xml", fmt::format(R"(<?xml version="1.0"?><worksheet xmlns="{}"><sheetData>{}</sheetData></worksheet>)", kMain, rows)},
  });
  // A row of 16,384 cells of 100 bytes repeated to the last row: 1.7 TB.
  const fs::path ods = dir.path() / "bomb.ods";
  write_package(ods, {
      {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
      {"content.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
                      "<table:table table:name=\"T\"><table:table-row table:number-rows-repeated=\"1048576\">"
                      "<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"16384\"><text:p>" +
                          std::string(100, 'y') + "</text:p></table:table-cell></table:table-row></table:table>"
                      "</office:spreadsheet></office:body></office:document-content>"},
  }, true);
  const struct {
    fs::path path;
    std::string sentence;
  } cases[] = {
      {xlsx, "The sheet \"S\" of bomb.xlsx is too large to turn into CSV."},
      {ods, "The sheet \"T\" of bomb.ods is too large to turn into CSV."},
  };
  for (const auto& c : cases) {
    auto made = sheets_to_csv(std::span(&c.path, 1));
    ASSERT_FALSE(made) << made->message;
    EXPECT_EQ(made.error(), c.sentence);
  }
  // The two packages are the only files allowed in the folder: a refused sheet must not leave a
  // partly written CSV behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u);
  // Beside a sheet that converts, the refused one is named in the message.
  const fs::path good = make_book(dir.path() / "good.xlsx", false);
  // A sheet that is too large doesn't fail the call once another one was converted, unlike a file
  // that can't be opened. It succeeds and the refusal is added to the message.
  const std::vector<fs::path> both{good, xlsx};
  auto made = sheets_to_csv(both);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->message, "Made 1 CSV file. The sheet \"S\" of bomb.xlsx is too large to turn into CSV.");
}

// A number that only copies a date (=A1 shown as 0.00, directly or through a shared formula) is
// that date: the same sheet saved in the 1904 and the 1900 system gives the same CSV, as in
// gdata's ExampleExcelFile_1904.xlsx, whose column H copies the dates of column G.
TEST(SheetsToCsv, CopiesOfDatesFollowTheDateSystem) {
  // A1 to A3 are dates and column B copies them under format 0.00. C1 is a plain 7 and D1 copies
  // it, so a copy must shift only if its source is a date. With base 40908 the first row holds
  // 40908.5, and 40908.5 + 1462 = 42370.5, the value the 1900 file stores directly.
  test::TempDir dir;
  constexpr char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  constexpr char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const struct {
    bool date1904;
    int base;  // the serial of the first date in the file's own system
    std::string csv;
  } cases[] = {
      {true, 40908, "42370.5,42370.5,7,7\r\n42371,42371,,\r\n42372,42372,,\r\n"},
      {false, 42370, "42370.5,42370.5,7,7\r\n42371,42371,,\r\n42372,42372,,\r\n"},
  };
  for (const auto& c : cases) {
    // B2 carries the shared formula's text and B3 just its index, so the reference A2 has to be
    // moved down one row to A3 before B3 can be recognised as a copy. Rows 2 and 3 have no C or D
    // cells and are padded with two empty fields.
    const std::string sheet = fmt::format(
        R"(<?xml version="1.0"?><worksheet xmlns="{0}"><sheetData>)"
        R"(<row r="1"><c r="A1" s="1"><v>{1}.5</v></c><c r="B1" s="2"><f>A1</f><v>{1}.5</v></c>)"
        R"(<c r="C1" s="2"><v>7</v></c><c r="D1" s="2"><f>$C$1</f><v>7</v></c></row>)"
        R"(<row r="2"><c r="A2" s="1"><v>{2}</v></c><c r="B2" s="2"><f t="shared" ref="B2:B3" si="0">A2</f><v>{2}</v></c></row>)"
        R"(<row r="3"><c r="A3" s="1"><v>{3}</v></c><c r="B3" s="2"><f t="shared" si="0"/><v>{3}</v></c></row>)"
        R"(</sheetData></worksheet>)",
        kMain, c.base, c.base + 1, c.base + 2);
    const fs::path path = dir.path() / (c.date1904 ? "1904.xlsx" : "1900.xlsx");
    write_package(path, {
        {"[Content_Types].xml", R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
        {"xl/workbook.xml", fmt::format(R"(<?xml version="1.0"?><workbook xmlns="{}" xmlns:r="{}"><workbookPr date1904="{}"/><sheets>)"
                                        R"(<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)", kMain, kRel, c.date1904 ? 1 : 0)},
        {"xl/_rels/workbook.xml.rels",
         fmt::format(R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                     R"(<Relationship Id="rId1" Type="{0}/worksheet" Target="worksheets/sheet1.xml"/>)"
                     R"(<Relationship Id="rId2" Type="{0}/styles" Target="styles.xml"/></Relationships>)", kRel)},
        {"xl/styles.xml", fmt::format(R"(<?xml version="1.0"?><styleSheet xmlns="{}"><cellXfs count="3"><xf numFmtId="0"/>)"
                                      R"(<xf numFmtId="14"/><xf numFmtId="2"/></cellXfs></styleSheet>)", kMain)},
        {"xl/worksheets/sheet1.xml", sheet},
    });
    auto made = sheets_to_csv(std::span(&path, 1));
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(test::TempDir::read(made->created.at(0)), "\xEF\xBB\xBF" + c.csv) << path;
  }
}

TEST(SheetCellText, Table) {
  // Numbers are printed without an exponent in either direction, negative zero loses its sign, and
  // whole values have no decimal point.
  auto f = [](double v) {
    SheetCell c;
    c.kind = Kind::Float;
    c.number = v;
    return sheet_cell_text(c);
  };
  EXPECT_EQ(f(3.0), "3");
  EXPECT_EQ(f(-0.0), "0");
  EXPECT_EQ(f(2.5), "2.5");
  EXPECT_EQ(f(0.1), "0.1");
  EXPECT_EQ(f(0.0000001), "0.0000001");
  EXPECT_EQ(f(1e15), "1000000000000000");
  EXPECT_EQ(f(1e20), "100000000000000000000");
  EXPECT_EQ(f(std::nan("")), "NaN");
  EXPECT_EQ(f(-HUGE_VAL), "-inf");
  // The kind decides which member is read: here `integer` holds the value while `number` is still
  // 0.
  SheetCell e;
  e.kind = Kind::Integer;
  e.integer = -12;
  EXPECT_EQ(sheet_cell_text(e), "-12");
}

}  // namespace
}  // namespace ostl::docs
