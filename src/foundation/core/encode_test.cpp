/*
 * Checks the encoders against fixed vectors and by round trips, and checks that the strict
 * decoders refuse malformed text. Z85 has an encoder only, so a small reader here supplies the way
 * back, and it is itself held to the known vector.
 */
#include "core/encode.hpp"

#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

namespace ostl::core::encode {
namespace {

// Reads Z85 text back as RFC 32 defines it, to judge the encoder.
std::string z85_read(std::string_view text) {
  constexpr std::string_view kAlphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  for (std::size_t i = 0; i + 5 <= text.size(); i += 5) {
    std::uint64_t value = 0;
    // Five digits can exceed 32 bits, hence the 64-bit value.
    for (std::size_t k = 0; k < 5; ++k) value = value * 85 + kAlphabet.find(text[i + k]);
    for (int k = 3; k >= 0; --k) out += static_cast<char>(value >> (8 * k) & 0xFF);
  }
  return out;
}

TEST(Z85, KnownVector) {
  // The explicit length gives the string's size without relying on a terminator, which matters
  // where test bytes include NUL.
  const std::string bytes("\x86\x4F\xD2\x6F\xB5\x59\xF7\x5B", 8);
  EXPECT_EQ(z85_encode(bytes).value(), "HelloWorld");
  EXPECT_EQ(z85_read("HelloWorld"), bytes);
}

TEST(Z85, RoundTripsAllByteValues) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  auto text = z85_encode(bytes);
  ASSERT_TRUE(text);
  // 256 bytes are 64 groups of 4, each giving 5 characters.
  EXPECT_EQ(text->size(), 320u);
  EXPECT_EQ(z85_read(*text), bytes);
  // The largest and smallest groups: 0xFFFFFFFF divides evenly by 85, hence the final "0".
  EXPECT_EQ(z85_encode(std::string(4, '\xFF')).value(), "%nSc0");
  EXPECT_EQ(z85_encode(std::string(4, '\0')).value(), "00000");
}

TEST(Z85, Refuses) { EXPECT_FALSE(z85_encode("abc")); }

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(base64(plain), coded);
    EXPECT_EQ(base64_decode(coded).value(), plain);
    // The same vectors without padding serve as the url form, since none of them contains "+" or
    // "/".
    std::string unpadded(coded);
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(base64url(plain), unpadded);
    EXPECT_EQ(base64_decode(unpadded).value(), plain);
    EXPECT_EQ(base64url_decode(unpadded).value(), plain);
  }
}

TEST(Base64, UrlAlphabetAndErrors) {
  // These 24 bits split into 62, 63, 62, 63, the only values on which the alphabets differ, so
  // each decoder has to refuse the other's text.
  const std::string bytes("\xFB\xFF\xBF", 3);
  EXPECT_EQ(base64(bytes), "+/+/");
  EXPECT_EQ(base64url(bytes), "-_-_");
  EXPECT_EQ(base64url_decode("-_-_").value(), bytes);
  EXPECT_FALSE(base64_decode("-_-_"));
  EXPECT_FALSE(base64url_decode("+/+/"));
  // Padding is stripped only when the length is a multiple of 4, so this "=" reaches the table and
  // has no value there.
  EXPECT_FALSE(base64_decode("Zg="));     // half padding on a wrong length
  EXPECT_FALSE(base64_decode("Z"));       // one character can't hold a byte
  // "h" is 33, binary 100001, and its low four bits belong to no byte.
  EXPECT_FALSE(base64_decode("Zh=="));    // non-zero leftover bits
  EXPECT_FALSE(base64_decode("Zm 9v"));
}

TEST(Hex, LowerCaseDigits) {
  EXPECT_EQ(hex(std::string("\x00\x01\xAB\xFF", 4)), "0001abff");
}

}  // namespace
}  // namespace ostl::core::encode
