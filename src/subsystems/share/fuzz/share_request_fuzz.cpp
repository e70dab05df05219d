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
#include "share/server.hpp"
#include "share/share.hpp"
#include "fuzz_loopback.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Running r;
  std::string input(reinterpret_cast<const char*>(data), size);
  fuzz::replace_all(input, "@HOST@", r.host);
  fuzz::replace_all(input, "@TOKEN@", kToken);
  if (input.find("@CODE@") != std::string::npos) fuzz::replace_all(input, "@CODE@", r.code());

  fuzz::exchange_over_loopback(r.port, input);
  return 0;
}
