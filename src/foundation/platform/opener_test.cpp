#include "platform/opener.hpp"

#include <gtest/gtest.h>

namespace ostl::platform {
namespace {

TEST(UrlSchemeAllowed, OnlyTheFourSchemes) {
  // The refused ones include near misses: a leading space shifts the prefix off index 0, "telnet:"
  // departs from "tel:" at its fourth character, and "http:example.com" lacks the slashes.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"Http://x", true},
      {"mailto:someone@example.com", true},
      {"MAILTO:a@b", true},
      {"tel:+441234", true},
      {"TEL:1", true},
      {"https://", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com", false},
      {"example.com", false},
      {"//example.com", false},
      {"", false},
      {"http:example.com", false},
      {"https:/example.com", false},
      {" https://example.com", false},
      {"httpsx://example.com", false},
      {"telnet://host", false},
      {"mailt:x", false},
      {"data:text/html,hi", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(url_scheme_allowed(url), allowed) << url;
}

}  // namespace
}  // namespace ostl::platform
