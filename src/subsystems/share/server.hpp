#pragma once
// The sharing server: switched on and off, started on every IPv4 interface, and the checks every
// request passes before it is routed.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_server.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::share {

// Starts the server unless one runs. The error is "Couldn't start sharing: <the system's reason>".
std::optional<std::string> share_server_start(shell::App& app);
// Starts or stops sharing and stores `enabled` after a switch that worked.
std::optional<std::string> set_sharing(shell::App& app, bool on);

struct ServerConfig;
// Sets where the server listens from "<IPv4 address>:<port>" (a test's loopback port); false,
// with nothing changed, for any other text.
bool listen_at(ServerConfig& config, std::string_view address_and_port);

// The request's Host names one of this PC's own IPv4 addresses with `port`.
bool host_is_this_pc(const platform::http::Request& req, std::uint16_t port);

}  // namespace ostl::share
