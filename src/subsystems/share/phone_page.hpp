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

// The Content-Security-Policy of the phone page `page`: its inline script and style by hash,
// its own server, and the push page's origins for the page's probe.
std::string phone_page_policy(std::string_view page, const shell::PushSettings& push);
// The policy headers of the page answered after a push subscription was stored.
void add_notifications_page_policy(platform::http::Response& r);

// The page answered after a push subscription was stored.
std::string notifications_on_page();

}  // namespace ostl::share
