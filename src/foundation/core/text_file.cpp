/*
 * Turns a file's raw bytes into UTF-8 by looking at the first bytes for a mark, then handing the
 * rest of the work to the conversion and repair helpers in core/text.hpp. Refusals come back as a
 * reason, which text_file_problem puts into words.
 */
#include "core/text_file.hpp"

#include "core/text.hpp"

namespace ostl::core::text {

DecodedText decode_text_file(std::string_view bytes) {
  // Must come before the UTF-16 test, because FF FE 00 00 also starts with FF FE. The explicit
  // length 4 keeps the NULs, which would otherwise end the literal.
  if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4)) || bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4)))
    return {std::nullopt, TextFileProblem::Utf32};
  const bool le = bytes.starts_with("\xFF\xFE");
  if (le || bytes.starts_with("\xFE\xFF")) {
    std::u16string units;
    units.reserve(bytes.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      // For LE, the bytes 3D D8 give 0xD83D.
      units.push_back(static_cast<char16_t>(le ? (b << 8 | a) : (a << 8 | b)));
    }
    if (bytes.size() % 2 != 0) units.push_back(u'\uFFFD');  // a cut-off last unit
    return {utf16_to_utf8(units), {}};
  }
  if (!bytes.starts_with("\xEF\xBB\xBF") && bytes.find('\0') != std::string_view::npos && !valid_utf8(bytes))
    return {std::nullopt, TextFileProblem::NotText};
  return {repair_utf8(bytes), {}};
}

std::string_view text_file_problem(TextFileProblem problem) {
  return problem == TextFileProblem::Utf32 ? "it is saved as UTF-32, which can't be read here; save it as UTF-8 or UTF-16"
                                           : "it isn't a text file";
}

}  // namespace ostl::core::text
