// The pieces the workbook readers share: the cell grid, ZIP entries, package relationships,
// BIFF values and date formats.
#include "docs/sheet_parts.hpp"

#include <algorithm>
#include <cctype>

#include <zip.h>

#include "docs/sheet_xml.hpp"

namespace ostl::docs::sheet_parts {

namespace {

// Turns the raw pieces of a workbook package into values: archive entries become strings,
// relationships lead to the main part, and stored numbers become numeric or date cells. Cells go
// one at a time into a sparse grid, which counts cells and text as they arrive and is made dense
// only when its range is asked for. Once a limit is passed the grid stays closed and its range is
// an error. Copies of dates are followed by looking at cells already in the grid, so that step
// belongs after the last cell is put and before the range is taken.
struct RelsHandler : XmlHandler {
  std::map<std::string, std::pair<std::string, std::string>> rels;  // id -> (type, target)
  void start(std::string_view name, const char** a) override {
    if (local_name(name) != "Relationship") return;
    const char* id = attr(a, "Id");
    const char* type = attr(a, "Type");
    const char* target = attr(a, "Target");
    // A relationship with no id or no target is skipped. A missing type is kept as an empty
    // string, and a repeated id keeps its last entry.
    if (id && target) rels[id] = {type ? type : "", target};
  }
  void end(std::string_view) override {}
};

}  // namespace

// Cells outside the sheet limits and empty cells are ignored without an error. A second cell at
// the same place replaces the first, but the text of both stays counted in text_bytes.
void CellGrid::put(std::uint64_t r, std::uint64_t c, SheetCell cell) {
  if (over || r >= kMaxRows || c >= kMaxCols || cell.kind == SheetCell::Kind::Empty) return;
  text_bytes += cell.text.size();
  if (text_bytes > kMaxSheetTextBytes || cells.size() >= kMaxRangeCells) {
    over = true;
    cells.clear();
    return;
  }
  cells.insert_or_assign({r, c}, std::move(cell));
}

// Starts from the cells that are already dates and walks outwards with a work list, so a chain
// such as A1 to B1 to C1 is followed whatever order the copies are listed in.
void CellGrid::follow_date_copies(const std::vector<CellCopy>& copies, bool date1904) {
  // From each date to the cells that copy it, and on to their copies: every cell changes once.
  std::map<CellAt, std::vector<CellAt>> copied_by;
  for (const CellCopy& c : copies) copied_by[c.from].push_back(c.at);
  std::vector<CellAt> work;
  for (const auto& [from, to] : copied_by) {
    auto it = cells.find(from);
    if (it != cells.end() && it->second.kind == SheetCell::Kind::DateTime) work.push_back(from);
  }
  while (!work.empty()) {
    const CellAt from = work.back();
    work.pop_back();
    auto by = copied_by.find(from);
    if (by == copied_by.end()) continue;
    for (const CellAt& at : by->second) {
      auto to = cells.find(at);
      // Only a plain number is changed. Once changed it is no longer Float, so it can't be queued
      // twice and a ring of copies still ends.
      if (to == cells.end() || to->second.kind != SheetCell::Kind::Float) continue;
      to->second.kind = SheetCell::Kind::DateTime;
      // The source date was shifted when its cell was built, but the copy was taken as a plain
      // number and still counts from 1904: serial 0 becomes 1462.
      if (date1904) to->second.number += 1462;
      work.push_back(at);
    }
  }
}

std::expected<SheetRange, core::Error> CellGrid::range() const {
  const core::Error too_large(core::ErrorKind::TooLarge, kSheetTooLarge);
  if (over) return std::unexpected(too_large);
  if (cells.empty()) return SheetRange{};
  std::uint64_t r0 = UINT64_MAX, r1 = 0, c0 = UINT64_MAX, c1 = 0;
  for (const auto& [rc, cell] : cells) {
    r0 = std::min(r0, rc.first), r1 = std::max(r1, rc.first);
    c0 = std::min(c0, rc.second), c1 = std::max(c1, rc.second);
  }
  // Measures the box around the cells, not their count. Two cells in rows 0 and 1048575, sixteen
  // columns apart inclusive, give exactly 16777216 and pass; a seventeenth column is too many.
  if ((r1 - r0 + 1) * (c1 - c0 + 1) > kMaxRangeCells) return std::unexpected(too_large);
  SheetRange out(r1 - r0 + 1, std::vector<SheetCell>(c1 - c0 + 1));
  // Positions are relative to the first used row and column, so out[0][0] is the cell at (r0, c0),
  // not always A1. Gaps stay as default cells.
  for (const auto& [rc, cell] : cells) out[rc.first - r0][rc.second - c0] = cell;
  return out;
}

Zip::~Zip() {
  if (z) zip_discard(z);
}

std::expected<std::unique_ptr<Zip>, std::string> open_zip(const std::filesystem::path& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return std::unexpected(why);
  }
  auto out = std::make_unique<Zip>();
  out->z = z;
  return out;
}

std::optional<std::string> zip_entry(Zip& zip, const std::string& name, std::uint64_t max_bytes) {
  // An entry whose size isn't recorded is refused, since the limit below couldn't be checked
  // before unpacking.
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
      // Takes the same path as a read error, which is also negative, so the entry is closed before
      // nothing is returned.
      n = -1;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  if (n < 0) return std::nullopt;
  return out;
}

// A leading slash means the package root and drops the base. Otherwise the two are simply joined,
// so base_dir needs its closing slash: "xl/" with "../docProps/app.xml" gives "docProps/app.xml".
// A ".." above the root is ignored.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::vector<std::string> parts;
  std::string joined = std::string(base_dir) + std::string(target);
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto slash = joined.find('/', start);
    std::string part = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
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

Relationships read_relationships(Zip& zip, const std::string& part) {
  RelsHandler h;
  if (auto rels = zip_entry(zip, part)) {
    // Relationships gathered before a parse error are dropped too, so callers never get half a
    // list.
    if (!parse_xml(*rels, h)) return {};
  }
  return std::move(h.rels);
}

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

// Bit 1 chooses between a signed 30-bit integer and the top 30 bits of a double, and bit 0 divides
// by 100. For example, 49383 is 12345 shifted left twice with both flags set, so it gives 123.45.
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

bool is_date_format(std::uint32_t id, std::string_view code) {
  if (code.empty()) {
    // The built-in dates (and date-times); 18 to 21 and 45 to 47 are times and durations. The
    // East Asian ids are the dates of their Chinese and Japanese forms.
    return (id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || id == 36 || (id >= 50 && id <= 54) ||
           id == 57 || id == 58;
  }
  // The letter m is a month or a minute, so it is only noted here and settled after the scan.
  bool year_or_day = false, month_or_minute = false, hour_or_second = false, elapsed = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(code[i])));
    if (c == ';') break;  // the first section decides
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      // Quoted text is jumped over, or the d in 0 "days" would count as a day.
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown as it stands
    } else if (c == '[') {
      const auto close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view inner = code.substr(i + 1, close - i - 1);
      // Brackets holding only h, m or s are elapsed time; colours and locale tags in brackets are
      // skipped without effect.
      if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos) elapsed = true;
      i = close;
    } else if (code.substr(i).size() >= 5 && (code.substr(i, 5) == "AM/PM" || code.substr(i, 5) == "am/pm")) {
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
  // An m counts as a month only with no hours, seconds or elapsed time beside it: "mmm" is a date,
  // "h:mm" and "[h]:mm" are not, and "yyyy-mm-dd hh:mm" is one by its year.
  return year_or_day || (month_or_minute && !hour_or_second && !elapsed);
}

// A format index past the end of date_xf gives a plain number. The 1904 shift is applied to dates
// alone, since other numbers don't count days from a start.
SheetCell DateStyles::number(double v, std::uint64_t xf) const {
  SheetCell c;
  c.number = v;
  if (xf < date_xf.size() && date_xf[xf]) {
    c.kind = SheetCell::Kind::DateTime;
    if (date1904) c.number += 1462;
  } else {
    c.kind = SheetCell::Kind::Float;
  }
  return c;
}

}  // namespace ostl::docs::sheet_parts
