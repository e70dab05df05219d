#pragma once
// The page server on 127.0.0.1: pages from the asset table, commands, event streams and the
// asset protocol. Every request needs the loopback Host; commands, events and assets the key.
#include <chrono>
#include <cstdint>
#include <expected>
#include <utility>
#include <vector>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "shell/assets.hpp"

namespace ostl::shell {

class AssetScope;
struct Call;

struct PageServerConfig {
  std::string key;  // the channel key
  std::shared_ptr<const AssetTable> assets;
  // The policy's directives in order, with their sources; the page server adds its own origin
  // where the policy names the local origins, and the hashes and nonces.
  std::vector<std::pair<std::string, std::vector<std::string>>> csp;
  const AssetScope* scope = nullptr;
  // The program's window labels: a command or an event stream from any other label is refused.
  std::vector<std::string> windows;
  std::function<void(Call&&)> invoke;  // answers through call.respond
  // How long a request line and its headers may take to arrive, all together.
  std::chrono::milliseconds head_deadline{10'000};
};

// Streams of events, one set per window label.
class EventHub {
 public:
  EventHub();
  ~EventHub();
  void emit_to(std::string_view label, std::string_view event, const std::string& payload_json);
  void emit_all(std::string_view event, const std::string& payload_json);
  // Subscribes a stream for `label`; the returned id is passed to next()/unsubscribe().
  std::uint64_t subscribe(const std::string& label);
  // Waits up to `wait_ms` for the next "event: ...\ndata: ...\n\n" chunk; empty on timeout.
  std::string next(std::uint64_t id, int wait_ms);
  void unsubscribe(std::uint64_t id);
  // Ends every stream: next() returns at once from now on and closed() is true.
  void close_all();
  bool closed() const;
  // How many streams are subscribed.
  std::size_t stream_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class PageServer {
 public:
  PageServer(PageServerConfig config, EventHub& events);
  ~PageServer();
  // Binds 127.0.0.1 on a random port and serves on a thread of its own. Error: the bind's text.
  std::expected<std::uint16_t, std::string> start();
  void stop();
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Builds the Content-Security-Policy header text (exposed for tests).
std::string build_csp(const std::vector<std::pair<std::string, std::vector<std::string>>>& csp,
                      const std::string& origin, const std::vector<std::string>& script_nonces,
                      const std::vector<std::string>& style_nonces, const std::vector<HashRecord>& hashes);

// Turns a request path into an asset key with the page protocol's steps (exposed for tests).
std::string asset_request_key(std::string_view raw_path);

// Whether an Accept-Encoding value takes Brotli: "br", or "*" without "br", with a weight above 0.
bool accepts_brotli(std::string_view accept_encoding);

}  // namespace ostl::shell
