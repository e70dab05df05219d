#include "shell/page_server.hpp"

#include "core/encode.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/core.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"

namespace ostl::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPingEvery = std::chrono::seconds(15);
constexpr int kStreamSliceMs = 250;  // how often a stream looks at the server's stop flag
constexpr std::size_t kFileChunk = 64 * 1024;
constexpr const char* kTextType = "text/plain; charset=utf-8";

std::string extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return core::text::ascii_lower(path.substr(dot + 1));
}

// Content types of the front end's files.
const std::map<std::string, std::string, std::less<>> kPageTypes = {
    {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},   {"svg", "image/svg+xml"},
    {"webp", "image/webp"},               {"woff2", "font/woff2"},
    {"png", "image/png"},                 {"json", "application/json"},
};

// Content types of the local files the asset protocol hands to pages (media previews, pictures).
const std::map<std::string, std::string, std::less<>> kFileTypes = {
    {"mp4", "video/mp4"},     {"m4v", "video/mp4"},         {"webm", "video/webm"},
    {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"}, {"avi", "video/x-msvideo"},
    {"mp3", "audio/mpeg"},    {"m4a", "audio/mp4"},         {"aac", "audio/aac"},
    {"wav", "audio/wav"},     {"ogg", "audio/ogg"},         {"opus", "audio/ogg"},
    {"flac", "audio/flac"},   {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
    {"png", "image/png"},     {"gif", "image/gif"},         {"webp", "image/webp"},
    {"bmp", "image/bmp"},     {"svg", "image/svg+xml"},     {"pdf", "application/pdf"},
    {"txt", "text/plain; charset=utf-8"},
};

std::string type_from(const std::map<std::string, std::string, std::less<>>& table, std::string_view path) {
  auto it = table.find(extension_of(path));
  return it == table.end() ? "application/octet-stream" : it->second;
}

std::string_view path_of_target(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

void plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, kTextType);
}

std::string event_chunk(std::string_view event, const std::string& payload) {
  std::string out = "event: ";
  out.append(event);
  out.push_back('\n');
  // A line break inside the data would end the field; each line gets its own "data:".
  std::size_t start = 0;
  for (;;) {
    auto nl = payload.find('\n', start);
    out += "data: ";
    out.append(payload, start, nl == std::string::npos ? std::string::npos : nl - start);
    out.push_back('\n');
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  out.push_back('\n');
  return out;
}

// One byte range of a file of `size` bytes.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
enum class RangeResult { Whole, Partial, Unsatisfiable };

bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

// "bytes=a-b", "bytes=a-", "bytes=-n". Anything else (other units, several ranges) is served whole.
RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& r) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.empty() || header.substr(0, kUnit.size()) != kUnit) return RangeResult::Whole;
  auto spec = header.substr(kUnit.size());
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  if (spec.find(',') != std::string_view::npos) return RangeResult::Whole;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeResult::Whole;
  auto a = spec.substr(0, dash);
  auto b = spec.substr(dash + 1);
  std::uint64_t x = 0, y = 0;
  if (a.empty()) {
    if (!parse_u64(b, y)) return RangeResult::Whole;
    if (y == 0 || size == 0) return RangeResult::Unsatisfiable;
    r.first = y >= size ? 0 : size - y;
    r.last = size - 1;
    return RangeResult::Partial;
  }
  if (!parse_u64(a, x)) return RangeResult::Whole;
  if (b.empty()) {
    y = size == 0 ? 0 : size - 1;
  } else if (!parse_u64(b, y)) {
    return RangeResult::Whole;
  }
  if (b.size() && y < x) return RangeResult::Whole;  // a syntactically invalid range is ignored
  if (x >= size) return RangeResult::Unsatisfiable;
  r.first = x;
  r.last = std::min(y, size - 1);
  return RangeResult::Partial;
}

// Whether the nonce token at `at` sits inside a <script> start tag (else it counts for styles).
bool in_script_tag(const std::string& page, std::size_t at) {
  auto open = page.rfind('<', at);
  if (open == std::string::npos) return false;
  std::string_view tag(page.data() + open + 1, at - open - 1);
  constexpr std::string_view kScript = "script";
  return tag.size() > kScript.size() && core::text::ascii_lower(tag.substr(0, kScript.size())) == kScript &&
         std::isspace(static_cast<unsigned char>(tag[kScript.size()]));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Page protocol helpers

std::string asset_request_key(std::string_view raw_path) {
  if (!raw_path.empty() && raw_path.back() == '/') raw_path.remove_suffix(1);
  std::string path = core::encode::percent_decode(raw_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  return "/" + path;
}

std::string build_csp(const std::vector<std::pair<std::string, std::vector<std::string>>>& csp,
                      const std::string& origin, const std::vector<std::string>& script_nonces,
                      const std::vector<std::string>& style_nonces, const std::vector<HashRecord>& hashes) {
  std::string out;
  for (const auto& [name, given] : csp) {
    std::vector<std::string> sources;
    for (const auto& s : given) sources.push_back(s == kOriginSource ? origin : s);
    const std::vector<std::string>* nonces = nullptr;
    HashRecord::Kind kind{};
    if (name == "script-src") {
      nonces = &script_nonces;
      kind = HashRecord::Kind::Script;
    } else if (name == "style-src") {
      nonces = &style_nonces;
      kind = HashRecord::Kind::Style;
    }
    if (nonces) {
      bool any_hash = std::any_of(hashes.begin(), hashes.end(), [&](const HashRecord& h) { return h.kind == kind; });
      if (!nonces->empty() || any_hash) {
        if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.push_back("'self'");
        for (const auto& n : *nonces) sources.push_back("'nonce-" + n + "'");
        for (const auto& h : hashes) {
          if (h.kind == kind) sources.push_back(h.source);
        }
      }
    }
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// EventHub

struct EventHub::Impl {
  struct Sub {
    std::string label;
    std::deque<std::string> queue;
  };
  mutable std::mutex mu;
  std::condition_variable cv;
  std::map<std::uint64_t, Sub> subs;
  std::uint64_t next_id = 1;
  bool closed = false;
};

EventHub::EventHub() : impl_(std::make_unique<Impl>()) {}
EventHub::~EventHub() = default;

void EventHub::emit_to(std::string_view label, std::string_view event, const std::string& payload_json) {
  auto chunk = event_chunk(event, payload_json);
  {
    std::lock_guard lock(impl_->mu);
    for (auto& [id, sub] : impl_->subs) {
      if (sub.label == label) sub.queue.push_back(chunk);
    }
  }
  impl_->cv.notify_all();
}

void EventHub::emit_all(std::string_view event, const std::string& payload_json) {
  auto chunk = event_chunk(event, payload_json);
  {
    std::lock_guard lock(impl_->mu);
    for (auto& [id, sub] : impl_->subs) sub.queue.push_back(chunk);
  }
  impl_->cv.notify_all();
}

std::uint64_t EventHub::subscribe(const std::string& label) {
  std::lock_guard lock(impl_->mu);
  auto id = impl_->next_id++;
  impl_->subs[id].label = label;
  return id;
}

std::string EventHub::next(std::uint64_t id, int wait_ms) {
  std::unique_lock lock(impl_->mu);
  auto ready = [&] {
    if (impl_->closed) return true;
    auto it = impl_->subs.find(id);
    return it == impl_->subs.end() || !it->second.queue.empty();
  };
  impl_->cv.wait_for(lock, std::chrono::milliseconds(wait_ms), ready);
  if (impl_->closed) return {};
  auto it = impl_->subs.find(id);
  if (it == impl_->subs.end() || it->second.queue.empty()) return {};
  auto chunk = std::move(it->second.queue.front());
  it->second.queue.pop_front();
  return chunk;
}

void EventHub::unsubscribe(std::uint64_t id) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->subs.erase(id);
  }
  impl_->cv.notify_all();
}

void EventHub::close_all() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->closed = true;
    impl_->subs.clear();
  }
  impl_->cv.notify_all();
}

bool EventHub::closed() const {
  std::lock_guard lock(impl_->mu);
  return impl_->closed;
}

// ---------------------------------------------------------------------------------------------
// PageServer

struct PageServer::Impl {
  PageServerConfig config;
  EventHub& events;
  httplib::Server svr;
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> stopping{false};
  core::Thread thread;
  bool started = false;
  std::string origin;

  Impl(PageServerConfig c, EventHub& e) : config(std::move(c)), events(e) {}

  static bool same_key(std::string_view given, const std::string& key) {
    return !key.empty() && given.size() == key.size() && CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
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

  void install() {
    svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Ranges are answered by the asset protocol alone; the library would otherwise cut every
      // response body (pages and errors included) to the requested range. The request object is
      // the server's own non-const one.
      const_cast<httplib::Request&>(req).ranges.clear();
      if (!host_ok(req)) {
        plain(res, 403, "forbidden");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Dispatch on the raw target: the library's req.path is already percent-decoded.
    svr.Get(R"([\s\S]*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto path = path_of_target(req.target);
      if (path == "/events") return serve_events(req, res);
      if (path.starts_with("/asset/")) return serve_file(path.substr(7), req, res);
      serve_page(path, res);
    });
    svr.Post(R"([\s\S]*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto path = path_of_target(req.target);
      if (!path.starts_with("/ipc/")) return plain(res, 404, "not found");
      serve_call(core::encode::percent_decode(path.substr(5)), req, res);
    });
  }

  void serve_call(std::string command, const httplib::Request& req, httplib::Response& res) {
    if (!header_key_ok(req) || !window_ok(req)) return plain(res, 403, "forbidden");
    Call call;
    call.command = std::move(command);
    call.args_json = req.body.empty() ? "{}" : req.body;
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
      res.set_content(core::dump_compact(*answer), "application/json");
    } else {
      plain(res, 422, answer.error());
    }
  }

  void serve_events(const httplib::Request& req, httplib::Response& res) {
    if (!header_key_ok(req) || !window_ok(req)) return plain(res, 403, "forbidden");
    auto id = events.subscribe(req.get_header_value("X-Ostrolune-Window"));
    struct StreamState {
      bool greeted = false;
      Clock::time_point last_write = Clock::now();
    };
    auto state = std::make_shared<StreamState>();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, id, state](std::size_t, httplib::DataSink& sink) {
          if (!state->greeted) {
            state->greeted = true;
            state->last_write = Clock::now();
            return sink.write(": ok\n\n", 6);
          }
          if (stopping || events.closed()) {
            sink.done();
            return true;
          }
          auto chunk = events.next(id, kStreamSliceMs);
          if (!chunk.empty()) {
            state->last_write = Clock::now();
            return sink.write(chunk.data(), chunk.size());
          }
          // The ping also finds out when the client has gone: its write fails.
          if (Clock::now() - state->last_write >= kPingEvery) {
            state->last_write = Clock::now();
            return sink.write(": ping\n\n", 8);
          }
          return true;
        },
        [this, id](bool) { events.unsubscribe(id); });
  }

  void serve_file(std::string_view rest, const httplib::Request& req, httplib::Response& res) {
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
    switch (parse_range(req.get_header_value("Range"), size, range)) {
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
    auto type = type_from(kFileTypes, core::path_to_utf8(path));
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
    std::optional<std::string> bytes;
    std::string found;
    if (config.assets) {
      for (const auto& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if ((bytes = config.assets->get(candidate))) {
          found = candidate;
          break;
        }
      }
    }
    if (!bytes) return plain(res, 404, "asset not found: " + key.substr(1));
    auto type = type_from(kPageTypes, found);
    if (extension_of(found) == "html") {
      std::vector<std::string> script_nonces, style_nonces;
      std::string& page = *bytes;
      for (auto at = page.find(kNonceToken); at != std::string::npos; at = page.find(kNonceToken, at)) {
        auto nonce = std::to_string(core::hash::random_u64());
        auto& list = in_script_tag(page, at) ? script_nonces : style_nonces;
        page.replace(at, kNonceToken.size(), nonce);
        at += nonce.size();
        list.push_back(std::move(nonce));
      }
      res.set_header("Content-Security-Policy",
                     build_csp(config.csp, origin, script_nonces, style_nonces, config.assets->page_hashes(found)));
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
  impl_->svr.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t PageServer::port() const { return impl_->port.load(); }

}  // namespace ostl::shell
