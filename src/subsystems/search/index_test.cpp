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
