#include "shell/csp.hpp"

#include <gtest/gtest.h>

#include "shell/test_support.hpp"

namespace ostl::shell {
namespace {

using testing::Csp;
using testing::kCsp;
using testing::kHashes;

TEST(BuildCsp, AddsOriginHashesAndNonces) {
  EXPECT_EQ(build_csp(kCsp, "http://127.0.0.1:39211", {}, {}, kHashes),
            "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: asset: http://127.0.0.1:39211; "
            "connect-src 'self' ipc: http://127.0.0.1:39211; object-src 'none'");

  // 'self' is added where missing, nonces come before hashes, each kind goes to its directive.
  const Csp bare = {{"script-src", {"'none'"}}, {"style-src", {"'unsafe-inline'"}}, {"font-src", {}}};
  const std::vector<HashRecord> mixed = {{HashRecord::Kind::Style, "'sha256-S'"},
                                         {HashRecord::Kind::Script, "'sha256-J'"}};
  EXPECT_EQ(build_csp(bare, "o", {"11"}, {"22", "33"}, mixed),
            "script-src 'none' 'self' 'nonce-11' 'sha256-J'; "
            "style-src 'unsafe-inline' 'self' 'nonce-22' 'nonce-33' 'sha256-S'; font-src");
  // Without nonces or hashes the directives stay as written.
  EXPECT_EQ(build_csp(bare, "o", {}, {}, {}), "script-src 'none'; style-src 'unsafe-inline'; font-src");
}

}  // namespace
}  // namespace ostl::shell
