/*
 * Pins down three decisions of the updater: how two version strings are ordered, which public key
 * texts parse, and which configurations yield a self-updater. Key texts are built from a fixed
 * blob, so that one part at a time can be spoiled. The feed test keeps one config and changes only
 * its endpoint list between two calls.
 */
#include "platform/updater.hpp"

#include <gtest/gtest.h>

#include "core/encode.hpp"

namespace ostl::platform {
namespace {

TEST(Updater, VersionsCompareAsSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    // Empty means that at least one side is no valid version. Numeric pre-release parts compare as
    // numbers, so rc.2 comes before rc.10 although "10" sorts first as text.
    std::optional<int> order;
  } cases[] = {
      {"0.2.53", "0.2.53", 0},      {"0.2.54", "0.2.53", 1},          {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},      {"1.0.0-rc.1", "1.0.0", -1},      {"1.0.0-rc.2", "1.0.0-rc.10", -1},
      {"1.0.0-alpha", "1.0.0-1", 1}, {"1.0.0+build.5", "1.0.0", 0},   {"v1.2.3", "1.2.3", 0},
      {"1.2", "1.2.0", std::nullopt}, {"01.2.3", "1.2.3", std::nullopt}, {"1.2.x", "1.2.3", std::nullopt},
      {"", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    if (c.order) {
      // Swapping the sides must flip the sign: 1 becomes -1 and 0 stays 0.
      EXPECT_EQ(compare_versions(c.b, c.a), -*c.order) << c.b << " vs " << c.a;
    }
  }
}

TEST(Updater, KeyTextFormsThatAreRefused) {
  // 2 + 40 = 42 bytes; the case cut to 41 below is one byte short.
  const std::string good_blob = std::string("Ed") + std::string(40, '\x01');
  // Base64 is applied twice: to the blob alone, then to the comment line and the encoded blob
  // together.
  auto form = [](const std::string& comment, const std::string& blob) {
    return core::encode::base64(comment + "\n" + core::encode::base64(blob) + "\n");
  };
  EXPECT_TRUE(parse_public_key(form("untrusted comment: k", good_blob)));
  EXPECT_FALSE(parse_public_key(form("comment: k", good_blob)));
  EXPECT_FALSE(parse_public_key(form("untrusted comment: k", good_blob.substr(0, 41))));
  EXPECT_FALSE(parse_public_key(form("untrusted comment: k", "Xd" + good_blob.substr(2))));
  EXPECT_FALSE(parse_public_key("not base64 at all!"));
  EXPECT_FALSE(make_self_updater(UpdaterConfig{}));
}

TEST(Updater, PlaceholderFeedsAreNeverAsked) {
  UpdaterConfig c;
  c.current_version = "1.0.0";
  c.pubkey = core::encode::base64("untrusted comment: k\n" + core::encode::base64(std::string("Ed") + std::string(40, '\x01')) + "\n");
  c.endpoints = {"https://updates.example.invalid/latest.json", "https://invalid:8443/x"};
  auto made = make_self_updater(c);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "no update feed is configured");
  // One usable address is enough, even with both placeholders still in the list.
  c.endpoints.push_back("http://127.0.0.1:9/feed.json");
  ASSERT_TRUE(make_self_updater(c));
}

}  // namespace
}  // namespace ostl::platform
