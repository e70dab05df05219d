#pragma once
// What the page server reads from a request before routing it.
#include <string>
#include <string_view>

namespace ostl::shell {

// The request target without its query.
std::string_view path_of_target(std::string_view target);

// Turns a request path into an asset key with the page protocol's steps.
std::string asset_request_key(std::string_view raw_path);

// Whether an Accept-Encoding value takes Brotli: "br", or "*" without "br", with a weight above 0.
bool accepts_brotli(std::string_view accept_encoding);

}  // namespace ostl::shell
