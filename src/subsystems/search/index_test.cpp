#include "search/index.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ostl::search {
namespace {

TEST(IndexEntry, NameStartAndLowerCase) {
  struct Case {
    std::string path;
    std::uint32_t name_start;
    std::string name_lower;
  };
  const std::vector<Case> cases = {
      {"/x/Y.TXT", 3, "y.txt"},
      {"README", 0, "readme"},
      {"/\xc3\x89/a", 4, "a"},                       // É takes two bytes
      {"/d/\xc3\x89T\xc3\x89.txt", 3, "\xc3\xa9t\xc3\xa9.txt"},  // ÉTÉ → été
      {"/d/STRASSE", 3, "strasse"},
      {"/d/\xc3\x9f", 3, "\xc3\x9f"},                 // ß stays ß
      {"/d/\xc4\xb0stanbul", 3, "i\xcc\x87stanbul"},  // İ → i and a combining dot
      {"/d/I", 3, "i"},                               // no Turkish tailoring: I → i, not ı
      {"/d/a\\b.txt", 3, "a\\b.txt"},                 // a backslash is part of a POSIX name
      {"/d/", 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    IndexList l;
    l.add(c.path, false, 0, 0);
    EXPECT_EQ(l[0].name_start, c.name_start);
    EXPECT_EQ(l[0].name_lower, c.name_lower);
    EXPECT_EQ(l[0].name(), std::string_view(c.path).substr(c.name_start));
  }
}

TEST(IndexList, FolderRunsAndAppend) {
  IndexList a;
  a.add("/h/x/1", false, 0, 0);
  a.add("/h/x/2", false, 0, 0);
  a.add("/h/y/3", false, 0, 0);
  IndexList b;
  b.add("/h/y/4", false, 0, 0);
  a.append(std::move(b));
  ASSERT_EQ(a.size(), 4u);
  EXPECT_FALSE(a[0].same_folder);
  EXPECT_TRUE(a[1].same_folder);
  EXPECT_FALSE(a[2].same_folder);
  // Appended entries start a run of their own, whatever came before.
  EXPECT_FALSE(a[3].same_folder);
  EXPECT_EQ(a[3].path(), "/h/y/4");
}

TEST(IndexList, TimesAndSizesOfAnyRangeSurviveAppendAndTruncate) {
  // Values at the edges of what a record holds itself, and past them.
  const std::vector<std::pair<std::int64_t, std::uint64_t>> values = {
      {0, 0},
      {-1, 4294967294ull},
      {4294967294ll, 4294967295ull},
      {4294967295ll, 4294967296ull},
      {-9223372036854775807ll - 1, 18446744073709551615ull},
      {9223372036854775807ll, 1},
      {1700000000, 5'000'000'000ull}};
  IndexList a, b;
  for (std::size_t i = 0; i < values.size(); ++i) {
    (i % 2 ? b : a).add("/h/" + std::to_string(i), false, values[i].first, values[i].second);
  }
  a.append(std::move(b));
  ASSERT_EQ(a.size(), values.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The odd ones were appended after the even ones.
    const std::size_t k = i < 4 ? 2 * i : 2 * (i - 4) + 1;
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].path(), "/h/" + std::to_string(k));
    EXPECT_EQ(a[i].modified, values[k].first);
    EXPECT_EQ(a[i].size, values[k].second);
    EXPECT_EQ(a.modified_of(i), values[k].first);
  }
  a.truncate(3);
  a.add("/h/new", false, 4294967296ll, 7);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[2].modified, values[4].first);
  EXPECT_EQ(a[3].modified, 4294967296ll);
  EXPECT_EQ(a[3].size, 7u);
}

TEST(Index, SnapshotOutlivesPublish) {
  Index index("/nowhere/search-index.txt");
  EXPECT_TRUE(index.snapshot()->empty());
  auto first = std::make_shared<IndexList>();
  first->add("/a", false, 0, 0);
  index.publish(first);
  auto held = index.snapshot();
  index.publish(std::make_shared<IndexList>());
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0].path(), "/a");
  EXPECT_TRUE(index.snapshot()->empty());
  EXPECT_TRUE(index.claim_build());
  EXPECT_FALSE(index.claim_build());
  index.release_build();
  EXPECT_FALSE(index.building());
}

}  // namespace
}  // namespace ostl::search
