// CSV to XLSX through libxlsxwriter, with the limits and texts checked here so that they read
// the same whatever the writer's version does.
#include "docs/xlsx.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <xlsxwriter.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "docs/csv.hpp"
#include "docs/io.hpp"
#include "docs/textpdf.hpp"
#include "runner/output_names.hpp"

namespace ostl::docs {

namespace {

// Highest zero-based indexes, one less than the 1,048,576 rows and 16,384 columns named in the
// error text.
constexpr std::uint64_t kMaxRow = 1048575;
constexpr std::uint64_t kMaxCol = 16383;
constexpr std::size_t kMaxUnits = 32767;

// Excel's text limit counts UTF-16 units, so a character above 0xFFFF counts twice: "a" and an
// emoji make 3. The loop has no step of its own because next_char moves i.
std::size_t utf16_units(std::string_view s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) units += next_char(s, i) > 0xFFFF ? 2 : 1;
  return units;
}

// Closes the workbook if the scope is left early. Code that closes it by hand must set wb to null,
// or it would be closed and freed twice.
struct Book {
  lxw_workbook* wb = nullptr;
  ~Book() {
    if (wb) {
      // Discarding an unsaved workbook: lxw has no free without closing, so close to nowhere.
      workbook_close(wb);
    }
  }
};

// Length of the shortest text that reads back as the same double, so 42.5 gives 4. Such text is at
// most 24 characters, well within the buffer.
std::size_t core_number_width(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return static_cast<std::size_t>(r.ptr - buf);
}

}  // namespace

// The first failing file ends the run with its message; workbooks published for earlier paths stay
// on disk.
runner::Outcome csv_to_xlsx(std::span<const std::filesystem::path> paths) {
  runner::RunResult result;
  for (const auto& path : paths) {
    auto text = read_csv_file(path);
    if (!text) return std::unexpected(text.error());
    const CsvRows rows = parse_csv_text(text->text, text->utf16);
    text->text.clear();

    const std::filesystem::path first = runner::converted_output_path(path, "xlsx");
    // The workbook is written beside its destination and given its final name at the end, so a
    // failed run leaves no half-made file under that name.
    const std::filesystem::path tmp = core::files::temp_sibling(first);
    Book book;
    book.wb = workbook_new(tmp.c_str());
    if (!book.wb) return std::unexpected(fmt::format("Couldn't save the spreadsheet: {}", core::files::errno_text(errno)));
    lxw_format* bold = workbook_add_format(book.wb);
    format_set_bold(bold);
    lxw_worksheet* ws = workbook_add_worksheet(book.wb, nullptr);
    std::map<std::size_t, std::size_t> widths;  // column -> widest text in characters

    auto fail = [&](const char* why) -> runner::Outcome {
      // Closing comes before removal because workbook_close is what writes the file at tmp; the
      // other order would leave it behind.
      workbook_close(book.wb);
      book.wb = nullptr;
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return std::unexpected(std::string(why));
    };

    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        const std::string& f = rows[r][c];
        // Tested only where something would be written: empty fields beyond the grid are skipped
        // below the header, while in the header even an empty one fails.
        const bool in_grid = r <= kMaxRow && c <= kMaxCol;
        std::string written_text;
        std::optional<double> number;
        if (r == 0) {
          if (!in_grid) return fail(kExcelLimits);
          if (f.empty()) {
            worksheet_write_blank(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), bold);
            continue;
          }
          written_text = f;
        } else {
          const std::string_view t = trim_white(f);
          std::optional<double> v = t.empty() ? std::nullopt : read_decimal(t);
          // A leading zero marks a code rather than a quantity, so "007" stays text while "0" and
          // "0.5" become numbers.
          if (v && t.size() > 1 && t[0] == '0' && t[1] != '.') v.reset();
          if (!v) {
            if (f.empty()) continue;
            // Text keeps the field as it was, outer spaces included; trimming serves only the
            // number test.
            written_text = f;
          } else if (std::isnan(*v)) {
            written_text = "NAN";
          } else if (std::isinf(*v)) {
            written_text = *v > 0 ? "INF" : "-INF";
          } else {
            number = *v;
          }
          if (!in_grid) return fail(kExcelLimits);
        }
        const auto row = static_cast<lxw_row_t>(r);
        const auto col = static_cast<lxw_col_t>(c);
        if (number) {
          worksheet_write_number(ws, row, col, *number, nullptr);
          widths[c] = std::max(widths[c], core_number_width(*number));
        } else {
          // The limit counts UTF-16 units, but the width below counts code points, so an emoji is
          // 2 here and 1 there.
          if (utf16_units(written_text) > kMaxUnits) return fail(kExcelStringLimit);
          if (worksheet_write_string(ws, row, col, written_text.c_str(), r == 0 ? bold : nullptr) != LXW_NO_ERROR)
            return fail(kExcelStringLimit);
          widths[c] = std::max(widths[c], core::text::code_points(written_text));
        }
      }
    }
    // Column widths fitted to the widest text, in character units.
    for (const auto& [c, chars] : widths) {
      // Three characters give 4.3, raised to the default 8.43; ten give 12; three hundred give
      // 331, cut to Excel's maximum of 255.
      const double w = std::min(255.0, std::max(8.43, chars * 1.1 + 1.0));
      worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), w, nullptr);
    }
    // Cleared so that a nonzero value after a failed close comes from that close and not from an
    // earlier call.
    errno = 0;
    const lxw_error err = workbook_close(book.wb);
    book.wb = nullptr;
    if (err != LXW_NO_ERROR) {
      // Saved first, since removing the file may change errno.
      const int sys = errno;
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      const std::string why = (err == LXW_ERROR_CREATING_XLSX_FILE && sys) ? core::files::errno_text(sys)
                                                                           : std::string(lxw_strerror(err));
      return std::unexpected(fmt::format("Couldn't save the spreadsheet: {}", why));
    }
    auto published = core::files::publish(tmp, [&](int n) {
      return n == 0 ? first : runner::converted_output_path(path, "xlsx");
    });
    if (!published) return std::unexpected(fmt::format("Couldn't save the spreadsheet: {}", published.error()));
    result.created.push_back(*published);
  }
  result.message = fmt::format("Made {} Excel file{}.", result.created.size(), plural_s(result.created.size()));
  return result;
}

}  // namespace ostl::docs
