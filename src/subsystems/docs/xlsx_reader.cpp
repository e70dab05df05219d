// Office Open XML workbooks: the workbook part, shared strings, styles (which cells show dates)
// and worksheets, walked with expat over the package's ZIP entries.
#include <charconv>
#include <map>
#include <memory>

#include "docs/io.hpp"
#include "docs/sheet_parts.hpp"
#include "docs/sheet_xml.hpp"
#include "docs/sheets.hpp"

namespace ostl::docs {

namespace {

using namespace sheet_parts;

// Namespace prefixes in scope, for parts where an extension's element shares a main element's
// local name (Excel writes <x14:workbookPr> inside extLst after the real <workbookPr>).
struct NamespaceScopes {
  struct Decl {
    int depth;
    std::string prefix, uri;
  };
  // Works as a stack: declarations of inner elements lie at the end, so closing an element pops
  // from the back.
  std::vector<Decl> decls;
  int depth = 0;
  // Call at each element's start, before namespace_of.
  void open(const char** a) {
    // Raised before the attributes are read, so an element's own declarations carry its depth and
    // go when it closes.
    ++depth;
    for (int i = 0; a[i]; i += 2) {
      const std::string_view n = a[i];
      if (n == "xmlns") decls.push_back({depth, "", a[i + 1]});
      else if (n.starts_with("xmlns:")) decls.push_back({depth, std::string(n.substr(6)), a[i + 1]});
    }
  }
  // Needs exactly one call for each open(); a missed one would leave stale prefixes in force.
  void close() {
    while (!decls.empty() && decls.back().depth == depth) decls.pop_back();
    --depth;
  }
  // Searches from the innermost declaration outwards. A name without a colon looks up the empty
  // prefix, the default namespace; an undeclared prefix gives an empty result. The view points
  // into decls, so copy it if it must outlive the element.
  std::string_view namespace_of(std::string_view qname) const {
    const auto colon = qname.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
    for (auto d = decls.rbegin(); d != decls.rend(); ++d) {
      if (d->prefix == prefix) return d->uri;
    }
    return {};
  }
};

struct WorkbookHandler : XmlHandler {
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
  bool date1904 = false;
  NamespaceScopes scopes;
  std::optional<std::string> main_namespace;  // the root element's
  void start(std::string_view name, const char** a) override {
    scopes.open(a);
    const std::string_view ns = scopes.namespace_of(name);
    // Taking the root's namespace instead of a fixed one lets workbooks with different main
    // namespaces be read alike.
    if (!main_namespace) main_namespace = std::string(ns);
    // The scope was opened before this return, so the close in end() stays balanced for skipped
    // elements too.
    if (ns != *main_namespace) return;
    if (local_name(name) == "workbookPr") {
      const char* v = attr(a, "date1904");
      date1904 = v && (std::string_view(v) == "1" || std::string_view(v) == "true");
      return;
    }
    if (local_name(name) != "sheet") return;
    const char* n = attr(a, "name");
    // Matched by local name because the prefix of the relationships namespace is the file's
    // choice.
    const char* id = attr_local(a, "id");
    sheets.emplace_back(n ? n : "", id ? id : "");
  }
  void end(std::string_view) override { scopes.close(); }
};

// Joins the runs of a rich text into one string per <si> and leaves out phonetic guides. Text is
// appended because expat may deliver it in several pieces.
struct SharedStringsHandler : XmlHandler {
  std::vector<std::string> strings;
  std::string current;
  bool in_t = false;
  int phonetic = 0;
  void start(std::string_view name, const char**) override {
    auto n = local_name(name);
    if (n == "si") current.clear();
    else if (n == "rPh") ++phonetic;
    else if (n == "t" && phonetic == 0) in_t = true;
  }
  void end(std::string_view name) override {
    auto n = local_name(name);
    // Empty items are stored too: cells refer to strings by position, so dropping one would shift
    // all that follow.
    if (n == "si") strings.push_back(std::move(current));
    else if (n == "rPh") --phonetic;
    else if (n == "t") in_t = false;
  }
  void text(std::string_view s) override {
    if (in_t) current += s;
  }
};

// The number format of every cell format (cellXfs), and the workbook's own format codes.
struct StylesHandler : XmlHandler {
  std::map<std::uint32_t, std::string> codes;
  std::vector<std::uint32_t> xf_formats;
  // <xf> also occurs under cellStyleXfs, but a cell's style index counts those in cellXfs alone.
  bool in_cell_xfs = false;
  void start(std::string_view name, const char** a) override {
    auto n = local_name(name);
    if (n == "numFmt") {
      const char* id = attr(a, "numFmtId");
      const char* code = attr(a, "formatCode");
      std::uint32_t v = 0;
      if (id && code && std::from_chars(id, id + std::strlen(id), v).ec == std::errc()) codes[v] = code;
    } else if (n == "cellXfs") {
      in_cell_xfs = true;
    } else if (n == "xf" && in_cell_xfs) {
      const char* id = attr(a, "numFmtId");
      std::uint32_t v = 0;
      if (id) std::from_chars(id, id + std::strlen(id), v);
      // Pushed even when the id is missing or unreadable, as format 0, to keep positions in line
      // with the cells' style indexes.
      xf_formats.push_back(v);
    }
  }
  void end(std::string_view name) override {
    if (local_name(name) == "cellXfs") in_cell_xfs = false;
  }
};

// Turns "C3" into the zero-based pair row 2, column 2. Letters count in base 26 from A = 1, so
// "AA" is 1 * 26 + 1 = 27 and gives column 26. Lower case is accepted.
std::optional<std::pair<std::uint64_t, std::uint64_t>> cell_ref(std::string_view r) {
  std::uint64_t col = 0, row = 0;
  std::size_t i = 0;
  while (i < r.size() && std::isalpha(static_cast<unsigned char>(r[i]))) {
    col = col * 26 + static_cast<std::uint64_t>(std::toupper(static_cast<unsigned char>(r[i])) - 'A' + 1);
    // Checked after each letter, as the row is after each digit, so a long run stops before the
    // number can overflow.
    if (col > kMaxCols) return std::nullopt;
    ++i;
  }
  std::size_t digits = 0;
  while (i < r.size() && std::isdigit(static_cast<unsigned char>(r[i]))) {
    row = row * 10 + static_cast<std::uint64_t>(r[i] - '0');
    if (row > kMaxRows) return std::nullopt;
    ++i, ++digits;
  }
  // Refuses a missing part, row 0, and anything left over, such as "A1:B2".
  if (col == 0 || digits == 0 || row == 0 || i != r.size()) return std::nullopt;
  return std::pair{row - 1, col - 1};
}

// A formula that is one cell reference ("G2", "$G$2"): the cell and whether its row and column
// are fixed ("$"), which decides how a shared formula's followers move it.
struct FormulaRef {
  CellAt cell;
  bool row_fixed = false, col_fixed = false;
};

// Accepts a lone reference and nothing else: "$G$2" gives row 1, column 6, both fixed, while
// "A1+1" or "SUM(A1)" gives nothing. The signs are stripped so that cell_ref can check the rest.
std::optional<FormulaRef> formula_ref(std::string_view f) {
  f = trim_white(f);
  FormulaRef out;
  std::string plain;
  if (f.starts_with('$')) out.col_fixed = true, f.remove_prefix(1);
  std::size_t letters = 0;
  while (letters < f.size() && std::isalpha(static_cast<unsigned char>(f[letters]))) ++letters;
  plain.assign(f.substr(0, letters));
  f.remove_prefix(letters);
  if (f.starts_with('$')) out.row_fixed = true, f.remove_prefix(1);
  if (f.empty() || letters == 0 || letters > 3 || f.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  plain.append(f);
  auto rc = cell_ref(plain);
  if (!rc) return std::nullopt;
  out.cell = *rc;
  return out;
}

// Collects a cell's pieces between <c> and </c> and stores the cell when it closes. Formulas that
// merely point at another cell are noted in copies for a later pass over the grid.
struct SheetHandler : XmlHandler {
  // Neither pointer is owned, and both must outlive the parse. dates is used without a null test,
  // so it has to be set first.
  const std::vector<std::string>* shared = nullptr;
  const DateStyles* dates = nullptr;
  CellGrid grid;
  // Zero-based position of the current cell; it moves on by itself, so rows and cells without a
  // reference follow the one before.
  std::uint64_t row = 0, col = 0, style = 0;
  bool row_seen = false;
  std::string type, value, inline_text;
  bool in_v = false, in_is_t = false, in_is = false, has_value = false;
  // Formulas: the text of this cell's <f>, its shared-formula index, and the masters by index.
  bool in_f = false, has_f = false;
  std::string formula, shared_index;
  bool shared_master = false;
  std::map<std::string, std::pair<CellAt, FormulaRef>> masters;
  std::vector<CellCopy> copies;
  int phonetic = 0;
  void start(std::string_view name, const char** a) override {
    auto n = local_name(name);
    if (n == "row") {
      const char* r = attr(a, "r");
      std::uint64_t v = 0;
      if (r && std::from_chars(r, r + std::strlen(r), v).ec == std::errc() && v > 0) row = v - 1;
      else if (row_seen) ++row;
      row_seen = true;
      col = 0;
    } else if (n == "c") {
      const char* r = attr(a, "r");
      if (r) {
        // A reference that can't be read leaves the position as counted, right after the previous
        // cell.
        if (auto rc = cell_ref(r)) row = rc->first, col = rc->second;
      }
      const char* t = attr(a, "t");
      type = t ? t : "n";
      const char* st = attr(a, "s");
      style = 0;
      if (st) std::from_chars(st, st + std::strlen(st), style);
      value.clear();
      inline_text.clear();
      // Everything gathered for the previous cell is reset here, or a cell without a value would
      // inherit its neighbour's.
      has_value = false;
      has_f = false;
      formula.clear();
      shared_index.clear();
      shared_master = false;
    } else if (n == "f") {
      in_f = has_f = true;
      const char* ft = attr(a, "t");
      const char* si = attr(a, "si");
      if (ft && std::string_view(ft) == "shared" && si) {
        shared_index = si;
        // The master of a shared formula carries the range in "ref"; its followers carry the index
        // alone.
        shared_master = attr(a, "ref") != nullptr;
      }
    } else if (n == "v") {
      in_v = true;
      has_value = true;
    } else if (n == "is") {
      in_is = true;
      has_value = true;
    } else if (n == "rPh") {
      ++phonetic;
    } else if (n == "t" && in_is && phonetic == 0) {
      in_is_t = true;
    }
  }
  void end(std::string_view name) override {
    auto n = local_name(name);
    if (n == "v") in_v = false;
    else if (n == "f") in_f = false;
    else if (n == "is") in_is = false;
    else if (n == "rPh") --phonetic;
    else if (n == "t") in_is_t = false;
    else if (n == "row") ++row, col = 0, row_seen = false;
    else if (n == "c") {
      // A cell with just a style is not stored, so formatting alone doesn't enlarge the range.
      if (has_value && !grid.full()) grid.put(row, col, make_cell());
      if (has_f) note_copy();
      // Must come last, as both the grid and note_copy use the current column.
      ++col;
    }
  }
  void note_copy() {
    const CellAt here{row, col};
    if (!shared_index.empty() && !shared_master) {
      // A follower: the master's reference moved by the distance between the two cells, along
      // whatever the master left free.
      auto m = masters.find(shared_index);
      // Nothing is noted when the master hasn't been met yet or its formula was more than a single
      // reference.
      if (m == masters.end()) return;
      const auto& [master_at, ref] = m->second;
      CellAt from = ref.cell;
      // With a master in C2 pointing at B2, the follower in C5 moves three rows and points at B5;
      // had the master said B$2, the row would stay 2.
      if (!ref.row_fixed) from.first += here.first - master_at.first;
      if (!ref.col_fixed) from.second += here.second - master_at.second;
      if (from.first < kMaxRows && from.second < kMaxCols) copies.push_back({here, from});
      return;
    }
    auto ref = formula_ref(formula);
    if (!ref) return;
    // Stored before any follower is looked up, with the master's own position as the origin for
    // their offsets.
    if (shared_master) masters[shared_index] = {here, *ref};
    copies.push_back({here, ref->cell});
  }
  void text(std::string_view s) override {
    if (in_f) formula += s;
    if (in_v) value += s;
    else if (in_is_t) inline_text += s;
  }
  // An unusable shared string index or an unreadable number leaves the cell as constructed instead
  // of failing the sheet.
  SheetCell make_cell() const {
    SheetCell c;
    if (type == "s") {
      std::uint64_t i = 0;
      std::string_view t = trim_white(value);
      if (std::from_chars(t.data(), t.data() + t.size(), i).ec == std::errc() && shared && i < shared->size()) {
        c.kind = SheetCell::Kind::Text;
        c.text = (*shared)[i];
      }
    } else if (type == "str") {
      c.kind = SheetCell::Kind::Text;
      c.text = value;
    } else if (type == "inlineStr") {
      c.kind = SheetCell::Kind::Text;
      c.text = inline_text;
    } else if (type == "b") {
      c.kind = SheetCell::Kind::Bool;
      c.boolean = trim_white(value) == "1" || trim_white(value) == "true";
    } else if (type == "e") {
      c.kind = SheetCell::Kind::Error;
      c.text = value == "#GETTING_DATA" ? "#DATA!" : value;
    } else if (type == "d") {
      c.kind = SheetCell::Kind::IsoText;
      c.text = value;
    } else if (auto v = xml_number(value)) {
      // The style decides whether the number is a date, so the conversion is left to the style
      // table.
      c = dates->number(*v, style);
    }
    return c;
  }
};

}  // namespace

std::expected<Workbook, std::string> open_xlsx(const std::filesystem::path& path) {
  auto zip = open_zip(path);
  if (!zip) return std::unexpected(zip.error());
  // Made shared because read_sheet holds the archive and goes on using it after this function has
  // returned.
  std::shared_ptr<Zip> z(std::move(*zip));
  const std::string book_part = office_document_part(*z, "xl/workbook.xml");
  auto book = zip_entry(*z, book_part);
  if (!book) return std::unexpected(std::string("Not an Office Open XML workbook"));
  WorkbookHandler wh;
  if (!parse_xml(*book, wh)) return std::unexpected(std::string("The workbook part is damaged"));
  // For "xl/workbook.xml" this gives "xl/" and then "xl/_rels/workbook.xml.rels". Without a slash,
  // rfind's npos plus 1 wraps to 0 and the folder is empty.
  const std::string dir = book_part.substr(0, book_part.rfind('/') + 1);
  const std::string rels_part = dir + "_rels/" + book_part.substr(dir.size()) + ".rels";
  const Relationships rels = read_relationships(*z, rels_part);
  auto shared = std::make_shared<std::vector<std::string>>();
  std::string shared_part;
  for (const auto& [id, tt] : rels)
    if (tt.first.ends_with("/sharedStrings")) shared_part = resolve_target(dir, tt.second);
  if (shared_part.empty()) shared_part = dir + "sharedStrings.xml";
  // A missing or damaged part is not fatal: the list stays empty and cells that refer to it come
  // out without text.
  if (auto ss = zip_entry(*z, shared_part)) {
    SharedStringsHandler sh;
    if (parse_xml(*ss, sh)) *shared = std::move(sh.strings);
  }
  auto dates = std::make_shared<DateStyles>();
  dates->date1904 = wh.date1904;
  std::string styles_part;
  for (const auto& [id, tt] : rels)
    if (tt.first.ends_with("/styles")) styles_part = resolve_target(dir, tt.second);
  if (styles_part.empty()) styles_part = dir + "styles.xml";
  if (auto st = zip_entry(*z, styles_part)) {
    StylesHandler sh;
    if (parse_xml(*st, sh))
      for (std::uint32_t id : sh.xf_formats) {
        auto code = sh.codes.find(id);
        // Appended in cellXfs order, so a cell's style number indexes this list directly. Built-in
        // formats have no code of their own and are judged by id.
        dates->date_xf.push_back(is_date_format(id, code == sh.codes.end() ? std::string_view() : code->second));
      }
  }
  Workbook out;
  std::vector<std::pair<std::string, bool>> parts;  // target, is worksheet
  for (const auto& [name, id] : wh.sheets) {
    out.sheet_names.push_back(name);
    auto it = rels.find(id);
    // A sheet whose id has no relationship still takes a place, so indexes in parts and
    // sheet_names agree.
    if (it == rels.end()) parts.emplace_back("", false);
    else parts.emplace_back(resolve_target(dir, it->second.second), it->second.first.ends_with("/worksheet"));
  }
  // The captures are copies, and the shared pointers keep archive, strings and styles alive as
  // long as the function object. A sheet is unpacked and parsed anew on each call.
  out.read_sheet = [z, shared, dates, parts](std::size_t i) -> std::expected<SheetRange, core::Error> {
    if (i >= parts.size()) return std::unexpected(std::string("No such sheet"));
    if (!parts[i].second) return SheetRange{};  // a chart sheet, or a part we don't know
    auto xml = zip_entry(*z, parts[i].first);
    if (!xml) return std::unexpected(std::string("The sheet is missing"));
    SheetHandler h;
    h.shared = shared.get();
    h.dates = dates.get();
    if (!parse_xml(*xml, h)) return std::unexpected(std::string("The sheet is damaged"));
    // Runs after the whole sheet is parsed, because a formula may point at a cell further down
    // that wasn't known when the formula was read.
    h.grid.follow_date_copies(h.copies, dates->date1904);
    return h.grid.range();
  };
  return out;
}

}  // namespace ostl::docs
