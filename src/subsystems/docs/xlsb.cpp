// Excel binary workbooks: an Office Open XML package whose workbook, shared strings and sheets are
// BIFF12 record streams (variable-length type and size). Every length is checked against the
// record it sits in.
#include <memory>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "docs/sheet_parts.hpp"
#include "docs/sheets.hpp"

namespace ostl::docs {

namespace {

using namespace sheet_parts;

constexpr char kNotXlsb[] = "Not an Excel binary workbook";

// These are the type numbers after BrtRecords has joined the 7-bit groups, so 156 is stored as the
// bytes 0x9C 0x01. read_xlsb_sheet relies on the row and cell types up to kFmlaError forming one
// unbroken range from 0.
constexpr std::uint32_t kRowHdr = 0, kCellRk = 2, kCellError = 3, kCellBool = 4, kCellReal = 5, kCellSt = 6,
                        kCellIsst = 7, kFmlaString = 8, kFmlaNum = 9, kFmlaBool = 10, kFmlaError = 11,
                        kSstItem = 19, kCellRString = 62, kBeginBook = 131, kBundleSh = 156, kWbProp = 153, kFmt = 44,
                        kXf = 47, kBeginCellXfs = 617, kEndCellXfs = 618;

// `data` points into the part's bytes, which must outlive the record.
struct Brt {
  std::uint32_t type = 0;
  std::string_view data;
};

// Walks the stream strictly forward. next() answers none both at a proper end and on damage, so a
// caller that cares about the difference has to ask damaged() after its loop.
class BrtRecords {
 public:
  explicit BrtRecords(std::string_view s) : s_(s) {}
  // The next record; none at the end or when it runs past the end (then damaged()).
  std::optional<Brt> next() {
    if (at_ >= s_.size()) return std::nullopt;
    std::uint32_t type = 0, size = 0;
    // The limit is tested before a third byte is read, so a second byte that still has its top bit
    // set counts as damage.
    for (int i = 0;; ++i) {  // type: one or two bytes of 7 bits
      if (at_ >= s_.size() || i == 2) return fail();
      const auto b = static_cast<unsigned char>(s_[at_++]);
      type |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    // Low group first: 0x90 0x01 gives 0x10 + (1 << 7) = 144. Four groups make at most 28 bits, so
    // the shifts can't overflow.
    for (int i = 0;; ++i) {  // size: up to four bytes of 7 bits
      if (at_ >= s_.size() || i == 4) return fail();
      const auto b = static_cast<unsigned char>(s_[at_++]);
      size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    // Comparing with what is left, instead of adding `size` to `at_`, can't wrap around.
    if (s_.size() - at_ < size) return fail();
    Brt r{type, s_.substr(at_, size)};
    at_ += size;
    return r;
  }
  bool damaged() const { return damaged_; }

 private:
  // Moving to the end makes every later next() answer none, so no record is read from a misaligned
  // position.
  std::optional<Brt> fail() {
    damaged_ = true;
    at_ = s_.size();
    return std::nullopt;
  }
  std::string_view s_;
  std::size_t at_ = 0;
  bool damaged_ = false;
};

// An XLWideString at `at` (32-bit count of UTF-16 units); `at` moves past it. With `nullable`, the
// count 0xFFFFFFFF is an empty string.
std::optional<std::string> wide_string(std::string_view d, std::size_t& at, bool nullable = false) {
  // The first test keeps the subtraction in the second from wrapping below zero.
  if (d.size() < 4 || d.size() - 4 < at) return std::nullopt;
  const std::uint32_t cch = le32(d, at);
  at += 4;
  if (nullable && cch == 0xFFFFFFFFu) return std::string();
  // Dividing the remaining bytes avoids an overflow in 2 * cch, and it bounds the allocation below
  // by the record's real size: 10 bytes left allow at most 5 units.
  if ((d.size() - at) / 2 < cch) return std::nullopt;
  std::u16string units(cch, u'\0');
  for (std::uint32_t i = 0; i < cch; ++i) units[i] = static_cast<char16_t>(le16(d, at + 2 * std::size_t{i}));
  at += 2 * std::size_t{cch};
  return core::text::utf16_to_utf8(units);
}

SheetCell value_cell(SheetCell::Kind kind) {
  SheetCell c;
  c.kind = kind;
  return c;
}

// One cell record's value, or none when it holds no value we keep or is too short.
std::optional<SheetCell> brt_cell(const Brt& r, const std::vector<std::string>& shared, const DateStyles& dates) {
  const std::string_view d = r.data;
  std::size_t at = 8;  // column, style and flags come first
  // The low 24 bits of the second word are the cell format's index, which decides whether the
  // number is a date. It reads bytes 4 to 7, so the size checks in the cases below come before
  // each call.
  const auto number = [&](double v) { return dates.number(v, le32(d, 4) & 0xFFFFFFu); };
  const auto text = [&](std::optional<std::string> s) -> std::optional<SheetCell> {
    if (!s) return std::nullopt;
    SheetCell c = value_cell(SheetCell::Kind::Text);
    c.text = std::move(*s);
    return c;
  };
  // A formula record keeps its saved result where the plain cell of the same kind keeps its value,
  // so both share a case and the formula itself is ignored.
  switch (r.type) {
    case kCellRk:
      if (d.size() < 12) return std::nullopt;
      return number(rk_number(le32(d, 8)));
    case kCellReal:
    case kFmlaNum:
      if (d.size() < 16) return std::nullopt;
      return number(le_double(d, 8));
    case kCellBool:
    case kFmlaBool: {
      if (d.size() < 9) return std::nullopt;
      SheetCell c = value_cell(SheetCell::Kind::Bool);
      c.boolean = d[8] != 0;
      return c;
    }
    case kCellError:
    case kFmlaError: {
      if (d.size() < 9) return std::nullopt;
      auto code = biff_error_text(static_cast<std::uint8_t>(d[8]));
      if (!code) return std::nullopt;
      SheetCell c = value_cell(SheetCell::Kind::Error);
      c.text = *code;
      return c;
    }
    case kCellSt:
    case kFmlaString:
      return text(wide_string(d, at));
    case kCellRString:
      at = 9;  // after the rich-text flags
      return text(wide_string(d, at));
    case kCellIsst: {
      if (d.size() < 12) return std::nullopt;
      const std::uint32_t i = le32(d, 8);
      // An index past the table, for example when the strings part was cut short, leaves the cell
      // empty and doesn't fail the sheet.
      if (i >= shared.size()) return std::nullopt;
      return text(shared[i]);
    }
  }
  return std::nullopt;
}

std::expected<SheetRange, core::Error> read_xlsb_sheet(std::string_view bin, const std::vector<std::string>& shared,
                                                       const DateStyles& dates) {
  BrtRecords recs(bin);
  CellGrid grid;
  std::uint64_t row = 0;
  // Once the grid is full the rest of the stream isn't read, so damage further on goes unreported.
  while (!grid.full()) {
    auto r = recs.next();
    if (!r) break;
    // Cell records carry only their column; the row comes from the last row header before them.
    if (r->type == kRowHdr) {
      if (r->data.size() >= 4) row = le32(r->data, 0);
      continue;
    }
    if (r->type > kFmlaError && r->type != kCellRString) continue;
    // brt_cell and the column read below both count on these 8 bytes.
    if (r->data.size() < 8) continue;
    if (auto cell = brt_cell(*r, shared, dates)) grid.put(row, le32(r->data, 0), std::move(*cell));
  }
  // Damage anywhere in the records read discards the whole sheet, including the cells already
  // gathered.
  if (recs.damaged()) return std::unexpected(std::string("The sheet is damaged"));
  return grid.range();
}

// The shared strings; a damaged part keeps the strings before the damage.
std::vector<std::string> read_xlsb_strings(std::string_view bin) {
  BrtRecords recs(bin);
  std::vector<std::string> out;
  while (auto r = recs.next()) {
    if (r->type != kSstItem) continue;
    std::size_t at = 1;  // after the rich-text and phonetic flags
    auto s = wide_string(r->data, at);
    // Cells refer to strings by position, so skipping an unreadable one would shift all that
    // follow to the wrong text.
    if (!s) break;
    out.push_back(std::move(*s));
  }
  return out;
}

// Which cell formats of the styles part show dates.
std::vector<bool> read_xlsb_date_formats(std::string_view bin) {
  BrtRecords recs(bin);
  std::map<std::uint32_t, std::string> codes;
  std::vector<std::uint32_t> xf_formats;
  bool in_cell_xfs = false;
  while (auto r = recs.next()) {
    // Only formats between these two markers count, because a cell's format index is a position in
    // that list. A record too short to hold a format id still adds an entry, 0, to keep the later
    // positions right.
    if (r->type == kBeginCellXfs) in_cell_xfs = true;
    else if (r->type == kEndCellXfs) in_cell_xfs = false;
    else if (r->type == kXf && in_cell_xfs) xf_formats.push_back(r->data.size() >= 4 ? le16(r->data, 2) : 0);
    else if (r->type == kFmt && r->data.size() >= 2) {
      std::size_t at = 2;
      if (auto code = wide_string(r->data, at)) codes[le16(r->data, 0)] = std::move(*code);
    }
  }
  std::vector<bool> out;
  for (std::uint32_t id : xf_formats) {
    // A format id without a code in this part is judged by its number alone.
    auto code = codes.find(id);
    out.push_back(is_date_format(id, code == codes.end() ? std::string_view() : code->second));
  }
  return out;
}

}  // namespace

std::expected<Workbook, std::string> open_xlsb(const std::filesystem::path& path) {
  auto zip = open_zip(path);
  if (!zip) return std::unexpected(zip.error());
  // Shared ownership lets read_sheet, which runs after this function has returned, keep the
  // package open.
  std::shared_ptr<Zip> z(std::move(*zip));
  const std::string book_part = office_document_part(*z, "xl/workbook.bin");
  auto book = zip_entry(*z, book_part);
  if (!book) return std::unexpected(std::string(kNotXlsb));
  BrtRecords recs(*book);
  auto first = recs.next();
  if (!first || first->type != kBeginBook) return std::unexpected(std::string(kNotXlsb));

  // "xl/workbook.bin" gives "xl/" here and "xl/_rels/workbook.bin.rels" below. Without a slash,
  // rfind's npos + 1 wraps to 0 and the folder is empty.
  const std::string dir = book_part.substr(0, book_part.rfind('/') + 1);
  const Relationships rels = read_relationships(*z, dir + "_rels/" + book_part.substr(dir.size()) + ".rels");
  // The usual name serves when no relationship names the part. If the part can't be read, the
  // table stays empty.
  std::string shared_part = dir + "sharedStrings.bin";
  for (const auto& [id, tt] : rels)
    if (tt.first.ends_with("/sharedStrings")) shared_part = resolve_target(dir, tt.second);
  auto shared = std::make_shared<std::vector<std::string>>();
  if (auto ss = zip_entry(*z, shared_part)) *shared = read_xlsb_strings(*ss);
  auto dates = std::make_shared<DateStyles>();
  std::string styles_part = dir + "styles.bin";
  for (const auto& [id, tt] : rels)
    if (tt.first.ends_with("/styles")) styles_part = resolve_target(dir, tt.second);
  if (auto st = zip_entry(*z, styles_part)) dates->date_xf = read_xlsb_date_formats(*st);

  Workbook out;
  std::vector<std::pair<std::string, bool>> parts;  // target, is worksheet
  while (auto r = recs.next()) {
    // The date system stands in the workbook part and the date formats in the styles part; both
    // are in `dates` before a sheet can be read.
    if (r->type == kWbProp && r->data.size() >= 4) dates->date1904 = (le32(r->data, 0) & 1) != 0;
    if (r->type != kBundleSh) continue;
    std::size_t at = 8;  // after the visibility and the tab id
    auto id = wide_string(r->data, at, true);
    auto name = id ? wide_string(r->data, at) : std::nullopt;
    if (!name) return std::unexpected(std::string("The workbook part is damaged"));
    out.sheet_names.push_back(std::move(*name));
    auto it = rels.find(*id);
    // A sheet without a known relationship still gets an entry, so that `parts` and `sheet_names`
    // share the same index.
    if (it == rels.end()) parts.emplace_back("", false);
    else parts.emplace_back(resolve_target(dir, it->second.second), it->second.first.ends_with("/worksheet"));
  }
  if (recs.damaged()) return std::unexpected(std::string("The workbook part is damaged"));
  // Sheets are unpacked and parsed only when asked for, and again on each call.
  out.read_sheet = [z, shared, dates, parts](std::size_t i) -> std::expected<SheetRange, core::Error> {
    if (i >= parts.size()) return std::unexpected(std::string("No such sheet"));
    if (!parts[i].second) return SheetRange{};  // a chart sheet, or a part we don't know
    auto bin = zip_entry(*z, parts[i].first);
    if (!bin) return std::unexpected(std::string("The sheet is missing"));
    return read_xlsb_sheet(*bin, *shared, *dates);
  };
  return out;
}

}  // namespace ostl::docs
