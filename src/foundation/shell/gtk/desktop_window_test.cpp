#include "shell/gtk/desktop_window.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostl::shell {
namespace {

TEST(DesktopOrigin, OnlyThePageServersOwnAddresses) {
  const std::string origin = "http://127.0.0.1:4000";
  for (const char* yes : {"http://127.0.0.1:4000", "http://127.0.0.1:4000/", "http://127.0.0.1:4000/index.html",
                          "http://127.0.0.1:4000?x", "http://127.0.0.1:4000#y"})
    EXPECT_TRUE(on_origin(yes, origin)) << yes;
  for (const char* no : {"http://127.0.0.1:40001/", "http://127.0.0.1:400/", "http://127.0.0.1:4000.evil.com/",
                         "https://127.0.0.1:4000/", "http://127.0.0.1:4000@evil.com/", "about:blank",
                         "file:///etc/passwd", ""})
    EXPECT_FALSE(on_origin(no, origin)) << no;
}

}  // namespace
}  // namespace ostl::shell
