/*
 * Reads the text of the X11 primary selection, but only when the client that owns the given window
 * also owns the selection. PrimarySelection::open makes a connection and a small window on it,
 * which receives the owner's answers. text_held_by checks the owner, asks it to convert the
 * selection into a property of that window, waits for the notify event and then reads the
 * property. The mutex covers the whole exchange, since calls share the window, the property and
 * the event queue.
 */
#include "platform/linux/desktop/primary.hpp"

#include <poll.h>

#include <mutex>

#include "platform/linux/desktop/xcb.hpp"

namespace ostl::platform::linux_ {
namespace {

class XcbPrimary final : public PrimarySelection {
 public:
  XcbPrimary(XcbConnection c, xcb_window_t window) : c_(std::move(c)), window_(window) {
    utf8_ = xcb_atom(c_.get(), "UTF8_STRING");
    incr_ = xcb_atom(c_.get(), "INCR");
    property_ = xcb_atom(c_.get(), "OSTL_PRIMARY");
  }

  std::optional<std::string> text_held_by(std::uint64_t front, std::chrono::milliseconds wait) override {
    if (front == 0) return std::nullopt;
    std::lock_guard lock(mu_);
    xcb_connection_t* c = c_.get();
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, XCB_ATOM_PRIMARY), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
    // Every window of one client shares the bits outside the server's resource mask.
    const std::uint32_t mask = xcb_get_setup(c)->resource_id_mask;
    // Clearing the mask's bits leaves the client's part of the id. With a mask of 0x1fffff,
    // 0x3a00007 and 0x3a0001f both give 0x3a00000 and so belong to one client.
    if ((owner->owner & ~mask) != (static_cast<std::uint32_t>(front) & ~mask)) return std::nullopt;
    // Clears what an earlier request may have left in the property, such as an answer that came
    // after its wait was over.
    xcb_delete_property(c, window_, property_);
    xcb_convert_selection(c, window_, XCB_ATOM_PRIMARY, utf8_, property_, XCB_CURRENT_TIME);
    xcb_flush(c);
    if (!wait_for_notify(wait)) return std::nullopt;
    // The length counts four-byte units, hence the division. The 1 asks the server to delete the
    // property once it has been read to the end.
    XcbReply<xcb_get_property_reply_t> value(xcb_get_property_reply(
        c, xcb_get_property(c, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr));
    // An INCR reply announces a transfer in pieces and holds no text, so it counts as no answer.
    if (!value || value->type == XCB_ATOM_NONE || value->type == incr_ || value->format != 8) return std::nullopt;
    std::string text(static_cast<const char*>(xcb_get_property_value(value.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    if (text.empty()) return std::nullopt;
    return text;
  }

 private:
  // True once the owner has answered with the property set; false when it refused or is silent.
  bool wait_for_notify(std::chrono::milliseconds wait) {
    xcb_connection_t* c = c_.get();
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // Events that xcb has already read don't make the socket readable again, so its queue is
      // emptied before each poll.
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        const bool notify = (ev->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
        const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
        const bool ours = notify && n->requestor == window_ && n->selection == XCB_ATOM_PRIMARY;
        const bool given = ours && n->property != XCB_ATOM_NONE;
        // The event is freed here, so the answers above are taken from it first.
        std::free(ev);
        if (ours) return given;
      }
      // On a broken connection xcb_poll_for_event also returns null; without this check the loop
      // would go on until the deadline.
      if (xcb_connection_has_error(c)) return false;
      // Worked out anew on each pass, so other events don't extend the wait: one arriving 150 ms
      // into a 200 ms wait leaves 50 ms.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  std::mutex mu_;
  XcbConnection c_;
  xcb_window_t window_;
  xcb_atom_t utf8_ = XCB_ATOM_NONE, incr_ = XCB_ATOM_NONE, property_ = XCB_ATOM_NONE;
};

}  // namespace

std::expected<std::unique_ptr<PrimarySelection>, std::string> PrimarySelection::open() {
  int screen_number = 0;
  auto c = xcb_open(&screen_number);
  if (!c) return std::unexpected(c.error());
  xcb_screen_t* screen = xcb_screen_of(c->get(), screen_number);
  if (!screen) return std::unexpected(std::string("The X display has no such screen"));
  const xcb_window_t window = xcb_generate_id(c->get());
  xcb_create_window(c->get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, 0, nullptr);
  return std::unique_ptr<PrimarySelection>(std::make_unique<XcbPrimary>(std::move(*c), window));
}

}  // namespace ostl::platform::linux_
