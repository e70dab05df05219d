#pragma once
// The phone API: the open resources of the phone page, pairing, and the routes for paired phones
// and nearby PCs.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/http_server.hpp"
#include "share/requests.hpp"

namespace ostl::shell {
class App;
}

namespace ostl::share {

struct OutboxItem;

// Wrong codes one address may send before it is refused for kPairingLockout seconds.
inline constexpr unsigned kPairingStrikes = 3;
inline constexpr std::int64_t kPairingLockout = 300;
// Wrong codes a drawn code takes from all addresses together; past them a new code is drawn, so
// guessing costs the guessers the code, never the phone its pairing.
inline constexpr unsigned kPairingBudget = 20;
// Addresses remembered for their wrong codes; past it the oldest is forgotten.
inline constexpr std::size_t kPairingAddresses = 4096;

inline constexpr const char* kNotPaired = "Not paired. Scan the QR code on your PC's Share page.";
inline constexpr const char* kCodeRunOut = "That QR code has run out. Scan the new one on your PC's Share page.";
inline constexpr const char* kTooManyCodes = "Too many wrong codes. Wait a few minutes, then scan the QR code again.";
inline constexpr const char* kFileGone = "That file has gone from the PC.";

// One authenticated request on its route.
struct RouteCall {
  shell::App& app;
  const platform::http::Request& request;
  const Target& target;
  const Caller& caller;
};
using RouteFn = std::function<platform::http::Head(RouteCall&)>;

struct Route {
  std::string_view method;
  std::string_view path;
  bool phone_only;
  bool takes_body;  // uploads; every other route refuses a body
  RouteFn run;
};
// The routes served after authentication.
std::span<const Route> phone_routes();

// The request carries the token of a paired phone (it may take a place kept for phones).
bool trusted_request(shell::App& app, const platform::http::Request& req);

// Answers one request (Host already checked): open resources, pairing, then the routes.
platform::http::Head share_request_handler(shell::App& app, const platform::http::Request& req);

std::string mime_for_extension(std::string_view name);
Response reply_outbox_json(std::span<const OutboxItem> items);

}  // namespace ostl::share
