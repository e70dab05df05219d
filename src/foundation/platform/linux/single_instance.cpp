/*
 * Keeps one running instance for each application data folder and passes the arguments of later
 * launches to it. acquire() derives a lock file and a socket name from that folder; whoever gets
 * the lock listens on the socket and serves it on a thread of its own, and anyone else sends its
 * working folder and arguments there and waits for a one-byte answer. The lock alone decides who
 * is the instance, so a socket file may be removed or made only while holding it. The destructor
 * stops the thread first, then removes the socket's name, and lets go of the lock last.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/paths.hpp"
#include "core/threads.hpp"

namespace ostl::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The hand-over message: u32 length of the rest, then u32 count of strings, then each string as
// u32 length + bytes; the first string is the working folder, the others the arguments. Binary,
// so arguments that are not UTF-8 arrive unchanged.
constexpr std::uint32_t kMaxMessage = 1 << 20;
// Sent once a message has been read and decoded in full; a launch that gets anything else, or
// nothing, reports that the instance did not answer.
constexpr char kAck = 0x06;
constexpr auto kPeerTimeout = 2s;    // the running instance reading one message
constexpr auto kAckTimeout = 5s;     // the second launch waiting for the answer
constexpr auto kConnectPatience = 3s;  // the running instance holds the lock but isn't listening yet

std::string error_of(const std::string& what, int err) {
  return what + ": " + core::files::errno_text(err);
}

using Fd = core::files::UniqueFd;

// Finds a folder for the lock and the socket. XDG_RUNTIME_DIR is used only when it is an absolute
// path; otherwise a folder named after the user id is made in /tmp. One that exists already is
// accepted, as an earlier run may have made it, but it has to pass the checks below.
std::expected<fs::path, std::string> private_runtime_dir() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') return fs::path(run);
  const uid_t uid = ::getuid();
  fs::path dir = fmt::format("/tmp/ostrolune-{}", uid);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(error_of("Couldn't create " + core::path_to_utf8(dir), errno));
  struct stat st {};
  // lstat doesn't follow a symbolic link, so a link under this name fails the folder test below
  // even when it points to a folder.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(error_of("Couldn't read " + core::path_to_utf8(dir), errno));
  // Someone else may have made the name first; only a real folder of ours, closed to others, will do.
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
    return std::unexpected("The folder " + core::path_to_utf8(dir) + " is not private to this user");
  return dir;
}

// Brings different spellings of one folder, including those through symbolic links, to the same
// path, so that they give the same lock. The folder need not exist yet.
fs::path canonical_or_normal(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  if (ec) c = fs::absolute(p, ec).lexically_normal();
  return c;
}

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The comparison includes equality to leave room for the closing zero byte, which the zeroed
  // structure supplies. On Linux the field has 108 bytes, so a path may have up to 107.
  if (s.size() >= sizeof(addr.sun_path))
    return std::unexpected("The instance socket's path is too long: " + s);
  std::memcpy(addr.sun_path, s.data(), s.size());
  return addr;
}

// Writes the highest byte first, whatever the machine's own order: 258 becomes 0, 0, 1, 2.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  // The cast to unsigned char matters: a byte from 0x80 up could otherwise become negative and set
  // all the higher bits of the result.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Builds the whole message in memory. The folder "/a" with the single argument "x" gives a count
// of 2 (4 bytes), then 4 + 2 and 4 + 1 bytes: a body of 15 and a message of 19 bytes.
std::string encode_message(const std::vector<std::string>& args, const fs::path& cwd) {
  std::string body;
  put_u32(body, static_cast<std::uint32_t>(args.size() + 1));
  auto put_string = [&](const std::string& s) {
    put_u32(body, static_cast<std::uint32_t>(s.size()));
    body += s;
  };
  put_string(cwd.native());
  for (const auto& a : args) put_string(a);
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// The strings of a message body, when it is well formed.
std::optional<std::vector<std::string>> decode_body(const std::string& body) {
  // Stays at or below the body's size, because each step checks what is left first; the
  // subtractions below therefore can't wrap around.
  std::size_t pos = 0;
  auto take_u32 = [&]() -> std::optional<std::uint32_t> {
    if (body.size() - pos < 4) return std::nullopt;
    std::uint32_t v = get_u32(body.data() + pos);
    pos += 4;
    return v;
  };
  auto count = take_u32();
  // The working folder is always sent, so a count of zero is malformed. serve() relies on this
  // when it takes the first string.
  if (!count || *count == 0) return std::nullopt;
  std::vector<std::string> strings;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto len = take_u32();
    if (!len || body.size() - pos < *len) return std::nullopt;
    strings.emplace_back(body.substr(pos, *len));
    pos += *len;
  }
  // Bytes left over after the last string mean that the lengths don't fit the message, so it is
  // refused as a whole.
  if (pos != body.size()) return std::nullopt;
  return strings;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only a part, hence the loop. MSG_NOSIGNAL turns a peer that has closed its end
    // into an error here; without it the signal SIGPIPE would end the process by default.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool recv_all(int fd, char* buf, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::recv(fd, buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the peer closed before all the bytes came; a timeout set on the socket ends
    // up here as well, as a negative result.
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

void set_timeouts(int fd, std::chrono::milliseconds t) {
  timeval tv{};
  // Splits the time into whole seconds and microseconds: 1500 ms become 1 s and 500000 µs.
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

class SocketSingleInstance final : public SingleInstance {
 public:
  explicit SocketSingleInstance(AppDataResolver app_data) : app_data_(std::move(app_data)) {}

  ~SocketSingleInstance() override {
    // A byte in the pipe wakes the thread out of its poll. The thread is joined before the
    // listening socket is closed, because serve() still uses that socket.
    if (thread_.joinable()) {
      char b = 1;
      [[maybe_unused]] ssize_t n = ::write(stop_write_.get(), &b, 1);
      thread_.join();
    }
    if (listen_.valid()) {
      listen_.reset();
      // Only while we still hold the lock is the name ours to remove.
      ::unlink(socket_path_.c_str());
    }
  }

  // Returns true when this process is now the instance, false when a running one has taken the
  // arguments, and an error when neither worked. The callback runs on the serving thread and not
  // on the caller's.
  std::expected<bool, std::string> acquire(const std::vector<std::string>& args,
                                           Callback on_second) override {
    // A repeated call changes nothing: the first callback stays in use.
    if (listen_.valid()) return true;
    auto app_data = app_data_();
    if (!app_data) return std::unexpected(app_data.error());
    auto dir = private_runtime_dir();
    if (!dir) return std::unexpected(dir.error());
    // Twenty hex digits of the hash (80 bits) tell the folders apart and keep the name short,
    // since a socket path has a tight limit.
    std::string tag = core::hash::sha256_hex(canonical_or_normal(*app_data).native()).substr(0, 20);
    fs::path base = *dir / ("ostrolune-" + tag);
    socket_path_ = base.native() + ".sock";
    fs::path lock_path = base.native() + ".lock";

    // The lock file is left in place when the instance ends; only the lock on it counts. O_CLOEXEC
    // keeps a program started from here from inheriting the descriptor and holding the lock after
    // this process has ended.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) return std::unexpected(error_of("Couldn't open " + core::path_to_utf8(lock_path), errno));
    int rc;
    // LOCK_NB makes the call return at once when another process has the lock, which is the sign
    // to hand over and not to wait.
    do rc = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno != EWOULDBLOCK)
        return std::unexpected(error_of("Couldn't lock " + core::path_to_utf8(lock_path), errno));
      return hand_over(args);
    }
    // Only after the lock is held: this step removes the socket file, which would cut off a
    // running instance.
    auto listening = listen_on_socket();
    if (!listening) return std::unexpected(listening.error());
    lock_ = std::move(lock);
    // Set before the thread starts, because serve() reads it without any locking.
    callback_ = std::move(on_second);
    try {
      thread_ = core::spawn_thread("instance", [this] { serve(); });
    } catch (const std::exception& e) {
      // Undoes the steps in reverse: the socket and its name go while the lock is still held, and
      // with listen_ empty a later acquire() starts afresh.
      listen_.reset();
      ::unlink(socket_path_.c_str());
      lock_.reset();
      return std::unexpected(std::string("Couldn't start the instance thread: ") + e.what());
    }
    return true;
  }

 private:
  std::expected<void, std::string> listen_on_socket() {
    auto addr = socket_address(socket_path_);
    if (!addr) return std::unexpected(addr.error());
    // Holding the lock, any socket file there was left by an instance that has ended.
    if (::unlink(socket_path_.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(error_of("Couldn't remove " + core::path_to_utf8(socket_path_), errno));
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) return std::unexpected(error_of("Couldn't make the instance socket", errno));
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
      return std::unexpected(error_of("Couldn't bind " + core::path_to_utf8(socket_path_), errno));
    if (::listen(sock.get(), 8) != 0)
      return std::unexpected(error_of("Couldn't listen on " + core::path_to_utf8(socket_path_), errno));
    // The pipe is how the destructor tells the serving thread to stop, as its poll has no time
    // limit.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      int err = errno;
      ::unlink(socket_path_.c_str());
      return std::unexpected(error_of("Couldn't make a pipe", err));
    }
    stop_read_ = Fd(pipe_fds[0]);
    stop_write_ = Fd(pipe_fds[1]);
    // Set last, once nothing more can fail, because a valid listen_ is what marks this object as
    // the instance.
    listen_ = std::move(sock);
    return {};
  }

  void serve() {
    for (;;) {
      pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the socket, so a waiting connection doesn't delay the end.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn.valid()) continue;
      auto strings = read_message(conn.get());
      if (!strings) continue;
      // Answered before the callback runs, so the second launch can end without waiting for the
      // work its arguments cause.
      send_all(conn.get(), std::string_view(&kAck, 1));
      conn.reset();
      fs::path cwd = (*strings)[0];
      // Takes the working folder out, which leaves just the arguments for the callback.
      strings->erase(strings->begin());
      if (callback_) callback_(std::move(*strings), std::move(cwd));
    }
  }

  static std::optional<std::vector<std::string>> read_message(int fd) {
    set_timeouts(fd, kPeerTimeout);
    char head[4];
    if (!recv_all(fd, head, 4)) return std::nullopt;
    std::uint32_t len = get_u32(head);
    // Checked before the body is allocated, so a wrong length can't ask for more than 1 MiB.
    if (len > kMaxMessage) return std::nullopt;
    std::string body(len, '\0');
    if (!recv_all(fd, body.data(), len)) return std::nullopt;
    return decode_body(body);
  }

  std::expected<bool, std::string> hand_over(const std::vector<std::string>& args) {
    auto addr = socket_address(socket_path_);
    if (!addr) return std::unexpected(addr.error());
    std::error_code ec;
    // When the current folder can't be read, the path is empty and is sent as an empty string; the
    // arguments still go out.
    fs::path cwd = fs::current_path(ec);
    const std::string message = encode_message(args, cwd);
    const auto give_up = std::chrono::steady_clock::now() + kConnectPatience;
    for (;;) {
      // Each attempt gets a new socket, as the state of one whose connect failed isn't defined by
      // POSIX.
      Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!sock.valid()) return std::unexpected(error_of("Couldn't make the instance socket", errno));
      if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        int err = errno;
        // The running instance holds the lock but may not be listening yet.
        if ((err == ECONNREFUSED || err == ENOENT || err == EINTR) &&
            std::chrono::steady_clock::now() < give_up) {
          // With a pause of 20 ms and a patience of 3 seconds, this makes about 150 attempts at
          // most.
          std::this_thread::sleep_for(20ms);
          continue;
        }
        return std::unexpected(error_of("Couldn't reach the running instance", err));
      }
      set_timeouts(sock.get(), kAckTimeout);
      char ack = 0;
      if (!send_all(sock.get(), message) || !recv_all(sock.get(), &ack, 1) || ack != kAck)
        return std::unexpected(std::string("The running instance did not answer"));
      // False tells the caller that the arguments were delivered and that this process is not the
      // instance.
      return false;
    }
  }

  AppDataResolver app_data_;
  fs::path socket_path_;
  // Filled only when acquire() succeeds, then kept until after the destructor's body, so the
  // socket's name is removed under the lock.
  Fd lock_;
  Fd listen_;
  Fd stop_read_;
  Fd stop_write_;
  Callback callback_;
  core::Thread thread_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_native_single_instance(AppDataResolver app_data_dir) {
  return std::make_unique<SocketSingleInstance>(std::move(app_data_dir));
}

}  // namespace ostl::platform
