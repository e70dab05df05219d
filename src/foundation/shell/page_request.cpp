/*
 * Interprets two parts of a page request as plain text functions without shared state: the target,
 * cut at its query and turned into an asset key, and the Accept-Encoding value, searched for
 * Brotli.
 */
#include "shell/page_request.hpp"

#include <algorithm>
#include <optional>

#include "core/encode.hpp"
#include "core/text.hpp"

namespace ostl::shell {

// The result is a view into `target`, so it is valid only as long as that text is.
std::string_view path_of_target(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

std::string asset_request_key(std::string_view raw_path) {
  // One slash goes, before decoding, so an encoded "%2F" at the end survives. "/gallery/" becomes
  // "/gallery", then "gallery", then "/gallery" again; "/" becomes empty and so "/index.html".
  if (!raw_path.empty() && raw_path.back() == '/') raw_path.remove_suffix(1);
  std::string path = core::encode::percent_decode(raw_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  return "/" + path;
}

bool accepts_brotli(std::string_view accept_encoding) {
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  // The weight of one element: 1 without "q=", 0 for a zero qvalue, nullopt when unreadable.
  auto weight_is_zero = [&](std::string_view params) -> std::optional<bool> {
    while (!params.empty()) {
      auto semi = params.find(';');
      auto param = trim(params.substr(0, semi));
      params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
      // Other parameters are skipped; the first q decides.
      if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
      auto q = param.substr(2);
      if (q.empty() || (q[0] != '0' && q[0] != '1')) return std::nullopt;
      // At most three decimals: "0.000" has 5 characters and is read, "0.0001" has 6 and is
      // unreadable.
      if (q.size() > 1 && (q[1] != '.' || q.size() > 5)) return std::nullopt;
      for (std::size_t i = 2; i < q.size(); ++i) {
        if (q[i] < '0' || q[i] > '9') return std::nullopt;
      }
      return q[0] == '0' && q.find_first_not_of("0.") == std::string_view::npos;
    }
    return false;
  };
  std::optional<bool> brotli, any;
  while (!accept_encoding.empty()) {
    auto comma = accept_encoding.find(',');
    auto element = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
    auto semi = element.find(';');
    auto coding = core::text::ascii_lower(trim(element.substr(0, semi)));
    auto zero = weight_is_zero(semi == std::string_view::npos ? std::string_view{} : element.substr(semi + 1));
    // An unreadable weight drops the element as if it were absent, so "*, br;q=2x" is still
    // decided by "*".
    if (!zero) continue;
    if (coding == "br") brotli = !*zero;
    if (coding == "*") any = !*zero;
  }
  // A readable "br" outranks "*" in either order: "*, br;q=0" gives false.
  return brotli ? *brotli : any.value_or(false);
}

}  // namespace ostl::shell
