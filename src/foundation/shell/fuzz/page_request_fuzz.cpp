// Fuzz target: requests to the page server, sent as bytes over loopback to a server in this
// process (the HTTP library's parsing and ours: head, key, routes, ranges, encodings, bodies).
// "@HOST@" and "@KEY@" in an input become the server's Host and the channel key, so that inputs
// get past the checks at the door; the server's answer is read to its end.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/encode.hpp"
#include "core/process.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/page_request.hpp"
#include "shell/page_server.hpp"
#include "fuzz_loopback.hpp"

using namespace ostl;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "rB7ws>qQ3dEkxP0v/4uZ";

struct Server {
  shell::EventHub hub;
  shell::AssetScope scope;
  fs::path file = fs::temp_directory_path() / fmt::format("ostl-page-fuzz-{}.mp4", core::current_process_id());
  std::unique_ptr<shell::PageServer> server;
  std::uint16_t port = 0;
  std::string host;

  Server() {
    std::ofstream(file, std::ios::binary) << "0123456789abcdef";
    scope.allow(file);
    auto table = std::make_shared<shell::MapAssetTable>(
        std::map<std::string, std::string, std::less<>>{
            {"/index.html", "<!doctype html><style nonce=\"__OSTL_NONCE__\">a{}</style><script nonce=\"__OSTL_NONCE__\">x</script>"},
            {"/assets/main.js", "export const x = 1;"}},
        std::vector<shell::HashRecord>{{shell::HashRecord::Kind::Script, "'sha256-AAAA'"}});
    table->put_stored("/assets/main.js", "\x0b\x09\x80" "export const x = 1;\x03");
    shell::PageServerConfig config;
    config.key = kKey;
    config.assets = table;
    config.csp = {{"default-src", {"'self'"}}, {"script-src", {"'self'"}}, {"img-src", {"'self'", "{origin}"}}};
    config.scope = &scope;
    config.windows = {"main", "gallery"};
    config.head_deadline = std::chrono::milliseconds(2000);
    config.invoke = [](shell::Call&& call) {
      if (call.command == "echo") return call.respond(nlohmann::ordered_json::parse(call.args_json, nullptr, false));
      call.respond(std::unexpected(std::string("no such command")));
    };
    server = std::make_unique<shell::PageServer>(std::move(config), hub);
    port = server->start().value_or(0);
    host = fmt::format("127.0.0.1:{}", port);
  }
  ~Server() {
    hub.close_all();
    server->stop();
    std::error_code ec;
    fs::remove(file, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server s;
  std::string input(reinterpret_cast<const char*>(data), size);
  // The helpers the routes use, on the raw bytes.
  (void)shell::asset_request_key(input);
  (void)shell::accepts_brotli(input);
  fuzz::replace_all(input, "@HOST@", s.host);
  fuzz::replace_all(input, "@KEY@", kKey);
  fuzz::replace_all(input, "@PKEY@", core::encode::percent_encode(kKey));
  fuzz::replace_all(input, "@FILE@", core::encode::percent_encode(s.file.string()));

  fuzz::exchange_over_loopback(s.port, input);
  return 0;
}
