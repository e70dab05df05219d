#pragma once
// Text files as their writers saved them: the encoding their byte-order mark names.
#include <optional>
#include <string>
#include <string_view>

namespace ostl::core::text {

// A text file's bytes as UTF-8 (invalid sequences repaired), in the encoding its byte-order mark
// names: UTF-8 (the mark stays), UTF-16 LE or BE (decoded; the mark becomes U+FEFF, so the text is
// the same as its UTF-8 form). Refused: a UTF-32 mark, and NUL bytes in a file without a mark
// that is not valid UTF-8 (a binary file, or UTF-16 without its mark).
enum class TextFileProblem { Utf32, NotText };
struct DecodedText {
  std::optional<std::string> text;
  TextFileProblem problem = TextFileProblem::NotText;  // when there is no text
};
DecodedText decode_text_file(std::string_view bytes);
// Why such a file was refused, as the end of a sentence ("Couldn't open {}: {}").
std::string_view text_file_problem(TextFileProblem problem);

}  // namespace ostl::core::text
