#include "core/resident_memory.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ostl::core {
namespace {

TEST(ResidentMemory, PeakFollowsWhatIsTouchedAndStartsOver) {
  ASSERT_TRUE(reset_peak_resident());
  const auto before = peak_resident_bytes();
  ASSERT_TRUE(before);
  constexpr std::size_t kBlock = 64u << 20;
  {
    std::vector<unsigned char> block(kBlock, 1);
    const auto touched = peak_resident_bytes();
    ASSERT_TRUE(touched);
    EXPECT_GE(*touched, *before + kBlock - (4u << 20));
  }
  // The block is back with the system: a reset peak is far below it again.
  ASSERT_TRUE(reset_peak_resident());
  const auto after = peak_resident_bytes();
  ASSERT_TRUE(after);
  EXPECT_LT(*after, *before + kBlock / 2);
}

}  // namespace
}  // namespace ostl::core
