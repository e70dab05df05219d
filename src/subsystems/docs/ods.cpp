// OpenDocument spreadsheets: the tables of content.xml, repeated rows and cells expanded up to
// the grid's edge.
#include <charconv>
#include <cstring>
#include <memory>

#include "docs/sheet_parts.hpp"
#include "docs/sheet_xml.hpp"
#include "docs/sheets.hpp"

namespace ostl::docs {

namespace {

using namespace sheet_parts;

// Builds the grids while the XML is read: start() resets and types a cell, text() gathers its
// characters, and end() stores it and moves the position on.
struct OdsHandler : XmlHandler {
  struct Table {
    std::string name;
    CellGrid grid;
  };
  std::vector<Table> tables;
  // Only tables at depth 1 are read; start() and end() skip the rows and cells of a table nested
  // inside a cell, so they can't disturb the outer position.
  int depth_table = 0;
  // The grid position of the row and cell being read. Each moves on by its repeat count only when
  // its element ends.
  std::uint64_t row = 0, col = 0, row_repeat = 1, col_repeat = 1;
  bool in_cell = false, row_has_value = false;
  int in_p = 0;
  // Paragraphs seen in this cell, or -1 when an attribute already gave the text and the paragraphs
  // must not replace it.
  int paragraphs = 0;
  SheetCell cell;
  bool has_value = false;
  std::string text_buf;

  void start(std::string_view name, const char** a) override {
    if (name == "table:table") {
      ++depth_table;
      if (depth_table == 1) {
        const char* n = attr(a, "table:name");
        tables.push_back({n ? n : "", {}});
        row = 0;
      }
    } else if (depth_table != 1) {
      return;
    } else if (name == "table:table-row") {
      const char* rep = attr(a, "table:number-rows-repeated");
      row_repeat = 1;
      if (rep) std::from_chars(rep, rep + std::strlen(rep), row_repeat);
      // from_chars leaves the 1 in place when the count is malformed or too large; a count of 0 is
      // also taken as 1, so the row still takes up its place.
      if (row_repeat == 0) row_repeat = 1;
      col = 0;
    } else if (name == "table:table-cell" || name == "table:covered-table-cell") {
      // Cells covered by a merge are handled like others, because they too take up columns and the
      // cells after them would otherwise shift left.
      in_cell = true;
      const char* rep = attr(a, "table:number-columns-repeated");
      col_repeat = 1;
      if (rep) std::from_chars(rep, rep + std::strlen(rep), col_repeat);
      if (col_repeat == 0) col_repeat = 1;
      cell = {};
      has_value = false;
      text_buf.clear();
      paragraphs = 0;
      const char* type = attr(a, "office:value-type");
      if (!type) type = attr(a, "calcext:value-type");
      std::string_view t = type ? type : "";
      if (t == "float" || t == "percentage" || t == "currency") {
        const char* v = attr(a, "office:value");
        if (v) {
          // A number that can't be read leaves has_value false, so the cell stays a gap.
          if (auto d = xml_number(v)) cell.kind = SheetCell::Kind::Float, cell.number = *d, has_value = true;
        }
      } else if (t == "date") {
        const char* v = attr(a, "office:date-value");
        // Dates and times come from the attribute in ISO form, not from the paragraph, which holds
        // the text as displayed.
        if (v) cell.kind = SheetCell::Kind::IsoText, cell.text = v, has_value = true;
      } else if (t == "time") {
        const char* v = attr(a, "office:time-value");
        if (v) cell.kind = SheetCell::Kind::IsoText, cell.text = v, has_value = true;
      } else if (t == "boolean") {
        const char* v = attr(a, "office:boolean-value");
        cell.kind = SheetCell::Kind::Bool;
        cell.boolean = v && std::string_view(v) == "true";
        has_value = true;
      } else if (t == "string") {
        cell.kind = SheetCell::Kind::Text;
        has_value = true;
        if (const char* v = attr(a, "office:string-value")) cell.text = v, paragraphs = -1;
      }
    } else if (in_cell && name == "text:p") {
      if (paragraphs >= 0) {
        // The break goes between paragraphs, not after each: "a" and "b" give "a\nb".
        if (paragraphs > 0) text_buf += '\n';
        ++paragraphs;
      }
      ++in_p;
    } else if (in_p && name == "text:s") {
      const char* c = attr(a, "text:c");
      std::size_t n = 1;
      if (c) std::from_chars(c, c + std::strlen(c), n);
      // One element can stand for a run of spaces; the cap of 65,536 keeps a huge count from
      // taking up memory.
      text_buf.append(std::min<std::size_t>(n, 1 << 16), ' ');
    } else if (in_p && name == "text:tab") {
      text_buf += '\t';
    } else if (in_p && name == "text:line-break") {
      text_buf += '\n';
    }
  }
  void end(std::string_view name) override {
    if (name == "table:table") {
      --depth_table;
      return;
    }
    if (depth_table != 1) return;
    if (name == "text:p") {
      --in_p;
    } else if (name == "table:table-cell" || name == "table:covered-table-cell") {
      in_cell = false;
      // Paragraph text is used for string cells alone; the other kinds already have their value
      // from attributes.
      if (has_value && cell.kind == SheetCell::Kind::Text && paragraphs >= 0) cell.text = text_buf;
      if (has_value) {
        // Repeats of a cell with a value are cells of their own, up to the grid's edge.
        CellGrid& grid = tables.back().grid;
        // At row 4, column 2, with 2 row and 3 column repeats, this fills columns 2 to 4 of rows 4
        // and 5.
        for (std::uint64_t r = 0; r < row_repeat && row + r < kMaxRows && !grid.full(); ++r)
          for (std::uint64_t k = 0; k < col_repeat && col + k < kMaxCols && !grid.full(); ++k) grid.put(row + r, col + k, cell);
      }
      // Empty cells move the column on too, so a long run of them costs nothing but keeps later
      // cells in place.
      col += col_repeat;
    } else if (name == "table:table-row") {
      row += row_repeat;
    }
  }
  void text(std::string_view s) override {
    // Appends, because elements such as text:s break a paragraph's text into several pieces.
    if (in_p && in_cell) text_buf += s;
  }
};

}  // namespace

std::expected<Workbook, std::string> open_ods(const std::filesystem::path& path) {
  auto zip = open_zip(path);
  if (!zip) return std::unexpected(zip.error());
  auto mime = zip_entry(**zip, "mimetype");
  // A prefix test, so the spreadsheet template type, which only adds a suffix, is accepted as
  // well.
  if (!mime || !mime->starts_with("application/vnd.oasis.opendocument.spreadsheet"))
    return std::unexpected(std::string("Not an OpenDocument spreadsheet"));
  auto content = zip_entry(**zip, "content.xml");
  if (!content) return std::unexpected(std::string("The spreadsheet has no content"));
  auto h = std::make_shared<OdsHandler>();
  if (!parse_xml(*content, *h)) return std::unexpected(std::string("The spreadsheet's content is damaged"));
  Workbook out;
  for (const auto& t : h->tables) out.sheet_names.push_back(t.name);
  // The tables are fully parsed by now. The lambda shares ownership of the handler, which keeps
  // the grids alive after this function returns.
  out.read_sheet = [h](std::size_t i) -> std::expected<SheetRange, core::Error> {
    if (i >= h->tables.size()) return std::unexpected(std::string("No such sheet"));
    return h->tables[i].grid.range();
  };
  return out;
}

}  // namespace ostl::docs
