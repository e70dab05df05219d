// Serving our clipboard content to other programs (incrementally when it is large) and claiming
// the selection for it.
#include <algorithm>
#include <cstring>

#include "platform/linux/desktop/clipboard_formats.hpp"
#include "platform/linux/desktop/clipboard_x11.hpp"

namespace ostl::platform::linux_::x11_clipboard {

constexpr std::size_t kIncrChunk = 64 * 1024;

std::expected<void, std::string> X11Clipboard::write_picture(std::string png, std::string bmp) {
  Content content;
  content.png = std::move(png);
  content.bmp = std::move(bmp);
  return take_ownership(std::move(content));
}

std::expected<void, std::string> X11Clipboard::write_text(std::string_view text) {
  Content content;
  content.text = std::string(text);
  return take_ownership(std::move(content));
}

std::expected<void, std::string> X11Clipboard::write_files(const std::vector<fs::path>& files) {
  if (files.empty()) return std::unexpected(std::string(kClipboardConversionText));
  Content content;
  {
    std::lock_guard lock(mu_);
    // Restored content is served as raw forms only; the files start a fresh content instead.
    if (owned_ && !owned_->restored) content = *owned_;
  }
  if (!content.text && !content.files) {
    // Another program's text stays beside the file list, as it would on a shared clipboard.
    if (auto text = read_text()) content.text = std::move(*text);
  }
  content.files = files;
  return take_ownership(std::move(content));
}

std::expected<void, std::string> X11Clipboard::restore(const ClipboardSnapshot& snapshot) {
  if (!snapshot.complete || snapshot.forms.empty()) return std::unexpected(std::string(kClipboardNotPutBackText));
  auto* c = conn_.get();
  Content content;
  content.restored = true;
  for (const ClipboardForm& f : snapshot.forms) {
    const std::uint8_t format = f.format == 16 || f.format == 32 ? f.format : 8;
    content.raw.push_back({xcb_atom(c, f.target), xcb_atom(c, f.type.empty() ? f.target : f.type), format, f.data});
  }
  return take_ownership(std::move(content));
}

// Makes `content` ours to serve and claims the selection for it.
std::expected<void, std::string> X11Clipboard::take_ownership(Content content) {
  std::lock_guard write_lock(write_mu_);
  return with_clipboard_tries<void>([&] { return try_take_ownership(content); }, pause_);
}

ClipboardTry<void> X11Clipboard::try_take_ownership(Content& content) {
  auto* c = conn_.get();
  if (xfixes_event_) {
    // The event thread follows every change of owner, ours too, in the order the server made
    // them: it counts each, and at our claim's own notice the pending content becomes what we
    // serve (at another's, we serve nothing). Once it has seen a change of our window's property
    // sent after the claim, it has handled the claim and every change before it, so the number
    // a caller reads now covers this write and no earlier change can raise it later.
    {
      std::lock_guard lock(mu_);
      pending_ = std::move(content);
    }
    xcb_set_selection_owner(c, window_, atoms_.clipboard, XCB_CURRENT_TIME);
    const bool synced = sync_with_events();
    std::lock_guard lock(mu_);
    if (!pending_) return {};
    content = std::move(*pending_);
    pending_.reset();
    return std::unexpected(busy(synced ? "our claim on the selection did not take"
                                       : "the clipboard's events did not come round"));
  }
  {
    std::lock_guard lock(mu_);
    owned_ = std::move(content);
  }
  xcb_set_selection_owner(c, window_, atoms_.clipboard, XCB_CURRENT_TIME);
  XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
  events_->kick();
  if (!owner || owner->owner != window_) {
    std::lock_guard lock(mu_);
    if (owned_) content = std::move(*owned_);
    owned_.reset();
    return std::unexpected(busy("another program took the selection"));
  }
  sequence_.fetch_add(1);
  return {};
}

// Changes a property of our window and waits until the event thread has handled the notice.
bool X11Clipboard::sync_with_events() {
  auto* c = conn_.get();
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mu_);
    ticket = ++syncs_asked_;
  }
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window_, atoms_.sync, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(c);
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, kReplyTimeout, [&] { return syncs_seen_ >= ticket; });
}

void X11Clipboard::serve(const xcb_selection_request_event_t* req) {
  auto* c = conn_.get();
  const xcb_atom_t property = req->property == xcb_atom_t{XCB_ATOM_NONE} ? req->target : req->property;
  Content content;
  {
    std::lock_guard lock(mu_);
    if (owned_) content = *owned_;
  }
  bool ok = req->selection == atoms_.clipboard && !content.empty();
  if (ok) ok = answer(req->requestor, property, req->target, content);
  xcb_selection_notify_event_t reply{};
  reply.response_type = XCB_SELECTION_NOTIFY;
  reply.time = req->time;
  reply.requestor = req->requestor;
  reply.selection = req->selection;
  reply.target = req->target;
  reply.property = ok ? property : xcb_atom_t{XCB_ATOM_NONE};
  char event[32] = {};
  std::memcpy(event, &reply, sizeof reply);
  xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, event);
}

// Writes our content in `target` to the requestor's property; false when we have no such form.
bool X11Clipboard::answer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target, const Content& content) {
  auto* c = conn_.get();
  if (content.restored) return answer_raw(requestor, property, target, content.raw);
  if (target == atoms_.targets) {
    std::vector<xcb_atom_t> list{atoms_.targets};
    if (content.text) {
      list.insert(list.end(), {atoms_.utf8, atoms_.text_plain_utf8, atoms_.text, atoms_.text_plain, XCB_ATOM_STRING});
    }
    if (content.files) list.insert(list.end(), {atoms_.uri_list, atoms_.gnome_files});
    if (content.png) list.insert(list.end(), {atoms_.png, atoms_.bmp});
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(list.size()), list.data());
    return true;
  }
  xcb_atom_t type = target;
  std::string data;
  if (content.text && (target == atoms_.utf8 || target == atoms_.text_plain_utf8 || target == atoms_.text ||
                       target == atoms_.text_plain)) {
    data = *content.text;
    if (target == atoms_.text) type = atoms_.utf8;
  } else if (content.text && target == XCB_ATOM_STRING) {
    data = latin1_of_utf8(*content.text);
  } else if (content.files && target == atoms_.uri_list) {
    data = uri_list_of(*content.files);
  } else if (content.png && target == atoms_.png) {
    data = *content.png;
  } else if (content.bmp && target == atoms_.bmp) {
    data = *content.bmp;
  } else if (content.files && target == atoms_.gnome_files) {
    data = gnome_copied_of(*content.files);
  } else {
    return false;
  }
  return send_data(requestor, property, type, 8, std::move(data));
}

bool X11Clipboard::answer_raw(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target, const std::vector<RawForm>& raw) {
  auto* c = conn_.get();
  if (target == atoms_.targets) {
    std::vector<xcb_atom_t> list{atoms_.targets};
    for (const RawForm& f : raw) list.push_back(f.target);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(list.size()), list.data());
    return true;
  }
  for (const RawForm& f : raw) {
    if (f.target == target) return send_data(requestor, property, f.type, f.format, f.data);
  }
  return false;
}

bool X11Clipboard::send_data(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::string data) {
  auto* c = conn_.get();
  if (format != 8 || data.size() <= incr_above_) {
    const std::uint32_t items = static_cast<std::uint32_t>(data.size() / (format / 8));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, format, items, data.data());
    return true;
  }
  // Too large for one request: announce the size, then one chunk each time the requestor
  // deletes the property.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &mask);
  const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1, &size);
  outgoing_[{requestor, property}] = Outgoing{type, std::move(data)};
  return true;
}

void X11Clipboard::continue_incr(xcb_window_t requestor, xcb_atom_t property) {
  auto it = outgoing_.find({requestor, property});
  if (it == outgoing_.end()) return;
  auto* c = conn_.get();
  Outgoing& out = it->second;
  if (out.ended) {
    outgoing_.erase(it);
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &none);
    return;
  }
  const std::size_t n = std::min(kIncrChunk, out.data.size() - out.offset);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, out.type, 8, static_cast<std::uint32_t>(n),
                      out.data.data() + out.offset);
  out.offset += n;
  // The zero-length chunk written after the last one ends the transfer.
  if (n == 0) out.ended = true;
}

}  // namespace ostl::platform::linux_::x11_clipboard
