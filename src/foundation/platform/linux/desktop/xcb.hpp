#pragma once
// A connection of our own to the X server, used by the hotkey, clipboard and screen services.
// XCB reports each request's error to the request that caused it, so no process-wide X error
// handler (which GDK owns) is ever touched.
#include <xcb/xcb.h>

#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ostl::platform::linux_ {

struct XcbDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDeleter>;

// Connects to $DISPLAY; the error names the display.
std::expected<XcbConnection, std::string> xcb_open(int* screen_number = nullptr);
xcb_screen_t* xcb_screen_of(xcb_connection_t* c, int screen_number);
xcb_atom_t xcb_atom(xcb_connection_t* c, std::string_view name);
// The atom's name, or "" when it has none.
std::string xcb_atom_name(xcb_connection_t* c, xcb_atom_t atom);

// Frees a reply allocated by XCB.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Hands every event of `c` to `handle` on a thread of its own until destroyed. A thread that
// waits for a reply on `c` may take events off the socket into XCB's queue meanwhile, where a
// poll on the socket can't see them: it calls kick() afterwards.
class XcbEventThread {
 public:
  XcbEventThread(xcb_connection_t* c, std::string name, std::function<void(xcb_generic_event_t*)> handle);
  ~XcbEventThread();
  XcbEventThread(const XcbEventThread&) = delete;
  XcbEventThread& operator=(const XcbEventThread&) = delete;
  void kick();

 private:
  void run();
  xcb_connection_t* c_;
  std::function<void(xcb_generic_event_t*)> handle_;
  int wake_[2] = {-1, -1};
  struct ThreadBox;
  std::unique_ptr<ThreadBox> thread_;
};

}  // namespace ostl::platform::linux_
