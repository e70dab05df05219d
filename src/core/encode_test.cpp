/*
 * Checks the Z85, Base64, Base64url and hex codecs against fixed vectors, and random_hex for its
 * length and alphabet. The decoders are also given malformed text, which they must refuse with an
 * error instead of returning partial bytes.
 */
#include "core/encode.hpp"

#include <gtest/gtest.h>

namespace ostl::core::encode {
namespace {

TEST(Z85, KnownVector) {
  const std::string bytes("\x86\x4F\xD2\x6F\xB5\x59\xF7\x5B", 8);
  EXPECT_EQ(z85_encode(bytes).value(), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld").value(), bytes);
}

TEST(Z85, RoundTripsAllByteValues) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  auto text = z85_encode(bytes);
  ASSERT_TRUE(text);
  // Z85 turns each 4 bytes into 5 characters, so 256 bytes give 256 / 4 * 5 = 320.
  EXPECT_EQ(text->size(), 320u);
  EXPECT_EQ(z85_decode(*text).value(), bytes);
  // The largest and smallest 4-byte groups mark the ends of the range that decoding may produce.
  EXPECT_EQ(z85_encode(std::string(4, '\xFF')).value(), "%nSc0");
  EXPECT_EQ(z85_encode(std::string(4, '\0')).value(), "00000");
}

TEST(Z85, Refuses) {
  EXPECT_FALSE(z85_encode("abc"));
  EXPECT_FALSE(z85_decode("Hell"));     // bad length
  // Five characters pass the length check, so the refusal must come from the alphabet.
  EXPECT_FALSE(z85_decode("Hell\""));   // '"' is not in the alphabet
  EXPECT_FALSE(z85_decode("%nSc1"));    // above 2^32 - 1
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(base64(plain), coded);
    EXPECT_EQ(base64_decode(coded).value(), plain);
    // The padded decoder must also take text with no padding at all, so "Zg" and "Zg==" both give
    // "f".
    std::string unpadded(coded);
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(base64url(plain), unpadded);
    EXPECT_EQ(base64_decode(unpadded).value(), plain);
    EXPECT_EQ(base64url_decode(unpadded).value(), plain);
  }
}

TEST(Base64, UrlAlphabetAndErrors) {
  // These 24 bits split into the 6-bit values 62, 63, 62, 63, the two places where the alphabets
  // differ.
  const std::string bytes("\xFB\xFF\xBF", 3);
  EXPECT_EQ(base64(bytes), "+/+/");
  EXPECT_EQ(base64url(bytes), "-_-_");
  EXPECT_EQ(base64url_decode("-_-_").value(), bytes);
  EXPECT_FALSE(base64_decode("-_-_"));
  EXPECT_FALSE(base64url_decode("+/+/"));
  EXPECT_FALSE(base64_decode("Zg="));     // half padding on a wrong length
  EXPECT_FALSE(base64_decode("Z"));       // one character can't hold a byte
  EXPECT_FALSE(base64_decode("Zh=="));    // non-zero leftover bits
  EXPECT_FALSE(base64_decode("Zm 9v"));
}

TEST(Hex, RoundTripAndErrors) {
  // The explicit length is needed because the first byte is zero and would end a C string.
  EXPECT_EQ(hex(std::string("\x00\x01\xAB\xFF", 4)), "0001abff");
  EXPECT_EQ(hex_decode("0001ABff").value(), std::string("\x00\x01\xAB\xFF", 4));
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
}

TEST(RandomHex, LengthAndVariety) {
  auto a = random_hex(16), b = random_hex(16);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two draws of 16 random bytes are equal with a chance of 1 in 2^128.
  EXPECT_NE(a, b);
  EXPECT_EQ(random_hex(0), "");
}

}  // namespace
}  // namespace ostl::core::encode
