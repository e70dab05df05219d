// Asking the clipboard's owner for its content: texts, file lists, pictures and whole snapshots.
#include <algorithm>
#include <cstring>

#include "platform/linux/desktop/clipboard_formats.hpp"
#include "platform/linux/desktop/clipboard_x11.hpp"

namespace ostl::platform::linux_::x11_clipboard {

namespace {

// Targets that describe or act on the selection rather than hold its data.
constexpr std::string_view kNotData[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                         "INSERT_SELECTION", "INSERT_PROPERTY"};

}  // namespace

// Our own fresh content is answered from memory; restored content exists as raw forms only, so it
// takes the same way round the server as another program's. The targets go from UTF-8 to Latin-1,
// the one that can lose characters. A form turned down moves on to the next; a failed conversion
// ends the read.
std::expected<std::string, core::Error> X11Clipboard::read_text() {
  {
    std::lock_guard lock(mu_);
    if (owned_ && !owned_->restored) {
      if (!owned_->text) return std::unexpected(std::string(kClipboardEmptyText));
      // The text ends at the first NUL: "ab\0c" gives "ab". Without one, find returns npos and
      // substr keeps it all.
      return owned_->text->substr(0, owned_->text->find('\0'));
    }
  }
  for (xcb_atom_t target : {atoms_.utf8, atoms_.text_plain_utf8, xcb_atom_t{XCB_ATOM_STRING}}) {
    auto data = convert(target);
    if (!data) return std::unexpected(error_of(data.error()));
    if (!*data) continue;
    std::string text = target == XCB_ATOM_STRING ? utf8_of_latin1(**data) : std::move(**data);
    return text.substr(0, text.find('\0'));
  }
  return std::unexpected(std::string(kClipboardEmptyText));
}

std::expected<std::vector<fs::path>, core::Error> X11Clipboard::read_files() {
  {
    std::lock_guard lock(mu_);
    if (owned_ && !owned_->restored) {
      if (!owned_->files) return std::unexpected(std::string(kClipboardEmptyText));
      return *owned_->files;
    }
  }
  for (xcb_atom_t target : {atoms_.uri_list, atoms_.gnome_files}) {
    auto data = convert(target);
    if (!data) return std::unexpected(error_of(data.error()));
    if (!*data) continue;
    auto files = target == atoms_.uri_list ? files_of_uri_list(**data) : files_of_gnome_copied(**data);
    // A list that names no local file counts as absent, so the other form still gets its turn.
    if (!files.empty()) return files;
  }
  return std::unexpected(std::string(kClipboardEmptyText));
}

std::expected<ClipboardPicture, core::Error> X11Clipboard::read_picture() {
  {
    std::lock_guard lock(mu_);
    if (owned_ && !owned_->restored) {
      if (!owned_->png) return std::unexpected(std::string(kClipboardEmptyText));
      return ClipboardPicture{*owned_->png, "image/png"};
    }
  }
  // Busy failures are tried again after a pause, final ones returned at once: an owner that
  // refuses its PNG three times is read on the fourth try.
  return with_clipboard_tries<ClipboardPicture>([this] { return try_read_picture(); }, pause_);
}

bool X11Clipboard::marked_secret() {
  {
    std::lock_guard lock(mu_);
    if (owned_ && !owned_->restored) return false;
  }
  // Any failure, and a hint above 64 bytes, reads as not secret. The comparison is exact, so a
  // closing newline or NUL would not match.
  auto hint = convert(atoms_.secret_hint, nullptr, 64);
  return hint && *hint && **hint == "secret";
}

ClipboardSnapshot X11Clipboard::snapshot() {
  auto* c = conn_.get();
  // Copied under the lock, so that naming atoms and encoding the forms happen without holding mu_.
  std::optional<Content> owned;
  {
    std::lock_guard lock(mu_);
    owned = owned_;
  }
  ClipboardSnapshot out;
  auto& forms = out.forms;
  if (owned) {
    if (owned->restored) {
      for (const RawForm& f : owned->raw)
        forms.push_back({xcb_atom_name(c, f.target), xcb_atom_name(c, f.type), f.format, f.data});
      return out;
    }
    if (owned->text) {
      forms.push_back({"UTF8_STRING", "UTF8_STRING", 8, *owned->text});
      forms.push_back({"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8, *owned->text});
      forms.push_back({"STRING", "STRING", 8, latin1_of_utf8(*owned->text)});
    }
    if (owned->files) {
      forms.push_back({"text/uri-list", "text/uri-list", 8, uri_list_of(*owned->files)});
      forms.push_back(
          {"x-special/gnome-copied-files", "x-special/gnome-copied-files", 8, gnome_copied_of(*owned->files)});
    }
    if (owned->png) forms.push_back({"image/png", "image/png", 8, *owned->png});
    if (owned->bmp) forms.push_back({"image/bmp", "image/bmp", 8, *owned->bmp});
    return out;
  }
  // Another program's content: whole, or marked as not read. A form the owner turns down is
  // simply not there; one it doesn't answer in time, or hands over only in part, spoils the
  // snapshot, and the reads stop there.
  const std::uint32_t seq = sequence_.load();
  Converted targets;
  auto list = convert(atoms_.targets, &targets);
  if (!list) {
    // An empty clipboard is a complete snapshot with no forms; restore() still refuses it, having
    // nothing to put back.
    out.complete = list.error() == ConvertFailure::NoOwner;
    return out;
  }
  // The bytes are read as 4-byte atoms below, which holds for format 32 only: 12 bytes are 3
  // targets.
  if (!*list || targets.format != 32) {
    out.complete = false;
    return out;
  }
  const auto* atoms = reinterpret_cast<const xcb_atom_t*>((*list)->data());
  const std::size_t n = (*list)->size() / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = xcb_atom_name(c, atoms[i]);
    if (name.empty() || std::find(std::begin(kNotData), std::end(kNotData), name) != std::end(kNotData)) continue;
    Converted form;
    auto data = convert(atoms[i], &form);
    if (!data) {
      out.complete = false;
      return out;
    }
    if (!*data) continue;
    forms.push_back({name, xcb_atom_name(c, form.type), form.format, std::move(**data)});
  }
  // Each form is a separate conversion, so a change of owner in between would mix two copies. The
  // number was taken before the target list was asked for, which covers that request too.
  if (sequence_.load() != seq) out.complete = false;
  return out;
}

// The picture in the first image form the owner offers. A form it lists but turns down, and a
// read that another copy overtook, are busy tries.
ClipboardTry<ClipboardPicture> X11Clipboard::try_read_picture() {
  const std::uint32_t seq = sequence_.load();
  Converted form;
  auto list = convert(atoms_.targets, &form);
  if (!list) return std::unexpected(try_failure_of(list.error()));
  // Without a list of targets (an old owner), each form is asked for in turn.
  const bool listed = *list && form.format == 32;
  std::vector<xcb_atom_t> offered;
  if (listed) {
    offered.resize((*list)->size() / 4);
    std::memcpy(offered.data(), (*list)->data(), offered.size() * 4);
  }
  const std::pair<xcb_atom_t, const char*> kinds[] = {{atoms_.png, "image/png"},   {atoms_.bmp, "image/bmp"},
                                                      {atoms_.jpeg, "image/jpeg"}, {atoms_.gif, "image/gif"},
                                                      {atoms_.webp, "image/webp"}, {atoms_.tiff, "image/tiff"}};
  for (const auto& [target, type] : kinds) {
    if (listed && std::find(offered.begin(), offered.end(), target) == offered.end()) continue;
    auto data = convert(target, nullptr, kClipboardPictureCeiling);
    if (!data) return std::unexpected(try_failure_of(data.error()));
    if (!*data) {
      // The next kind is not tried here: an owner that lists PNG and BMP but refuses the PNG is
      // asked for the PNG again on the next try.
      if (listed) return std::unexpected(busy("the owner turned down a form it offers"));
      continue;
    }
    // Checked after the data has come: the bytes could otherwise belong to a newer copy than the
    // target list they were chosen from.
    if (sequence_.load() != seq) return std::unexpected(busy("another copy landed during the read"));
    return ClipboardPicture{std::move(**data), type};
  }
  // Not busy, so with_clipboard_tries stops here: asking again would not make a picture appear.
  return std::unexpected(ClipboardTryFailure{false, kClipboardEmptyText});
}

// The owner's data in `target`: nothing when it has no such form; an error when there is no
// owner or it doesn't answer.
std::expected<std::optional<std::string>, ConvertFailure> X11Clipboard::convert(xcb_atom_t target, Converted* got, std::size_t most) {
  auto* c = conn_.get();
  // Held to the end, as conversions share the window's one property, reply_, awaited_ and
  // new_values_. mu_ is taken only briefly inside it.
  std::lock_guard read_lock(read_mu_);
  XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
  // While it waits for a reply, xcb can move events from the socket to its own queue, where a poll
  // of the socket no longer shows them; hence a kick after each such wait.
  events_->kick();
  // Without an owner the server itself answers a conversion with property None, which would look
  // like a form turned down; asking first keeps the two apart.
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::unexpected(ConvertFailure::NoOwner);
  {
    std::lock_guard lock(mu_);
    // Set before the request goes out, so an old answer can't end the wait and a quick one isn't
    // wiped.
    reply_.reset();
    awaited_ = target;
  }
  xcb_delete_property(c, window_, atoms_.property);
  xcb_convert_selection(c, window_, atoms_.clipboard, target, atoms_.property, XCB_CURRENT_TIME);
  xcb_flush(c);
  xcb_atom_t property = XCB_ATOM_NONE;
  {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kReplyTimeout, [&] { return reply_.has_value(); }))
      return std::unexpected(ConvertFailure::NoAnswer);
    property = *reply_;
    // The owner wrote the property before it sent its answer, so that write may be counted
    // already. From here only later chunks count; an incremental owner sends none until the
    // property is deleted below.
    new_values_ = 0;
  }
  if (property == XCB_ATOM_NONE) return std::optional<std::string>();

  auto read_property = [&](xcb_atom_t* type) -> std::optional<std::string> {
    // Reads and deletes in one request. The length is in 4-byte units, hence the division.
    XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 1, window_, atoms_.property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr));
    events_->kick();
    if (!r) return std::nullopt;
    *type = r->type;
    if (got) got->format = r->format;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(r.get()));
    return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
  };
  xcb_atom_t type = XCB_ATOM_NONE;
  auto first = read_property(&type);  // deleting it tells an incremental owner to go on
  xcb_flush(c);
  if (!first) return std::unexpected(ConvertFailure::ReadFailed);
  // An INCR value holds just a size, which isn't used; the limit is applied to the bytes that
  // really arrive.
  if (type != atoms_.incr) {
    if (first->size() > most) return std::unexpected(ConvertFailure::TooLarge);
    if (got) got->type = type;
    return first;
  }
  if (got) got->format = 8;

  std::string data;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // The timeout starts anew for each chunk, so a long transfer may take longer in total as
      // long as it keeps moving.
      if (!cv_.wait_for(lock, kReplyTimeout, [&] { return new_values_ > 0; }))
        return std::unexpected(ConvertFailure::NoAnswer);
      --new_values_;
    }
    auto chunk = read_property(&type);
    xcb_flush(c);
    if (!chunk) return std::unexpected(ConvertFailure::ReadFailed);
    // The empty chunk has been deleted like the others, which lets the owner finish. From
    // continue_incr(), 2,000,000 bytes come as 30 chunks of 65,536, one of 33,920 and the empty
    // one.
    if (chunk->empty()) {
      if (got) got->type = type;
      return data;
    }
    // Tested before appending, so data never grows beyond `most`.
    if (data.size() + chunk->size() > most) return std::unexpected(ConvertFailure::TooLarge);
    data += *chunk;
  }
}

}  // namespace ostl::platform::linux_::x11_clipboard
