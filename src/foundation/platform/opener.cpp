#include "platform/opener.hpp"

#include <array>
#include <string_view>

namespace ostl::platform {

bool url_scheme_allowed(const std::string& url) {
  // The address must start with one of these, letter case aside: "http://*", "https://*",
  // "mailto:*", "tel:*".
  static constexpr std::array<std::string_view, 4> kPrefixes{"http://", "https://", "mailto:",
                                                             "tel:"};
  for (std::string_view prefix : kPrefixes) {
    if (url.size() < prefix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < prefix.size() && same; ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == prefix[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace ostl::platform
