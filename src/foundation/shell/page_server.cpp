#include "shell/page_server.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/core.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/encode.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/net.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "shell/asset_scope.hpp"
#include "shell/byte_range.hpp"
#include "shell/call.hpp"
#include "shell/connections.hpp"
#include "shell/content_types.hpp"
#include "shell/context.hpp"
#include "shell/csp.hpp"
#include "shell/page_request.hpp"

// The routes: pages from the asset table, commands, event streams and the asset protocol.

namespace ostl::shell {
namespace {

namespace fs = std::filesystem;
using connections::Clock;
using connections::ConnKind;
using connections::ConnServer;
using connections::ConnStream;
using connections::Connections;
using connections::t_conn;

constexpr auto kPingEvery = std::chrono::seconds(15);
constexpr int kStreamSliceMs = 250;  // how often a stream without a socket of ours looks at the stop flag
constexpr std::size_t kFileChunk = 64 * 1024;
constexpr const char* kTextType = "text/plain; charset=utf-8";

// A command's arguments are a small JSON object; nothing else the pages send has a body.
constexpr std::size_t kIpcBodyMax = 4 * 1024 * 1024;

void plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, kTextType);
}

}  // namespace

struct PageServer::Impl {
  PageServerConfig config;
  EventHub& events;
  Connections conns;
  ConnServer svr;
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> stopping{false};
  core::Thread thread;
  bool started = false;
  std::string origin;

  Impl(PageServerConfig c, EventHub& e) : config(std::move(c)), events(e), svr(conns, config.head_deadline) {}

  static bool same_key(std::string_view given, const std::string& key) {
    return !key.empty() && core::hash::same_secret(given, key);
  }
  bool key_ok(std::string_view given) const { return same_key(given, config.key); }
  // cpp-httplib percent-decodes header values, so a key holding "%" and two hex digits arrives
  // changed; the header is compared with the key as the server will have decoded it.
  bool header_key_ok(const httplib::Request& req) const {
    return same_key(req.get_header_value("X-Ostrolune-Key"), httplib::detail::decode_url(config.key, false));
  }

  bool window_ok(const httplib::Request& req) const {
    if (req.get_header_value_count("X-Ostrolune-Window") != 1) return false;
    const std::string label = req.get_header_value("X-Ostrolune-Window");
    return std::find(config.windows.begin(), config.windows.end(), label) != config.windows.end();
  }

  bool host_ok(const httplib::Request& req) const {
    if (req.get_header_value_count("Host") != 1) return false;
    auto host = req.get_header_value("Host");
    auto p = std::to_string(port.load());
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }

  static bool has_body(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return true;
    if (!req.has_header("Content-Length")) return false;
    return req.get_header_value("Content-Length") != "0";
  }

  // Refuses a request before the library reads any of its body, and ends the connection after
  // the answer since an unread body would follow.
  static httplib::Server::HandlerResponse refuse(httplib::Response& res, int status, const std::string& text) {
    plain(res, status, text);
    res.set_header("Connection", "close");
    if (t_conn) t_conn->close_after();
    return httplib::Server::HandlerResponse::Handled;
  }

  // A length beside a transfer coding, or two lengths that differ: where the body ends is not
  // agreed, so what follows it could be read as another request.
  static bool framing_unclear(const httplib::Request& req) {
    const std::size_t lengths = req.get_header_value_count("Content-Length");
    if (lengths == 0) return false;
    if (req.has_header("Transfer-Encoding")) return true;
    const std::string first = req.get_header_value("Content-Length", 0);
    for (std::size_t i = 1; i < lengths; ++i) {
      if (req.get_header_value("Content-Length", i) != first) return true;
    }
    return false;
  }

  // Runs after the request line and headers, before any body is read.
  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) {
    if (framing_unclear(req)) return refuse(res, 400, "bad request");
    if (!host_ok(req)) return refuse(res, 403, "forbidden");
    const auto path = path_of_target(req.target);
    const bool command = req.method == "POST" && path.starts_with("/ipc/");
    const bool stream = req.method == "GET" && path == "/events";
    if ((command || stream) && !header_key_ok(req)) return refuse(res, 403, "forbidden");
    if (command) {
      const auto length = req.get_header_value("Content-Length");
      std::uint64_t n = 0;
      if (!length.empty() && (!parse_u64(length, n) || n > kIpcBodyMax)) return refuse(res, 413, "request too large");
    } else if (has_body(req)) {
      return refuse(res, 413, "request too large");
    } else if (req.method != "GET" && req.method != "HEAD") {
      // The library would wait for a body that these methods may carry.
      return refuse(res, req.method == "POST" ? 404 : 405, req.method == "POST" ? "not found" : "method not allowed");
    }
    if (t_conn && command) conns.set(*t_conn, ConnKind::Busy);
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void install() {
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return screen(req, res); });
    svr.set_payload_max_length(kIpcBodyMax);
    // The head and the body of an answer go out in two writes; with Nagle's rule the second
    // would wait for the page's delayed acknowledgement of the first, 40 ms on Linux.
    svr.set_tcp_nodelay(true);
    svr.set_default_headers({{"X-Frame-Options", "DENY"}});
    // Dispatch on the raw target: the library's req.path is emptied (ConnServer::route_nothing),
    // and the empty pattern matches only that.
    svr.Get("", [this](const httplib::Request& req, httplib::Response& res) {
      auto path = path_of_target(req.target);
      if (path == "/events") return serve_events(req, res);
      if (path.starts_with("/asset/")) return serve_file(path.substr(7), res);
      serve_page(path, res);
    });
    svr.Post("", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
      auto path = path_of_target(req.target);
      if (!path.starts_with("/ipc/")) return plain(res, 404, "not found");
      // Chunked or compressed bodies have no length up front: the cap is kept while reading.
      std::string body;
      bool over = false;
      const bool whole = read([&](const char* data, std::size_t n) {
        if (body.size() + n > kIpcBodyMax) {
          over = true;
          return false;
        }
        body.append(data, n);
        return true;
      });
      if (!whole) {
        if (t_conn) t_conn->close_after();
        res.set_header("Connection", "close");
        return plain(res, over ? 413 : 400, over ? "request too large" : "bad request");
      }
      serve_call(core::encode::percent_decode(path.substr(5)), std::move(body), req, res);
    });
  }

  void serve_call(std::string command, std::string body, const httplib::Request& req, httplib::Response& res) {
    if (!header_key_ok(req) || !window_ok(req)) return plain(res, 403, "forbidden");
    Call call;
    call.command = std::move(command);
    call.args_json = body.empty() ? "{}" : std::move(body);
    call.window = req.get_header_value("X-Ostrolune-Window");
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto future = promise->get_future();
    call.respond = [promise, answered](Answer a) {
      if (!answered->exchange(true)) promise->set_value(std::move(a));
    };
    if (config.invoke) {
      config.invoke(std::move(call));
    } else {
      call.respond(std::unexpected(command_not_found_text(call.command)));
    }
    Answer answer;
    try {
      answer = future.get();
    } catch (const std::future_error&) {
      // Every copy of the responder was dropped without an answer.
      return plain(res, 500, "the command ended without an answer");
    }
    if (answer) {
      res.status = 200;
      // Moved in, not copied: a long list's answer is a few MB.
      res.body = core::dump_compact(*answer);
      res.set_header("Content-Type", "application/json");
    } else {
      plain(res, 422, answer.error());
    }
  }

  void serve_events(const httplib::Request& req, httplib::Response& res) {
    if (!header_key_ok(req) || !window_ok(req)) return plain(res, 403, "forbidden");
    ConnStream* conn = t_conn;
    if (conn) conns.set(*conn, ConnKind::Stream);
    auto id = events.subscribe(req.get_header_value("X-Ostrolune-Window"));
    struct StreamState {
      bool greeted = false;
      Clock::time_point last_write = Clock::now();
    };
    auto state = std::make_shared<StreamState>();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, id, state, conn](std::size_t, httplib::DataSink& sink) {
          if (!state->greeted) {
            state->greeted = true;
            state->last_write = Clock::now();
            return sink.write(": ok\n\n", 6);
          }
          if (stopping || events.closed()) {
            sink.done();
            return true;
          }
          // A page that went away closed its end: the stream and its thread end with it.
          if (conn && conn->peer_gone()) return false;
          // On our own connection the wait ends with a chunk, the peer's close or the server's
          // stop, else at the next ping: nothing wakes the thread while nothing happens.
          const auto to_ping = std::chrono::duration_cast<std::chrono::milliseconds>(
              kPingEvery - (Clock::now() - state->last_write));
          auto chunk = conn ? events.next(id, static_cast<int>(std::max<std::int64_t>(to_ping.count(), 1)), conn->handle())
                            : events.next(id, kStreamSliceMs);
          if (!chunk.empty()) {
            state->last_write = Clock::now();
            return sink.write(chunk.data(), chunk.size());
          }
          if (Clock::now() - state->last_write >= kPingEvery) {
            state->last_write = Clock::now();
            return sink.write(": ping\n\n", 8);
          }
          return true;
        },
        [this, id](bool) { events.unsubscribe(id); });
  }

  void serve_file(std::string_view rest, httplib::Response& res) {
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return plain(res, 403, "forbidden");
    if (!key_ok(core::encode::percent_decode(rest.substr(0, slash)))) return plain(res, 403, "forbidden");
    fs::path path = core::encode::percent_decode(rest.substr(slash + 1));
    if (!path.is_absolute() || config.scope == nullptr || !config.scope->allowed(path)) {
      return plain(res, 403, "forbidden");
    }
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return plain(res, 404, "file not found");
    auto size = static_cast<std::uint64_t>(fs::file_size(path, ec));
    if (ec) return plain(res, 404, "file not found");
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*file) return plain(res, 404, "file not found");

    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    ByteRange range{0, size == 0 ? 0 : size - 1};
    // One Range header is used; several, or one that doesn't parse, are ignored.
    std::string wanted;
    if (t_conn && t_conn->ranges().size() == 1) wanted = t_conn->ranges().front();
    switch (parse_range(wanted, size, range)) {
      case RangeResult::Unsatisfiable:
        res.set_header("Content-Range", fmt::format("bytes */{}", size));
        return plain(res, 416, "range not satisfiable");
      case RangeResult::Partial:
        res.status = 206;
        res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
        break;
      case RangeResult::Whole:
        res.status = 200;
        break;
    }
    auto type = file_content_type(path.string());
    if (size == 0) return res.set_content("", type);
    auto start = range.first;
    auto length = range.last - range.first + 1;
    res.set_content_provider(
        static_cast<std::size_t>(length), type,
        [file, start](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
          std::string buf(std::min(want, kFileChunk), '\0');
          file->seekg(static_cast<std::streamoff>(start + offset));
          file->read(buf.data(), static_cast<std::streamsize>(buf.size()));
          auto got = static_cast<std::size_t>(file->gcount());
          if (got == 0) return false;  // the file shrank meanwhile
          return sink.write(buf.data(), got);
        });
  }

  void serve_page(std::string_view raw_path, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    auto key = asset_request_key(raw_path);
    std::optional<std::string_view> stored;
    std::optional<std::string> bytes;
    std::string found;
    if (config.assets) {
      for (const auto& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if ((stored = config.assets->stored(candidate)) || (bytes = config.assets->get(candidate))) {
          found = candidate;
          break;
        }
      }
    }
    auto type = page_content_type(found);
    const bool html = extension_of(found) == "html";
    // Everything but a page (whose nonces are new on each load) goes out as stored to a client
    // that takes Brotli, and decompressed to any other; the answer differs by that header.
    res.set_header("Vary", "Accept-Encoding");
    if (stored && !html && t_conn && accepts_brotli(t_conn->accept_encoding())) {
      res.status = 200;
      res.set_header("Content-Encoding", "br");
      res.set_content(stored->data(), stored->size(), type);
      return;
    }
    if (!bytes && !found.empty()) bytes = config.assets->get(found);
    if (!bytes) return plain(res, 404, "asset not found: " + key.substr(1));
    if (html) {
      std::vector<std::string> script_nonces, style_nonces;
      std::string& page = *bytes;
      for (auto at = page.find(kNonceToken); at != std::string::npos; at = page.find(kNonceToken, at)) {
        auto nonce = std::to_string(core::hash::random_u64());
        auto& list = in_script_tag(page, at) ? script_nonces : style_nonces;
        page.replace(at, kNonceToken.size(), nonce);
        at += nonce.size();
        list.push_back(std::move(nonce));
      }
      auto policy = build_csp(config.csp, origin, script_nonces, style_nonces, config.assets->page_hashes(found));
      // Pages are never shown inside another page's frame.
      if (std::none_of(config.csp.begin(), config.csp.end(), [](const auto& d) { return d.first == "frame-ancestors"; })) {
        policy += policy.empty() ? "frame-ancestors 'none'" : "; frame-ancestors 'none'";
      }
      res.set_header("Content-Security-Policy", policy);
    }
    res.status = 200;
    res.set_content(std::move(*bytes), type);
  }
};

PageServer::PageServer(PageServerConfig config, EventHub& events)
    : impl_(std::make_unique<Impl>(std::move(config), events)) {}

PageServer::~PageServer() { stop(); }

std::expected<std::uint16_t, std::string> PageServer::start() {
  if (impl_->started) return std::unexpected(std::string("the page server is already running"));
  impl_->install();
  errno = 0;
  int port = impl_->svr.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    return std::unexpected(fmt::format("could not listen on 127.0.0.1: {}",
                                       errno ? std::strerror(errno) : "unknown error"));
  }
  impl_->svr.listen_deeper();
  impl_->port = static_cast<std::uint16_t>(port);
  impl_->origin = fmt::format("http://127.0.0.1:{}", port);
  impl_->started = true;
  impl_->thread = core::spawn_thread("page-server", [impl = impl_.get()] { impl->svr.listen_after_bind(); });
  // stop() only reaches a server whose loop has begun.
  for (int i = 0; i < 2000 && !impl_->svr.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return impl_->port.load();
}

void PageServer::stop() {
  if (!impl_->started) return;
  impl_->started = false;
  impl_->stopping = true;
  impl_->events.wake_all();
  impl_->conns.shut_down_all();
  impl_->svr.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t PageServer::port() const { return impl_->port.load(); }

}  // namespace ostl::shell
