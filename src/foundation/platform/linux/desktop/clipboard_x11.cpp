#include "platform/linux/desktop/clipboard_x11.hpp"

#include <xcb/xfixes.h>

#include "platform/linux/desktop/clipboard.hpp"
#include "platform/linux/desktop/clipboard_source.hpp"

namespace ostl::platform::linux_::x11_clipboard {

X11Clipboard::X11Clipboard(XcbConnection conn, xcb_screen_t* screen) : conn_(std::move(conn)) {
  auto* c = conn_.get();
  root_ = screen->root;
  wayland_session_ = wayland_session();
  window_ = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  atoms_ = {xcb_atom(c, "CLIPBOARD"),        xcb_atom(c, "TARGETS"),
            xcb_atom(c, "UTF8_STRING"),      xcb_atom(c, "TEXT"),
            xcb_atom(c, "text/plain;charset=utf-8"), xcb_atom(c, "text/plain"),
            xcb_atom(c, "text/uri-list"),    xcb_atom(c, "x-special/gnome-copied-files"),
            xcb_atom(c, "INCR"),             xcb_atom(c, "OSTROLUNE_CLIP"),
            xcb_atom(c, "ATOM_PAIR"),        xcb_atom(c, "image/png"),
            xcb_atom(c, "image/bmp"),        xcb_atom(c, "image/jpeg"),
            xcb_atom(c, "image/gif"),        xcb_atom(c, "image/webp"),
            xcb_atom(c, "image/tiff"),       xcb_atom(c, "x-kde-passwordManagerHint"),
            xcb_atom(c, "OSTROLUNE_SYNC")};
  const std::uint32_t max_request = xcb_get_maximum_request_length(c) * 4u;
  incr_above_ = std::min<std::size_t>(max_request > 4096 ? max_request - 1024 : 4096, 1 << 20);

  // Every change of the clipboard's owner, by any program, arrives as an XFixes event.
  XcbReply<xcb_xfixes_query_version_reply_t> v(
      xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (v && ext && ext->present) {
    xfixes_event_ = ext->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    xcb_xfixes_select_selection_input(c, window_, atoms_.clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  }
  xcb_flush(c);
  events_ = std::make_unique<XcbEventThread>(c, "clipboard", [this](xcb_generic_event_t* ev) { handle(ev); });
}

void X11Clipboard::handle(xcb_generic_event_t* ev) {
  const std::uint8_t type = ev->response_type & 0x7f;
  if (xfixes_event_ && type == xfixes_event_) {
    auto* n = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
    std::function<void()> changed;
    {
      std::lock_guard lock(mu_);
      sequence_.fetch_add(1);
      if (n->owner != window_ || n->subtype != XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER) {
        owned_.reset();
      } else if (pending_) {
        owned_ = std::move(pending_);
        pending_.reset();
      }
      changed = changed_;
    }
    if (changed) changed();
    return;
  }
  switch (type) {
    case XCB_SELECTION_REQUEST:
      serve(reinterpret_cast<xcb_selection_request_event_t*>(ev));
      break;
    case XCB_SELECTION_CLEAR: {
      // With XFixes the notices of owner changes say what we serve.
      if (xfixes_event_) break;
      // A write of ours made after the other program's may be the owner by now.
      auto* c = conn_.get();
      XcbReply<xcb_get_selection_owner_reply_t> owner(
          xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
      if (!owner || owner->owner != window_) {
        std::lock_guard lock(mu_);
        owned_.reset();
      }
      break;
    }
    case XCB_SELECTION_NOTIFY: {
      auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
      std::lock_guard lock(mu_);
      // A slow owner's late answer to a request we gave up on is not the answer to this one.
      if (n->target != awaited_) break;
      reply_ = n->property;
      cv_.notify_all();
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      auto* n = reinterpret_cast<xcb_property_notify_event_t*>(ev);
      if (n->window == window_) {
        if (n->atom == atoms_.property && n->state == XCB_PROPERTY_NEW_VALUE) {
          std::lock_guard lock(mu_);
          ++new_values_;
          cv_.notify_all();
        } else if (n->atom == atoms_.sync) {
          std::lock_guard lock(mu_);
          ++syncs_seen_;
          cv_.notify_all();
        }
      } else if (n->state == XCB_PROPERTY_DELETE) {
        continue_incr(n->window, n->atom);
      }
      break;
    }
    default:
      break;
  }
}

bool X11Clipboard::on_change(std::function<void()> changed) {
  if (!xfixes_event_) return false;
  std::lock_guard lock(mu_);
  changed_ = std::move(changed);
  return true;
}

std::optional<std::string> X11Clipboard::unnamed_source() {
  // On a Wayland session the X server is XWayland: a copy made by a Wayland program is held for
  // it by the compositor, whose name for the program no client learns.
  if (!wayland_session_) return std::nullopt;
  const auto held = x_selection_held_by_window_manager(conn_.get(), root_, atoms_.clipboard);
  events_->kick();
  if (held && !*held) return std::nullopt;
  return std::string(kUnnamedWaylandSource);
}

}  // namespace ostl::platform::linux_::x11_clipboard

namespace ostl::platform::linux_ {

std::expected<std::unique_ptr<Clipboard>, std::string> make_x11_clipboard() {
  int n = 0;
  auto conn = xcb_open(&n);
  if (!conn) return std::unexpected(conn.error());
  xcb_screen_t* screen = xcb_screen_of(conn->get(), n);
  if (!screen) return std::unexpected(std::string("The X display has no screen"));
  try {
    return std::unique_ptr<Clipboard>(std::make_unique<x11_clipboard::X11Clipboard>(std::move(*conn), screen));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Couldn't start the clipboard service: ") + e.what());
  }
}

}  // namespace ostl::platform::linux_

