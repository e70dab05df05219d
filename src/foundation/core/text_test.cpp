#include "core/text.hpp"
#include "core/text_file.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace ostl::core::text {
namespace {

TEST(Utf8, ValidAndRepair) {
  const std::pair<std::string, std::string> cases[] = {
      // input, repaired (equal to input when valid)
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"x\xE2\x82", "x\xEF\xBF\xBD"},                         // truncated sequence: one replacement
      {"\xE2\x82" "a", "\xEF\xBF\xBD" "a"},
      // After runs of ASCII read eight bytes at a time: sequences across and at the end of a word.
      {"1234567\xC3\xA9" "89abcdef\xF0\x9F\x98\x80", "1234567\xC3\xA9" "89abcdef\xF0\x9F\x98\x80"},
      {"12345678abcdefg\xFF", "12345678abcdefg\xEF\xBF\xBD"},
      {"12345678\x80" "bcdefgh", "12345678\xEF\xBF\xBD" "bcdefgh"},
      {"123456\xE2\x82" "abcdefgh", "123456\xEF\xBF\xBD" "abcdefgh"},
      {"1234567812345678\xED\xA0\x80", "1234567812345678\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, repaired] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(valid_utf8(in), in == repaired);
    EXPECT_EQ(repair_utf8(in), repaired);
    EXPECT_TRUE(valid_utf8(repair_utf8(in)));
  }
}

TEST(Utf16, Conversions) {
  EXPECT_EQ(utf8_to_utf16("a\xC3\xA9\xF0\x9F\x98\x80"), (std::u16string{u'a', 0xE9, 0xD83D, 0xDE00}));
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xE9, 0xD83D, 0xDE00}), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'x', 0xD800}), "x\xEF\xBF\xBD");
  EXPECT_EQ(utf8_to_utf16("a\xFF"), (std::u16string{u'a', 0xFFFD}));
}

TEST(Case, FullMappings) {
  EXPECT_EQ(to_lower("\xC3\x84pfel ABC"), "\xC3\xA4pfel abc");
  EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), "STRASSE");         // ß -> SS
  EXPECT_EQ(case_fold("Stra\xC3\x9F" "e"), "strasse");
  EXPECT_EQ(to_lower("I"), "i");                               // not the Turkish dotless i
  EXPECT_EQ(to_upper("\xC4\xB1"), "I");
  EXPECT_EQ(to_lower(""), "");
}

TEST(CodePoints, Counts) {
  EXPECT_EQ(code_points(""), 0u);
  EXPECT_EQ(code_points("abc"), 3u);
  EXPECT_EQ(code_points("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 3u);
}

TEST(Boundaries, TruncateAndNext) {
  const std::string s = "a\xE2\x82\xAC" "b";  // a € b: bytes 0, 1-3, 4
  const std::pair<std::size_t, std::string> trunc[] = {
      {0, ""}, {1, "a"}, {2, "a"}, {3, "a"}, {4, "a\xE2\x82\xAC"}, {5, s}, {99, s}};
  for (const auto& [n, want] : trunc) EXPECT_EQ(truncate_utf8(s, n), want) << n;
  const std::pair<std::size_t, std::size_t> next[] = {{0, 0}, {1, 1}, {2, 4}, {3, 4}, {4, 4}, {5, 5}, {9, 5}};
  for (const auto& [pos, want] : next) EXPECT_EQ(next_boundary(s, pos), want) << pos;
}

TEST(Ascii, Helpers) {
  EXPECT_EQ(trim(" \t\r\nab c\n "), "ab c");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("\xC2\xA0x"), "\xC2\xA0x");  // only ASCII whitespace
  EXPECT_TRUE(starts_with_ci("HTTP://x", "http://"));
  EXPECT_FALSE(starts_with_ci("htt", "http"));
  EXPECT_FALSE(starts_with_ci("\xC3\x84x", "\xC3\xA4"));
  EXPECT_EQ(ascii_lower("AbC\xC3\x84"), "abc\xC3\x84");
}

TEST(Decimals, UnsignedWithin64Bits) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"007", 7},
      {"+7", 7},
      {"+0", 0},
      {"000000000000000000000000000042", 42},  // leading zeros don't count towards the width
      {"18446744073709551615", UINT64_MAX},
      {"+18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // one past in the last digit
      {"18446744073709551620", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {"-7", std::nullopt},
      {"-0", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {std::string_view("7\0", 2), std::nullopt},
      {"\xef\xbc\x91", std::nullopt},  // a full-width digit one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_unsigned(c.text), c.value);
  }
}

TEST(WhiteSpace, TheUnicodePropertyExactly) {
  // ICU's White_Space property judges the table at every code point.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c)))) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(WhiteSpace, TrimBothEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"\xE3\x80\x80" "a b\xC2\xA0", "a b"},              // ideographic space, NBSP
      {"\xE2\x80\xAFx\xE2\x80\xA8", "x"},                 // narrow NBSP, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                 // zero-width space is not white space
      {"\xC2 x ", "\xC2 x"},                              // an invalid byte is kept as a character
      {" \xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(trim_white(in), want) << in;
    EXPECT_EQ(all_white(in), want.empty()) << in;
  }
}

}  // namespace
}  // namespace ostl::core::text

namespace ostl::core::text {
namespace {

TEST(TextFiles, DecodedByTheirByteOrderMark) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view bytes;
    std::optional<std::string> text;
    TextFileProblem problem;
  } cases[] = {
      {"a,b\r\n"sv, "a,b\r\n", {}},
      {"\xEF\xBB\xBFh\xC3\xA9"sv, "\xEF\xBB\xBFh\xC3\xA9", {}},
      {"\xFF\xFEv\0\xE9\0,\0\x3D\xD8\x00\xDE"sv, "\xEF\xBB\xBFv\xC3\xA9,\xF0\x9F\x98\x80", {}},  // LE, a pair
      {"\xFE\xFF\0v\0\xE9\0,"sv, "\xEF\xBB\xBFv\xC3\xA9,", {}},                                   // BE
      {"\xFF\xFEv\0w"sv, "\xEF\xBB\xBFv\xEF\xBF\xBD", {}},  // a cut-off last unit
      {"\xFF\xFE\0\0v\0\0\0"sv, std::nullopt, TextFileProblem::Utf32},
      {"\0\0\xFE\xFF\0\0\0v"sv, std::nullopt, TextFileProblem::Utf32},
      {"PK\x03\x04\0\0\x9C\xFF"sv, std::nullopt, TextFileProblem::NotText},
      {"a\0b"sv, std::string("a\0b", 3), {}},  // valid UTF-8 that holds a NUL stays text
      {"caf\xE9"sv, "caf\xEF\xBF\xBD", {}},    // Latin-1 without NULs: repaired as before
  };
  for (const Case& c : cases) {
    const DecodedText d = decode_text_file(c.bytes);
    EXPECT_EQ(d.text, c.text) << testing::PrintToString(std::string(c.bytes));
    if (!c.text) {
      EXPECT_EQ(d.problem, c.problem) << testing::PrintToString(std::string(c.bytes));
    }
  }
}

}  // namespace
}  // namespace ostl::core::text
