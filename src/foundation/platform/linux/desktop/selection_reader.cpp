/*
 * Runs each exchange with the X server as send, flush, wait: server_time and convert queue their
 * requests, flush them, and give wait_for a matcher that picks the one event that answers. Both
 * work through the same window and the same property, so one exchange has to end before the next
 * begins. Events that a matcher turns down are freed, not kept for a later call. Failures of these
 * exchanges, time-outs included, come back as an empty optional.
 */
#include "platform/linux/desktop/selection_reader.hpp"

#include <poll.h>

#include <cstdlib>

namespace ostl::platform::linux_ {

SelectionReader::SelectionReader(XcbConnection c, xcb_window_t window) : c_(std::move(c)), window_(window) {
  property_ = atom("OSTL_SELECTION");
  incr_ = atom("INCR");
}

std::expected<std::unique_ptr<SelectionReader>, std::string> SelectionReader::open() {
  int screen_number = 0;
  auto c = xcb_open(&screen_number);
  if (!c) return std::unexpected(c.error());
  xcb_screen_t* screen = xcb_screen_of(c->get(), screen_number);
  if (!screen) return std::unexpected(std::string("The X display has no such screen"));
  const xcb_window_t window = xcb_generate_id(c->get());
  // server_time waits for property notices, so the window has to select them. SelectionNotify
  // needs no mask: it is sent straight to the requesting window.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c->get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, XCB_CW_EVENT_MASK, &mask);
  return std::unique_ptr<SelectionReader>(new SelectionReader(std::move(*c), window));
}

std::optional<xcb_window_t> SelectionReader::owner(xcb_atom_t selection) {
  xcb_connection_t* c = c_.get();
  XcbReply<xcb_get_selection_owner_reply_t> r(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
  if (!r || r->owner == XCB_WINDOW_NONE) return std::nullopt;
  return r->owner;
}

// Reads what has already arrived before it looks at the clock, so an answer that is there counts
// even with a `wait` of zero.
template <class T, class Match>
std::optional<T> SelectionReader::wait_for(Match match, std::chrono::milliseconds wait) {
  xcb_connection_t* c = c_.get();
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      std::optional<T> found = match(ev);
      // The event is gone after this, so `match` has to return a copy of what it needs, never a
      // pointer into the event.
      std::free(ev);
      if (found) return found;
    }
    if (xcb_connection_has_error(c)) return std::nullopt;
    // The deadline is fixed, so unrelated events use up the time instead of restarting it. The
    // cast drops fractions: 0.6 ms left counts as 0 and ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

std::optional<xcb_timestamp_t> SelectionReader::server_time(std::chrono::milliseconds wait) {
  xcb_connection_t* c = c_.get();
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window_, property_, XCB_ATOM_STRING, 8, 0, nullptr);
  // wait_for only reads; without a flush the request could stay in the output buffer until the
  // time is up.
  xcb_flush(c);
  return wait_for<xcb_timestamp_t>(
      [&](xcb_generic_event_t* ev) -> std::optional<xcb_timestamp_t> {
        if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return std::nullopt;
        const auto* n = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        // Deleting the property, as convert does, also sends a notice for this atom; the state
        // check keeps that from passing as the append.
        if (n->window != window_ || n->atom != property_ || n->state != XCB_PROPERTY_NEW_VALUE) return std::nullopt;
        return n->time;
      },
      wait);
}

std::optional<std::string> SelectionReader::convert(xcb_atom_t selection, xcb_atom_t target, xcb_timestamp_t time,
                                                    std::chrono::milliseconds wait) {
  xcb_connection_t* c = c_.get();
  // Drops a value left by an earlier exchange, so it can't be read as this one's data.
  xcb_delete_property(c, window_, property_);
  xcb_convert_selection(c, window_, selection, target, property_, time);
  xcb_flush(c);
  // True once the owner has answered with the property set; false when it refused.
  auto given = wait_for<bool>(
      [&](xcb_generic_event_t* ev) -> std::optional<bool> {
        // The top bit marks an event sent by another client, as an owner's answer is: type 31 then
        // arrives as 159, and 159 & 0x7f is 31 again.
        if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return std::nullopt;
        const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
        if (n->requestor != window_ || n->selection != selection) return std::nullopt;
        return n->property != XCB_ATOM_NONE;
      },
      wait);
  if (!given || !*given) return std::nullopt;
  // The length is in 4-byte units: 4294967295 / 4 is 1073741823 units, or 4294967292 bytes, which
  // still fits in 32 bits. The 1 has the server delete the property once it is read to its end.
  XcbReply<xcb_get_property_reply_t> value(xcb_get_property_reply(
      c, xcb_get_property(c, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr));
  if (!value || value->type == XCB_ATOM_NONE || value->type == incr_ || value->format != 8) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(value.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
}

}  // namespace ostl::platform::linux_
