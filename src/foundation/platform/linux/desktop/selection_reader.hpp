#pragma once
// Asks another program for an X11 selection's data, on a connection and a hidden window of its
// own, one request at a time. Not thread-safe: its user holds a lock around it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/desktop/xcb.hpp"

namespace ostl::platform::linux_ {

class SelectionReader {
 public:
  static std::expected<std::unique_ptr<SelectionReader>, std::string> open();

  xcb_connection_t* conn() { return c_.get(); }
  xcb_atom_t atom(std::string_view name) { return xcb_atom(c_.get(), name); }
  // The window that owns `selection`; none when nobody does.
  std::optional<xcb_window_t> owner(xcb_atom_t selection);
  // The server's clock now: the time stamp of a change to our window that changes nothing (a
  // zero-length append). Owners that check a request's time against their ownership want a real
  // one rather than CurrentTime. None when the notice doesn't come within `wait`.
  std::optional<xcb_timestamp_t> server_time(std::chrono::milliseconds wait);
  // The selection's data in `target`, asked for at `time`, when the owner hands it over whole in
  // 8-bit units within `wait`; none when it refuses, is silent, or sends it in pieces (INCR).
  std::optional<std::string> convert(xcb_atom_t selection, xcb_atom_t target, xcb_timestamp_t time,
                                     std::chrono::milliseconds wait);

 private:
  SelectionReader(XcbConnection c, xcb_window_t window);
  // Takes events off the connection until `match` answers one with a value, or the time is up.
  template <class T, class Match>
  std::optional<T> wait_for(Match match, std::chrono::milliseconds wait);

  XcbConnection c_;
  xcb_window_t window_;
  xcb_atom_t property_ = XCB_ATOM_NONE, incr_ = XCB_ATOM_NONE;
};

}  // namespace ostl::platform::linux_
