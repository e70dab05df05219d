/*
 * Checks the embedded asset table from its hash function up to pages served over HTTP. Reference
 * hashes and a small reference table with known slots pin the hash and the slot formula, so a
 * change to either shows up even if lookups stay consistent with themselves. RefTable builds real
 * compressed data around those slots, and the table tests and the page server test read it through
 * PerfectHashAssetTable.
 */
#include "shell/embedded_assets.hpp"

#include <array>
#include <random>

#include <brotli/encode.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/hash.hpp"
#include "shell/page_server.hpp"

namespace ostl::shell {
namespace {

// The output starts at the largest size the encoder may need; the encoder then writes the real
// size into `size`, and the buffer is cut to it.
std::string compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// SipHash-1-3 (128-bit) values from an independent implementation of the algorithm's definition
// (a short Python script, itself checked against SipHash-2-4-128's published first vector).
TEST(SipHashReference, MatchesIndependentValues) {
  struct Case {
    std::uint64_t k0, k1;
    std::string_view data;
    std::uint64_t h1, h2;
  };
  using namespace std::string_view_literals;
  // The inputs include an empty one, exactly one 8-byte word, and 15 bytes that leave a partial
  // word. The sv suffix keeps the length of the input that begins with a zero byte; as a plain C
  // string it would be empty.
  const Case cases[] = {
      {0x0000000000000000ULL, 0x0000000000000000ULL, ""sv, 0x2134935d61d9b40dULL, 0xb91c5ed031fb3303ULL},
      {0x0000000000000000ULL, 0x0123456789abcdefULL, "/index.html"sv, 0x1f0beca239ce646fULL, 0x50d1a7d8ddc964b6ULL},
      {0x0000000000000000ULL, 0xfedcba9876543210ULL, "/assets/main-DbZcem3w.js"sv, 0x6ad834dabdfebfd6ULL,
       0x8d35ffb65cead262ULL},
      {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, "\x00\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e"sv,
       0x6c52bdb205557ec1ULL, 0x09017e1eeccd2129ULL},
      {0x0000000000000000ULL, 0x0000000000000001ULL, "12345678"sv, 0x82e8b1842c7291baULL, 0xe1d23cfccdc08f15ULL},
      {0x0000000000000000ULL, 0xffffffffffffffffULL, "/caf\xc3\xa9.html"sv, 0x063ab8a87a8dbd8cULL,
       0x4a42c4b5e3ff601cULL},
  };
  for (const auto& c : cases) {
    auto h = core::hash::siphash13_128(c.k0, c.k1, c.data);
    EXPECT_EQ(h.h1, c.h1) << c.data;
    EXPECT_EQ(h.h2, c.h2) << c.data;
  }
}

// A table whose hash key and displacements were chosen by the same independent script.
constexpr std::uint64_t kRefKey = 0x5eee;
// With two pairs, the lowest bit of g chooses between them. The first pair reduces the slot to f2
// % 7, the second gives (3 + 4 * f1 + f2) % 7 with the sum wrapped to 32 bits. The keys below
// stand in slot order, so moving one breaks the lookup.
constexpr std::array<DisplacementPair, 2> kRefPairs{{{0, 0}, {4, 3}}};
constexpr std::array<std::string_view, 7> kRefSlots = {
    "/gallery.html", "/assets/b-ABCDEFGH.css", "/wheel.html", "/index.html",
    "/search.html",  "/assets/a-12345678.js",  "/flash.html",
};

// Each body names its key, so a lookup that returns the wrong entry is noticed. The padding grows
// with the key: "/index.html" has 11 characters and gets 440 x's.
std::string body_of(std::string_view key) {
  if (key == "/flash.html") return "<style nonce=\"__OSTL_NONCE__\">a{}</style>";
  return fmt::format("contents of {} ", key) + std::string(key.size() * 40, 'x');
}

// Owns the compressed strings, entries and hash records that `data` merely views, so it must
// outlive every table built on it.
struct RefTable {
  RefTable(const RefTable&) = delete;  // the spans point into the members
  std::vector<std::string> stored;
  std::vector<EmbeddedAsset> entries;
  std::vector<EmbeddedPage> pages_in_slots;
  std::array<EmbeddedHashRecord, 1> scripts{{{HashRecord::Kind::Script, "'sha256-G'"}}};
  std::array<EmbeddedHashRecord, 1> gallery_own{{{HashRecord::Kind::Style, "'sha256-P'"}}};
  EmbeddedAssetData data;

  RefTable() {
    stored.reserve(kRefSlots.size());
    for (auto key : kRefSlots) stored.push_back(compress(body_of(key)));
    // This runs once `stored` is complete, because every entry keeps a view of a string in it, and
    // moving a short string can move its bytes.
    for (std::size_t i = 0; i < kRefSlots.size(); ++i) entries.push_back({kRefSlots[i], stored[i], body_of(kRefSlots[i]).size()});
    // The per-page map reuses the assets' key and pairs; its entries are the same keys' slots.
    for (auto key : kRefSlots) {
      EmbeddedPage p{key, {}};
      if (key == "/gallery.html") p.hashes = gallery_own;
      pages_in_slots.push_back(p);
    }
    // The spans are taken last, when the vectors have their final size; a later push_back could
    // leave them pointing at freed storage.
    data = {{kRefKey, kRefPairs, entries}, scripts, {kRefKey, kRefPairs, pages_in_slots}};
  }
};

TEST(PerfectHash, SlotsAgreeWithTheIndependentTable) {
  // The index in kRefSlots is the expected slot.
  for (std::size_t slot = 0; slot < kRefSlots.size(); ++slot) {
    auto got = perfect_hash_slot(kRefKey, kRefPairs, kRefSlots.size(), kRefSlots[slot]);
    ASSERT_TRUE(got) << kRefSlots[slot];
    EXPECT_EQ(*got, slot) << kRefSlots[slot];
  }
  // No entries and no pairs are tested apart, as each alone would mean a division by zero.
  EXPECT_FALSE(perfect_hash_slot(kRefKey, kRefPairs, 0, "/index.html"));
  EXPECT_FALSE(perfect_hash_slot(kRefKey, {}, 7, "/index.html"));
}

TEST(PerfectHashAssetTable, FindsEveryKeyAndNothingElse) {
  RefTable ref;
  PerfectHashAssetTable table(ref.data);
  for (auto key : kRefSlots) {
    auto got = table.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, body_of(key));
  }
  // These near misses also hash to a slot, so it is the comparison with the stored key that
  // rejects them. Case, a trailing slash and a missing leading slash all count as differences.
  for (std::string_view absent : {"", "/", "/index.htm", "/INDEX.HTML", "index.html", "/index.html/",
                                  "/assets/a-12345679.js", "/nothing/here"}) {
    EXPECT_FALSE(table.get(absent)) << absent;
  }
  // Default-made data has neither entries nor pairs; the lookup must give up before it indexes
  // anything.
  EmbeddedAssetData empty;
  EXPECT_FALSE(PerfectHashAssetTable(empty).get("/index.html"));
}

TEST(PerfectHashAssetTable, PageHashesAreTheGlobalsThenThePagesOwn) {
  RefTable ref;
  PerfectHashAssetTable table(ref.data);
  auto gallery = table.page_hashes("/gallery.html");
  ASSERT_EQ(gallery.size(), 2u);
  EXPECT_EQ(gallery[0].source, "'sha256-G'");
  EXPECT_EQ(gallery[1].source, "'sha256-P'");
  EXPECT_EQ(gallery[1].kind, HashRecord::Kind::Style);
  auto index = table.page_hashes("/index.html");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].source, "'sha256-G'");
  // An unknown page is no error: it gets the one global hash, like a page without hashes of its
  // own.
  EXPECT_EQ(table.page_hashes("/not-a-page.html").size(), 1u);
}

TEST(Brotli, RoundTripAndDamagedStreams) {
  // The fixed seed gives the same noise on every run. Noise hardly compresses, and its 300000
  // bytes need at least 19 rounds of the decoder's 16384-byte buffer.
  std::mt19937 rng(7);
  std::string noise(300000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  std::string text;
  for (int i = 0; i < 5000; ++i) text += fmt::format("line {} of the page\n", i);
  for (const std::string& input : {std::string(), std::string("a"), text, noise}) {
    auto stored = compress(input);
    // No size hint is passed, so the output has to grow from nothing.
    auto back = brotli_decompress(stored);
    ASSERT_TRUE(back) << input.size();
    EXPECT_EQ(*back, input);
  }
  auto stored = compress(text);
  EXPECT_LT(stored.size(), text.size() / 10);
  EXPECT_FALSE(brotli_decompress(stored.substr(0, stored.size() / 2)));  // cut short
  EXPECT_FALSE(brotli_decompress(stored + "x"));                         // trailing bytes
  EXPECT_FALSE(brotli_decompress("not brotli at all"));
}

TEST(PerfectHashAssetTable, ServedByThePageServer) {
  auto ref = std::make_shared<RefTable>();
  auto table = std::make_shared<const PerfectHashAssetTable>(ref->data);  // ref outlives the server
  EventHub hub;
  PageServerConfig config;
  config.key = "rB7ws>qQ3dEkxP0v/4uZ";
  config.assets = table;
  config.csp = {{"script-src", {"'self'"}}, {"style-src", {"'self'"}}};
  PageServer server(std::move(config), hub);
  auto port = server.start();
  ASSERT_TRUE(port) << port.error();
  httplib::Client c("127.0.0.1", *port);
  // The cases cover the root path, a page named without its extension, a percent-encoded hyphen,
  // and a missing asset, which is answered with the index page and status 200 instead of 404.
  const std::pair<const char*, std::string_view> cases[] = {
      {"/", "/index.html"},
      {"/gallery", "/gallery.html"},
      {"/assets/a%2D12345678.js", "/assets/a-12345678.js"},
      {"/assets/missing-00000000.js", "/index.html"},
  };
  for (const auto& [path, key] : cases) {
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->body, body_of(key)) << path;
  }
  auto gallery = c.Get("/gallery.html");
  ASSERT_TRUE(gallery);
  // The global script hash and the gallery's own style hash each reach their directive. This body
  // has no nonce placeholder, so no nonce is listed. The configuration above has no
  // frame-ancestors; the server adds it.
  EXPECT_EQ(gallery->get_header_value("Content-Security-Policy"),
            "script-src 'self' 'sha256-G'; style-src 'self' 'sha256-P'; frame-ancestors 'none'");
  server.stop();
}

}  // namespace
}  // namespace ostl::shell
