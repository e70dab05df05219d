/*
 * Wakes paired phones by posting empty requests to the push services named in their stored
 * subscriptions. push_to_phones takes each target through the same stages: read the endpoint,
 * resolve and check where it leads, sign a token for that origin, send, then act on the status.
 * The key travels as text and key_bytes decodes and checks it again at each use, so a damaged key
 * comes out as an empty public key or token. The helpers report failure as an empty value or an
 * error, and push_to_phones turns that into a dropped subscription or a log line.
 */
#include "share/push.hpp"

#include <fmt/format.h>

#include <memory>

#include "common/services.hpp"
#include "core/encode.hpp"
#include "core/clock.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/resolve.hpp"
#include "platform/http_client.hpp"
#include "shell/app.hpp"
#include "share/push_sign.hpp"
#include "share/share.hpp"

namespace ostl::share {

namespace {

constexpr std::string_view kJwtHeader = R"({"typ":"JWT","alg":"ES256"})";

// The 32 key bytes of a key text: strict base64url, no fill, no stray bits, a valid scalar.
std::optional<std::string> key_bytes(std::string_view key) {
  if (key.find('=') != std::string_view::npos) return std::nullopt;
  auto bytes = core::encode::base64url_decode(key);
  // Thirty-two bytes make 43 characters, the last holding 4 key bits and 2 spare ones. Encoding
  // again and comparing catches set spare bits, so a key has exactly one accepted text.
  if (!bytes || bytes->size() != 32 || core::encode::base64url(*bytes) != key) return std::nullopt;
  if (!p256_valid_private(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

bool loopback(std::string_view ip) { return ip == "::1" || ip.starts_with("127.") || ip == "::ffff:127.0.0.1"; }

// The list being sent is a copy, so the device is looked up again by token; one that has gone is
// not found. Only the subscription is cleared, the pairing stays.
void drop_subscription(shell::App& app, const std::string& token) {
  app.states().get<Share>().with([&](Share& s) {
    if (auto it = std::ranges::find(s.devices, token, &Device::token); it != s.devices.end()) it->push.reset();
    save_share_file(s);
  });
}

}  // namespace

std::string push_key_get_or_create(Share& s) {
  if (!s.push_key.empty()) return s.push_key;
  std::string bytes;
  // Random bytes fall outside the valid scalar range about once in 2^32 draws, hence the retry.
  do bytes = core::hash::random_bytes(32);
  while (!p256_valid_private(bytes));
  s.push_key = core::encode::base64url(bytes);
  save_share_file(s);
  return s.push_key;
}

std::string push_public_key(std::string_view key) {
  auto bytes = key_bytes(key);
  if (!bytes) return "";
  auto point = p256_public_point(*bytes);
  return point ? core::encode::base64url(*point) : "";
}

std::optional<std::string> push_endpoint_of(std::string_view subscription) {
  auto v = core::parse_strict(subscription);
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find("endpoint");
  if (it == v->end() || !it->is_string()) return std::nullopt;
  const std::string endpoint = it->get<std::string>();
  if (!endpoint.starts_with("https://")) return std::nullopt;
  return endpoint;
}

std::optional<std::string> push_origin(std::string_view endpoint) {
  const auto scheme_end = endpoint.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const auto path = endpoint.find('/', scheme_end + 3);
  return std::string(endpoint.substr(0, path));
}

std::string vapid_jwt(std::string_view key, std::string_view audience, std::int64_t exp, std::string_view contact) {
  auto bytes = key_bytes(key);
  if (!bytes) return "";
  nlohmann::ordered_json claims;
  claims["aud"] = audience;
  claims["exp"] = exp;
  claims["sub"] = contact;
  // The signature covers these exact characters, so the same string is signed and sent; dumping
  // the claims a second time could not be allowed to differ.
  const std::string input =
      core::encode::base64url(kJwtHeader) + "." + core::encode::base64url(core::dump_compact(claims));
  auto signature = es256_sign(*bytes, input);
  if (!signature) return "";
  return input + "." + core::encode::base64url(*signature);
}

std::expected<PushRoute, RouteFailure> push_route(std::string_view endpoint, const PushNet& net) {
  const auto refused = [](std::string text) { return std::unexpected(RouteFailure{RouteError::Refused, std::move(text)}); };
  auto address = platform::parse_web_address(endpoint);
  if (!address) return refused("not a web address");
  if (address->scheme != "https") return refused("not an https address");
  PushRoute route;
  route.host = address->host;
  route.port = address->port ? address->port : 443;
  if (route.host.empty()) return refused("no host");
  std::string bare = route.host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  auto found = core::net::resolve_host(bare);
  if (!found) return std::unexpected(RouteFailure{RouteError::Unresolved, found.error()});
  // One local address among several refuses the whole endpoint, since the connection could pick
  // any of them.
  for (const auto& ip : *found) {
    if (core::net::is_local_address(ip) && !(net.allow_loopback_for_tests && loopback(ip))) {
      return refused(fmt::format("{} is inside this machine or its local network", ip));
    }
  }
  route.addresses = std::move(*found);
  return route;
}

void push_to_phones(shell::App& app, std::vector<PushTarget> list, std::string key, const PushNet& net) {
  for (const auto& target : list) {
    auto endpoint = push_endpoint_of(target.subscription);
    const std::string public_key = push_public_key(key);
    auto origin = endpoint ? push_origin(*endpoint) : std::nullopt;
    if (!endpoint || !origin || public_key.empty()) {
      drop_subscription(app, target.token);
      continue;
    }
    auto route = push_route(*endpoint, net);
    if (!route) {
      // A subscription that points into this network is dropped; a name that doesn't resolve
      // now may later.
      if (route.error().kind == RouteError::Refused) drop_subscription(app, target.token);
      else common::log_line(app, fmt::format("phone notification failed: {}", route.error().text));
      continue;
    }
    // The lifetime is 12 hours: at 1700000000 the token expires at 1700043200. The audience
    // differs by push service, so each target gets its own token.
    const std::string jwt = vapid_jwt(key, *origin, app.clock().now_unix() + kPushTokenLifetime, app.context().push.contact);
    platform::HttpRequest request;
    request.method = "POST";
    request.url = *endpoint;
    request.protocols = "https";
    request.headers = {fmt::format("Authorization: vapid t={}, k={}", jwt, public_key), "TTL: 86400",
                       "Urgency: high"};
    const bool literal = route->host.starts_with('[') || route->addresses == std::vector{route->host};
    if (!literal) {
      std::string pin = fmt::format("{}:{}:", route->host, route->port);
      for (std::size_t i = 0; i < route->addresses.size(); ++i) {
        const auto& ip = route->addresses[i];
        pin += (i ? "," : "") + (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip);
      }
      request.resolve.push_back(std::move(pin));
    }
    request.ca_file = net.ca_file;
    request.timeout_seconds = net.timeout_seconds;
    // Only the status is used below, so a short answer is enough.
    request.answer_limit = 4096;
    auto answer = platform::http_send(request);
    if (!answer) {
      common::log_line(app, fmt::format("phone notification failed: {}", platform::failure_text(answer.error())));
    } else if (answer->status == 404 || answer->status == 410) {
      drop_subscription(app, target.token);
    } else if (answer->status < 200 || answer->status > 299) {
      common::log_line(app, fmt::format("phone notification failed: push service said {}", answer->status));
    }
  }
}

}  // namespace ostl::share
