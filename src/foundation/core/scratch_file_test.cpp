/*
 * Runs a scratch file through its whole life in a temporary folder: appends of different sizes,
 * reads by the returned offsets, reads around the end, and the close. The folder is checked for
 * entries both while the file is open and after it is closed. The last step opens a file in a
 * folder that doesn't exist.
 */
#include "core/scratch_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace ostl::core {
namespace {

namespace fs = std::filesystem;

TEST(ScratchFile, GivesBackEachRangeAndLeavesNoName) {
  auto dir = files::make_temp_dir("ostl-scratch-");
  ASSERT_TRUE(dir) << dir.error();
  {
    auto scratch = ScratchFile::open_in(*dir);
    ASSERT_TRUE(scratch) << files::errno_text(scratch.error());
    // Parts larger than one read, and an empty one between them.
    const std::string a(200'000, 'a'), b = "", c = std::string(70'000, 'c') + "end";
    std::vector<std::uint64_t> at;
    for (const std::string* part : {&a, &b, &c}) {
      auto where = scratch->append(*part);
      ASSERT_TRUE(where);
      at.push_back(*where);
    }
    // The empty part moves nothing, so the second and third parts both start at 200,000.
    EXPECT_EQ(at, (std::vector<std::uint64_t>{0, a.size(), a.size()}));
    EXPECT_TRUE(fs::is_empty(*dir));
    for (const auto& [offset, want] : {std::pair{at[0], a}, std::pair{at[2], c}}) {
      std::string got(want.size(), '\0');
      EXPECT_EQ(scratch->read_at(offset, got.data(), got.size()), want.size());
      EXPECT_EQ(got, want);
    }
    // Past the end: what is there, then nothing.
    char tail[10];
    // The read starts three bytes before the end and asks for ten, so it returns 3 rather than an
    // error.
    EXPECT_EQ(scratch->read_at(a.size() + c.size() - 3, tail, sizeof tail), 3u);
    EXPECT_EQ(std::string_view(tail, 3), "end");
    EXPECT_EQ(scratch->read_at(a.size() + c.size() + 5, tail, sizeof tail), 0u);
  }
  EXPECT_TRUE(fs::is_empty(*dir));
  fs::remove_all(*dir);
  auto missing = ScratchFile::open_in(*dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

}  // namespace
}  // namespace ostl::core
