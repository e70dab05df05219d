/*
 * Tests the asset table generator from two sides. The plain tests call the perfect hash,
 * compression and digest functions directly and hold their results against the shell's lookup and
 * decoder, or against openssl. The fixture tests run the built tool as its own process on a small
 * folder under the temp directory, then search the generated C++ as text for the expected keys,
 * array sizes and hashes.
 */
#include "table.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/process.hpp"

namespace ostl::embed {
namespace {

namespace fs = std::filesystem;

// The set drops repeated names, because build_perfect_hash needs distinct keys, and the loop draws
// until n remain. A fixed seed gives the same sorted list on every run.
std::vector<std::string> random_keys(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::set<std::string> keys;
  while (keys.size() < n) keys.insert(fmt::format("/assets/file-{:08x}.js", rng()));
  return {keys.begin(), keys.end()};
}

TEST(BuildPerfectHash, EveryKeyHasItsOwnSlot) {
  // The sizes lie on both sides of the five keys per pair: 5 keys need (5 + 4) / 5 = 1 pair, 6
  // need 2 and 21 need 5.
  for (std::size_t n : {1u, 2u, 5u, 6u, 21u, 100u, 1000u}) {
    SCOPED_TRACE(n);
    auto keys = random_keys(n, static_cast<unsigned>(n));
    auto ph = build_perfect_hash(keys, 42);
    EXPECT_EQ(ph.displacements.size(), (n + 4) / 5);
    ASSERT_EQ(ph.slot_to_key.size(), n);
    std::set<std::size_t> seen(ph.slot_to_key.begin(), ph.slot_to_key.end());
    EXPECT_EQ(seen.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      // The shell's lookup has to land on the slot the builder filled, so the two must hash and
      // reduce a key in the same way.
      auto slot = shell::perfect_hash_slot(ph.hash_key, ph.displacements, n, keys[i]);
      ASSERT_TRUE(slot);
      EXPECT_EQ(ph.slot_to_key[*slot], i) << keys[i];
    }
  }
  EXPECT_TRUE(build_perfect_hash({}, 1).slot_to_key.empty());
}

TEST(BuildPerfectHash, SameKeysSameTable) {
  auto keys = random_keys(21, 3);
  auto a = build_perfect_hash(keys, 9);
  auto b = build_perfect_hash(keys, 9);
  EXPECT_EQ(a.hash_key, b.hash_key);
  EXPECT_EQ(a.slot_to_key, b.slot_to_key);
}

TEST(BrotliCompress, RoundTripsThroughTheShellsDecoder) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += fmt::format("export const v{} = {};\n", i % 97, i);
  for (const std::string& input : {std::string(), std::string("x"), text}) {
    auto stored = brotli_compress(input);
    // The stream header's first bits hold the window: 1 then 5 (17 + 5 = 22 bits). The library
    // writes an empty input as the one-byte empty stream instead.
    ASSERT_FALSE(stored.empty());
    if (!input.empty()) {
      // The 1 is the lowest bit and the 5 fills the next three: 1 + 5 * 2 = 11, or 0x0b.
      EXPECT_EQ(static_cast<unsigned char>(stored[0]) & 0x0f, 0x0b) << input.size();
    }
    auto back = shell::brotli_decompress(stored);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, input);
  }
  EXPECT_LT(brotli_compress(text).size(), text.size() / 10);
}

// openssl's command line judges the digest and its Base64 independently of our code.
TEST(Sha256Source, AgreesWithOpenssl) {
  const std::string bytes = "export const x = 1;\n";
  // With -A the Base64 is one line with no newline at its end, so it fits between the quotes as it
  // is.
  auto judge = core::run_process({.argv = {"sh", "-c", "openssl dgst -sha256 -binary | openssl base64 -A"},
                                  .stdin_text = bytes});
  ASSERT_TRUE(judge) << judge.error();
  ASSERT_EQ(judge->exit_code, 0) << judge->err;
  EXPECT_EQ(sha256_source(bytes), "'sha256-" + judge->out + "'");
}

class EmbedTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder;
    // remove_all clears what an earlier one may have left.
    dir = fs::temp_directory_path() / fmt::format("ostl-embed-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir / "dist" / "assets");
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const fs::path& rel, const std::string& bytes) {
    std::ofstream(dir / "dist" / rel, std::ios::binary) << bytes;
  }
  core::ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), OSTL_EMBED_TOOL);
    auto r = core::run_process({.argv = args, .timeout = std::chrono::seconds(60)});
    // An ASSERT would not compile in a function that returns a value, so a failed run is recorded
    // and a default result handed back.
    EXPECT_TRUE(r) << r.error();
    return r ? *r : core::ProcessResult{};
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir;
};

TEST_F(EmbedTool, WritesTheTableOfAFolder) {
  const std::string script = "import './filetypes-abcdefgh.js';\n";
  write("index.html", "<!doctype html><script type=module src=/assets/main-12345678.js></script>");
  write("flash.html", "<style nonce=\"__OSTL_NONCE__\">a{}</style>");
  write("assets/main-12345678.js", script);
  write("assets/filetypes-abcdefgh.js", "export {};\n");
  write("assets/look-ABCDEFGH.css", "body{}");
  // The output sits beside dist, not inside it, so the second run does not collect it as an asset.
  auto out = dir / "assets_data.cpp";
  auto r = run({(dir / "dist").string(), out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto source = read(out);

  auto collected = collect(dir / "dist");
  ASSERT_TRUE(collected);
  std::vector<std::string> keys;
  for (const auto& f : *collected) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/filetypes-abcdefgh.js", "/assets/look-ABCDEFGH.css",
                                            "/assets/main-12345678.js", "/flash.html", "/index.html"}));
  // Keys are written as escaped literals; the file comments name them plainly.
  for (const auto& k : keys) EXPECT_NE(source.find("// " + k + "\n"), std::string::npos) << k;
  EXPECT_NE(source.find("std::array<EmbeddedAsset, 5> kAssets"), std::string::npos);
  // Five files fit one pair, (5 + 4) / 5 = 1. Two of them end in .js and two in .html, which gives
  // the counts below.
  EXPECT_NE(source.find("std::array<DisplacementPair, 1> kAssetPairs"), std::string::npos);
  EXPECT_NE(source.find("std::array<EmbeddedHashRecord, 2> kScriptHashes"), std::string::npos);
  EXPECT_NE(source.find(sha256_source(script)), std::string::npos);
  EXPECT_EQ(source.find(sha256_source("body{}")), std::string::npos);  // style sheets get no hash
  EXPECT_NE(source.find("std::array<EmbeddedPage, 2> kPages"), std::string::npos);
  EXPECT_NE(source.find("const EmbeddedAssetData& built_in_asset_data()"), std::string::npos);

  // The same folder gives the same source.
  auto again = dir / "again.cpp";
  ASSERT_EQ(run({(dir / "dist").string(), again.string()}).exit_code, 0);
  EXPECT_EQ(read(again), source);
}

TEST_F(EmbedTool, RefusesAMissingFolderAndBadArguments) {
  // collect fails before write_atomic is reached, so no output file appears.
  auto r = run({(dir / "nowhere").string(), (dir / "out.cpp").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("is not a folder"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out.cpp"));
  EXPECT_EQ(run({}).exit_code, 2);
}

}  // namespace
}  // namespace ostl::embed
