/*
 * Pins the exact output of the CSV reader, the field writer, the JSON number form and the two file
 * conversions. The first tests are tables of inputs and expected results run through in-memory
 * calls; the later ones write a file into a temporary directory, run a conversion and read back
 * what it lists in `created`. Expected files are compared as whole strings, so a change in
 * spacing, line ends or key order fails here too.
 */
#include "docs/csv.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "docs/sheets.hpp"
#include "docs/test_support.hpp"
#include "docs/xlsx.hpp"

namespace ostl::docs {
namespace {

using Rows = CsvRows;

// Separators inside quotes count when the delimiter is chosen: `"x;y;z",w` holds two ';' and one
// ',', so it splits on ';' and stays one field. A tie, as in `a,b;c`, goes to the comma. Rows
// whose fields are all blank are dropped, uneven rows keep their own lengths, and a lone CR stays
// in the field.
TEST(ParseCsv, Table) {
  struct Case {
    std::string text;
    Rows rows;
  } cases[] = {
      {"a;b,c;d\n1;2", {{"a", "b,c", "d"}, {"1", "2"}}},
      {"a,b;c", {{"a", "b;c"}}},
      {"\"x;y;z\",w", {{"x;y;z,w"}}},
      {"\"a,b\",c", {{"a,b", "c"}}},
      {"\"He said \"\"hi\"\"\",x", {{"He said \"hi\"", "x"}}},
      {"ab\"cd\"ef", {{"abcdef"}}},
      {"\"ab\"cd", {{"abcd"}}},
      {"\"one\ntwo\",x", {{"one\ntwo", "x"}}},
      {"a,\"open\nrest,of", {{"a", "open\nrest,of"}}},
      {"a,b\n\n\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b,", {{"a", "b", ""}}},
      {",,\n , \u3000\n, x", {{"", " x"}}},
      {"a\nb,c,d", {{"a"}, {"b", "c", "d"}}},
      {"", {}},
      {"\n\n", {}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF", {}},
      {"\xEF\xBB\xBF\xEF\xBB\xBFh,i", {{"h", "i"}}},
      {"a,b\rc,d\r", {{"a", "b\rc", "d\r"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_csv_text(c.text), c.rows) << c.text;
}

TEST(CsvWriter, QuotingAndLayout) {
  EXPECT_EQ(quote_csv_field("a;b"), "a;b");
  EXPECT_EQ(quote_csv_field("a\r"), "a\r");
  EXPECT_EQ(quote_csv_field("  a  "), "  a  ");
  EXPECT_EQ(quote_csv_field(""), "");
  EXPECT_EQ(quote_csv_field("x,y"), "\"x,y\"");
  EXPECT_EQ(quote_csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(quote_csv_field("a\nb"), "\"a\nb\"");
  const std::string lines[] = {"a,b", "1,2"};
  // The literal is split after the mark because the 'a' that follows is a hex digit and would be
  // taken into the \xBF escape.
  EXPECT_EQ(csv_file_text(lines), "\xEF\xBB\xBF" "a,b\r\n1,2\r\n");
}

// Quoting applies to the compact JSON text: [1,2] holds a comma and is quoted, [1] is not. A null
// pointer and a JSON null both give an empty field.
TEST(CsvWriter, JsonCells) {
  using J = nlohmann::ordered_json;
  struct Case {
    J value;
    std::string cell;
  } cases[] = {
      {J(nullptr), ""},
      {J("x,y"), "\"x,y\""},
      {J(true), "true"},
      {J(1.0), "1.0"},
      {J(7), "7"},
      {J::parse("[1,2]"), "\"[1,2]\""},
      {J::parse("[1]"), "[1]"},
      {J::parse(R"({"k":"v"})"), R"("{""k"":""v""}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_value_to_csv_cell(&c.value), c.cell) << c.value.dump();
  EXPECT_EQ(json_value_to_csv_cell(nullptr), "");
}

// Both sides of the switch to exponent form are covered: 1e15 is written out in full, 1e16 is not.
// Comparing text also tells -0.0 from 0.0, which compare equal as doubles.
TEST(JsonNumberForm, Table) {
  struct Case {
    double v;
    std::string text;
  } cases[] = {{0.0, "0.0"},   {-0.0, "-0.0"},        {12.0, "12.0"},     {0.5, "0.5"},
               {0.00001, "0.00001"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"},
               {12345678901234567890.0, "1.2345678901234567e19"}, {1.5e-7, "1.5e-7"}, {-30.25, "-30.25"}};
  for (const auto& c : cases) EXPECT_EQ(json_double_text(c.v), c.text);
}

// Writes the low byte of each code unit first, whatever the host's byte order; the mark FF FE is
// U+FEFF in that order.
std::string utf16le(std::u16string_view text, bool bom) {
  std::string out = bom ? "\xFF\xFE" : "";
  for (char16_t u : text) out += static_cast<char>(u & 0xFF), out += static_cast<char>(u >> 8);
  return out;
}

// What Excel and Notepad save as "CSV" and "Unicode text" is read as they meant it, and the JSON
// and workbook conversions read the same rows from it.
TEST(CsvFiles, EncodingsExcelSavesAreReadAsMeant) {
  const struct {
    const char* what;
    std::string bytes;
    Rows rows;
  } cases[] = {
      {"Windows-1252 without a mark", "Preis;W\xE4hrung\r\n5\x80;EUR\r\n\x93gut\x94;\xFC\r\n",
       {{"Preis", "W\u00e4hrung"}, {"5\u20ac", "EUR"}, {"\u201cgut\u201d", "\u00fc"}}},
      {"UTF-16 with a mark, tabs between fields", utf16le(u"Name\tCity, State\r\nAnn\tBoston, MA\r\n", true),
       {{"Name", "City, State"}, {"Ann", "Boston, MA"}}},
      {"UTF-16LE without a mark", utf16le(u"Stadt,Land\r\nK\u00f6ln,DE\r\n", false), {{"Stadt", "Land"}, {"K\u00f6ln", "DE"}}},
      {"UTF-8 without a mark", "Stadt,W\xC3\xA4hrung\nK\xC3\xB6ln,\xE2\x82\xAC\n", {{"Stadt", "W\u00e4hrung"}, {"K\u00f6ln", "\u20ac"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const auto src = dir.write("data.csv", c.bytes);
    auto text = read_csv_file(src);
    ASSERT_TRUE(text) << text.error();
    // The flag must go along with the text: with it, the tab in the header makes "City, State" one
    // field, where the comma would split it.
    EXPECT_EQ(parse_csv_text(text->text, text->utf16), c.rows);

    auto json = csv_to_json(std::span(&src, 1));
    ASSERT_TRUE(json) << json.error();
    const auto doc = nlohmann::ordered_json::parse(test::TempDir::read(json->created.at(0)));
    // The first row supplies the keys, so there is one object fewer than there are rows.
    ASSERT_EQ(doc.size(), c.rows.size() - 1);
    for (std::size_t r = 1; r < c.rows.size(); ++r) {
      std::size_t k = 0;
      // ordered_json keeps the keys in file order, so they can be checked against the header by
      // position. The sample values aren't numbers and so stay strings.
      for (const auto& [key, value] : doc[r - 1].items()) {
        EXPECT_EQ(key, c.rows[0].at(k));
        EXPECT_EQ(value, c.rows[r].at(k));
        ++k;
      }
      // Without this count, an object with its last columns missing would pass the loop above.
      EXPECT_EQ(k, c.rows[0].size());
    }

    auto xlsx = csv_to_xlsx(std::span(&src, 1));
    ASSERT_TRUE(xlsx) << xlsx.error();
    auto book = open_xlsx(xlsx->created.at(0));
    ASSERT_TRUE(book) << book.error();
    auto range = book->read_sheet(0);
    ASSERT_TRUE(range) << range.error().text;
    // The sheet is turned back into text rows so that it can be compared with the parsed CSV,
    // header included.
    Rows cells;
    for (const auto& row : *range) {
      cells.emplace_back();
      for (const auto& cell : row) cells.back().push_back(sheet_cell_text(cell));
    }
    EXPECT_EQ(cells, c.rows);
  }
}

// Header names are trimmed, and fields that read as numbers become doubles, spaces around them
// ignored: " 12 " gives 12.0 and .5 gives 0.5. A leading zero (007), inf and 1,5 stay text, and
// text keeps its spaces, as " x " does. The short row "Ed" is filled up with empty strings.
TEST(CsvToJson, NumberRuleAndLayout) {
  test::TempDir dir;
  const auto src = dir.write("people.csv",
                              " name ;age;code;x\n\n"
                             "Ann;30;007;-0\n"
                             "Bo; 12 ;.5;+5\n"
                             "\n"
                             "Cy;1e3;inf;1,5\n"
                             "Di;12345678901234567890; x ;\n"
                             "Ed\n");
  auto made = csv_to_json(std::span(&src, 1));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->message, "Made 1 JSON file.");
  EXPECT_EQ(test::TempDir::read(made->created.at(0)),
            "[\n"
            "  {\n    \"name\": \"Ann\",\n    \"age\": 30.0,\n    \"code\": \"007\",\n    \"x\": -0.0\n  },\n"
            "  {\n    \"name\": \"Bo\",\n    \"age\": 12.0,\n    \"code\": 0.5,\n    \"x\": 5.0\n  },\n"
            "  {\n    \"name\": \"Cy\",\n    \"age\": 1000.0,\n    \"code\": \"inf\",\n    \"x\": \"1,5\"\n  },\n"
            "  {\n    \"name\": \"Di\",\n    \"age\": 1.2345678901234567e19,\n    \"code\": \" x \",\n    \"x\": \"\"\n  },\n"
            "  {\n    \"name\": \"Ed\",\n    \"age\": \"\",\n    \"code\": \"\",\n    \"x\": \"\"\n  }\n"
            "]");
}

// The two id columns become the same key once trimmed; the later value, 2, wins but keeps the
// first one's place. A header alone is a valid empty list, while a file with only blank lines is
// an error.
TEST(CsvToJson, HeaderOnlyDuplicatesAndEmpty) {
  test::TempDir dir;
  const auto header = dir.write("h.csv", "a,b\n");
  EXPECT_EQ(test::TempDir::read(csv_to_json(std::span(&header, 1))->created.at(0)), "[]");
  const auto dup = dir.write("d.csv", "id, id ,z\n1,2,0\n");
  EXPECT_EQ(test::TempDir::read(csv_to_json(std::span(&dup, 1))->created.at(0)),
            "[\n  {\n    \"id\": 2.0,\n    \"z\": 0.0\n  }\n]");
  const auto blank = dir.write("blank.csv", "\n  \n");
  EXPECT_EQ(csv_to_json(std::span(&blank, 1)).error(), "blank.csv is empty.");
  EXPECT_EQ(csv_to_json({})->message, "Made 0 JSON files.");
}

// Columns are the keys in order of first appearance across the rows, and a missing key or a null
// leaves the field empty: {"b":3,"c":null} under a,b,c gives ",3,". A lone object counts as one
// row, and a list item that isn't an object gives a blank line.
TEST(JsonToCsv, ColumnsRowsAndFailures) {
  test::TempDir dir;
  struct Case {
    std::string json, csv;
  } cases[] = {
      {R"([{"a":1,"b":2},{"b":3,"c":null}])", "a,b,c\r\n1,2,\r\n,3,\r\n"},
      {R"({"k":"v","n":3.0})", "k,n\r\nv,3.0\r\n"},
      {R"([1,{"a":2}])", "a\r\n\r\n2\r\n"},
      {R"([{"x,y":[1],"o":{"p":true}}])", "\"x,y\",o\r\n[1],\"{\"\"p\"\":true}\"\r\n"},
      {R"([{"a":1,"a":2}])", "a\r\n2\r\n"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto src = dir.write("j" + std::to_string(i++) + ".json", c.json);
    auto made = json_to_csv(std::span(&src, 1));
    ASSERT_TRUE(made) << c.json;
    EXPECT_EQ(test::TempDir::read(made->created.at(0)), "\xEF\xBB\xBF" + c.csv) << c.json;
  }
  // An array without objects fails for want of columns, a bare scalar for not being a list. A
  // byte-order mark or text after the value makes the JSON invalid.
  struct Bad {
    std::string json, message;
  } bad[] = {
      {"[]", "b.json has no rows with named columns."},
      {"[[1,2]]", "b.json has no rows with named columns."},
      {"\"s\"", "b.json isn't a list of rows."},
      {"42", "b.json isn't a list of rows."},
      {"\xEF\xBB\xBF[]", "b.json isn't valid JSON."},
      {"[1,", "b.json isn't valid JSON."},
      {"[] x", "b.json isn't valid JSON."},
  };
  for (const auto& b : bad) {
    const auto src = dir.write("b.json", b.json);
    auto made = json_to_csv(std::span(&src, 1));
    // Must stop the test here, since error() may not be called on a result that holds a value.
    ASSERT_FALSE(made) << b.json;
    EXPECT_EQ(made.error(), b.message);
  }
  EXPECT_EQ(json_to_csv({})->message, "Made 0 spreadsheets.");
}

}  // namespace
}  // namespace ostl::docs
