// The text verb: the selection copied, rewritten and typed back over itself, or counted.
#include <unicode/uchar.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "clipboard/clipboard.hpp"
#include "clipboard/text_tools.hpp"
#include "core/text.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"
#include "shortcuts/actions.hpp"

namespace ostl::shortcuts {

namespace {

using core::text::is_white_space;

constexpr std::string_view kNothingSelected = "Select some text first, then press the shortcut.";
constexpr std::string_view kNothingCopied = "There's no copied text to paste.";

// Each line trimmed, blank ones dropped; `mark(n)` goes before the n-th kept line.
template <class Mark>
std::string marked_lines(std::string_view text, Mark mark) {
  std::string out;
  std::size_t n = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    // On the last line `nl` is npos, and substr then takes all that is left, so a text without a
    // closing newline loses nothing.
    const std::string_view line = core::text::trim_white(text.substr(0, nl));
    if (!line.empty()) {
      // The newline goes before every kept line but the first, so the result never ends in one.
      // With numbers, "a\n\n b " becomes "1. a\n2. b": the blank line uses up no number.
      if (n > 0) out += '\n';
      out += mark(++n);
      out += line;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Cuts the text into views of one code point each and joins them from the back, so the bytes
// within a character keep their order. The views point into `text`.
std::string reversed(std::string_view text) {
  std::vector<std::string_view> points;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    (void)core::text::next_code_point(text, i);
    points.push_back(text.substr(at, i - at));
  }
  std::string out;
  out.reserve(text.size());
  for (auto it = points.rbegin(); it != points.rend(); ++it) out += *it;
  return out;
}

std::string sentence_case(std::string_view text) {
  std::string out;
  bool capital = true;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = core::text::next_code_point(text, i);
    const std::string_view one = text.substr(at, i - at);
    // Only a letter uses up the pending capital. In "3 apples" the digit leaves `capital` set, so
    // the result is "3 Apples"; in "hi. (you" the space and bracket are passed over and "you"
    // becomes "You".
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
      out += capital ? core::text::to_upper(one) : core::text::to_lower(one);
      capital = false;
    } else {
      out += one;
      if (c == U'.' || c == U'!' || c == U'?' || c == U'\n') capital = true;
    }
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> rewrite_selection(std::string_view mode, std::string_view selection) {
  if (mode == "quote") return fmt::format("\u201c{}\u201d", core::text::trim_white(selection));
  if (mode == "bullets") return marked_lines(selection, [](std::size_t) { return std::string("\u2022 "); });
  if (mode == "numbers") return marked_lines(selection, [](std::size_t n) { return fmt::format("{}. ", n); });
  if (mode == "reverse") return reversed(selection);
  if (mode == "sentence") return sentence_case(selection);
  // Any mode not handled above is left to text_tool, and its error comes back as this function's
  // own.
  return clipboard::text_tool(mode, selection);
}

std::string count_message(std::string_view selection) {
  std::size_t words = 0, chars = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < selection.size();) {
    const bool white = is_white_space(core::text::next_code_point(selection, i));
    ++chars;
    // A word is counted at its first character, so runs of white space add none: "a  b" gives 2
    // words and 4 characters, counted in code points.
    if (!white && !in_word) ++words;
    in_word = !white;
  }
  return fmt::format("{} word{}, {} character{}.", words, words == 1 ? "" : "s", chars, chars == 1 ? "" : "s");
}

ActionAnswer text_action(shell::App& app, std::string_view mode) {
  auto& cb = app.platform().clipboard;
  // Read before copy_selection runs, so it holds the text from before the copy. Count writes it
  // back itself; the rewriting modes pass it to type_text.
  std::optional<std::string> earlier;
  if (cb)
    if (auto t = cb->read_text()) earlier = std::move(*t);
  if (mode == "plain") {
    if (!earlier) return std::unexpected(std::string(kNothingCopied));
    if (auto typed = clipboard::type_text(app, *earlier, *earlier); !typed) return std::unexpected(typed.error());
    return std::nullopt;
  }
  const std::optional<std::string> selection = clipboard::copy_selection(app);
  if (!selection || selection->empty()) return std::unexpected(std::string(kNothingSelected));
  if (mode == "count") {
    // Counting types nothing, so the earlier text is put back here. A failed write is ignored and
    // the count is still shown.
    if (earlier && cb) {
      (void)clipboard::own_clipboard_write(app, [&] { return cb->write_text(*earlier); });
    }
    return count_message(*selection);
  }
  auto result = rewrite_selection(mode, *selection);
  if (!result) return std::unexpected(result.error());
  if (auto typed = clipboard::type_text(app, *result, earlier); !typed) return std::unexpected(typed.error());
  return std::nullopt;
}

}  // namespace ostl::shortcuts
