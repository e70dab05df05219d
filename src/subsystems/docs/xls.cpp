// Excel 97-2003 workbooks: the "Workbook" stream of BIFF8 records inside a compound file. Every
// record's length is checked against the stream, so a damaged file fails with a sentence.
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "docs/compound_file.hpp"
#include "docs/io.hpp"
#include "docs/sheet_parts.hpp"
#include "docs/sheets.hpp"

namespace ostl::docs {

namespace {

using namespace sheet_parts;

constexpr char kNotXls[] = "Not an Excel 97-2003 workbook";
constexpr char kDamaged[] = "The workbook is damaged";

const char* container_text(CompoundFile::Error e) { return e == CompoundFile::Error::damaged ? kDamaged : kNotXls; }

constexpr std::uint16_t kFormula = 0x0006, kEof = 0x000A, kFilePass = 0x002F, kContinue = 0x003C,
                        kBoundSheet = 0x0085, kMulRk = 0x00BD, kRString = 0x00D6, kSst = 0x00FC,
                        kLabelSst = 0x00FD, kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205,
                        kString = 0x0207, kRk = 0x027E, kBof = 0x0809, kDateMode = 0x0022, kXf = 0x00E0,
                        kFormat = 0x041E;

struct Record {
  std::uint16_t type = 0;
  std::string_view data;
};

class Records {
 public:
  Records(std::string_view s, std::size_t at) : s_(s), at_(at) {}
  // The next record; none at the end or when a header or body runs past the end (then damaged()).
  std::optional<Record> next() {
    if (at_ >= s_.size()) return std::nullopt;
    if (s_.size() - at_ < 4) return fail();
    const std::uint16_t type = le16(s_, at_), len = le16(s_, at_ + 2);
    if (s_.size() - at_ - 4 < len) return fail();
    Record r{type, s_.substr(at_ + 4, len)};
    at_ += 4 + std::size_t{len};
    return r;
  }
  std::optional<std::uint16_t> peek_type() const {
    if (at_ >= s_.size() || s_.size() - at_ < 4) return std::nullopt;
    return le16(s_, at_);
  }
  // The record's body and those of the CONTINUE records after it.
  std::vector<std::string_view> with_continues(const Record& r) {
    std::vector<std::string_view> parts{r.data};
    while (peek_type() == kContinue) {
      auto c = next();
      if (!c) break;
      parts.push_back(c->data);
    }
    return parts;
  }
  bool damaged() const { return damaged_; }

 private:
  std::optional<Record> fail() {
    damaged_ = true;
    at_ = s_.size();
    return std::nullopt;
  }
  std::string_view s_;
  std::size_t at_;
  bool damaged_ = false;
};

// Reads across the pieces of a record continued by CONTINUE records; a character array split
// between pieces restarts with an option byte saying whether the rest is 8- or 16-bit.
class Pieces {
 public:
  explicit Pieces(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}
  bool skip(std::uint64_t n) {
    while (n) {
      if (!settle()) return false;
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, left()));
      at_ += k, n -= k;
    }
    return true;
  }
  std::optional<std::uint32_t> uint(std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      if (!settle()) return std::nullopt;
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(parts_[part_][at_++])) << (8 * i);
    }
    return v;
  }
  // `count` characters as UTF-8.
  std::optional<std::string> chars(std::size_t count, bool wide) {
    std::u16string units;
    units.reserve(std::min<std::size_t>(count, 1 << 16));
    while (units.size() < count) {
      if (at_ >= parts_[part_].size()) {
        if (++part_ >= parts_.size()) return std::nullopt;
        at_ = 0;
        if (parts_[part_].empty()) continue;
        wide = (static_cast<unsigned char>(parts_[part_][at_++]) & 1) != 0;
        continue;
      }
      const std::size_t w = wide ? 2 : 1;
      if (left() < w) return std::nullopt;
      const std::string_view p = parts_[part_];
      units.push_back(wide ? static_cast<char16_t>(le16(p, at_)) : static_cast<char16_t>(static_cast<unsigned char>(p[at_])));
      at_ += w;
    }
    return core::text::utf16_to_utf8(units);
  }
  // An XLUnicodeString: 16-bit count, option byte, characters.
  std::optional<std::string> unicode_string() {
    auto cch = uint(2);
    auto flags = uint(1);
    if (!cch || !flags) return std::nullopt;
    return chars(*cch, (*flags & 1) != 0);
  }

 private:
  std::size_t left() const { return parts_[part_].size() - at_; }
  // Moves past exhausted pieces; false at the very end.
  bool settle() {
    while (part_ < parts_.size() && at_ >= parts_[part_].size()) ++part_, at_ = 0;
    return part_ < parts_.size();
  }
  std::vector<std::string_view> parts_;
  std::size_t part_ = 0, at_ = 0;
};

// The shared strings; a table that claims more strings than it holds keeps those it has.
std::vector<std::string> read_sst(std::vector<std::string_view> parts) {
  Pieces in(std::move(parts));
  std::vector<std::string> out;
  if (!in.uint(4)) return out;
  auto unique = in.uint(4);
  if (!unique) return out;
  for (std::uint32_t i = 0; i < *unique; ++i) {
    auto cch = in.uint(2);
    auto flags = in.uint(1);
    if (!cch || !flags) break;
    std::uint32_t runs = 0, ext = 0;
    if (*flags & 8) {
      auto r = in.uint(2);
      if (!r) break;
      runs = *r;
    }
    if (*flags & 4) {
      auto e = in.uint(4);
      if (!e) break;
      ext = *e;
    }
    auto text = in.chars(*cch, (*flags & 1) != 0);
    if (!text || !in.skip(std::uint64_t{runs} * 4) || !in.skip(ext)) break;
    out.push_back(std::move(*text));
  }
  return out;
}

struct SheetEntry {
  std::uint32_t offset = 0;
  std::uint8_t type = 0;  // 0 worksheet, 1 macro sheet, 2 chart, 6 module
};

constexpr std::uint16_t kShrFmla = 0x04BC;

// A formula of one cell reference (ptgRef, any class): the cell it copies.
std::optional<CellAt> copied_cell(std::string_view formula) {
  if (formula.size() < 22 + 5 || le16(formula, 20) != 5) return std::nullopt;
  const auto ptg = static_cast<std::uint8_t>(formula[22]);
  if (ptg != 0x24 && ptg != 0x44 && ptg != 0x64) return std::nullopt;
  return CellAt{le16(formula, 23), le16(formula, 25) & 0x3FFF};
}

// The cell a shared formula's cell (ptgExp) belongs to: the first cell of the shared range.
std::optional<CellAt> shared_master(std::string_view formula) {
  if (formula.size() < 22 + 5 || le16(formula, 20) != 5 || formula[22] != 0x01) return std::nullopt;
  return CellAt{le16(formula, 23), le16(formula, 25)};
}

// A shared formula of one relative reference (ptgRefN): signed offsets where the reference is
// relative, the cell itself where it is fixed.
struct SharedRef {
  std::int32_t row = 0, col = 0;
  bool row_rel = false, col_rel = false;
};
std::optional<std::pair<CellAt, SharedRef>> shared_ref(std::string_view d) {
  if (d.size() < 10 + 5 || le16(d, 8) != 5) return std::nullopt;
  const auto ptg = static_cast<std::uint8_t>(d[10]);
  if (ptg != 0x2C && ptg != 0x4C && ptg != 0x6C) return std::nullopt;
  const std::uint16_t rw = le16(d, 11), col = le16(d, 13);
  SharedRef ref;
  ref.row_rel = (col & 0x8000) != 0;
  ref.col_rel = (col & 0x4000) != 0;
  ref.row = ref.row_rel ? static_cast<std::int16_t>(rw) : rw;
  ref.col = ref.col_rel ? static_cast<std::int8_t>(col & 0xFF) : (col & 0x3FFF);
  return std::pair{CellAt{le16(d, 0), static_cast<std::uint8_t>(d[4])}, ref};
}

SheetCell text_cell(std::string s) {
  SheetCell c;
  c.kind = SheetCell::Kind::Text;
  c.text = std::move(s);
  return c;
}
SheetCell bool_or_error(std::uint8_t value, bool error) {
  SheetCell c;
  if (!error) {
    c.kind = SheetCell::Kind::Bool;
    c.boolean = value != 0;
  } else if (auto code = biff_error_text(value)) {
    c.kind = SheetCell::Kind::Error;
    c.text = *code;
  }
  return c;
}

std::expected<SheetRange, core::Error> read_xls_sheet(std::string_view stream, const std::vector<std::string>& sst,
                                                      const DateStyles& dates, const SheetEntry& entry) {
  if (entry.type == 2 || entry.type == 6) return SheetRange{};  // charts and modules hold no cells
  if (entry.offset >= stream.size()) return std::unexpected(std::string(kDamaged));
  Records recs(stream, entry.offset);
  auto bof = recs.next();
  if (!bof || bof->type != kBof || bof->data.size() < 4) return std::unexpected(std::string(kDamaged));
  if (le16(bof->data, 2) == 0x0020) return SheetRange{};
  CellGrid grid;
  int depth = 1;  // charts embedded in a sheet are substreams of their own
  // A formula whose text follows in a STRING record (plain fields: g++ 12 misreads an optional pair).
  bool pending = false;
  std::uint16_t pending_row = 0, pending_col = 0;
  // Cells whose formula copies one other cell, directly or through a shared formula.
  std::vector<CellCopy> copies;
  std::vector<std::pair<CellAt, CellAt>> shared_cells;  // cell, its shared range's first cell
  std::map<CellAt, SharedRef> shared;
  auto finish = [&]() {
    for (const auto& [at, master] : shared_cells) {
      auto it = shared.find(master);
      if (it == shared.end()) continue;
      const SharedRef& ref = it->second;
      const std::int64_t row = ref.row_rel ? static_cast<std::int64_t>(at.first) + ref.row : ref.row;
      const std::int64_t col = ref.col_rel ? static_cast<std::int64_t>(at.second) + ref.col : ref.col;
      if (row >= 0 && col >= 0) copies.push_back({at, {static_cast<std::uint64_t>(row), static_cast<std::uint64_t>(col)}});
    }
    grid.follow_date_copies(copies, dates.date1904);
    return grid.range();
  };
  while (auto r = recs.next()) {
    const std::string_view d = r->data;
    if (r->type == kBof) {
      ++depth;
      continue;
    }
    if (r->type == kEof) {
      if (--depth == 0) return finish();
      continue;
    }
    if (depth != 1) continue;
    if (grid.full()) return grid.range();
    if (r->type == kShrFmla) {
      if (auto s = shared_ref(r->data)) shared[s->first] = s->second;
      continue;
    }
    const bool cell_sized = d.size() >= 6;
    const std::uint16_t row = cell_sized ? le16(d, 0) : 0, col = cell_sized ? le16(d, 2) : 0;
    const std::uint16_t xf = cell_sized ? le16(d, 4) : 0;
    switch (r->type) {
      case kNumber:
        if (d.size() >= 14) grid.put(row, col, dates.number(le_double(d, 6), xf));
        break;
      case kRk:
        if (d.size() >= 10) grid.put(row, col, dates.number(rk_number(le32(d, 6)), xf));
        break;
      case kMulRk:
        if (d.size() >= 6)
          for (std::size_t i = 0; 4 + 6 * i + 6 <= d.size() - 2; ++i)
            grid.put(row, col + i, dates.number(rk_number(le32(d, 4 + 6 * i + 2)), le16(d, 4 + 6 * i)));
        break;
      case kLabelSst:
        if (d.size() >= 10) {
          const std::uint32_t i = le32(d, 6);
          if (i < sst.size()) grid.put(row, col, text_cell(sst[i]));
        }
        break;
      case kLabel:
      case kRString:
        if (cell_sized) {
          auto parts = recs.with_continues(*r);
          parts[0] = parts[0].substr(6);
          Pieces in(std::move(parts));
          if (auto s = in.unicode_string()) grid.put(row, col, text_cell(std::move(*s)));
        }
        break;
      case kBoolErr:
        if (d.size() >= 8) grid.put(row, col, bool_or_error(static_cast<std::uint8_t>(d[6]), d[7] != 0));
        break;
      case kFormula:
        pending = false;
        if (auto from = copied_cell(d)) copies.push_back({{row, col}, *from});
        else if (auto master = shared_master(d)) shared_cells.emplace_back(CellAt{row, col}, *master);
        if (d.size() >= 14) {
          if (le16(d, 12) != 0xFFFF) {
            grid.put(row, col, dates.number(le_double(d, 6), xf));
          } else {
            const auto kind = static_cast<std::uint8_t>(d[6]);
            const auto value = static_cast<std::uint8_t>(d[8]);
            if (kind == 0) {
              pending = true;
              pending_row = row;
              pending_col = col;
            } else if (kind == 1) {
              grid.put(row, col, bool_or_error(value, false));
            } else if (kind == 2) {
              grid.put(row, col, bool_or_error(value, true));
            } else if (kind == 3) {
              grid.put(row, col, text_cell(""));
            }
          }
        }
        continue;
      case kString:
        if (pending) {
          Pieces in(recs.with_continues(*r));
          if (auto s = in.unicode_string()) grid.put(pending_row, pending_col, text_cell(std::move(*s)));
          pending = false;
        }
        continue;
      default:
        continue;  // shared and array formulas sit between a formula and its text
    }
    pending = false;
  }
  return std::unexpected(std::string(kDamaged));
}

}  // namespace

std::expected<Workbook, std::string> open_xls(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto cf = CompoundFile::parse(std::move(*bytes));
  if (!cf) return std::unexpected(std::string(container_text(cf.error())));
  auto found = cf->stream(u"Workbook");
  if (!found && found.error() == CompoundFile::Error::not_found) found = cf->stream(u"Book");
  if (!found) return std::unexpected(std::string(container_text(found.error())));
  auto stream = std::make_shared<const std::string>(std::move(*found));

  Records recs(*stream, 0);
  auto bof = recs.next();
  if (!bof || bof->type != kBof || bof->data.size() < 4) return std::unexpected(std::string(kNotXls));
  if (le16(bof->data, 0) != 0x0600) return std::unexpected(std::string("Workbooks older than Excel 97 can't be read"));
  auto sst = std::make_shared<std::vector<std::string>>();
  std::vector<SheetEntry> sheets;
  auto dates = std::make_shared<DateStyles>();
  std::map<std::uint32_t, std::string> format_codes;
  std::vector<std::uint32_t> xf_formats;
  Workbook out;
  bool ended = false;
  while (auto r = recs.next()) {
    if (r->type == kEof) {
      ended = true;
      break;
    }
    if (r->type == kFilePass) return std::unexpected(std::string("The workbook is password-protected"));
    if (r->type == kDateMode) {
      dates->date1904 = r->data.size() >= 2 && le16(r->data, 0) == 1;
    } else if (r->type == kFormat) {
      if (r->data.size() >= 2) {
        auto parts = recs.with_continues(*r);
        const std::uint16_t id = le16(parts[0], 0);
        parts[0] = parts[0].substr(2);
        Pieces in(std::move(parts));
        if (auto code = in.unicode_string()) format_codes[id] = std::move(*code);
      }
    } else if (r->type == kXf) {
      xf_formats.push_back(r->data.size() >= 4 ? le16(r->data, 2) : 0);
    } else if (r->type == kSst) {
      *sst = read_sst(recs.with_continues(*r));
    } else if (r->type == kBoundSheet) {
      if (r->data.size() < 8) return std::unexpected(std::string(kDamaged));
      Pieces name({r->data.substr(8)});
      auto text = name.chars(static_cast<unsigned char>(r->data[6]), (r->data[7] & 1) != 0);
      if (!text) return std::unexpected(std::string(kDamaged));
      sheets.push_back({le32(r->data, 0), static_cast<std::uint8_t>(r->data[5])});
      out.sheet_names.push_back(std::move(*text));
    }
  }
  if (!ended) return std::unexpected(std::string(kDamaged));
  for (std::uint32_t id : xf_formats) {
    auto code = format_codes.find(id);
    dates->date_xf.push_back(is_date_format(id, code == format_codes.end() ? std::string_view() : code->second));
  }
  out.read_sheet = [stream, sst, dates, sheets](std::size_t i) -> std::expected<SheetRange, core::Error> {
    if (i >= sheets.size()) return std::unexpected(std::string("No such sheet"));
    return read_xls_sheet(*stream, *sst, *dates, sheets[i]);
  };
  return out;
}

}  // namespace ostl::docs
