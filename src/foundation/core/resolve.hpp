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
// broadcast, and IPv6 unique-local and site-local. An IPv6 address that carries an IPv4 address
// (IPv4-mapped, IPv4-compatible, NAT64 64:ff9b::/96, 6to4 2002::/16) is judged by that IPv4
// address. Text that is no numeric address counts as local.
bool is_local_address(std::string_view ip);

// This machine's host name; empty when the system gives none.
std::string host_name();

}  // namespace ostl::core::net
