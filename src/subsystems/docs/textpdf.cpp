#include "docs/textpdf.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <zlib.h>

#include "core/text.hpp"
#include "core/text_file.hpp"
#include "docs/io.hpp"
#include "docs/textfont.hpp"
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
  for (std::size_t i = 0; i < s.size();) out += next_char(s, i);
  return out;
}

// The characters the page font shows by the WinAnsi table. U+FFFD (bytes that were no text) and
// U+FEFF (a byte-order mark) stay the page font's "?" as well.
bool page_font_shows(char32_t c) {
  return c <= 0xFF || c == 0x2013 || c == 0x2014 || c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D ||
         c == 0x2022 || c == 0xFFFD || c == 0xFEFF;
}

// A stretch of a display line as drawn: in the page font (its characters already in drawing
// order) or a run for the embedded fonts to shape (in logical order, with its direction).
struct Segment {
  bool page_font;
  TextRun run;
  bool opens_rtl = false;  // drawn first of a right-to-left run of the line
};

// The line's visual runs by the bidirectional algorithm (direction from its first strong
// character), each cut where the page font starts or stops showing it; left to right as drawn.
std::vector<Segment> line_segments(const std::u32string& line) {
  std::vector<Segment> out;
  auto add_run = [&](std::size_t start, std::size_t end, bool rtl) {
    std::vector<Segment> run;
    for (std::size_t k = start; k < end;) {
      const bool page = page_font_shows(line[k]);
      std::size_t e = k;
      while (e < end && page_font_shows(line[e]) == page) ++e;
      std::u32string chars = line.substr(k, e - k);
      if (page && rtl) {
        std::reverse(chars.begin(), chars.end());
        for (char32_t& c : chars) c = static_cast<char32_t>(u_charMirror(static_cast<UChar32>(c)));
      }
      run.push_back({page, {std::move(chars), rtl}});
      k = e;
    }
    if (rtl) std::reverse(run.begin(), run.end());
    if (rtl && !run.empty()) run.front().opens_rtl = true;
    for (auto& r : run) out.push_back(std::move(r));
  };
  // Only a line with a character the page font can't show can hold a right-to-left one.
  if (std::all_of(line.begin(), line.end(), page_font_shows)) {
    add_run(0, line.size(), false);
    return out;
  }
  std::u16string utf16;
  std::vector<std::size_t> index_of;  // UTF-16 unit -> character
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char32_t c = line[k];
    if (c >= 0x10000) {
      utf16 += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      utf16 += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      index_of.push_back(k);
    } else {
      utf16 += static_cast<char16_t>(c);
    }
    index_of.push_back(k);
  }
  index_of.push_back(line.size());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_openSized(static_cast<int32_t>(utf16.size()), 0, &status),
                                                      ubidi_close);
  if (U_SUCCESS(status))
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                  UBIDI_DEFAULT_LTR, nullptr, &status);
  const int32_t runs = U_SUCCESS(status) ? ubidi_countRuns(bidi.get(), &status) : 0;
  if (U_FAILURE(status)) {
    add_run(0, line.size(), false);
    return out;
  }
  for (int32_t r = 0; r < runs; ++r) {
    int32_t start = 0, length = 0;
    const UBiDiDirection dir = ubidi_getVisualRun(bidi.get(), r, &start, &length);
    add_run(index_of[static_cast<std::size_t>(start)], index_of[static_cast<std::size_t>(start + length)],
            dir == UBIDI_RTL);
  }
  return out;
}

std::string utf16_hex(char32_t c) {
  if (c < 0x10000) return fmt::format("{:04X}", static_cast<unsigned>(c));
  const char32_t v = c - 0x10000;
  return fmt::format("{:04X}{:04X}", static_cast<unsigned>(0xD800 + (v >> 10)), static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
}

// Shaped glyphs as a string shown with `Tj`, or a `TJ` array where their placement differs from
// the font's own advances; a glyph raised or lowered gets its own text rise.
std::string shaped_ops(const ShapedPiece& piece, const EmbeddedFont& font) {
  std::string ops, hex, array;
  bool plain = true;
  int shift = 0;  // thousandths of the em still to move right before the next glyph
  auto flush = [&] {
    if (!hex.empty()) array += "<" + hex + ">";
    hex.clear();
  };
  auto close = [&] {
    flush();
    if (shift != 0) array += fmt::format(" {}", -shift);
    shift = 0;
    if (array.empty()) return;
    if (!ops.empty()) ops += '\n';
    ops += plain ? array + " Tj" : "[" + array + "] TJ";
    array.clear();
    plain = true;
  };
  for (const PlacedGlyph& g : piece.glyphs) {
    auto it = font.glyphs.find(g.code);
    const int width = it == font.glyphs.end() ? 0 : it->second.width;
    if (g.y_offset != 0) close();
    shift += g.x_offset;
    if (shift != 0) {
      flush();
      array += fmt::format("{}{} ", array.empty() ? "" : " ", -shift);
      plain = false;
      shift = 0;
    }
    hex += fmt::format("{:04X}", g.code);
    shift = g.advance - g.x_offset - width;
    if (shift != 0) plain = false;
    if (g.y_offset != 0) {
      ops += fmt::format("{}{} Ts", ops.empty() ? "" : "\n", pdf_real(10.5f * static_cast<float>(g.y_offset) / 1000.0f));
      close();
      ops += "\n0 Ts";
    }
  }
  close();
  return ops;
}

bool strong_rtl(char32_t c) {
  const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

// Whether more of the page's letters read left to right than right to left, as text readers
// judge a page's direction.
bool page_reads_ltr(std::span<const std::u32string> lines) {
  long balance = 0;
  for (const auto& line : lines)
    for (char32_t c : line) {
      if (strong_rtl(c))
        --balance;
      else if (u_charDirection(static_cast<UChar32>(c)) == U_LEFT_TO_RIGHT)
        ++balance;
    }
  return balance >= 0;
}

// One page's operations. With `fonts`, characters the page font can't show are set in runs of
// the embedded font that draws them (F2, F3, ...); F1 is the page font.
std::string page_content(std::span<const std::u32string> lines, const FontSet* fonts) {
  std::string c = fmt::format("BT\n/F1 {} Tf\n{} TL\n{} {} Td", pdf_real(10.5f), pdf_real(14.5f), pdf_real(56.0f),
                              pdf_real(775.5f));
  std::size_t current = 0;  // 0: F1; k + 1: embedded font k
  auto select = [&](std::size_t f) {
    if (f == current) return;
    c += fmt::format("\n/F{} {} Tf", f + 1, pdf_real(10.5f));
    current = f;
  };
  const bool ltr_page = fonts && page_reads_ltr(lines);
  for (const auto& line : lines) {
    if (!fonts) {
      c += '\n' + pdf_literal(to_win_ansi(line)) + " Tj";
    } else {
      const std::vector<Segment> segments = line_segments(line);
      if (segments.empty()) c += current == 0 ? "\n() Tj" : "\n<> Tj";
      for (const Segment& s : segments) {
        if (s.page_font) {
          select(0);
          c += '\n' + pdf_literal(to_win_ansi(s.run.first)) + " Tj";
          continue;
        }
        const std::u32string& chars = s.run.first;
        const bool rtl = s.run.second;
        // On a page read left to right, readers start a right-to-left stretch at its first
        // strong right-to-left character, so a mark drawn first (the stretch's last character)
        // would be read before the stretch. Its replacement text opens with U+200F RIGHT-TO-LEFT
        // MARK, which readers then put after it.
        const bool open_with_mark = ltr_page && s.opens_rtl && !chars.empty() && !strong_rtl(chars.back());
        std::size_t before = 0;  // characters of the pieces drawn before this one
        for (const ShapedPiece& p : fonts->shaped.at(s.run)) {
          const std::size_t from = rtl ? chars.size() - before - p.chars : before;
          const bool lead_mark = open_with_mark && before == 0;
          before += p.chars;
          if (!p.font) {
            select(0);
            c += '\n' + pdf_literal(std::string(p.chars, '?')) + " Tj";
            continue;
          }
          const EmbeddedFont& font = fonts->fonts[*p.font];
          const std::string ops = shaped_ops(p, font);
          if (ops.empty()) continue;
          select(*p.font + 1);
          // Readers reverse a right-to-left stretch character by character, so its text is
          // given in drawing order.
          std::u32string text = chars.substr(from, p.chars);
          if (rtl) std::reverse(text.begin(), text.end());
          // Text readers split marks placed off their pen position from their letters (onto
          // words or lines of their own) and take the gap a glyph without text leaves for a
          // space; the glyphs' text map can't give back a cluster whose glyphs are reordered (a
          // vowel sign drawn before its consonant) or a glyph drawn for other characters
          // elsewhere. Such a piece carries its characters as replacement text.
          bool plain = !lead_mark;
          std::u32string mapped;
          for (const PlacedGlyph& g : p.glyphs) {
            auto it = font.glyphs.find(g.code);
            if (g.x_offset != 0 || g.y_offset != 0 || it == font.glyphs.end() || it->second.text.empty()) plain = false;
            if (it != font.glyphs.end()) mapped += it->second.text;
          }
          if (plain && mapped == text) {
            c += '\n' + ops;
            continue;
          }
          if (lead_mark) text.insert(text.begin(), U'\u200F');
          std::string hex;
          for (char32_t ch : text) hex += utf16_hex(ch);
          c += "\n/Span << /ActualText <FEFF" + hex + "> >> BDC\n" + ops + "\nEMC";
        }
      }
    }
    c += "\nT*";
  }
  c += "\nET";
  return c;
}

// zlib at level 9, kept only when it saves more than 19 bytes.
std::string stream_object(const std::string& data, std::string_view extra = {}) {
  uLongf bound = compressBound(static_cast<uLong>(data.size()));
  std::string z(bound, '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &bound, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 9) == Z_OK &&
      bound + 19 < data.size()) {
    z.resize(bound);
    return fmt::format("<< /Length {} /Filter /FlateDecode{} >>\nstream\n", z.size(), extra) + z + "\nendstream";
  }
  return fmt::format("<< /Length {}{} >>\nstream\n", data.size(), extra) + data + "\nendstream";
}

void put_be(std::string& out, std::uint64_t v, int width) {
  for (int k = width - 1; k >= 0; --k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

}  // namespace

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(fmt::format("Couldn't open {}: {}", name_text(path), bytes.error()));
  const core::text::DecodedText decoded = core::text::decode_text_file(*bytes);
  if (!decoded.text) {
    return std::unexpected(fmt::format("Couldn't open {}: {}", name_text(path),
                                       core::text::text_file_problem(decoded.problem)));
  }
  return core::text::crlf_to_lf(*decoded.text);
}

std::vector<std::u32string> wrap_line(std::u32string_view line, std::size_t width) {
  std::vector<std::u32string> out;
  std::u32string current;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sp = line.find(U' ', start);
    std::u32string_view word = line.substr(start, sp == std::u32string_view::npos ? line.npos : sp - start);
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
  out.push_back(std::move(current));
  return out;
}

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

namespace {

// The glyph code -> text map that lets a reader copy the text back out: a joined form or a
// ligature gives the characters of its cluster, a glyph that carries none is left out.
std::string to_unicode_cmap(const EmbeddedFont& font) {
  std::string m =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  auto it = font.glyphs.begin();
  while (it != font.glyphs.end()) {
    std::string block;
    std::size_t n = 0;
    for (; it != font.glyphs.end() && n < 100; ++it) {
      if (it->second.text.empty()) continue;
      std::string text;
      for (char32_t ch : it->second.text) text += utf16_hex(ch);
      block += fmt::format("<{:04X}> <{}>\n", it->first, text);
      ++n;
    }
    if (n > 0) m += fmt::format("{} beginbfchar\n{}endbfchar\n", n, block);
  }
  m += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
  return m;
}

std::string widths_array(const EmbeddedFont& font) {
  std::string w;
  for (const auto& [code, g] : font.glyphs) w += fmt::format("{}{} [{}]", w.empty() ? "" : " ", code, g.width);
  return w;
}

}  // namespace

std::string text_pdf_bytes(std::span<const std::u32string> display_lines, const FontSet* fonts) {
  const std::size_t pages = display_lines.empty() ? 1 : (display_lines.size() + kLinesPerPage - 1) / kLinesPerPage;
  const std::size_t embedded = fonts ? fonts->fonts.size() : 0;
  // Each embedded font: the Type 0 font, its CID font, descriptor, font file and text map.
  const std::size_t catalog = 4 + 2 * pages, first_font = 5 + 2 * pages;
  const std::size_t xref_obj = first_font + 5 * embedded, size = xref_obj + 1;
  std::vector<std::uint64_t> offsets(size, 0);
  std::string buf = "%PDF-1.5\n%\xBB\xAD\xC0\xDE\n";
  auto emit = [&](std::size_t number, const std::string& body) {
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
  std::string font_refs = "/F1 2 0 R";
  for (std::size_t f = 0; f < embedded; ++f) font_refs += fmt::format(" /F{} {} 0 R", f + 2, first_font + 5 * f);
  emit(3, fmt::format("<< /Font << {} >> >>", font_refs));
  for (std::size_t k = 0; k < pages; ++k) {
    const std::size_t first = k * kLinesPerPage;
    const std::size_t count = std::min(kLinesPerPage, display_lines.size() - std::min(first, display_lines.size()));
    emit(4 + 2 * k,
         stream_object(page_content(display_lines.subspan(std::min(first, display_lines.size()), count), fonts)));
    emit(5 + 2 * k, fmt::format("<< /Type /Page /Parent 1 0 R /Contents {} 0 R /MediaBox [0 0 {} {}] /Resources 3 0 R >>",
                                4 + 2 * k, pdf_real(595.0f), pdf_real(842.0f)));
  }
  emit(catalog, "<< /Type /Catalog /Pages 1 0 R >>");
  for (std::size_t f = 0; f < embedded; ++f) {
    const EmbeddedFont& font = fonts->fonts[f];
    const std::size_t base = first_font + 5 * f;
    emit(base, fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H /DescendantFonts [{} 0 R] "
                           "/ToUnicode {} 0 R >>",
                           font.base_name, base + 1, base + 4));
    emit(base + 1, fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{} /CIDSystemInfo << /Registry (Adobe) "
                               "/Ordering (Identity) /Supplement 0 >> /FontDescriptor {} 0 R /W [{}] /CIDToGIDMap /Identity >>",
                               font.base_name, base + 2, widths_array(font)));
    emit(base + 2, fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags 4 /FontBBox [{} {} {} {}] /ItalicAngle 0 "
                               "/Ascent {} /Descent {} /CapHeight {} /StemV 80 /FontFile2 {} 0 R >>",
                               font.base_name, font.bbox[0], font.bbox[1], font.bbox[2], font.bbox[3], font.ascent,
                               font.descent, font.cap_height, base + 3));
    emit(base + 3, stream_object(font.font_file, fmt::format(" /Length1 {}", font.font_file.size())));
    emit(base + 4, stream_object(to_unicode_cmap(font)));
  }
  offsets[xref_obj] = buf.size();
  std::string rows;
  rows.reserve(size * 7);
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

TextPdf text_pdf(std::span<const std::u32string> display_lines, FontCatalog& catalog) {
  std::set<TextRun> wanted;
  for (const auto& line : display_lines)
    if (!std::all_of(line.begin(), line.end(), page_font_shows))
      for (auto& s : line_segments(line))
        if (!s.page_font) wanted.insert(std::move(s.run));
  if (wanted.empty()) return {text_pdf_bytes(display_lines), 0};
  const FontSet fonts = embed_fonts_for(catalog, wanted);
  std::uint64_t not_shown = 0;
  for (const auto& line : display_lines)
    if (!std::all_of(line.begin(), line.end(), page_font_shows))
      for (const auto& s : line_segments(line))
        if (!s.page_font)
          for (const ShapedPiece& p : fonts.shaped.at(s.run))
            if (!p.font) not_shown += p.chars;
  return {text_pdf_bytes(display_lines, &fonts), not_shown};
}

runner::Outcome text_files_to_pdf(std::span<const std::filesystem::path> paths, FontCatalog& fonts) {
  runner::RunResult result;
  std::uint64_t not_shown = 0;
  for (const auto& path : paths) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(text.error());
    const std::vector<std::u32string> lines = text_display_lines(*text);
    text->clear();
    const TextPdf pdf = text_pdf(lines, fonts);
    const std::string& bytes = pdf.bytes;
    // The cross-reference stream holds 4-byte offsets; a larger file could not be read back.
    if (bytes.size() > 0xFFFFFFFFull) return std::unexpected(std::string("Couldn't save the PDF: File too large"));
    auto written = runner::write_converted(path, "pdf", std::nullopt, bytes);
    if (!written) return std::unexpected(fmt::format("Couldn't save the PDF: {}", written.error()));
    result.created.push_back(*written);
    not_shown += pdf.not_shown;
  }
  result.message = fmt::format("Made {} PDF{}.", result.created.size(), plural_s(result.created.size()));
  if (not_shown > 0)
    result.message += fmt::format(" {} character{} could not be shown.", not_shown, plural_s(not_shown));
  return result;
}

}  // namespace ostl::docs
