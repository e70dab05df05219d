#pragma once
// The Content-Security-Policy of a page: the context's directives with the page server's origin,
// the build's script and style hashes and the nonces of this one response.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.hpp"

namespace ostl::shell {

std::string build_csp(const std::vector<std::pair<std::string, std::vector<std::string>>>& csp,
                      const std::string& origin, const std::vector<std::string>& script_nonces,
                      const std::vector<std::string>& style_nonces, const std::vector<HashRecord>& hashes);

// Whether the nonce token at `at` sits inside a <script> start tag (else it counts for styles).
bool in_script_tag(const std::string& page, std::size_t at);

}  // namespace ostl::shell
