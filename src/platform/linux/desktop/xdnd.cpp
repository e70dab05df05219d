/*
 * Asks the source of a running drag for its file list by converting the XdndSelection, without
 * taking part in the drag itself. Cheap checks come first: the pointer button, the atoms and the
 * selection's owner. Only then is a temporary window created to receive the answer.
 * wait_for_notify waits for the owner's event, files_of_uri_list parses the property it names, and
 * the window is destroyed whether or not that worked.
 */
#include "platform/linux/desktop/xdnd.hpp"

#include <poll.h>

#include <string>

#include "platform/linux/desktop/clipboard.hpp"
#include "platform/linux/desktop/xcb.hpp"

namespace ostl::platform::linux_ {

namespace fs = std::filesystem;

namespace {

// Waits for the SelectionNotify sent to `requestor`; false when none came in time. Other events
// on the connection are dropped: nothing else selects events on it.
bool wait_for_notify(xcb_connection_t* c, xcb_window_t requestor, std::chrono::milliseconds wait,
                     xcb_atom_t* property) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      // Takes ownership of the event, so it is freed on both continue paths and on return.
      XcbReply<xcb_generic_event_t> owned(ev);
      if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
      const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
      if (n->requestor != requestor) continue;
      *property = n->property;
      // True means only that the owner answered. A refusal arrives as XCB_ATOM_NONE in the
      // property, which the caller must check.
      return true;
    }
    if (xcb_connection_has_error(c)) return false;
    // The remaining time is cut to whole milliseconds, so less than one counts as time over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(left.count()));
  }
}

}  // namespace

std::optional<std::vector<fs::path>> dragged_files(xcb_connection_t* c, xcb_window_t root,
                                                   std::chrono::milliseconds wait) {
  XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
  if (!pointer || (pointer->mask & XCB_KEY_BUT_MASK_BUTTON_1) == 0) return std::nullopt;
  const xcb_atom_t selection = xcb_atom(c, "XdndSelection");
  const xcb_atom_t uri_list = xcb_atom(c, "text/uri-list");
  if (selection == XCB_ATOM_NONE || uri_list == XCB_ATOM_NONE) return std::nullopt;
  XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;

  // A new window for each call means that a late answer to an earlier call names another requestor
  // and is skipped by wait_for_notify.
  const xcb_window_t requestor = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, requestor, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t target_property = xcb_atom(c, "OSTL_XDND_FILES");
  // The owner is another client and answers in its own time; the flush below sends the request
  // before the wait starts.
  xcb_convert_selection(c, requestor, selection, uri_list, target_property, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::optional<std::vector<fs::path>> out;
  xcb_atom_t property = XCB_ATOM_NONE;
  if (wait_for_notify(c, requestor, wait, &property) && property != XCB_ATOM_NONE) {
    // A file list fits in one reply; a source that answers incrementally (INCR) is not read.
    XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 1, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 22), nullptr));
    // The limit of 1 << 22 in the request counts four-byte units, so at most 16 MiB is read.
    if (r && r->type != xcb_atom(c, "INCR") && r->format == 8) {
      const std::string text(static_cast<const char*>(xcb_get_property_value(r.get())),
                             static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
      out = files_of_uri_list(text);
    }
  }
  // No path returns between creating the window and this point, so a long-lived connection doesn't
  // collect windows.
  xcb_destroy_window(c, requestor);
  xcb_flush(c);
  return out;
}

}  // namespace ostl::platform::linux_
