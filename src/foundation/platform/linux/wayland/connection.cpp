/*
 * Keeps one connection to the compositor and funnels work onto one thread. open() connects and
 * collects the globals on the caller's thread, objects are bound next, and start() then hands the
 * display to loop(), which takes turns between queued tasks and socket events. run() queues a
 * pointer to the caller's function, wakes the loop through a pipe and blocks until the task is
 * done or the loop has ended; run_and_settle() adds a round trip. Once stop() or a lost connection
 * has ended the loop, run() takes no more work.
 */
#include "platform/linux/wayland/connection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <thread>

#include "core/threads.hpp"

namespace ostl::platform::linux_::wayland {

struct Connection::Shared {
  std::mutex mu;
  std::condition_variable cv;
  // Both pointers lead into the stack frame of the run() that queued the task. That call stays
  // blocked until the task is done or the loop is dead, so they hold for as long as the loop can
  // use them.
  struct Task {
    const std::function<void()>* fn;
    bool* done;
  };
  std::deque<Task> tasks;
  bool dead = false;
  bool stopping = false;
  std::thread::id thread;
};

struct Connection::ThreadBox {
  core::Thread thread;
};

namespace {

void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  static_cast<std::vector<Global>*>(data)->push_back({name, interface, version});
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

// A round trip's answer, shared by the waiter and the callback (which may come after the waiter
// gave up).
struct Settle {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};
// A sync callback fires once, so the heap copy of the shared_ptr made for it and its proxy are
// both released here.
void on_done(void* data, wl_callback* cb, std::uint32_t) {
  auto* held = static_cast<std::shared_ptr<Settle>*>(data);
  {
    std::lock_guard lock((*held)->mu);
    (*held)->done = true;
  }
  (*held)->cv.notify_all();
  delete held;
  wl_callback_destroy(cb);
}
const wl_callback_listener kDone = {on_done};

}  // namespace

std::expected<std::unique_ptr<Connection>, std::string> Connection::open() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return std::unexpected(std::string("no Wayland display ($WAYLAND_DISPLAY is not set)"));
  wl_display* d = wl_display_connect(nullptr);
  if (!d) return std::unexpected("the Wayland display " + std::string(name) + " can't be reached");
  std::unique_ptr<Connection> c(new Connection());
  c->display_ = d;
  c->shared_ = std::make_shared<Shared>();
  c->registry_ = wl_display_get_registry(d);
  // The listener keeps the address of globals_, which holds because the Connection is on the heap
  // and can't be copied. The compositor announces its globals before it answers the round trip, so
  // the list is filled when that returns.
  wl_registry_add_listener(c->registry_, &kRegistry, &c->globals_);
  if (wl_display_roundtrip(d) < 0) return std::unexpected(std::string("the Wayland display ended the connection"));
  // Non-blocking at both ends: a full pipe can't hold up a writer (the bytes in it already wake
  // the loop), and the loop can read until it is empty.
  if (::pipe2(c->wake_, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(std::string("no pipe for the Wayland thread"));
  return c;
}

Connection::~Connection() {
  stop();
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

std::vector<Global> Connection::globals(std::string_view interface) const {
  std::vector<Global> out;
  for (const auto& g : globals_)
    if (g.interface == interface) out.push_back(g);
  return out;
}

// The pointer leads into globals_, which grows when the compositor announces another global, so
// use it before start().
const Global* Connection::global(std::string_view interface) const {
  for (const auto& g : globals_)
    if (g.interface == interface) return &g;
  return nullptr;
}

void* Connection::bind(const Global& g, const wl_interface* iface, std::uint32_t version) {
  // Asking for more than is offered is a protocol error: version 2 wanted and 1 offered binds 1.
  return wl_registry_bind(registry_, g.name, iface, std::min(version, g.version));
}

void Connection::start(std::string thread_name) {
  thread_ = std::make_unique<ThreadBox>();
  thread_->thread = core::spawn_thread(std::move(thread_name), [this] { loop(); });
}

bool Connection::on_event_thread() const {
  std::lock_guard lock(shared_->mu);
  return shared_->thread == std::this_thread::get_id();
}

void Connection::stop() {
  if (!thread_) return;
  {
    std::lock_guard lock(shared_->mu);
    // Set before the byte is written, because loop() looks at it only after a wake.
    shared_->stopping = true;
  }
  const char b = 1;
  (void)!::write(wake_[1], &b, 1);
  thread_->thread.join();
  thread_.reset();
}

bool Connection::run(const std::function<void()>& fn) {
  // Waiting here would never end on the event thread, which is the one that has to run the task.
  if (on_event_thread()) {
    fn();
    return true;
  }
  bool done = false;
  std::unique_lock lock(shared_->mu);
  if (shared_->dead || shared_->stopping || !thread_) return false;
  shared_->tasks.push_back({&fn, &done});
  const char b = 1;
  (void)!::write(wake_[1], &b, 1);
  shared_->cv.wait(lock, [&] { return done || shared_->dead; });
  return done;
}

// Not for the event thread: the answer is dispatched there, so the wait would use up its whole
// limit and return false.
bool Connection::run_and_settle(const std::function<void()>& fn, int limit_ms) {
  auto settle = std::make_shared<Settle>();
  const bool ran = run([&] {
    fn();
    // Requested after fn's own requests; the compositor handles them in order, so this answer
    // comes behind the events they caused.
    wl_callback* cb = wl_display_sync(display_);
    wl_callback_add_listener(cb, &kDone, new std::shared_ptr<Settle>(settle));
  });
  if (!ran) return false;
  std::unique_lock lock(settle->mu);
  return settle->cv.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return settle->done; });
}

// The lock is let go while a task runs, so the task may itself call run(), which takes the same
// mutex.
void Connection::run_tasks() {
  for (;;) {
    Shared::Task task{};
    {
      std::lock_guard lock(shared_->mu);
      if (shared_->tasks.empty()) return;
      task = shared_->tasks.front();
      shared_->tasks.pop_front();
    }
    (*task.fn)();
    {
      std::lock_guard lock(shared_->mu);
      *task.done = true;
    }
    shared_->cv.notify_all();
  }
}

void Connection::loop() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->thread = std::this_thread::get_id();
  }
  const int fd = wl_display_get_fd(display_);
  bool failed = false;
  while (!failed) {
    run_tasks();
    // prepare_read refuses while events are queued; they are dispatched first, or poll() could
    // sleep on events already read. Once it succeeds, it must be paired with read_events or
    // cancel_read.
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) break;
    }
    // A full socket is written on when it drains (POLLOUT), never spun on.
    short want = POLLIN;
    if (wl_display_flush(display_) < 0) {
      if (errno == EAGAIN) want |= POLLOUT;
      else failed = true;
    }
    pollfd fds[2] = {{fd, want, 0}, {wake_[0], POLLIN, 0}};
    if (failed || ::poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(display_);
      if (!failed && errno == EINTR) continue;
      failed = true;
      break;
    }
    // An error or hang-up is read too, so that read_events reports it and the loop ends.
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      if (wl_display_read_events(display_) < 0) failed = true;
    } else {
      wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) failed = true;
    if (fds[1].revents & POLLIN) {
      char buf[64];
      while (::read(wake_[0], buf, sizeof buf) > 0) {
      }
      std::lock_guard lock(shared_->mu);
      if (shared_->stopping) break;
    }
  }
  // Tasks still waiting run once more (their objects are destroyed on this thread), then no more.
  run_tasks();
  {
    std::lock_guard lock(shared_->mu);
    // A task queued after the last run_tasks() is never run; its waiter wakes on this flag and
    // returns false.
    shared_->dead = true;
    shared_->thread = {};
  }
  shared_->cv.notify_all();
}

}  // namespace ostl::platform::linux_::wayland
