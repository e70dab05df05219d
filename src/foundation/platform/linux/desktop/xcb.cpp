/*
 * Opens X connections, looks up screens and atoms, and delivers a connection's events on a thread.
 * That thread sleeps in poll on the X socket and on a pipe; kick() writes a byte to the pipe to
 * have the queue drained, the destructor one to end the loop. XcbEventThread borrows its
 * connection, which must outlive it.
 */
#include "platform/linux/desktop/xcb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/threads.hpp"

namespace ostl::platform::linux_ {

std::expected<XcbConnection, std::string> xcb_open(int* screen_number) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (!c || xcb_connection_has_error(c)) {
    // xcb_connect reports failure through an error object rather than null, and that object needs
    // freeing too.
    if (c) xcb_disconnect(c);
    const char* display = std::getenv("DISPLAY");
    return std::unexpected("Can't open the X display " + std::string(display ? display : "(none)"));
  }
  if (screen_number) *screen_number = screen;
  return XcbConnection(c);
}

xcb_screen_t* xcb_screen_of(xcb_connection_t* c, int screen_number) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // A number below zero or past the last screen matches nothing and gives null.
  for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
    if (i == screen_number) return it.data;
  }
  return nullptr;
}

xcb_atom_t xcb_atom(xcb_connection_t* c, std::string_view name) {
  // The 0 has the server create the atom if it doesn't exist yet.
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string xcb_atom_name(xcb_connection_t* c, xcb_atom_t atom) {
  XcbReply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!r) return {};
  return std::string(xcb_get_atom_name_name(r.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(r.get())));
}

struct XcbEventThread::ThreadBox {
  core::Thread thread;
};

XcbEventThread::XcbEventThread(xcb_connection_t* c, std::string name, std::function<void(xcb_generic_event_t*)> handle)
    : c_(c), handle_(std::move(handle)) {
  // Non-blocking, so that run() can read until the pipe is empty and a full pipe can't hold up
  // kick().
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  thread_ = std::make_unique<ThreadBox>();
  thread_->thread = core::spawn_thread(std::move(name), [this] { run(); });
}

XcbEventThread::~XcbEventThread() {
  const char b = 'q';
  [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
  // The thread polls the pipe until it ends, so the join must come before the closes.
  if (thread_->thread.joinable()) thread_->thread.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void XcbEventThread::kick() {
  const char b = 'k';
  [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
}

void XcbEventThread::run() {
  const int fd = xcb_get_file_descriptor(c_);
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) {
      char buf[64];
      // Takes all waiting bytes, so many kicks cost one pass; a 'q' among them ends the thread at
      // once.
      for (;;) {
        const auto n = ::read(wake_[0], buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i)
          if (buf[i] == 'q') return;
      }
    }
    // The socket when it has data, else only what other threads already queued.
    xcb_generic_event_t* (*next)(xcb_connection_t*) = (fds[0].revents & POLLIN) ? xcb_poll_for_event : xcb_poll_for_queued_event;
    while (xcb_generic_event_t* raw = next(c_)) {
      // The event is freed after the handler returns, so the handler must copy what it wants to
      // keep.
      XcbReply<xcb_generic_event_t> ev(raw);
      handle_(ev.get());
    }
    // Sends what the handler queued before the thread sleeps again.
    xcb_flush(c_);
    // A broken connection doesn't recover, so the thread ends here.
    if (xcb_connection_has_error(c_)) return;
  }
}

}  // namespace ostl::platform::linux_
