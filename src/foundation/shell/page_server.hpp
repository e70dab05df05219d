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
#include "shell/event_hub.hpp"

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

}  // namespace ostl::shell
