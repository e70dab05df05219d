#pragma once
// Name resolution and the kinds of addresses, for outgoing connections that must not reach into
// this machine or its local network.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ostl::core::net {

// The numeric IPv4 and IPv6 addresses `host` (a name or a literal, without brackets) resolves to,
// without duplicates; the error is the resolver's text.
std::expected<std::vector<std::string>, std::string> resolve_host(const std::string& host);

// Whether a numeric address may only be reached inside this machine or its local network:
// unspecified, loopback, private, shared (carrier NAT), link-local, multicast, reserved and
// broadcast, and IPv6 unique-local and site-local; an IPv4-mapped IPv6 address is judged as its
// IPv4 address. Text that is no numeric address counts as local.
bool is_local_address(std::string_view ip);

}  // namespace ostl::core::net
