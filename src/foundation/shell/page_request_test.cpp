/*
 * Checks the two request readers against tables of input and expected result; each failure prints
 * its input, so a new case needs only a new row.
 */
#include "shell/page_request.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace ostl::shell {
namespace {

// Malformed escapes such as "%zz" or a cut-off "%2" are expected to pass through unchanged, and a
// backslash to become a slash.
TEST(AssetRequestKey, FollowsThePageProtocolSteps) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/gallery", "/gallery"},
      {"/gallery/", "/gallery"},
      {"/assets/main%2DAb12Cd34.js", "/assets/main-Ab12Cd34.js"},
      {"/a%20b.html", "/a b.html"},
      {"/bad%zzescape", "/bad%zzescape"},
      {"/trailing%2", "/trailing%2"},
      {"/dir\\file.css", "/dir/file.css"},
  };
  for (const auto& [raw, key] : cases) EXPECT_EQ(asset_request_key(raw), key) << raw;
}

// The rows cover case, spacing, "*" as a fallback that "br;q=0" overrides, names that merely
// contain "br", and weights that can't be read, which count as no offer.
TEST(AcceptsBrotli, ReadsCodingsAndWeights) {
  const std::pair<const char*, bool> cases[] = {
      {"br", true},           {"gzip, deflate, br", true}, {"gzip, deflate, br, zstd", true}, {"BR", true},
      {"br;q=0.5", true},     {"br ; q=1.0", true},        {"*", true},                       {"gzip, *;q=0.1", true},
      {"", false},            {"gzip", false},             {"identity", false},               {"br;q=0", false},
      {"br;q=0.000", false},  {"*, br;q=0", false},        {"*;q=0", false},                  {"gzip, brotli", false},
      {"xbr, brx", false},    {"br;q=2x", false},          {"br;q=", false},                  {"br;q=0.0001", false},
  };
  for (const auto& [header, want] : cases) EXPECT_EQ(accepts_brotli(header), want) << header;
}

}  // namespace
}  // namespace ostl::shell
