/*
 * Rewrites a text in one of several ways chosen by a mode name. text_tool picks the mode and hands
 * the text to a helper, most of which cut it into lines or words, change the pieces and join them
 * again. The pieces are views into the caller's text, so they are copied into strings before being
 * returned. Only decoding, JSON and an unknown mode can fail; nothing is kept between calls.
 */
#include "clipboard/text_tools.hpp"

#include "clipboard/clipboard.hpp"

#include <algorithm>
#include <set>
#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

#include "core/encode.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace ostl::clipboard {

namespace {

using core::text::is_white_space;

// The text cut after every LF; the LF and a CR before it belong to no line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // A final LF opens no further line: "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and an
  // empty line. Empty text gives no lines. A CR at the very end without an LF stays in its line.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The pieces between runs of white space.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> out;
  // start is npos while between words, and otherwise the place where the current word began.
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    // next_code_point moves i past the character, so its first byte is remembered here; a word
    // then ends before a white space of several bytes, not inside it.
    const std::size_t at = i;
    const bool white = is_white_space(core::text::next_code_point(s, i));
    if (white) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // A word that runs to the end has no white space after it to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Line breaks are white space too, so a whole text becomes one line: " a \n b" gives "a b".
std::string join_words(std::string_view s) {
  std::vector<std::string> words;
  for (auto w : words_of(s)) words.emplace_back(w);
  return join(words, " ");
}

std::string_view trim_end_white(std::string_view s) {
  const std::string_view t = core::text::trim_white(s);
  // Must come before the subtraction below, which needs the trimmed view to point into s.
  if (t.empty()) return {};
  // The distance between the two starts is the leading white space, which is kept. For "  ab "
  // that is 2 plus the trimmed length 2, giving "  ab".
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

std::string tidy(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : lines_of(text)) {
    std::string clean = join_words(line);
    // A blank line is kept only after a line with text, so leading ones vanish and a run shrinks
    // to one. Lines "", "a  b", "", "", "c" become "a b", "", "c".
    if (!clean.empty() || (!out.empty() && !out.back().empty())) out.push_back(std::move(clean));
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return join(out, "\n");
}

std::string sort_lines(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> keyed;
  for (auto line : lines_of(text)) {
    std::string kept(trim_end_white(line));
    // The lower-case key is made before the pair takes over the string, since std::move alone
    // moves nothing yet.
    keyed.emplace_back(core::text::to_lower(kept), std::move(kept));
  }
  // Compares without regard to case, and stability keeps equal keys in their given order: "b",
  // "A", "a" becomes "A", "a", "b".
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return join(out, "\n");
}

std::string dedupe(std::string_view text) {
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> out;
  for (auto line : lines_of(text)) {
    std::string kept(trim_end_white(line));
    // The set gets its own copy, so the line can still be moved out. The first of equal lines
    // stays in place; case counts, and so does leading white space.
    if (seen.insert(kept).second) out.push_back(std::move(kept));
  }
  return join(out, "\n");
}

bool word_char(char32_t c) {
  // Keeps "don't" one word, so that its t isn't capitalised.
  if (c == U'\'') return true;
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(u);
  // Digits belong to words as well, so in "3rd" the 3 uses up the word start and the r stays
  // small.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string title(std::string_view text) {
  std::string out;
  bool start = true;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = core::text::next_code_point(text, i);
    const std::string_view one = text.substr(at, i - at);
    if (word_char(c)) {
      // Works one character at a time: the first of a word is raised and the rest lowered, so
      // "hELLO-wORLD" gives "Hello-World".
      out += start ? core::text::to_upper(one) : core::text::to_lower(one);
      start = false;
    } else {
      out += one;
      start = true;
    }
  }
  return out;
}

std::optional<std::string> url_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  // A percent sign without two hex digits after it is copied as it stands, so "100%" and "%zz"
  // come through unchanged.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      // Two digits make one byte: "%41" is 4 * 16 + 1 = 65, the letter A.
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Checked on the finished text, because one character may need several escapes: "%C3%A9" is
  // valid together, "%C3" alone is not.
  if (!core::text::valid_utf8(out)) return std::nullopt;
  return out;
}

// One JSON value: duplicate keys keep their first place and last value; 128 levels of nesting
// are refused.
std::optional<nlohmann::ordered_json> parse_json_value(std::string_view text) {
  // Measures the nesting before parsing, so a text that is too deep never reaches the parser. 127
  // levels pass, 128 don't.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    // Brackets inside a string don't nest. A backslash covers just the next character, so an
    // escaped quote doesn't end the string, but a quote after two backslashes does.
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      // Can drop below zero on unbalanced text, which the parser then refuses.
      --depth;
    }
  }
  if (deepest >= 128) return std::nullopt;
  try {
    return nlohmann::ordered_json::parse(text.begin(), text.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Mode names are matched exactly, including case.
std::expected<std::string, std::string> text_tool(std::string_view mode, std::string_view text) {
  if (mode == "tidy") return tidy(text);
  if (mode == "sort") return sort_lines(text);
  if (mode == "dedupe") return dedupe(text);
  if (mode == "oneline") return join_words(text);
  if (mode == "upper") return core::text::to_upper(text);
  if (mode == "lower") return core::text::to_lower(text);
  if (mode == "title") return title(text);
  if (mode == "urlencode") return core::encode::percent_encode(text);
  if (mode == "urldecode") {
    auto out = url_decode(text);
    if (!out) return std::unexpected(std::string("That doesn't decode to readable text"));
    return std::move(*out);
  }
  if (mode == "json" || mode == "jsonmin") {
    auto value = parse_json_value(core::text::trim_white(text));
    if (!value) return std::unexpected(std::string("That isn't valid JSON"));
    // An indent of 2 spreads the value over lines and -1 puts it on one. Characters outside ASCII
    // are written as they are, not as escapes.
    return value->dump(mode == "json" ? 2 : -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return std::unexpected("Unknown option: " + std::string(mode));
}

}  // namespace ostl::clipboard
