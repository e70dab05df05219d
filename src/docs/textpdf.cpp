/*
 * Turns text files into paged PDFs written object by object, without a PDF library. For each path,
 * text_files_to_pdf reads and repairs the text, splits it into wrapped display lines, builds the
 * whole file in memory and hands the bytes over to be saved. Lines stay UTF-32 until a page is
 * drawn, so wrapping counts characters, and then become one byte per character for the built-in
 * Helvetica. The first failure ends the run with an error text.
 */
#include "docs/textpdf.hpp"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>
#include <zlib.h>

#include "core/text.hpp"
#include "docs/io.hpp"
#include "runner/output_names.hpp"

namespace ostl::docs {

namespace {

constexpr std::size_t kWrapWidth = 92;
constexpr std::size_t kLinesPerPage = 50;

// A real as the shortest single-precision decimal, never with an exponent, with ".0" when bare.
std::string pdf_real(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// A literal string: backslash doubled, CR as \r, unbalanced parentheses escaped.
std::string pdf_literal(std::string_view bytes) {
  std::vector<bool> escape(bytes.size(), false);
  // Positions of '(' still waiting for a partner. A ')' takes the latest one off; what remains at
  // the end is unbalanced. In "f(x) = (a" the first pair matches and the second '(' gets the
  // backslash.
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '(') {
      open.push_back(i);
    } else if (bytes[i] == ')') {
      if (open.empty())
        escape[i] = true;
      else
        open.pop_back();
    }
  }
  for (std::size_t i : open) escape[i] = true;
  std::string out = "(";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // A raw CR inside a literal string would be read back as a line feed, so it is written as an
    // escape.
    if (c == '\\')
      out += "\\\\";
    else if (c == '\r')
      out += "\\r";
    else {
      if (escape[i]) out += '\\';
      out += c;
    }
  }
  out += ')';
  return out;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  // The loop has no step of its own: next_char must move i forward.
  for (std::size_t i = 0; i < s.size();) out += next_char(s, i);
  return out;
}

// Td sets the first baseline and T* steps down by the 14.5 leading. With 50 lines the last
// baseline is 775.5 - 49 * 14.5 = 65.
std::string page_content(std::span<const std::u32string> lines) {
  std::string c = fmt::format("BT\n/F1 {} Tf\n{} TL\n{} {} Td", pdf_real(10.5f), pdf_real(14.5f), pdf_real(56.0f),
                              pdf_real(775.5f));
  for (const auto& line : lines) {
    c += '\n';
    // Escaping comes after the conversion because it works on the final bytes.
    c += pdf_literal(to_win_ansi(line));
    c += " Tj\nT*";
  }
  c += "\nET";
  return c;
}

// zlib at level 9, kept only when it saves more than 19 bytes.
std::string stream_object(const std::string& data) {
  // Goes in as the buffer's capacity and comes back as the compressed size, which is why z is cut
  // to it below.
  uLongf bound = compressBound(static_cast<uLong>(data.size()));
  std::string z(bound, '\0');
  // For 100 bytes of data, 80 compressed bytes are used (99 < 100) but 81 are not. A zlib error
  // also falls through to the plain form.
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &bound, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 9) == Z_OK &&
      bound + 19 < data.size()) {
    z.resize(bound);
    return fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n", z.size()) + z + "\nendstream";
  }
  return fmt::format("<< /Length {} >>\nstream\n", data.size()) + data + "\nendstream";
}

// Highest byte first: 300 in width 4 gives 00 00 01 2C. Bits beyond the width are dropped, so
// callers must keep values in range.
void put_be(std::string& out, std::uint64_t v, int width) {
  for (int k = width - 1; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

}  // namespace

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(fmt::format("Couldn't open {}: {}", name_text(path), bytes.error()));
  return core::text::crlf_to_lf(core::text::repair_utf8(*bytes));
}

// Fills lines greedily, breaking at spaces. The width must be above zero, since the inner loop
// shortens the word by that many characters per turn. Spaces at the start of a line vanish, while
// "a  b" keeps both because the empty word between them adds one.
std::vector<std::u32string> wrap_line(std::u32string_view line, std::size_t width) {
  std::vector<std::u32string> out;
  std::u32string current;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sp = line.find(U' ', start);
    std::u32string_view word = line.substr(start, sp == std::u32string_view::npos ? line.npos : sp - start);
    // A word of exactly the width isn't chopped, so what is left after chopping is never empty:
    // 100 characters at width 92 leave 8, and the next word may join them.
    while (word.size() > width) {
      if (!current.empty()) {
        out.push_back(std::move(current));
        current.clear();
      }
      out.emplace_back(word.substr(0, width));
      word.remove_prefix(width);
    }
    if (!current.empty() && current.size() + 1 + word.size() > width) {
      out.push_back(std::move(current));
      current.assign(word);
    } else {
      if (!current.empty()) current += U' ';
      current += word;
    }
    if (sp == std::u32string_view::npos) break;
    start = sp + 1;
  }
  // Pushed even when empty, so an empty input line still takes up one display line.
  out.push_back(std::move(current));
  return out;
}

// Writes exactly one byte per character, so the lengths wrap_line measured still hold. Characters
// above 0xFF without a replacement here become '?'.
std::string to_win_ansi(std::u32string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char32_t c : line) {
    char b;
    if (c == 0x09)
      b = 0x20;
    else if (c == 0x2013 || c == 0x2014)
      b = 0x2D;
    else if (c == 0x2018 || c == 0x2019)
      b = 0x27;
    else if (c == 0x201C || c == 0x201D)
      b = 0x22;
    else if (c == 0x2022)
      b = static_cast<char>(0x95);
    else if (c <= 0xFF)
      b = static_cast<char>(c);
    else
      b = 0x3F;
    out += b;
  }
  return out;
}

// A final line feed ends its line and starts no new one: "a\n" gives one line, "a\nb" two, "\n"
// one empty line and "" none.
std::vector<std::u32string> text_display_lines(std::string_view text) {
  std::vector<std::u32string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view src = text.substr(start, end - start);
    if (lf != std::string_view::npos && !src.empty() && src.back() == '\r') src.remove_suffix(1);
    for (auto& d : wrap_line(to_u32(src), kWrapWidth)) lines.push_back(std::move(d));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

std::string text_pdf_bytes(std::span<const std::u32string> display_lines) {
  const std::size_t pages = display_lines.empty() ? 1 : (display_lines.size() + kLinesPerPage - 1) / kLinesPerPage;
  // Objects 1 to 3 are the page tree, font and resources; page k then takes 4 + 2k for its content
  // and 5 + 2k for itself. One page gives catalog 6, cross-reference 7 and size 8.
  const std::size_t catalog = 4 + 2 * pages, xref_obj = 5 + 2 * pages, size = xref_obj + 1;
  std::vector<std::uint64_t> offsets(size, 0);
  std::string buf = "%PDF-1.5\n%\xBB\xAD\xC0\xDE\n";
  auto emit = [&](std::size_t number, const std::string& body) {
    // buf is the file from its first byte, so its size here is the object's offset. Anything
    // inserted earlier afterwards would make the offsets wrong.
    offsets[number] = buf.size();
    buf += fmt::format("{} 0 obj\n", number);
    buf += body;
    buf += "\nendobj\n";
  };
  // Objects are written in number order; the page tree's content is known from the start.
  std::string kids;
  for (std::size_t k = 0; k < pages; ++k) kids += fmt::format("{}{} 0 R", k ? " " : "", 5 + 2 * k);
  emit(1, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  emit(2, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  emit(3, "<< /Font << /F1 2 0 R >> >>");
  for (std::size_t k = 0; k < pages; ++k) {
    const std::size_t first = k * kLinesPerPage;
    // For 101 lines the third page starts at 100 and gets 1 line. Empty input still makes one
    // page, with a count of 0.
    const std::size_t count = std::min(kLinesPerPage, display_lines.size() - std::min(first, display_lines.size()));
    emit(4 + 2 * k, stream_object(page_content(display_lines.subspan(std::min(first, display_lines.size()), count))));
    emit(5 + 2 * k, fmt::format("<< /Type /Page /Parent 1 0 R /Contents {} 0 R /MediaBox [0 0 {} {}] /Resources 3 0 R >>",
                                4 + 2 * k, pdf_real(595.0f), pdf_real(842.0f)));
  }
  emit(catalog, "<< /Type /Catalog /Pages 1 0 R >>");
  // Recorded ahead of emit because the table has a row for its own object, and the rows must be
  // complete before it is written.
  offsets[xref_obj] = buf.size();
  std::string rows;
  rows.reserve(size * 7);
  // Row 0 is the head of the free list: type 0, next free object 0, generation 65535. Rows are 1 +
  // 4 + 2 = 7 bytes, matching /W [1 4 2].
  rows += '\0';
  put_be(rows, 0, 4);
  put_be(rows, 0xFFFF, 2);
  for (std::size_t n = 1; n < size; ++n) {
    rows += '\x01';
    put_be(rows, offsets[n], 4);
    put_be(rows, 0, 2);
  }
  emit(xref_obj, fmt::format("<< /Type /XRef /Size {} /W [1 4 2] /Index [0 {}] /Length {} /Root {} 0 R >>\nstream\n",
                             size, size, rows.size(), catalog) +
                     rows + "\nendstream");
  buf.pop_back();  // the file ends "\nstartxref\n{}\n%%EOF" with no line feed after it
  buf += fmt::format("\nstartxref\n{}\n%%EOF", offsets[xref_obj]);
  return buf;
}

// Files are handled in order, and a failure returns at once: PDFs already written stay on disk,
// but the caller gets just the error. An empty list succeeds with "Made 0 PDFs."
runner::Outcome text_files_to_pdf(std::span<const std::filesystem::path> paths) {
  runner::RunResult result;
  for (const auto& path : paths) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(text.error());
    const std::vector<std::u32string> lines = text_display_lines(*text);
    // The display lines are copies, so the source text is no longer needed while the PDF is built.
    text->clear();
    const std::string bytes = text_pdf_bytes(lines);
    // The cross-reference stream holds 4-byte offsets; a larger file could not be read back.
    if (bytes.size() > 0xFFFFFFFFull) return std::unexpected(std::string("Couldn't save the PDF: File too large"));
    auto written = runner::write_converted(path, "pdf", std::nullopt, bytes);
    if (!written) return std::unexpected(fmt::format("Couldn't save the PDF: {}", written.error()));
    result.created.push_back(*written);
  }
  result.message = fmt::format("Made {} PDF{}.", result.created.size(), plural_s(result.created.size()));
  return result;
}

}  // namespace ostl::docs
