#pragma once
// A page's policy table and build hashes shared by the policy and page server tests.
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.hpp"

namespace ostl::shell::testing {

using Csp = std::vector<std::pair<std::string, std::vector<std::string>>>;
inline const Csp kCsp = {
    {"default-src", {"'self'"}},
    {"script-src", {"'self'"}},
    {"style-src", {"'self'", "'unsafe-inline'"}},
    {"img-src", {"'self'", "data:", "blob:", "asset:", "{origin}"}},
    {"connect-src", {"'self'", "ipc:", "{origin}"}},
    {"object-src", {"'none'"}},
};
inline const std::vector<HashRecord> kHashes = {{HashRecord::Kind::Script, "'sha256-AAAA'"},
                                                {HashRecord::Kind::Script, "'sha256-BBBB'"}};

}  // namespace ostl::shell::testing
