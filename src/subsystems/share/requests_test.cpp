/*
 * Fixed inputs are checked against exact outputs for target splitting, percent coding, download
 * types and the pairing QR code. The tests call plain functions and need no running server.
 */
#include "share/requests.hpp"

#include <gtest/gtest.h>

#include "core/encode.hpp"
#include "share/phone_api.hpp"
#include "share/status.hpp"

namespace ostl::share {
namespace {

TEST(ShareRequests, TargetsSplitAndDecode) {
  struct Case {
    std::string target, path;
    Query query;
  };
  // In "/x?&=v&k" the pieces are "", "=v" and "k": the first two have empty keys and are dropped,
  // the last has no "=" and gets an empty value.
  const std::vector<Case> cases{
      {"/api/get?id=a&id=b", "/api/get", {{"id", "b"}}},
      {"/x?q=a+b%2Bc", "/x", {{"q", "a b+c"}}},
      {"/x?q=%4", "/x", {{"q", "%4"}}},
      {"/x?q=%zz", "/x", {{"q", "%zz"}}},
      {"/x?q=%C3%A9", "/x", {{"q", "\xC3\xA9"}}},
      {"/x?q=%FF", "/x", {{"q", "\xEF\xBF\xBD"}}},
      {"/api/get?id=x?y", "/api/get", {{"id", "x?y"}}},
      {"/x?&=v&k", "/x", {{"k", ""}}},
      {"/a%20b", "/a%20b", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Target t = split_target(c.target);
    EXPECT_EQ(t.path, c.path);
    EXPECT_EQ(t.query, c.query);
  }
  // Encoding writes a blank as "%20", not "+", so it also holds in a path.
  EXPECT_EQ(core::encode::percent_encode("a b.pdf"), "a%20b.pdf");
  EXPECT_EQ(core::encode::percent_encode("~file_1-2.txt"), "~file_1-2.txt");
  EXPECT_EQ(core::encode::percent_encode("\xC3\xA9"), "%C3%A9");
}

TEST(ShareRequests, DownloadTypesByExtension) {
  // Case is ignored, and a missing or unlisted extension falls back to application/octet-stream.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Report.PDF", "application/pdf"}, {"notes", "application/octet-stream"}, {"a.JPEG", "image/jpeg"},
      {"clip.mov", "video/quicktime"},   {"t.txt", "text/plain; charset=utf-8"}, {"x.tar.gz", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mime_for_extension(name), type) << name;
}

// The URL has 41 characters, too many for version 2 at any correction level. Four quiet modules of
// 6 px put the first finder at 24, and 37 times 6 gives the width of 222.
TEST(ShareStatusQr, PairUrlsTakeAVersion3Symbol) {
  // 29 modules and the quiet zone: 37 per side, 6 px each.
  const std::string svg = qr_svg("http://192.168.100.200:47613/?pair=012345");
  ASSERT_FALSE(svg.empty());
  EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
                              "version=\"1.1\" width=\"222\" height=\"222\" viewBox=\"0 0 222 222\""))
      << svg.substr(0, 200);
  // The top-left finder starts at the quiet zone's corner.
  EXPECT_NE(svg.find("d=\"M24 24h6v6H24V24"), std::string::npos);
  EXPECT_TRUE(svg.ends_with("\"/></svg>"));
}

}  // namespace
}  // namespace ostl::share
