#pragma once
// The open resources of the phone page, served to anyone on the network without a token.
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_server.hpp"

namespace ostl::shell {
struct PushSettings;
}

namespace ostl::share {

// The resource at `path` ("/", "/manifest.json", ...); none for any other path. The page carries
// the push page's two addresses from `push`.
std::optional<platform::http::Response> phone_resource(std::string_view path, const shell::PushSettings& push);

// The page answered after a push subscription was stored.
std::string notifications_on_page();

}  // namespace ostl::share
