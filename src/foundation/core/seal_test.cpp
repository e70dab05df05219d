/*
 * Seals empty, short and zero-filled texts, then checks that they open with their own key and that
 * a different key, a changed byte or a wrong length gives an error.
 */
#include "core/seal.hpp"

#include <gtest/gtest.h>

namespace ostl::core::seal {
namespace {

TEST(Seal, OpensOnlyWithItsKeyAndUnchanged) {
  const std::string key(32, 'k'), other(32, 'o');
  for (std::string plain : {std::string(), std::string("secret token"), std::string(1000, '\0')}) {
    auto sealed = seal(key, plain).value();
    EXPECT_EQ(sealed.size(), plain.size() + kNonceBytes + kTagBytes);
    EXPECT_EQ(open(key, sealed).value(), plain);
    EXPECT_FALSE(open(other, sealed));
    // The first index hits the nonce and the last one the tag. The middle one hits the ciphertext
    // of the two longer texts.
    for (std::size_t i : {std::size_t{0}, sealed.size() / 2, sealed.size() - 1}) {
      std::string changed = sealed;
      changed[i] ^= 1;
      EXPECT_FALSE(open(key, changed)) << i;
    }
  }
  // The random nonce makes two seals of the same text differ.
  EXPECT_NE(seal(key, "x").value(), seal(key, "x").value());
  EXPECT_FALSE(open(key, "short"));
  EXPECT_FALSE(seal("short key", "x"));
}

}  // namespace
}  // namespace ostl::core::seal
