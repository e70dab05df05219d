#include "core/paths.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/encode.hpp"

namespace ostl::core {
namespace {

TEST(FileUri, EncodesEveryByteButUnreservedOnesAndSlashes) {
  struct Case {
    std::string path, uri;
  };
  const Case cases[] = {
      {"/home/u/a b/\xC3\xBC#1.png", "file:///home/u/a%20b/%C3%BC%231.png"},
      {"/tmp/x_y-z.~", "file:///tmp/x_y-z.~"},
      {"/a/100%.txt", "file:///a/100%25.txt"},
      {"/", "file:///"},
      {"/a//b/", "file:///a//b/"},
      // Not UTF-8: the bytes themselves, so the name the system knows comes back.
      {"/d/\xFF\xFEname", "file:///d/%FF%FEname"},
      {"/x/file:///y?q=1", "file:///x/file%3A///y%3Fq%3D1"},
  };
  for (const Case& c : cases) {
    const std::string uri = file_uri(path_from_utf8(c.path));
    EXPECT_EQ(uri, c.uri) << c.path;
    EXPECT_EQ(encode::percent_decode(std::string_view(uri).substr(7)), c.path) << c.path;
  }
}

// A path's text keeps every byte: UTF-8 as it is, anything else (or a name that would read as a
// URI) as its file URI, and both come back as the same path.
TEST(PathText, UTF8AsItIsElseTheFileUriAndBackByteForByte) {
  struct Case {
    std::string path, text;
  };
  const Case cases[] = {
      {"/home/u/caf\xC3\xA9 1.txt", "/home/u/caf\xC3\xA9 1.txt"},
      {"/home/u/caf\xE9.txt", "file:///home/u/caf%E9.txt"},
      {"file://x", "file://file%3A//x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_to_text(path_from_utf8(c.path)), c.text) << c.path;
    EXPECT_EQ(path_to_utf8(path_from_text(c.text)), c.path) << c.path;
  }
}

}  // namespace
}  // namespace ostl::core
