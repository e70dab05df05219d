// Fuzz target: requests to the sharing server, sent as bytes over loopback to a server in this
// process (head parsing, Host, tokens, pairing, uploads into a staging folder, the routes).
// "@HOST@", "@TOKEN@" (a paired phone's) and "@CODE@" (the pairing code shown) in an input are
// replaced first, so that inputs get past the door; the answer is read to its end.
#include <chrono>
#include <cstdint>
#include <string>

#include <fmt/core.h>

#include "clipboard/clipboard.hpp"
#include "common/testing.hpp"
#include "core/net.hpp"
#include "share/server.hpp"
#include "share/share.hpp"

using namespace ostl;

namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

struct Running {
  common::testing::TestApp t;
  std::uint16_t port = 0;
  std::string host;

  Running() {
    shell::App& app = *t.app;
    app.states().manage<share::Share>(share::load_share(t.app_data() / share::kShareFile, app.clock().now_unix(), nullptr));
    clipboard::load_clipboard(app, t.app_data(), 100, {});
    app.states().get<share::Share>().with([&](share::Share& s) {
      s.config.address = "127.0.0.1";
      s.config.port = 0;
      s.config.staging = t.dir.path() / "staging";
      s.config.free_reserve = 0;
      s.config.head_deadline = std::chrono::milliseconds(2000);
      s.devices.push_back(share::Device{kToken, "Fuzz phone", false, 0, std::nullopt});
    });
    (void)share::set_sharing(app, true);
    port = app.states().get<share::Share>().with([](share::Share& s) { return s.config.port; });
    host = fmt::format("127.0.0.1:{}", port);
  }
  ~Running() { (void)share::set_sharing(*t.app, false); }
  std::string code() {
    return t.app->states().get<share::Share>().with(
        [&](share::Share& s) { return share::pairing_code(s, t.app->clock().now_unix()); });
  }
};

void replace_all(std::string& s, std::string_view from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Running r;
  std::string input(reinterpret_cast<const char*>(data), size);
  replace_all(input, "@HOST@", r.host);
  replace_all(input, "@TOKEN@", kToken);
  if (input.find("@CODE@") != std::string::npos) replace_all(input, "@CODE@", r.code());

  auto sock = core::net::connect_loopback(r.port);
  if (sock < 0) return 0;
  for (std::size_t sent = 0; sent < input.size();) {
    if (core::net::wait_writable(sock, std::chrono::milliseconds(500)) != core::net::Wait::Ready) break;
    auto n = core::net::send_some(sock, input.data() + sent, input.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  core::net::shut_down_sending(sock);
  char buf[16384];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    if (core::net::wait_readable(sock, std::chrono::milliseconds(500)) != core::net::Wait::Ready) continue;
    if (core::net::receive_some(sock, buf, sizeof buf) <= 0) break;
  }
  core::net::close_socket(sock);
  return 0;
}
