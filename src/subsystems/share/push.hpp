#pragma once
// Web Push: empty push messages to the paired phones' push services, authenticated with VAPID.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostl::shell {
class App;
}

namespace ostl::share {

struct Share;

inline constexpr std::int64_t kPushTokenLifetime = 43'200;

// One phone to wake: its token and its subscription as the phone API stored it.
struct PushTarget {
  std::string token;
  std::string subscription;
};

// How push requests reach the network. Endpoints that resolve into this machine or its local
// network are refused, so a paired phone can't make the PC probe its own network; tests open
// that door to a push service on loopback and trust its certificate.
struct PushNet {
  bool allow_loopback_for_tests = false;
  std::string ca_file;  // empty: the system's certificates
  long timeout_seconds = 30;
};

// The key text, first making a key and writing share.json when there is none (the caller holds
// the Share lock).
std::string push_key_get_or_create(Share& s);
// The public point of the key text, base64url; empty when the key text is no valid key.
std::string push_public_key(std::string_view key);
// The subscription's "endpoint" when it is a string that starts with "https://".
std::optional<std::string> push_endpoint_of(std::string_view subscription);
// The scheme, "://" and the host with any port of an endpoint.
std::optional<std::string> push_origin(std::string_view endpoint);
// The VAPID token for an audience, expiring at `exp`, naming the operator `contact`; empty when
// the key text is no valid key.
std::string vapid_jwt(std::string_view key, std::string_view audience, std::int64_t exp, std::string_view contact);

// Where an endpoint may be reached: its host, port and checked addresses.
struct PushRoute {
  std::string host;
  int port = 443;
  std::vector<std::string> addresses;
};
enum class RouteError { Refused, Unresolved };
struct RouteFailure {
  RouteError kind;
  std::string text;
};
// Refused: not https, no host, or an address inside this machine or the local network.
// Unresolved: the name doesn't resolve now.
std::expected<PushRoute, RouteFailure> push_route(std::string_view endpoint, const PushNet& net = {});

// The body of a push thread: wakes each phone in order, clears the subscriptions the push
// service calls gone and logs the other failures. The tokens name the contact of the push settings.
void push_to_phones(shell::App& app, std::vector<PushTarget> list, std::string key, const PushNet& net = {});

}  // namespace ostl::share
