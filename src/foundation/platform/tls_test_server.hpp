#pragma once
// A small HTTPS server on 127.0.0.1 for the tests of downloads and of the HTTP client, with a
// certificate made by the openssl command. Written on OpenSSL directly: cpp-httplib's SSL build changes the layout of
// its shared types, which the page server in the same test program uses without SSL. Sockets
// through OpenSSL's BIO socket calls, which every system it builds on has.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/net.hpp"
#include "core/process.hpp"

namespace ostl::platform::testing {

struct Reply {
  int status = 200;
  std::string body;
  std::string location;           // sent as Location when not empty
  std::size_t stall_after = 0;    // > 0: send this much of the body, then nothing more
  std::chrono::milliseconds delay{0};  // before answering
};

// Makes a self-signed certificate for 127.0.0.1 in `dir` (cert.pem, key.pem); false on failure.
inline bool make_test_certificate(const std::filesystem::path& dir) {
  core::ProcessSpec spec;
  spec.argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
               "-nodes", "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "2",
               "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
  spec.timeout = std::chrono::seconds(30);
  auto r = core::run_process(spec);
  return r && r->exit_code == 0;
}

// A socket BIO whose writes never raise SIGPIPE: a client that refuses the certificate hangs up
// while the server still has handshake bytes to send.
inline BIO_METHOD* quiet_socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
    BIO_meth_set_create(m, [](BIO* b) {
      BIO_set_init(b, 1);
      return 1;
    });
    BIO_meth_set_write(m, [](BIO* b, const char* from, int n) -> int {
      const auto fd = reinterpret_cast<core::net::SocketHandle>(BIO_get_data(b));
      const auto sent = core::net::send_some(fd, from, static_cast<std::size_t>(n));
      return sent < 0 ? -1 : static_cast<int>(sent);
    });
    BIO_meth_set_read(m, [](BIO* b, char* into, int n) -> int {
      const auto fd = reinterpret_cast<core::net::SocketHandle>(BIO_get_data(b));
      const auto got = core::net::receive_some(fd, into, static_cast<std::size_t>(n));
      return got < 0 ? -1 : static_cast<int>(got);
    });
    BIO_meth_set_ctrl(m, [](BIO*, int cmd, long, void*) -> long { return cmd == BIO_CTRL_FLUSH ? 1 : 0; });
    return m;
  }();
  return method;
}

class TlsServer {
 public:
  using Handler = std::function<Reply(const std::string& path)>;

  TlsServer(const std::filesystem::path& dir, Handler handler) : handler_(std::move(handler)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, (dir / "cert.pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, (dir / "key.pem").c_str(), SSL_FILETYPE_PEM);
    BIO_lookup_ex("127.0.0.1", "0", BIO_LOOKUP_SERVER, 0, 0, 0, &where_);
    fd_ = BIO_socket(BIO_ADDRINFO_family(where_), BIO_ADDRINFO_socktype(where_), BIO_ADDRINFO_protocol(where_), 0);
    BIO_listen(fd_, BIO_ADDRINFO_address(where_), 0);
    BIO_sock_info_u info{};
    info.addr = BIO_ADDR_new();
    if (BIO_sock_info(fd_, BIO_SOCK_INFO_ADDRESS, &info)) {
      char* port = BIO_ADDR_service_string(info.addr, 1);
      if (port) port_ = std::stoi(port);
      OPENSSL_free(port);
    }
    BIO_ADDR_free(info.addr);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~TlsServer() {
    stop_ = true;
    // A connection of our own ends the accept that is waiting.
    BIO_ADDRINFO* self = nullptr;
    if (BIO_lookup_ex("127.0.0.1", std::to_string(port_).c_str(), BIO_LOOKUP_CLIENT, 0, 0, 0, &self)) {
      const int s = BIO_socket(BIO_ADDRINFO_family(self), BIO_ADDRINFO_socktype(self), BIO_ADDRINFO_protocol(self), 0);
      if (s >= 0) {
        BIO_connect(s, BIO_ADDRINFO_address(self), 0);
        BIO_closesocket(s);
      }
      BIO_ADDRINFO_free(self);
    }
    accept_thread_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard g(mu_);
      conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
    BIO_closesocket(fd_);
    BIO_ADDRINFO_free(where_);
    SSL_CTX_free(ctx_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_; }

 private:
  void accept_loop() {
    while (!stop_) {
      const int c = BIO_accept_ex(fd_, nullptr, 0);
      if (c < 0) continue;
      if (stop_) {
        BIO_closesocket(c);
        break;
      }
      std::lock_guard g(mu_);
      conns_.emplace_back([this, c] { serve(c); });
    }
  }

  bool write_all(SSL* ssl, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      const int n = SSL_write(ssl, s.data() + off, static_cast<int>(std::min<std::size_t>(s.size() - off, 16384)));
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int c) {
    SSL* ssl = SSL_new(ctx_);
    BIO* bio = BIO_new(quiet_socket_method());
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<core::net::SocketHandle>(c)));
    SSL_set_bio(ssl, bio, bio);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const std::size_t sp1 = request.find(' ');
      const std::size_t sp2 = request.find(' ', sp1 + 1);
      if (sp1 != std::string::npos && sp2 != std::string::npos) {
        ++requests_;
        Reply r = handler_(request.substr(sp1 + 1, sp2 - sp1 - 1));
        wait(r.delay);
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                           std::to_string(r.body.size()) + "\r\nConnection: close\r\n";
        if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
        head += "\r\n";
        if (write_all(ssl, head)) {
          if (r.stall_after > 0) {
            write_all(ssl, r.body.substr(0, r.stall_after));
            wait(std::chrono::hours(1));
          } else {
            write_all(ssl, r.body);
          }
        }
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    BIO_closesocket(c);
  }

  // Sleeps up to `d`, ending early when the server stops.
  void wait(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  BIO_ADDRINFO* where_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread accept_thread_;
  std::mutex mu_;
  std::vector<std::thread> conns_;
};

}  // namespace ostl::platform::testing
