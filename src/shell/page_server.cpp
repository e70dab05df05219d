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
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/core.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/net.hpp"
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

// A command's arguments are a small JSON object; nothing else the pages send has a body.
constexpr std::size_t kIpcBodyMax = 4 * 1024 * 1024;
// Request line and headers of one request, in bytes.
constexpr std::size_t kHeadMax = 64 * 1024;
// The request line alone (method, target, version); a longer one is answered 414 before any of
// it is looked at.
constexpr std::size_t kRequestLineMax = 8 * 1024;
// What a refused head may still send, read and dropped so that the answer isn't lost to a reset.
constexpr std::size_t kDiscardMax = 1024 * 1024;
// Connections waiting for a request (new, idle between requests, or not yet past the key
// check): past this many the one waiting longest is ended, so that new connections always get
// in. Keyed requests and event streams count apart.
constexpr std::size_t kMaxWaiting = 64;
// Event streams: a page opens one per window; past this many the oldest is ended.
constexpr std::size_t kMaxStreams = 32;
// All connections together; past this a new one is answered 503.
constexpr std::size_t kMaxConnections = 512;
constexpr int kListenBacklog = 512;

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

// Digits only. A number past the largest 64-bit value reads as that value, which is past any
// size, so a far first byte is unsatisfiable rather than unreadable.
bool parse_u64(std::string_view s, std::uint64_t& out) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    v = v > (kMax - digit) / 10 ? kMax : v * 10 + digit;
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

bool accepts_brotli(std::string_view accept_encoding) {
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  // The weight of one element: 1 without "q=", 0 for a zero qvalue, nullopt when unreadable.
  auto weight_is_zero = [&](std::string_view params) -> std::optional<bool> {
    while (!params.empty()) {
      auto semi = params.find(';');
      auto param = trim(params.substr(0, semi));
      params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
      if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
      auto q = param.substr(2);
      if (q.empty() || (q[0] != '0' && q[0] != '1')) return std::nullopt;
      if (q.size() > 1 && (q[1] != '.' || q.size() > 5)) return std::nullopt;
      for (std::size_t i = 2; i < q.size(); ++i) {
        if (q[i] < '0' || q[i] > '9') return std::nullopt;
      }
      return q[0] == '0' && q.find_first_not_of("0.") == std::string_view::npos;
    }
    return false;
  };
  std::optional<bool> brotli, any;
  while (!accept_encoding.empty()) {
    auto comma = accept_encoding.find(',');
    auto element = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
    auto semi = element.find(';');
    auto coding = core::text::ascii_lower(trim(element.substr(0, semi)));
    auto zero = weight_is_zero(semi == std::string_view::npos ? std::string_view{} : element.substr(semi + 1));
    if (!zero) continue;
    if (coding == "br") brotli = !*zero;
    if (coding == "*") any = !*zero;
  }
  return brotli ? *brotli : any.value_or(false);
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

std::size_t EventHub::stream_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->subs.size();
}

bool EventHub::closed() const {
  std::lock_guard lock(impl_->mu);
  return impl_->closed;
}

// ---------------------------------------------------------------------------------------------
// Connections

namespace {

enum class ConnKind { Waiting, Busy, Stream };

// The lower-cased field name of a header line.
std::string field_name(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  auto name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return core::text::ascii_lower(name);
}

std::string field_value(std::string_view line) {
  auto value = line.substr(line.find(':') + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return std::string(value);
}

// One connection as the HTTP library reads and writes it. The request line and headers of each
// request must arrive within one deadline (a per-read time-out alone lets a byte a second hold a
// connection for ever). Two headers are taken out before the library sees them: Range, since the
// library answers 416 to any it can't parse and cuts every answer to it, while only the asset
// protocol serves ranges and an unusable Range is to be ignored; and Accept-Encoding, since the
// library would compress every answer again while the pages are stored compressed already.
class ConnStream final : public httplib::Stream {
 public:
  ConnStream(core::net::SocketHandle s, std::chrono::milliseconds read_limit, std::chrono::milliseconds write_limit)
      : sock_(s), read_limit_(read_limit), write_limit_(write_limit) {}

  core::net::SocketHandle handle() const { return sock_; }

  // Whether a request starts within `limit` (bytes already read count).
  bool wait_request(std::chrono::milliseconds limit) {
    if (in_pos_ < in_.size()) return true;
    return core::net::wait_readable(sock_, limit) == core::net::Wait::Ready;
  }
  void begin_request(Clock::time_point head_deadline) {
    head_ = true;
    head_bytes_ = 0;
    head_deadline_ = head_deadline;
    ranges_.clear();
    accept_encoding_.clear();
    close_after_ = false;
  }
  // The Range values of the current request, as sent.
  const std::vector<std::string>& ranges() const { return ranges_; }
  // The Accept-Encoding values of the current request, joined with commas.
  const std::string& accept_encoding() const { return accept_encoding_; }
  // Ends the connection after the current answer (a refused request may leave a body unread).
  void close_after() { close_after_ = true; }
  bool closing() const { return close_after_; }
  bool peer_gone() const { return core::net::peer_closed(sock_); }

  bool is_readable() const override {
    return out_pos_ < out_.size() || in_pos_ < in_.size() ||
           core::net::wait_readable(sock_, read_limit_) == core::net::Wait::Ready;
  }
  bool is_writable() const override { return core::net::wait_writable(sock_, write_limit_) == core::net::Wait::Ready; }

  ssize_t read(char* ptr, size_t size) override {
    while (out_pos_ >= out_.size() && head_) {
      out_.clear();
      out_pos_ = 0;
      if (!next_head_line()) return -1;
    }
    if (out_pos_ < out_.size()) return take(out_, out_pos_, ptr, size);
    if (in_pos_ < in_.size()) return take(in_, in_pos_, ptr, size);
    if (core::net::wait_readable(sock_, read_limit_) != core::net::Wait::Ready) return -1;
    return core::net::receive_some(sock_, ptr, size);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return core::net::send_some(sock_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { core::net::peer_address(sock_, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { core::net::local_address(sock_, ip, port); }
  socket_t socket() const override { return static_cast<socket_t>(sock_); }

 private:
  static ssize_t take(const std::string& from, std::size_t& pos, char* ptr, std::size_t size) {
    const std::size_t n = std::min(size, from.size() - pos);
    std::memcpy(ptr, from.data() + pos, n);
    pos += n;
    return static_cast<ssize_t>(n);
  }

  // Moves the next line of the request head into out_ (or into ranges_); false when the head is
  // too long, too slow or cut short.
  bool next_head_line() {
    for (;;) {
      auto nl = in_.find('\n', in_pos_);
      if (nl != std::string::npos) {
        std::string_view line(in_.data() + in_pos_, nl + 1 - in_pos_);
        if (head_bytes_ == 0 && line.size() > kRequestLineMax) return refuse_long_line();
        head_bytes_ += line.size();
        if (head_bytes_ > kHeadMax) return false;
        const auto name = field_name(line);
        if (line == "\r\n" || line == "\n") {
          head_ = false;
          out_.assign(line);
        } else if (head_bytes_ == line.size()) {
          out_.assign(line);  // the request line: "a:b" in a target is no header
        } else if (name == "range") {
          ranges_.push_back(field_value(line));
        } else if (name == "accept-encoding") {
          if (!accept_encoding_.empty()) accept_encoding_ += ", ";
          accept_encoding_ += field_value(line);
        } else {
          out_.assign(line);
        }
        in_pos_ = nl + 1;
        return true;
      }
      if (head_bytes_ == 0 && in_.size() - in_pos_ > kRequestLineMax) return refuse_long_line();
      if (in_.size() - in_pos_ + head_bytes_ > kHeadMax) return false;
      if (in_pos_ > 0) {
        in_.erase(0, in_pos_);
        in_pos_ = 0;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline_ - Clock::now());
      if (left.count() <= 0) return false;
      if (core::net::wait_readable(sock_, std::min(left, read_limit_)) != core::net::Wait::Ready) return false;
      char buf[4096];
      auto n = core::net::receive_some(sock_, buf, sizeof buf);
      if (n <= 0) return false;
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Answers 414 to a request line past its bound, then reads what the head still sends (within
  // the head's deadline) so that closing doesn't reset the connection before the answer is read.
  bool refuse_long_line() {
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 414 URI Too Long\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 13\r\n"
        "Connection: close\r\n\r\nURI too long\n";
    for (std::size_t sent = 0; sent < kAnswer.size();) {
      if (!is_writable()) return false;
      auto n = core::net::send_some(sock_, kAnswer.data() + sent, kAnswer.size() - sent);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    std::string tail = in_.substr(in_pos_);
    std::size_t dropped = tail.size();
    char buf[4096];
    while (tail.find("\r\n\r\n") == std::string::npos && dropped < kDiscardMax) {
      if (tail.size() > 3) tail.erase(0, tail.size() - 3);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline_ - Clock::now());
      if (left.count() <= 0 || core::net::wait_readable(sock_, std::min(left, read_limit_)) != core::net::Wait::Ready) break;
      auto n = core::net::receive_some(sock_, buf, sizeof buf);
      if (n <= 0) break;
      tail.append(buf, static_cast<std::size_t>(n));
      dropped += static_cast<std::size_t>(n);
    }
    in_.clear();
    in_pos_ = 0;
    return false;
  }

  core::net::SocketHandle sock_;
  std::chrono::milliseconds read_limit_;
  std::chrono::milliseconds write_limit_;
  std::string in_;   // bytes read from the socket and not yet handed on
  std::size_t in_pos_ = 0;
  std::string out_;  // the current head line, as handed to the library
  std::size_t out_pos_ = 0;
  bool head_ = false;
  std::size_t head_bytes_ = 0;
  Clock::time_point head_deadline_{};
  std::vector<std::string> ranges_;
  std::string accept_encoding_;
  bool close_after_ = false;
};

// The connection being served on this thread (the library runs a connection's handlers on the
// thread that reads it).
thread_local ConnStream* t_conn = nullptr;

// Every open connection with its kind, for the limits.
class Connections {
 public:
  // Registers a new connection as waiting; ends the longest-waiting one past the limit. False
  // when the server is full or stopping.
  bool admit(ConnStream& c) {
    std::lock_guard lock(mu_);
    if (stopping_ || conns_.size() >= kMaxConnections) return false;
    conns_[&c] = {ConnKind::Waiting, ++tick_};
    trim(ConnKind::Waiting, kMaxWaiting);
    return true;
  }
  void set(ConnStream& c, ConnKind kind) {
    std::lock_guard lock(mu_);
    auto it = conns_.find(&c);
    if (it == conns_.end()) return;
    it->second = {kind, ++tick_};
    if (kind == ConnKind::Waiting) trim(ConnKind::Waiting, kMaxWaiting);
    if (kind == ConnKind::Stream) trim(ConnKind::Stream, kMaxStreams);
  }
  void remove(ConnStream& c) {
    std::lock_guard lock(mu_);
    conns_.erase(&c);
  }
  // Ends every connection; admit() refuses from now on.
  void shut_down_all() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [c, state] : conns_) core::net::shut_down(c->handle());
  }
  std::size_t count(ConnKind kind) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count_if(conns_.begin(), conns_.end(), [&](const auto& e) {
      return e.second.kind == kind && !e.second.ended;
    }));
  }

 private:
  struct State {
    ConnKind kind = ConnKind::Waiting;
    std::uint64_t since = 0;
    bool ended = false;  // shut down here, its thread not yet done
  };
  // Ends the oldest connections of `kind` until at most `limit` are left. The socket is only shut
  // down: its own thread closes it, so the handle can't be reused meanwhile.
  void trim(ConnKind kind, std::size_t limit) {
    for (;;) {
      std::size_t live = 0;
      ConnStream* oldest = nullptr;
      std::uint64_t oldest_since = 0;
      for (auto& [c, state] : conns_) {
        if (state.kind != kind || state.ended) continue;
        ++live;
        if (oldest == nullptr || state.since < oldest_since) {
          oldest = c;
          oldest_since = state.since;
        }
      }
      if (live <= limit || oldest == nullptr) return;
      conns_[oldest].ended = true;
      core::net::shut_down(oldest->handle());
    }
  }

  mutable std::mutex mu_;
  std::map<ConnStream*, State> conns_;
  std::uint64_t tick_ = 0;
  bool stopping_ = false;
};

// One thread per connection: a fixed pool lets a few slow or long-lived connections hold every
// thread. The limits of Connections bound how many live at once.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mu_);
    reap();
    const std::uint64_t id = next_id_++;
    try {
      threads_.emplace(id, core::spawn_thread("page-conn", [this, id, fn] {
                         fn();
                         std::lock_guard done(mu_);
                         finished_.push_back(id);
                         cv_.notify_all();
                       }));
    } catch (const std::system_error&) {
      // No thread to be had: serve it here rather than leave the socket open.
      lock.unlock();
      fn();
    }
  }
  void shutdown() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return finished_.size() == threads_.size(); });
    reap();
  }

 private:
  void reap() {
    for (auto id : finished_) {
      auto it = threads_.find(id);
      if (it == threads_.end()) continue;
      it->second.join();
      threads_.erase(it);
    }
    finished_.clear();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint64_t, core::Thread> threads_;
  std::vector<std::uint64_t> finished_;
  std::uint64_t next_id_ = 0;
};

}  // namespace

namespace {

// The library's server with our own connection loop around its request handling.
class ConnServer final : public httplib::Server {
 public:
  ConnServer(Connections& conns, std::chrono::milliseconds head_limit) : conns_(conns), head_limit_(head_limit) {
    new_task_queue = [] { return new ConnectionThreads(); };
  }
  void listen_deeper() { core::net::set_backlog(svr_sock_, kListenBacklog); }

 private:
  // Requests are routed by a prefix compare on the raw target (Impl::install). The library's
  // router sees an empty path, so that its regex matching never runs over outside text: the
  // standard library's matcher recurses once per character and a long path ran it off the stack.
  static void route_nothing(httplib::Request& req) {
    req.path.clear();
    req.matches = {};
  }

  static std::chrono::milliseconds limit(time_t sec, time_t usec) {
    return std::chrono::milliseconds(sec * 1000 + usec / 1000);
  }

  bool process_and_close_socket(socket_t sock) override {
    ConnStream strm(sock, limit(read_timeout_sec_, read_timeout_usec_), limit(write_timeout_sec_, write_timeout_usec_));
    if (conns_.admit(strm)) {
      t_conn = &strm;
      for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!strm.wait_request(std::chrono::seconds(keep_alive_timeout_sec_))) break;
        strm.begin_request(Clock::now() + head_limit_);
        bool closed = false;
        const bool ok = process_request(strm, left == 1, closed, route_nothing);
        if (!ok || closed || strm.closing()) break;
        conns_.set(strm, ConnKind::Waiting);
      }
      t_conn = nullptr;
    } else {
      static constexpr std::string_view kFull =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)core::net::send_some(strm.handle(), kFull.data(), kFull.size());
    }
    conns_.remove(strm);
    core::net::shut_down(strm.handle());
    core::net::close_socket(strm.handle());
    return true;
  }

  Connections& conns_;
  std::chrono::milliseconds head_limit_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// PageServer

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

  // Runs after the request line and headers, before any body is read.
  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) {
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
      res.set_content(core::dump_compact(*answer), "application/json");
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
          auto chunk = events.next(id, kStreamSliceMs);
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
    auto type = type_from(kFileTypes, path.string());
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
    auto type = type_from(kPageTypes, found);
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
  impl_->conns.shut_down_all();
  impl_->svr.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t PageServer::port() const { return impl_->port.load(); }

}  // namespace ostl::shell
