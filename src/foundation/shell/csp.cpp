/*
 * Builds the text of a Content-Security-Policy header and helps decide which directive a nonce
 * belongs to. Directives keep their given order; the origin placeholder is replaced in each of
 * them, while script-src and style-src may also gain 'self', nonces and hashes of their own kind.
 */
#include "shell/csp.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/text.hpp"
#include "shell/context.hpp"

namespace ostl::shell {

std::string build_csp(const std::vector<std::pair<std::string, std::vector<std::string>>>& csp,
                      const std::string& origin, const std::vector<std::string>& script_nonces,
                      const std::vector<std::string>& style_nonces, const std::vector<HashRecord>& hashes) {
  std::string out;
  for (const auto& [name, given] : csp) {
    std::vector<std::string> sources;
    for (const auto& s : given) sources.push_back(s == kOriginSource ? origin : s);
    const std::vector<std::string>* nonces = nullptr;
    HashRecord::Kind kind{};
    if (name == "script-src") {
      nonces = &script_nonces;
      kind = HashRecord::Kind::Script;
    } else if (name == "style-src") {
      nonces = &style_nonces;
      kind = HashRecord::Kind::Style;
    }
    if (nonces) {
      bool any_hash = std::any_of(hashes.begin(), hashes.end(), [&](const HashRecord& h) { return h.kind == kind; });
      // With no nonce and no hash of this kind the list stays as given, so a lone 'none' keeps its
      // meaning.
      if (!nonces->empty() || any_hash) {
        if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.push_back("'self'");
        for (const auto& n : *nonces) sources.push_back("'nonce-" + n + "'");
        for (const auto& h : hashes) {
          if (h.kind == kind) sources.push_back(h.source);
        }
      }
    }
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

bool in_script_tag(const std::string& page, std::size_t at) {
  auto open = page.rfind('<', at);
  if (open == std::string::npos) return false;
  std::string_view tag(page.data() + open + 1, at - open - 1);
  constexpr std::string_view kScript = "script";
  // The size test guards the read of the character after the name. That character must be
  // whitespace: `<script nonce="` matches, `<scripts nonce="` does not.
  return tag.size() > kScript.size() && core::text::ascii_lower(tag.substr(0, kScript.size())) == kScript &&
         std::isspace(static_cast<unsigned char>(tag[kScript.size()]));
}

}  // namespace ostl::shell
