#pragma once
// A connection of a service's own to the Wayland compositor ($WAYLAND_DISPLAY): the globals it
// offers, and one thread that reads and dispatches its events. Every request is made on that
// thread (run() hands work to it), so no proxy is ever used by two threads and no event can
// arrive for an object before its listener is set.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace ostl::platform::linux_::wayland {

struct Global {
  std::uint32_t name = 0;
  std::string interface;
  std::uint32_t version = 0;
};

class Connection {
 public:
  // Connects and lists the globals (one round trip); the event thread starts with start().
  static std::expected<std::unique_ptr<Connection>, std::string> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  wl_display* display() const { return display_; }
  // The first global of that interface; none when the compositor doesn't offer it.
  const Global* global(std::string_view interface) const;
  // Every global of that interface (the outputs), in the order offered.
  std::vector<Global> globals(std::string_view interface) const;
  // Binds the global at `version` at most (its own version when lower). Before start() only.
  void* bind(const Global& g, const wl_interface* iface, std::uint32_t version);

  void start(std::string thread_name);
  // Runs `fn` on the event thread and waits for it (at once when called on that thread). False
  // when the connection is gone (the compositor ended it).
  bool run(const std::function<void()>& fn);
  // Runs `fn` on the event thread, then waits up to `limit_ms` until the compositor has answered
  // every request made before (a round trip): events those requests caused have been handled.
  bool run_and_settle(const std::function<void()>& fn, int limit_ms);
  bool on_event_thread() const;
  // Ends the event thread; the objects the caller made must be destroyed through run() before.
  void stop();

 private:
  Connection() = default;
  void loop();
  void run_tasks();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  std::vector<Global> globals_;
  int wake_[2] = {-1, -1};
  struct Shared;
  std::shared_ptr<Shared> shared_;
  struct ThreadBox;
  std::unique_ptr<ThreadBox> thread_;
};

}  // namespace ostl::platform::linux_::wayland
