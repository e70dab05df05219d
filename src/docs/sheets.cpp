/*
 * Reads spreadsheets and writes their sheets as CSV files. A zipped workbook is opened with
 * libzip, its XML parts run through expat into handler objects, and the handlers put cells into a
 * sparse CellGrid whose range() cuts out the used rectangle. An opened Workbook holds the sheet
 * names and a read_sheet callback that goes by the same indices and shares ownership of what it
 * still needs. XLSX sheets are parsed when asked for, ODS tables at opening. sheets_to_csv drives
 * this for each path and picks the reader through open_workbook.
 */
#include "docs/sheets.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include <expat.h>
#include <fmt/format.h>
#include <zip.h>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "docs/csv.hpp"
#include "docs/io.hpp"
#include "docs/sheet_parts.hpp"
#include "runner/output_names.hpp"

namespace ostl::docs {

namespace {

using namespace sheet_parts;

// A SAX walk: start(name, attrs), end(name), text(chars).
struct XmlHandler {
  virtual ~XmlHandler() = default;
  // The attrs array alternates names and values and ends with a null. Expat owns the strings and
  // they last for the call, so handlers copy what they keep.
  virtual void start(std::string_view name, const char** attrs) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view) {}
};

// Returns false for malformed XML, an empty string included. The handler may have taken in part of
// the data by then, so callers drop its content on failure.
bool parse_xml(std::string_view xml, XmlHandler& h) {
  XML_Parser p = XML_ParserCreate("UTF-8");
  if (!p) return false;
  XML_SetUserData(p, &h);
  XML_SetElementHandler(
      p, [](void* u, const XML_Char* n, const XML_Char** a) { static_cast<XmlHandler*>(u)->start(n, a); },
      [](void* u, const XML_Char* n) { static_cast<XmlHandler*>(u)->end(n); });
  // Expat may deliver one run of text in several pieces, for example around an entity or a chunk
  // border, so handlers append and don't assign.
  XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* s, int len) {
    static_cast<XmlHandler*>(u)->text(std::string_view(s, static_cast<std::size_t>(len)));
  });
  bool ok = true;
  constexpr std::size_t kChunk = 1 << 24;
  // XML_Parse takes its length as an int, so the text goes in by chunks of 16777216 bytes.
  // 40000000 bytes make two full chunks and one of 6445568, which is flagged as the last so that
  // expat checks that the document is complete.
  for (std::size_t at = 0; ok; at += kChunk) {
    const std::size_t n = std::min(kChunk, xml.size() - std::min(at, xml.size()));
    const bool last = at + n >= xml.size();
    ok = XML_Parse(p, xml.data() + at, static_cast<int>(n), last) == XML_STATUS_OK;
    if (last) break;
  }
  XML_ParserFree(p);
  return ok;
}

// Matches the name with its prefix as written. The result points into expat's memory, or is null
// when the attribute is absent.
const char* attr(const char** attrs, std::string_view name) {
  for (int i = 0; attrs[i]; i += 2)
    if (name == attrs[i]) return attrs[i + 1];
  return nullptr;
}
// An attribute by local name, whatever its prefix.
const char* attr_local(const char** attrs, std::string_view local) {
  for (int i = 0; attrs[i]; i += 2) {
    std::string_view n = attrs[i];
    auto colon = n.find(':');
    // Both "id" and "r:id" match "id", and the first match wins; "sheetId" doesn't, as the whole
    // local name is compared.
    if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == local) return attrs[i + 1];
  }
  return nullptr;
}
std::string_view local_name(std::string_view n) {
  auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The whole trimmed text has to be a number: "1.5" is read, "1.5x" is not. from_chars ignores the
// locale, so the decimal sign is a point everywhere.
std::optional<double> xml_number(const std::string& s) {
  double v = 0;
  std::string_view t = trim_white(s);
  // from_chars doesn't accept a leading plus sign.
  if (t.starts_with('+')) t.remove_prefix(1);
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// ---- Office Open XML ----

struct RelsHandler : XmlHandler {
  std::map<std::string, std::pair<std::string, std::string>> rels;  // id -> (type, target)
  void start(std::string_view name, const char** a) override {
    if (local_name(name) != "Relationship") return;
    const char* id = attr(a, "Id");
    const char* type = attr(a, "Type");
    const char* target = attr(a, "Target");
    // A missing type is kept as an empty string, which matches none of the type endings looked for
    // later. A repeated id replaces the earlier entry.
    if (id && target) rels[id] = {type ? type : "", target};
  }
  void end(std::string_view) override {}
};

// Namespace prefixes in scope, for parts where an extension's element shares a main element's
// local name (Excel writes <x14:workbookPr> inside extLst after the real <workbookPr>).
struct NamespaceScopes {
  struct Decl {
    int depth;
    std::string prefix, uri;
  };
  std::vector<Decl> decls;
  int depth = 0;
  // Call at each element's start, before namespace_of.
  void open(const char** a) {
    // Raised before the declarations are stored, so that they carry this element's own depth and
    // the matching close removes exactly them.
    ++depth;
    for (int i = 0; a[i]; i += 2) {
      const std::string_view n = a[i];
      if (n == "xmlns") decls.push_back({depth, "", a[i + 1]});
      else if (n.starts_with("xmlns:")) decls.push_back({depth, std::string(n.substr(6)), a[i + 1]});
    }
  }
  void close() {
    while (!decls.empty() && decls.back().depth == depth) decls.pop_back();
    --depth;
  }
  // Searches from the newest declaration back, so an inner one hides an outer one with the same
  // prefix. A name without a prefix looks up the default namespace, and an undeclared prefix gives
  // an empty view. The view points into decls and may dangle after the next open or close.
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
    // Runs before the early returns below, because end closes a scope for each element, skipped or
    // not.
    scopes.open(a);
    const std::string_view ns = scopes.namespace_of(name);
    // The first element is the root. Comparing with its namespace avoids fixing one address in the
    // code, and copying it keeps it valid once the scopes change.
    if (!main_namespace) main_namespace = std::string(ns);
    if (ns != *main_namespace) return;
    if (local_name(name) == "workbookPr") {
      const char* v = attr(a, "date1904");
      date1904 = v && (std::string_view(v) == "1" || std::string_view(v) == "true");
      return;
    }
    if (local_name(name) != "sheet") return;
    const char* n = attr(a, "name");
    const char* id = attr_local(a, "id");
    // A sheet without a name or id still gets an entry, so that sheet indices keep their order.
    sheets.emplace_back(n ? n : "", id ? id : "");
  }
  void end(std::string_view) override { scopes.close(); }
};

// Collects the string table that cells refer to by position, so each si adds one entry, even an
// empty one. The runs of a formatted string are joined: "Big" and " cat" in one si give "Big cat".
// Text inside rPh is a reading aid and is left out.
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
  bool in_cell_xfs = false;
  void start(std::string_view name, const char** a) override {
    auto n = local_name(name);
    if (n == "numFmt") {
      const char* id = attr(a, "numFmtId");
      const char* code = attr(a, "formatCode");
      std::uint32_t v = 0;
      if (id && code && std::from_chars(id, id + std::strlen(id), v).ec == std::errc()) codes[v] = code;
    } else if (n == "cellXfs") {
      // An xf can also stand in other lists of the styles part. A cell's style number counts those
      // in cellXfs, so just these are collected.
      in_cell_xfs = true;
    } else if (n == "xf" && in_cell_xfs) {
      const char* id = attr(a, "numFmtId");
      std::uint32_t v = 0;
      if (id) std::from_chars(id, id + std::strlen(id), v);
      // Added even when the id is missing or unreadable, with 0 in its place, since skipping one
      // would shift the style numbers after it.
      xf_formats.push_back(v);
    }
  }
  void end(std::string_view name) override {
    if (local_name(name) == "cellXfs") in_cell_xfs = false;
  }
};

// Turns a reference such as "AB12" into zero-based row and column, row first. The letters count in
// base 26 with A as 1: 1 x 26 + 2 = 28, so column 27, and row 11. The limits are checked after
// each character, which stops long input before it can overflow.
std::optional<std::pair<std::uint64_t, std::uint64_t>> cell_ref(std::string_view r) {
  std::uint64_t col = 0, row = 0;
  std::size_t i = 0;
  while (i < r.size() && std::isalpha(static_cast<unsigned char>(r[i]))) {
    col = col * 26 + static_cast<std::uint64_t>(std::toupper(static_cast<unsigned char>(r[i])) - 'A' + 1);
    if (col > kMaxCols) return std::nullopt;
    ++i;
  }
  std::size_t digits = 0;
  while (i < r.size() && std::isdigit(static_cast<unsigned char>(r[i]))) {
    row = row * 10 + static_cast<std::uint64_t>(r[i] - '0');
    if (row > kMaxRows) return std::nullopt;
    ++i, ++digits;
  }
  // Refuses a missing letter or digit part, row 0 and anything left over, such as the rest of
  // "A1:B2".
  if (col == 0 || digits == 0 || row == 0 || i != r.size()) return std::nullopt;
  return std::pair{row - 1, col - 1};
}

// Follows the position in row and col while the sheet is walked and stores a cell when its element
// ends. Set dates before parsing, as make_cell uses it without a null check; a null shared table
// is allowed for.
struct SheetHandler : XmlHandler {
  const std::vector<std::string>* shared = nullptr;
  const DateStyles* dates = nullptr;
  CellGrid grid;
  std::uint64_t row = 0, col = 0, style = 0;
  bool row_seen = false;
  std::string type, value, inline_text;
  bool in_v = false, in_is_t = false, in_is = false, has_value = false;
  int phonetic = 0;
  void start(std::string_view name, const char** a) override {
    auto n = local_name(name);
    if (n == "row") {
      const char* r = attr(a, "r");
      std::uint64_t v = 0;
      // The attribute counts from 1. A row without it stays at the index to which the end of the
      // row before has already moved on.
      if (r && std::from_chars(r, r + std::strlen(r), v).ec == std::errc() && v > 0) row = v - 1;
      else if (row_seen) ++row;
      row_seen = true;
      col = 0;
    } else if (n == "c") {
      const char* r = attr(a, "r");
      if (r) {
        // A cell's own reference overrides the running position, row included. One that can't be
        // read leaves the position as it is.
        if (auto rc = cell_ref(r)) row = rc->first, col = rc->second;
      }
      const char* t = attr(a, "t");
      type = t ? t : "n";
      const char* st = attr(a, "s");
      style = 0;
      if (st) std::from_chars(st, st + std::strlen(st), style);
      value.clear();
      inline_text.clear();
      has_value = false;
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
    else if (n == "is") in_is = false;
    else if (n == "rPh") --phonetic;
    else if (n == "t") in_is_t = false;
    else if (n == "row") ++row, col = 0, row_seen = false;
    else if (n == "c") {
      // Cells that carry just a style have no value and are not stored, so formatting alone
      // doesn't widen the used range.
      if (has_value) grid.put(row, col, make_cell());
      // Moves on after blank cells too, so that a following cell without a reference lands in the
      // right column.
      ++col;
    }
  }
  // Formula text lies outside both elements and is dropped; what remains is the result saved with
  // it.
  void text(std::string_view s) override {
    if (in_v) value += s;
    else if (in_is_t) inline_text += s;
  }
  // Builds the cell once its element has ended, when the text is complete. A shared index outside
  // the table, or a number that can't be read, leaves the cell in its default state.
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
      // Gives the same wording that biff_error_text uses for this state.
      c.text = value == "#GETTING_DATA" ? "#DATA!" : value;
    } else if (type == "d") {
      c.kind = SheetCell::Kind::IsoText;
      c.text = value;
    } else if (auto v = xml_number(value)) {
      // The style matters just for plain numbers: it decides between a date and an ordinary value.
      c = dates->number(*v, style);
    }
    return c;
  }
};

}  // namespace

// ---- shared by the workbook readers ----

namespace sheet_parts {

// Drops cells beyond the limits and empty ones, so the extent in range covers filled cells. A
// second cell at the same place replaces the first.
void CellGrid::put(std::uint64_t r, std::uint64_t c, SheetCell cell) {
  if (r >= kMaxRows || c >= kMaxCols || cell.kind == SheetCell::Kind::Empty) return;
  cells.insert_or_assign({r, c}, std::move(cell));
}

// Copies the cells into the smallest rectangle that holds them. Cells at (2,1) and (4,3) give 3
// rows of 3, with (2,1) at the top left, so blank rows and columns before the data disappear while
// gaps inside it stay.
std::expected<SheetRange, std::string> CellGrid::range() const {
  if (cells.empty()) return SheetRange{};
  std::uint64_t r0 = UINT64_MAX, r1 = 0, c0 = UINT64_MAX, c1 = 0;
  for (const auto& [rc, cell] : cells) {
    r0 = std::min(r0, rc.first), r1 = std::max(r1, rc.first);
    c0 = std::min(c0, rc.second), c1 = std::max(c1, rc.second);
  }
  // Checked before the allocation: two cells in opposite corners of a sheet would otherwise ask
  // for the whole area between them.
  if ((r1 - r0 + 1) * (c1 - c0 + 1) > kMaxRangeCells) return std::unexpected(std::string("The sheet is too large"));
  SheetRange out(r1 - r0 + 1, std::vector<SheetCell>(c1 - c0 + 1));
  for (const auto& [rc, cell] : cells) out[rc.first - r0][rc.second - c0] = cell;
  return out;
}

// Discarding closes the archive without writing anything back.
Zip::~Zip() {
  if (z) zip_discard(z);
}

std::expected<std::unique_ptr<Zip>, std::string> open_zip(const std::filesystem::path& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    // The message is copied here because zip_error_fini may free the text behind it.
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return std::unexpected(why);
  }
  auto out = std::make_unique<Zip>();
  out->z = z;
  return out;
}

// Gives no value when the entry is missing, unreadable, of unknown size or larger than max_bytes;
// the caller can't tell which.
std::optional<std::string> zip_entry(Zip& zip, const std::string& name, std::uint64_t max_bytes) {
  zip_stat_t st;
  if (zip_stat(zip.z, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  if (st.size > max_bytes) return std::nullopt;
  zip_file_t* f = zip_fopen(zip.z, name.c_str(), 0);
  if (!f) return std::nullopt;
  std::string out;
  char buf[1 << 16];
  zip_int64_t n;
  // The declared size is the archive's word; the count read is checked as well.
  while ((n = zip_fread(f, buf, sizeof buf)) > 0) {
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      // Sends an oversized entry down the same path as a read error, after the handle has been
      // closed.
      n = -1;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  if (n < 0) return std::nullopt;
  return out;
}

// Joins a link target to its directory and removes "." and ".." steps. The base must be empty or
// end with a slash: "xl/" and "../media/a.png" give "media/a.png". A target with a leading slash
// starts at the archive's root and isn't cleaned further.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::vector<std::string> parts;
  std::string joined = std::string(base_dir) + std::string(target);
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto slash = joined.find('/', start);
    std::string part = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      // A step above the root is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// A missing or damaged part gives an empty map, so callers go on with their default names.
Relationships read_relationships(Zip& zip, const std::string& part) {
  RelsHandler h;
  if (auto rels = zip_entry(zip, part)) {
    if (!parse_xml(*rels, h)) return {};
  }
  // A member of a local variable is copied on return unless it is moved explicitly.
  return std::move(h.rels);
}

// Compares the end of the type, so the address before it may differ. Without a match the fallback
// stands, and with several the last in id order wins.
std::string office_document_part(Zip& zip, const std::string& fallback) {
  std::string part = fallback;
  for (const auto& [id, tt] : read_relationships(zip, "_rels/.rels"))
    if (tt.first.ends_with("/officeDocument")) part = resolve_target("", tt.second);
  return part;
}

std::optional<std::string> biff_error_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#DATA!";  // still being fetched
  }
  return std::nullopt;
}

// The two lowest bits are flags. With bit 1 set, the upper 30 bits are a signed integer; otherwise
// they are the top of a double whose other bits are zero. Bit 0 divides by 100. For example 49383
// is 12345 x 4 + 3, so it stands for 123.45.
double rk_number(std::uint32_t rk) {
  double v = 0;
  if (rk & 2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 1) ? v / 100 : v;
}

// Tells dates from other numbers by the letters of the format code. "yyyy-mm-dd" and "mmm" are
// dates; "h:mm" is not, since an h or s makes the m mean minutes. An empty code leaves the
// decision to the built-in id.
bool is_date_format(std::uint32_t id, std::string_view code) {
  if (code.empty()) {
    // The built-in dates (and date-times); 18 to 21 and 45 to 47 are times and durations. The
    // East Asian ids are the dates of their Chinese and Japanese forms.
    return (id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || id == 36 || (id >= 50 && id <= 54) ||
           id == 57 || id == 58;
  }
  bool year_or_day = false, month_or_minute = false, hour_or_second = false, elapsed = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(code[i])));
    if (c == ';') break;  // the first section decides
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown as it stands
    } else if (c == '[') {
      const auto close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view inner = code.substr(i + 1, close - i - 1);
      // "[h]" marks a running total of hours, while "[Red]" is a colour. Jumping past the bracket
      // keeps the d of Red from counting as a day.
      if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos) elapsed = true;
      i = close;
    } else if (code.substr(i).size() >= 5 && (code.substr(i, 5) == "AM/PM" || code.substr(i, 5) == "am/pm")) {
      // Skips the marker so that its M isn't taken for a month. The loop adds the fifth step.
      i += 4;
    } else if (code.substr(i).size() >= 3 && (code.substr(i, 3) == "A/P" || code.substr(i, 3) == "a/p")) {
      i += 2;
    } else if (c == 'y' || c == 'd') {
      year_or_day = true;
    } else if (c == 'm') {
      month_or_minute = true;
    } else if (c == 'h' || c == 's') {
      hour_or_second = true;
    }
  }
  return year_or_day || (month_or_minute && !hour_or_second && !elapsed);
}

// A style number beyond the list counts as an ordinary number.
SheetCell DateStyles::number(double v, std::uint64_t xf) const {
  SheetCell c;
  c.number = v;
  if (xf < date_xf.size() && date_xf[xf]) {
    c.kind = SheetCell::Kind::DateTime;
    // Day counts from 1904 start 1462 days after those from 1900. Adding the difference puts both
    // on one scale: 1 becomes 1463.
    if (date1904) c.number += 1462;
  } else {
    c.kind = SheetCell::Kind::Float;
  }
  return c;
}

}  // namespace sheet_parts

std::expected<Workbook, std::string> open_xlsx(const std::filesystem::path& path) {
  auto zip = open_zip(path);
  if (!zip) return std::unexpected(zip.error());
  // Shared, because the read_sheet callback keeps the archive open after this function returns.
  std::shared_ptr<Zip> z(std::move(*zip));
  const std::string book_part = office_document_part(*z, "xl/workbook.xml");
  auto book = zip_entry(*z, book_part);
  if (!book) return std::unexpected(std::string("Not an Office Open XML workbook"));
  WorkbookHandler wh;
  if (!parse_xml(*book, wh)) return std::unexpected(std::string("The workbook part is damaged"));
  // For "xl/workbook.xml" this gives "xl/" and then "xl/_rels/workbook.xml.rels". Without a slash,
  // rfind returns npos, and adding 1 wraps to 0, so the directory is empty.
  const std::string dir = book_part.substr(0, book_part.rfind('/') + 1);
  const std::string rels_part = dir + "_rels/" + book_part.substr(dir.size()) + ".rels";
  const Relationships rels = read_relationships(*z, rels_part);
  auto shared = std::make_shared<std::vector<std::string>>();
  std::string shared_part;
  for (const auto& [id, tt] : rels)
    if (tt.first.ends_with("/sharedStrings")) shared_part = resolve_target(dir, tt.second);
  if (shared_part.empty()) shared_part = dir + "sharedStrings.xml";
  // A missing or damaged string table doesn't stop the opening; cells that refer to it then get no
  // text.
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
        // Entry i answers for style number i. A code from the workbook goes before the built-in
        // meaning of the id, which an empty view asks for.
        dates->date_xf.push_back(is_date_format(id, code == sh.codes.end() ? std::string_view() : code->second));
      }
  }
  Workbook out;
  std::vector<std::pair<std::string, bool>> parts;  // target, is worksheet
  for (const auto& [name, id] : wh.sheets) {
    out.sheet_names.push_back(name);
    auto it = rels.find(id);
    // A sheet without a relationship still gets an entry, so parts and sheet_names share their
    // indices.
    if (it == rels.end()) parts.emplace_back("", false);
    else parts.emplace_back(resolve_target(dir, it->second.second), it->second.first.ends_with("/worksheet"));
  }
  // The sheet is unpacked and parsed anew at each call, so damage in one sheet comes to light here
  // and leaves the others readable.
  out.read_sheet = [z, shared, dates, parts](std::size_t i) -> std::expected<SheetRange, std::string> {
    if (i >= parts.size()) return std::unexpected(std::string("No such sheet"));
    if (!parts[i].second) return SheetRange{};  // a chart sheet, or a part we don't know
    auto xml = zip_entry(*z, parts[i].first);
    if (!xml) return std::unexpected(std::string("The sheet is missing"));
    SheetHandler h;
    h.shared = shared.get();
    h.dates = dates.get();
    if (!parse_xml(*xml, h)) return std::unexpected(std::string("The sheet is damaged"));
    return h.grid.range();
  };
  return out;
}

// ---- OpenDocument ----

namespace {

// Fills one grid per top-level table. Repeat counts stand in for runs of equal rows and cells, so
// the position advances by the count and not by one.
struct OdsHandler : XmlHandler {
  struct Table {
    std::string name;
    CellGrid grid;
  };
  std::vector<Table> tables;
  // Tables can be nested inside cells. Content is taken at depth 1, which keeps an inner table
  // from disturbing the outer position.
  int depth_table = 0;
  std::uint64_t row = 0, col = 0, row_repeat = 1, col_repeat = 1;
  bool in_cell = false, row_has_value = false;
  int in_p = 0;
  // Counts the paragraphs of the cell; -1 means that its text came from an attribute and the
  // paragraphs are to be ignored.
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
      if (row_repeat == 0) row_repeat = 1;
      col = 0;
    } else if (name == "table:table-cell" || name == "table:covered-table-cell") {
      // Covered cells lie under a merged one but still take up their columns.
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
          if (auto d = xml_number(v)) cell.kind = SheetCell::Kind::Float, cell.number = *d, has_value = true;
        }
      } else if (t == "date") {
        const char* v = attr(a, "office:date-value");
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
        // The break goes between paragraphs and not after the last: "a" and "b" give "a", a line
        // break, "b".
        if (paragraphs > 0) text_buf += '\n';
        ++paragraphs;
      }
      ++in_p;
    } else if (in_p && name == "text:s") {
      const char* c = attr(a, "text:c");
      std::size_t n = 1;
      if (c) std::from_chars(c, c + std::strlen(c), n);
      // One element can ask for a huge run of spaces, so the run is capped at 65536.
      text_buf.append(std::min<std::size_t>(n, 1 << 16), ' ');
    } else if (in_p && name == "text:tab") {
      text_buf += '\t';
    } else if (in_p && name == "text:line-break") {
      text_buf += '\n';
    }
  }
  void end(std::string_view name) override {
    if (name == "table:table") {
      // Counted before the depth test below, or the end of an inner table would be missed and the
      // rest of the outer one skipped.
      --depth_table;
      return;
    }
    if (depth_table != 1) return;
    if (name == "text:p") {
      --in_p;
    } else if (name == "table:table-cell" || name == "table:covered-table-cell") {
      in_cell = false;
      // Just text cells take their paragraphs. For a number or date these hold the displayed form,
      // and the value from the attribute is kept.
      if (has_value && cell.kind == SheetCell::Kind::Text && paragraphs >= 0) cell.text = text_buf;
      if (has_value) {
        // Repeats of a cell with a value are cells of their own, up to the grid's edge.
        for (std::uint64_t r = 0; r < row_repeat && row + r < kMaxRows; ++r)
          for (std::uint64_t k = 0; k < col_repeat && col + k < kMaxCols; ++k) tables.back().grid.put(row + r, col + k, cell);
      }
      // Blank cells move the position too, without storing anything, so a long blank run costs no
      // memory.
      col += col_repeat;
    } else if (name == "table:table-row") {
      row += row_repeat;
    }
  }
  void text(std::string_view s) override {
    if (in_p && in_cell) text_buf += s;
  }
};

}  // namespace

std::expected<Workbook, std::string> open_ods(const std::filesystem::path& path) {
  auto zip = open_zip(path);
  if (!zip) return std::unexpected(zip.error());
  auto mime = zip_entry(**zip, "mimetype");
  // Comparing the start also admits longer types such as the template one.
  if (!mime || !mime->starts_with("application/vnd.oasis.opendocument.spreadsheet"))
    return std::unexpected(std::string("Not an OpenDocument spreadsheet"));
  auto content = zip_entry(**zip, "content.xml");
  if (!content) return std::unexpected(std::string("The spreadsheet has no content"));
  // The tables share one XML part, so they are parsed together, and damage anywhere in it fails
  // the whole workbook. The callback keeps the handler alive.
  auto h = std::make_shared<OdsHandler>();
  if (!parse_xml(*content, *h)) return std::unexpected(std::string("The spreadsheet's content is damaged"));
  Workbook out;
  for (const auto& t : h->tables) out.sheet_names.push_back(t.name);
  out.read_sheet = [h](std::size_t i) -> std::expected<SheetRange, std::string> {
    if (i >= h->tables.size()) return std::unexpected(std::string("No such sheet"));
    return h->tables[i].grid.range();
  };
  return out;
}

// A known extension settles the reader, and its error is returned as it is. With another extension
// the readers are tried in turn until one accepts the file, and their own errors are dropped.
std::expected<Workbook, std::string> open_workbook(const std::filesystem::path& path) {
  const std::string ext = runner::file_extension(path).value_or("");
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return open_xlsx(path);
  if (ext == "ods") return open_ods(path);
  if (ext == "xls" || ext == "xla") return open_xls(path);
  if (ext == "xlsb") return open_xlsb(path);
  if (auto b = open_xls(path)) return b;
  if (auto x = open_xlsx(path)) return x;
  if (auto b = open_xlsb(path)) return b;
  if (auto o = open_ods(path)) return o;
  return std::unexpected(std::string("Cannot detect file format"));
}

namespace {

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Whole numbers lose the decimal point, so 3.0 becomes "3". The bound keeps the cast within the
  // range of int64.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<std::int64_t>(v));
  return core::plain_decimal(v);
}

// Characters a file name can't hold on the systems the files travel to.
std::string safe_sheet_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Works on bytes: those of multi-byte UTF-8 letters are 0x80 or higher and pass unchanged.
    // "Q1/Q2" becomes "Q1_Q2".
    out += (u < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) ? '_' : c;
  }
  if (out == "." || out == "..") out = std::string(out.size(), '_');
  return out;
}

}  // namespace

std::string sheet_cell_text(const SheetCell& cell) {
  switch (cell.kind) {
    case SheetCell::Kind::Empty: return "";
    case SheetCell::Kind::Integer: return std::to_string(cell.integer);
    case SheetCell::Kind::Float:
    // Dates are written as their day number, not as a calendar date.
    case SheetCell::Kind::DateTime: return float_text(cell.number);
    case SheetCell::Kind::Bool: return cell.boolean ? "true" : "false";
    case SheetCell::Kind::Text:
    case SheetCell::Kind::IsoText:
    case SheetCell::Kind::Error: return cell.text;
  }
  return "";
}

runner::Outcome sheets_to_csv(std::span<const std::filesystem::path> paths) {
  runner::RunResult result;
  std::vector<std::string> unreadable;
  for (const auto& path : paths) {
    auto book = open_workbook(path);
    // One workbook that can't be opened ends the whole call, and the files made so far are not
    // reported.
    if (!book) return std::unexpected(fmt::format("Couldn't open {}: {}", name_text(path), book.error()));
    const std::size_t count = book->sheet_names.size();
    const std::string stem = runner::file_stem(path);
    for (std::size_t i = 0; i < count; ++i) {
      auto range = book->read_sheet(i);
      if (!range) {
        // A sheet that fails is skipped and named in the message, so the other sheets still come
        // out.
        unreadable.push_back(book->sheet_names[i]);
        continue;
      }
      if (range->empty()) continue;
      std::vector<std::string> lines;
      lines.reserve(range->size());
      for (const auto& row : *range) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
          if (c) line += ',';
          line += quote_csv_field(sheet_cell_text(row[c]));
        }
        lines.push_back(std::move(line));
      }
      // Frees the cells before the file text is built, so both aren't held in memory at once.
      range->clear();
      // With several sheets "Book" and "Jan" give "Book - Jan.xlsx" beside the source. The count
      // includes empty and unreadable sheets, so one filled sheet out of two still carries its
      // name.
      const std::filesystem::path naming =
          count == 1 ? path
                     : path.parent_path() / core::path_from_utf8(fmt::format("{} - {}.xlsx", stem,
                                                                             safe_sheet_name(book->sheet_names[i])));
      auto written = runner::write_converted(naming, "csv", std::nullopt, csv_file_text(lines));
      if (!written) return std::unexpected(written.error());
      result.created.push_back(*written);
    }
  }
  // An empty list of paths ends here too.
  if (result.created.empty()) return std::unexpected(std::string("Those spreadsheets are empty."));
  result.message = fmt::format("Made {} CSV file{}.", result.created.size(), plural_s(result.created.size()));
  if (!unreadable.empty()) {
    std::string names;
    for (const auto& n : unreadable) names += (names.empty() ? "" : ", ") + n;
    result.message += fmt::format(" Couldn't read {}.", names);
  }
  return result;
}

}  // namespace ostl::docs
