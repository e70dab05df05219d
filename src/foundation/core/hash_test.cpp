#include "core/hash.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ostl::core::hash {
namespace {

// Key 00 01 .. 0f, message 00 01 .. (n-1). Values from an independent reference written from the
// algorithm's definition, itself checked against the published SipHash-2-4 64- and 128-bit vectors
// and against Python's built-in SipHash-1-3 string hash.
struct SipCase {
  std::size_t n;
  std::uint64_t h64, h1, h2;
};
constexpr SipCase kSipCases[] = {
    {0, 0xabac0158050fc4dcull, 0xbea58827b2bc7ee7ull, 0x013030dd6adb62fdull},
    {1, 0xc9f49bf37d57ca93ull, 0xa8edd36004376ffcull, 0x63f02f2bcc73055eull},
    {7, 0xd3927d989bb11140ull, 0xc3e0aaf223b98410ull, 0x77ab4808c82e2fa6ull},
    {8, 0x369095118d299a8eull, 0xb4dae3d5e1fe12aaull, 0x99c7f935ab164f72ull},
    {9, 0x25a48eb36c063de4ull, 0x9439f32c04b8dd81ull, 0x427c1394000e72f4ull},
    {15, 0xd320d86d2a519956ull, 0x6c52bdb205557ec1ull, 0x09017e1eeccd2129ull},
    {16, 0xcc4fdd1a7d908b66ull, 0xeb8e511557d9a8d0ull, 0x93179e3df8b013b5ull},
    {63, 0x9d199062b7bbb3a8ull, 0x6f42fe4ee300584cull, 0xad6052a70a6b9f07ull},
};

TEST(SipHash13, KnownOutputs) {
  const std::uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  for (const auto& c : kSipCases) {
    std::string msg;
    for (std::size_t i = 0; i < c.n; ++i) msg += static_cast<char>(i);
    SCOPED_TRACE(c.n);
    EXPECT_EQ(siphash13_64(k0, k1, msg), c.h64);
    auto h = siphash13_128(k0, k1, msg);
    EXPECT_EQ(h.h1, c.h1);
    EXPECT_EQ(h.h2, c.h2);
  }
}

TEST(SipHash13, ZeroKey) {
  // Python's hash(b"siphash") with PYTHONHASHSEED=0 uses SipHash-1-3 with a zero key.
  EXPECT_EQ(siphash13_64(0, 0, "siphash"), 0x8264ceeccb16bcbeull);
  EXPECT_EQ(siphash13_64(0, 0, ""), 0xd1fba762150c532cull);
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto d = sha256("abc");
  EXPECT_EQ(d[0], 0xba);
  EXPECT_EQ(d[31], 0xad);
}

TEST(SameSecret, EqualOnlyWhenEveryByteIs) {
  const std::string key(20, 'k');
  struct Case {
    std::string given;
    bool same;
  } cases[] = {
      {key, true},
      {"K" + key.substr(1), false},                 // differs at the first byte
      {key.substr(0, 19) + "K", false},             // at the last
      {key.substr(0, 19), false},                   // one shorter
      {key + "k", false},                           // one longer
      {std::string(), false},
      {std::string("kkkkkkkkkk\0kkkkkkkkk", 20), false},  // a NUL inside is a byte like any other
  };
  for (const Case& c : cases) EXPECT_EQ(same_secret(c.given, key), c.same) << c.given;
  EXPECT_TRUE(same_secret("", ""));
}

TEST(Random, BytesAndWords) {
  EXPECT_EQ(random_bytes(0).size(), 0u);
  EXPECT_EQ(random_bytes(33).size(), 33u);
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 16; ++i) seen.insert(random_u64());
  EXPECT_EQ(seen.size(), 16u);
}

TEST(RandomHex, LengthAndVariety) {
  auto a = random_hex(16), b = random_hex(16);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(random_hex(0), "");
}

}  // namespace
}  // namespace ostl::core::hash
