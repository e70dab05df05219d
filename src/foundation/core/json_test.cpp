/*
 * Checks the strict parser, the number readers, the writers and the conversion of doubles to text,
 * mostly through tables of inputs and expected results. The parser's accept-or-refuse table is a
 * parameterised suite, so each row runs as a test of its own, while the other tables are looped
 * over inside a single test. Some reader and writer tests get their values from parse_strict, so a
 * parser fault can show up there as well.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace ostl::core {
namespace {

// One input and whether parse_strict must accept it. The name serves both as the failure message
// and, after cleaning, as part of the test's name.
struct ParseCase {
  const char* name;
  std::string text;
  bool ok;
};

class ParseStrict : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseStrict, AcceptsOrRefuses) {
  const auto& c = GetParam();
  auto r = parse_strict(c.text);
  // On an unexpected refusal the parser's error is printed too; on an unexpected success there is
  // only the name to show.
  EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error());
}

// The depth rows sit on both sides of kMaxJsonDepth, at 256 and 257. The 70000-deep rows check
// that refusal comes during parsing, before a value is built whose release would recurse that far;
// the unclosed one shows that no closing bracket is needed for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseStrict,
    ::testing::Values(ParseCase{"object", R"({"a":1,"b":[1,2]})", true},
                      ParseCase{"surrounding whitespace", " \n\t{\"a\":1} \r\n", true},
                      ParseCase{"bom", "\xEF\xBB\xBF{\"a\":1}", false},
                      ParseCase{"bom before scalar", "\xEF\xBB\xBF" "1", false},
                      ParseCase{"trailing text", R"({"a":1} x)", false},
                      ParseCase{"second value", R"({"a":1}{"b":2})", false},
                      ParseCase{"trailing comma", R"({"a":1,})", false},
                      ParseCase{"duplicate top", R"({"a":1,"a":2})", false},
                      ParseCase{"duplicate nested", R"({"x":{"a":1,"b":{"c":1,"c":2}}})", false},
                      ParseCase{"duplicate in array element", R"([{"k":1},{"k":1,"k":2}])", false},
                      ParseCase{"same key in sibling objects", R"([{"k":1},{"k":2}])", true},
                      ParseCase{"same key at two depths", R"({"k":{"k":{"k":1}}})", true},
                      ParseCase{"key reused after nested object", R"({"a":{"b":1},"b":2})", true},
                      ParseCase{"duplicate after nested object", R"({"a":{"b":1},"a":2})", false},
                      ParseCase{"invalid utf8 in string", "{\"a\":\"\xC3\x28\"}", false},
                      ParseCase{"overlong utf8", "\"\xC0\xAF\"", false},
                      ParseCase{"lone surrogate escape", R"("\ud800")", false},
                      ParseCase{"valid utf8", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", true},
                      ParseCase{"comment", "{\"a\":1 /* c */}", false},
                      ParseCase{"empty", "", false},
                      ParseCase{"arrays 256 deep", std::string(256, '[') + std::string(256, ']'), true},
                      ParseCase{"arrays 257 deep", std::string(257, '[') + std::string(257, ']'), false},
                      ParseCase{"arrays 70000 deep", std::string(70000, '[') + std::string(70000, ']'), false},
                      ParseCase{"arrays 70000 deep, never closed", std::string(70000, '['), false},
                      ParseCase{"objects 257 deep", [] {
                                  // Each round opens one more object as the value of "a", so the
                                  // innermost value 1 sits inside 257 objects.
                                  std::string deep;
                                  for (int i = 0; i < 257; ++i) deep += "{\"a\":";
                                  return deep + "1" + std::string(257, '}');
                                }(), false},
                      ParseCase{"objects in arrays 256 deep", [] {
                                  std::string deep;
                                  // Each round opens an array and an object, so 128 rounds make
                                  // exactly 256 levels: both kinds count towards the one limit.
                                  for (int i = 0; i < 128; ++i) deep += "[{\"a\":";
                                  deep += "1";
                                  for (int i = 0; i < 128; ++i) deep += "}]";
                                  return deep;
                                }(), true}),
    [](const auto& tc) {
      // GoogleTest allows only letters, digits and underscores here, so "trailing text" becomes
      // trailing_text. Names must still differ after this replacement, since names within a suite
      // must be unique.
      std::string n = tc.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// The errors go to logs, so they name a place and never repeat the text (a damaged store may
// hold anything).
TEST(ParseStrict, ErrorsNameThePlaceNotTheText) {
  // In the first row {"secret": takes ten bytes, so the stray control byte is the eleventh,
  // counting from 1. In the third, parsing stops at the 257th bracket, before the word "secret" is
  // read.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"secret\":\x01\x02\xff binary}", "Invalid JSON at byte 11"},
      {"{\"secret-key\":1,\"secret-key\":2}", "JSON object has a key twice"},
      {std::string(300, '[') + "\"secret\"", "JSON nests deeper than 256 levels"},
  };
  for (const auto& [text, error] : cases) {
    auto r = parse_strict(text);
    ASSERT_FALSE(r) << error;
    EXPECT_EQ(r.error(), error);
    // Checked apart from the exact match, so that a later change to the expected messages can't
    // let the input's text slip in unnoticed.
    EXPECT_EQ(r.error().find("secret"), std::string::npos);
  }
}

// The keys are deliberately out of alphabetical order: a Json type that sorts its keys would write
// a, m, z and fail here.
TEST(ParseStrict, KeepsKeyOrder) {
  auto r = parse_strict(R"({"z":1,"a":2,"m":3})");
  ASSERT_TRUE(r);
  EXPECT_EQ(dump_compact(*r), R"({"z":1,"a":2,"m":3})");
}

// What each reader must return for the text; nullopt means that the reader must refuse it.
struct IntCase {
  const char* text;
  std::optional<std::uint64_t> as_u;
  std::optional<std::int64_t> as_s;
  std::optional<double> as_n;
};

TEST(IntegerReaders, TellKindsApart) {
  // The large rows mark the edges. 18446744073709551615 is the greatest uint64, so only the signed
  // reader refuses it; one more no longer fits an integer, is parsed as a float, and both integer
  // readers refuse it. The int64 limits must come through exactly.
  const IntCase cases[] = {
      {"3", 3, 3, 3.0},
      {"0", 0, 0, 0.0},
      {"-1", std::nullopt, -1, -1.0},
      {"-5", std::nullopt, -5, -5.0},
      {"1.5", std::nullopt, std::nullopt, 1.5},
      {"3.0", std::nullopt, std::nullopt, 3.0},
      {"1e2", std::nullopt, std::nullopt, 100.0},
      {"18446744073709551615", 18446744073709551615ull, std::nullopt, 18446744073709551615.0},
      {"9223372036854775807", 9223372036854775807ull, 9223372036854775807ll, 9223372036854775807.0},
      {"-9223372036854775808", std::nullopt, std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0},
      {"18446744073709551616", std::nullopt, std::nullopt, 18446744073709551616.0},
      {"\"3\"", std::nullopt, std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_strict(c.text);
    ASSERT_TRUE(v);
    auto u = as_unsigned(*v);
    auto s = as_signed(*v);
    auto n = as_number(*v);
    // Turning the result into an optional compares refusal and value in one step and leaves the
    // error's wording out of the test.
    EXPECT_EQ(u ? std::optional(*u) : std::nullopt, c.as_u);
    EXPECT_EQ(s ? std::optional(*s) : std::nullopt, c.as_s);
    EXPECT_EQ(n ? std::optional(*n) : std::nullopt, c.as_n);
  }
}

TEST(IntegerReaders, ValuesBuiltInCode) {
  // A non-negative value built from a signed type is stored as a signed integer.
  EXPECT_EQ(as_unsigned(Json(std::int64_t{7})).value_or(0), 7u);
  EXPECT_FALSE(as_unsigned(Json(std::int64_t{-7})));
  // The value is whole but stored as a float, and the kind decides, not the value.
  EXPECT_FALSE(as_signed(Json(2.0)));
}

TEST(Writers, ReplaceInvalidUtf8) {
  // The byte FF can't occur in UTF-8 and comes out as EF BF BD, the replacement character U+FFFD.
  // The literal is split because "\xFFb" would read the b as another hex digit.
  Json j = {{"t", std::string("a\xFF" "b")}};
  EXPECT_EQ(dump_compact(j), "{\"t\":\"a\xEF\xBF\xBD" "b\"}");
  EXPECT_EQ(dump_pretty(j), "{\n  \"t\": \"a\xEF\xBF\xBD" "b\"\n}");
}

TEST(Writers, PrewrittenTextIsWrittenAsItIs) {
  const std::string text = R"([{"id":1,"t":"\u0001 é"},[]])";
  EXPECT_EQ(dump_compact(prewritten_json(text)), text);
  EXPECT_EQ(dump_compact(prewritten_json("")), "");
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // The buffer's address is noted before the move; finding the same address inside the Json proves
  // that the bytes were not copied.
  const auto* held = bytes.data();
  const Json taken = prewritten_json(std::move(bytes));
  EXPECT_EQ(taken.get_binary().data(), held) << "the bytes are taken over, not copied";
  EXPECT_EQ(dump_compact(taken), text);
  // No JSON text parses to one: a parsed value is dumped as JSON.
  auto parsed = parse_strict(text);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->is_binary());
}

TEST(Writers, PrettyHasNoTrailingNewline) {
  Json j = {{"a", 1}, {"b", Json::array({1, 2})}};
  EXPECT_EQ(dump_pretty(j), "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}");
}

TEST(NumberText, ShortestForms) {
  // 1e16 and 123456789012345680000 lie below the 1e21 switch and are padded with zeros, the latter
  // with four after its 17 digits. 1e21 is the first value past the switch. 1e-7 has exp -7 and so
  // gets six zeros after the point.
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},
      {3.0, "3"},
      {0.0, "0"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1e16, "10000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-7, "0.0000001"},
      {100.0, "100"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(number_text(v), text) << v;
}

TEST(NumberText, ReadsBackToTheSameValue) {
  // 0.1 + 0.2 needs all 17 digits (0.30000000000000004). 5e-324 is the smallest positive double
  // and is written with 323 zeros after the point; 1.7976931348623157e308 is the largest finite
  // one and takes the exponent form.
  for (double v : {0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0 * 1e10, 5e-324, 1.7976931348623157e308, -123.456}) {
    std::string t = number_text(v);
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
  }
}

}  // namespace
}  // namespace ostl::core
