#include "share/server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

#include "common/app_thread.hpp"
#include "common/services.hpp"
#include "core/text.hpp"
#include "share/phone_api.hpp"
#include "share/requests.hpp"
#include "share/discovery.hpp"
#include "share/share.hpp"
#include "share/uploads.hpp"
#include "shell/app.hpp"

namespace ostl::share {

namespace {

// Takes no further request and lets the ones being answered finish on a thread of their own,
// within the server's time-outs; the caller doesn't wait. The App ends what is left when it goes.
void stop_server(shell::App& app, std::shared_ptr<platform::http::Server> server) {
  if (!server) return;
  server->stop_accepting();
  common::start_app_thread(app, "share-stop", [server = std::move(server)](const common::StopWait& wait) {
    while (!server->idle() && wait(std::chrono::milliseconds(50))) {
    }
    server->stop(std::chrono::milliseconds(0));
  });
}

}  // namespace

bool host_is_this_pc(const platform::http::Request& req, std::uint16_t port) {
  const std::string* host = req.header("host");
  if (!host) return false;
  const auto colon = host->rfind(':');
  if (colon == std::string::npos || host->substr(colon + 1) != std::to_string(port)) return false;
  const std::string ip = host->substr(0, colon);
  const auto own = platform::http::local_ipv4_addresses();
  return std::ranges::find(own, ip) != own.end();
}

bool listen_at(ServerConfig& config, std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  unsigned port = 0;
  const char* end = text.data() + text.size();
  const auto read = std::from_chars(text.data() + colon + 1, end, port);
  if (colon + 1 == text.size() || read.ec != std::errc() || read.ptr != end || port > 65535) return false;
  config.address = std::string(text.substr(0, colon));
  config.port = static_cast<std::uint16_t>(port);
  return true;
}

std::optional<std::string> share_server_start(shell::App& app) {
  auto& state = app.states().get<Share>();
  ServerConfig config;
  std::shared_ptr<std::atomic<bool>> running;
  const bool present = state.with([&](Share& s) {
    config = s.config;
    if (s.server) return true;
    // A fresh flag for every start: a discovery thread of an earlier start keeps seeing its own.
    s.running = std::make_shared<std::atomic<bool>>(false);
    running = s.running;
    return false;
  });
  if (present) return std::nullopt;

  clean_staging(app);
  platform::http::Options options;
  options.address = config.address;
  options.port = config.port;
  options.head_deadline = config.head_deadline;
  options.min_body_rate = config.min_body_rate;
  options.trusted = [&app](const platform::http::Request& req) { return trusted_request(app, req); };
  // The port is known once listening (a test asks for any free one).
  auto port = std::make_shared<std::atomic<std::uint16_t>>(config.port);
  auto started = platform::http::start_server(options, [&app, port](const platform::http::Request& req) -> platform::http::Head {
    if (!host_is_this_pc(req, port->load())) return plain_text(403, "Forbidden");
    return share_request_handler(app, req);
  });
  if (!started) return fmt::format("Couldn't start sharing: {}", started.error());
  port->store((*started)->port());
  running->store(true);
  std::shared_ptr<platform::http::Server> server = std::move(*started);
  std::shared_ptr<platform::http::Server> old;
  bool hook = false;
  state.with([&](Share& s) {
    old = std::move(s.server);
    s.server = server;
    s.config.port = server->port();
    hook = !std::exchange(s.teardown_hooked, true);
  });
  if (hook) {
    app.on_teardown([&app] {
      std::shared_ptr<platform::http::Server> last;
      app.states().get<Share>().with([&](Share& s) {
        s.running->store(false);
        last = std::move(s.server);
        s.server.reset();
      });
      if (last) last->stop(std::chrono::milliseconds(0));
    });
  }
  stop_server(app, std::move(old));
  // Nearby PCs are announced to only by a server that other machines can reach.
  if (config.address == "0.0.0.0") start_share_discovery(app, running);
  return std::nullopt;
}

std::optional<std::string> set_sharing(shell::App& app, bool on) {
  auto& state = app.states().get<Share>();
  if (on) {
    if (auto err = share_server_start(app)) return err;
  } else {
    std::shared_ptr<platform::http::Server> server;
    state.with([&](Share& s) {
      s.running->store(false);
      server = std::move(s.server);
      s.server.reset();
      s.peers.clear();
    });
    // Stopped outside the lock: requests being answered still need it to finish.
    stop_server(app, std::move(server));
  }
  state.with([&](Share& s) {
    s.enabled = on;
    save_share_file(s);
  });
  return std::nullopt;
}

}  // namespace ostl::share
