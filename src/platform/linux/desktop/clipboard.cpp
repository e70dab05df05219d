/*
 * Reads and serves the X11 CLIPBOARD selection through one unmapped window. A write hands its
 * content over and claims the selection; the event thread then answers other programs' requests
 * from that content. A read of foreign data goes through convert, which asks the owner and sleeps
 * until the event thread reports the answer. The two sides meet in the fields under mu_ and are
 * woken through cv_. The functions after the class translate between paths, file lists and text
 * encodings and need no X connection.
 */
#include "platform/linux/desktop/clipboard.hpp"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/encode.hpp"
#include "core/paths.hpp"
#include "platform/linux/desktop/xcb.hpp"

namespace ostl::platform::linux_ {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// How long another program gets to answer one step of a read.
constexpr auto kReplyTimeout = 1000ms;
// The size of one step in an incremental send. Whether a form is cut up at all depends on
// incr_above_, not on this.
constexpr std::size_t kIncrChunk = 64 * 1024;

// The template must contain "{}": without it find returns npos and replace throws.
std::string unknown_error(std::string_view step) {
  std::string t = kClipboardUnknownText;
  t.replace(t.find("{}"), 2, step);
  return t;
}

std::string file_uri(const fs::path& p) {
  std::string out = "file://";
  const std::string s = core::path_to_utf8(p);
  std::size_t start = 0;
  // The test includes s.size() so that a path ending in a slash gets its last, empty part and
  // leaves through the break.
  while (start <= s.size()) {
    const std::size_t slash = s.find('/', start);
    const std::string_view part =
        std::string_view(s).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    out += core::encode::percent_encode(part);
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// Takes only file URIs of this machine; a URI that names another host has no slash at this point
// and is refused.
std::optional<fs::path> path_of_uri(std::string_view uri) {
  constexpr std::string_view kFile = "file://";
  if (!uri.starts_with(kFile)) return std::nullopt;
  uri.remove_prefix(kFile.size());
  // Removes the nine letters of "localhost" and keeps the slash, which begins the path.
  if (uri.starts_with("localhost/")) uri.remove_prefix(9);
  if (!uri.starts_with('/')) return std::nullopt;
  return fs::path(core::encode::percent_decode(uri));
}

// Some owners count a C string's closing NUL in the data (PCManFM does): the text ends there.
std::vector<std::string_view> lines_of(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Why a conversion brought no data.
enum class ConvertFailure {
  NoOwner,     // nobody owns the clipboard
  NoAnswer,    // the owner did not answer in time
  ReadFailed,  // the owner's data could not be read off our window
  TooLarge,    // more than the caller takes
};

std::string text_of(ConvertFailure f) {
  switch (f) {
    case ConvertFailure::NoOwner: return kClipboardEmptyText;
    case ConvertFailure::NoAnswer: return kClipboardHeldText;
    case ConvertFailure::ReadFailed: return unknown_error("Could not read the clipboard's data");
    case ConvertFailure::TooLarge: return kClipboardConversionText;
  }
  return kClipboardEmptyText;
}

// A failed read off our window may pass at the next try; an owner that is gone or silent, or data
// too large, won't change.
ClipboardTryFailure try_failure_of(ConvertFailure f) { return {f == ConvertFailure::ReadFailed, text_of(f)}; }

// The true flag marks a failure that another try may cure, as ReadFailed does in try_failure_of.
ClipboardTryFailure busy(std::string_view what) { return {true, std::string(what)}; }

// One form exactly as a snapshot held it, so that it can be served again without being understood.
struct RawForm {
  xcb_atom_t target;
  // May differ from the target: a request for TEXT, for instance, is answered with the type
  // UTF8_STRING.
  xcb_atom_t type;
  // Bits per item: 8, 16 or 32. It decides how the server swaps bytes for a client of another byte
  // order.
  std::uint8_t format;
  std::string data;
};

// What one write offers. Several forms can stand side by side, as when write_files keeps the text.
struct Content {
  std::optional<std::string> text;
  std::optional<std::vector<fs::path>> files;
  std::optional<std::string> png, bmp;
  // Put back from a snapshot: exactly these forms are served (none when it was empty).
  bool restored = false;
  std::vector<RawForm> raw;
  // A bitmap alone doesn't count, because write_picture sets it together with the PNG.
  bool empty() const { return !text && !files && !png && !restored; }
};

// Targets that describe or act on the selection rather than hold its data.
constexpr std::string_view kNotData[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                         "INSERT_SELECTION", "INSERT_PROPERTY"};

// The constructor fills this by position, so a new atom has to go in at the same place in both
// lists.
struct Atoms {
  xcb_atom_t clipboard, targets, utf8, text, text_plain_utf8, text_plain, uri_list, gnome_files, incr, property,
      atom_pair, png, bmp, jpeg, gif, webp, tiff, secret_hint, sync;
};

// An incremental transfer to one requestor.
struct Outgoing {
  // The data's real type, sent with each chunk; the announcement before them has the type INCR.
  xcb_atom_t type;
  std::string data;
  std::size_t offset = 0;
  // Set once the zero-length chunk is written; the entry stays until the requestor has deleted
  // that one too.
  bool ended = false;
};

// Public calls run on the caller's thread and may block for a reply, while handle and what it
// calls run on the event thread. Never wait for a reply with mu_ locked, except through cv_, which
// releases it: the event thread needs mu_ to deliver that reply.
class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(XcbConnection conn, xcb_screen_t* screen) : conn_(std::move(conn)) {
    auto* c = conn_.get();
    window_ = xcb_generate_id(c);
    // Property notices of our own window drive two things: the chunks of an incremental read and
    // sync_with_events.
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
    // The server counts request length in units of four bytes. A limit of 65535 units is 262140
    // bytes, so after leaving 1024 for the request's header forms above 261116 bytes go out
    // incrementally. The result is at least 4096 and at most 1 MiB.
    incr_above_ = std::min<std::size_t>(max_request > 4096 ? max_request - 1024 : 4096, 1 << 20);

    // Every change of the clipboard's owner, by any program, arrives as an XFixes event.
    XcbReply<xcb_xfixes_query_version_reply_t> v(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    // XCB keeps this record in its own cache for the connection, so it isn't ours to free, unlike
    // the reply above.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (v && ext && ext->present) {
      // The server assigns extension event numbers at run time, so the base must be added. The
      // field stays 0 without XFixes, and the other methods test it to choose their way.
      xfixes_event_ = ext->first_event + XCB_XFIXES_SELECTION_NOTIFY;
      xcb_xfixes_select_selection_input(c, window_, atoms_.clipboard,
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    xcb_flush(c);
    // Started last, because the handler may run at once and uses the window, the atoms and the
    // event number.
    events_ = std::make_unique<XcbEventThread>(c, "clipboard", [this](xcb_generic_event_t* ev) { handle(ev); });
  }

  // The event thread goes first: it uses everything else.
  ~X11Clipboard() override { events_.reset(); }

  // Grows with changes of owner; a caller compares two readings to learn whether the clipboard
  // changed between them.
  std::uint32_t sequence() const override { return sequence_.load(); }

  std::expected<std::string, std::string> read_text() override {
    {
      // The lock ends with this block. convert locks mu_ itself, and so does the event thread when
      // it answers.
      std::lock_guard lock(mu_);
      // Our own fresh content is returned without a trip through the server. Restored content
      // exists only as raw forms, so it is read like another program's, with our event thread
      // answering.
      if (owned_ && !owned_->restored) {
        if (!owned_->text) return std::unexpected(std::string(kClipboardEmptyText));
        return owned_->text->substr(0, owned_->text->find('\0'));
      }
    }
    // Best encoding first: STRING is Latin-1 and can't hold most characters, so it is asked for
    // last.
    for (xcb_atom_t target : {atoms_.utf8, atoms_.text_plain_utf8, xcb_atom_t{XCB_ATOM_STRING}}) {
      auto data = convert(target);
      // An error ends the read instead of moving on, since a silent owner would cost the full
      // timeout again for each target.
      if (!data) return std::unexpected(text_of(data.error()));
      if (!*data) continue;
      std::string text = target == XCB_ATOM_STRING ? utf8_of_latin1(**data) : std::move(**data);
      // Text ends at the first NUL here as it does for our own content above.
      return text.substr(0, text.find('\0'));
    }
    return std::unexpected(std::string(kClipboardEmptyText));
  }

  std::expected<std::vector<fs::path>, std::string> read_files() override {
    {
      std::lock_guard lock(mu_);
      if (owned_ && !owned_->restored) {
        if (!owned_->files) return std::unexpected(std::string(kClipboardEmptyText));
        return *owned_->files;
      }
    }
    // The plain URI list comes first; the GNOME form is tried when that is refused or holds no
    // usable local path.
    for (xcb_atom_t target : {atoms_.uri_list, atoms_.gnome_files}) {
      auto data = convert(target);
      if (!data) return std::unexpected(text_of(data.error()));
      if (!*data) continue;
      auto files = target == atoms_.uri_list ? files_of_uri_list(**data) : files_of_gnome_copied(**data);
      if (!files.empty()) return files;
    }
    return std::unexpected(std::string(kClipboardEmptyText));
  }

  std::expected<ClipboardPicture, std::string> read_picture() override {
    {
      std::lock_guard lock(mu_);
      if (owned_ && !owned_->restored) {
        if (!owned_->png) return std::unexpected(std::string(kClipboardEmptyText));
        return ClipboardPicture{*owned_->png, "image/png"};
      }
    }
    // Only the foreign read is repeated: each try starts over with the owner's list of targets.
    return with_clipboard_tries<ClipboardPicture>([this] { return try_read_picture(); }, pause_);
  }

  std::expected<void, std::string> write_picture(std::string png, std::string bmp) override {
    // Starts from an empty content, so text or files written before are no longer offered.
    Content content;
    content.png = std::move(png);
    content.bmp = std::move(bmp);
    return take_ownership(std::move(content));
  }

  bool marked_secret() override {
    {
      std::lock_guard lock(mu_);
      if (owned_ && !owned_->restored) return false;
    }
    // Asks for at most 64 bytes, as only one short word matters. An absent owner, a refusal, a
    // timeout or a larger value all read as not marked.
    auto hint = convert(atoms_.secret_hint, nullptr, 64);
    return hint && *hint && **hint == "secret";
  }

  std::expected<void, std::string> write_text(std::string_view text) override {
    Content content;
    content.text = std::string(text);
    return take_ownership(std::move(content));
  }

  std::expected<void, std::string> write_files(const std::vector<fs::path>& files) override {
    // Refused before anything is claimed, so the present clipboard stays as it is.
    if (files.empty()) return std::unexpected(std::string(kClipboardConversionText));
    Content content;
    {
      std::lock_guard lock(mu_);
      // Restored content is served as raw forms only; the files start a fresh content instead.
      if (owned_ && !owned_->restored) content = *owned_;
    }
    // Content that already has a text or a file list keeps what it has; otherwise the current text
    // is fetched before our claim replaces its owner.
    if (!content.text && !content.files) {
      // Another program's text stays beside the file list, as it would on a shared clipboard.
      if (auto text = read_text()) content.text = std::move(*text);
    }
    // Replaces an earlier file list and doesn't add to it.
    content.files = files;
    return take_ownership(std::move(content));
  }

  ClipboardSnapshot snapshot() override {
    auto* c = conn_.get();
    // Copied so that the lock is short: the atom names and encodings below are worked out without
    // holding mu_.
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
        // Lossy for characters above U+00FF, which become "?", but the two UTF-8 forms beside it
        // keep the full text.
        forms.push_back({"STRING", "STRING", 8, latin1_of_utf8(*owned->text)});
      }
      if (owned->files) {
        forms.push_back({"text/uri-list", "text/uri-list", 8, uri_list_of(*owned->files)});
        std::string gnome = "copy";
        for (const auto& f : *owned->files) gnome += "\n" + file_uri(f);
        forms.push_back({"x-special/gnome-copied-files", "x-special/gnome-copied-files", 8, gnome});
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
      // No owner means an empty clipboard, which is a complete snapshot without forms; restore
      // turns such a snapshot down all the same.
      out.complete = list.error() == ConvertFailure::NoOwner;
      return out;
    }
    // A target list consists of 32-bit atoms, so another format can't be read as one.
    if (!*list || targets.format != 32) {
      out.complete = false;
      return out;
    }
    const auto* atoms = reinterpret_cast<const xcb_atom_t*>((*list)->data());
    // Four bytes to an atom; a remainder at the end is ignored.
    const std::size_t n = (*list)->size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string name = xcb_atom_name(c, atoms[i]);
      // Asking for these would yield no content, and some, such as DELETE, would make the owner
      // act.
      if (name.empty() || std::find(std::begin(kNotData), std::end(kNotData), name) != std::end(kNotData)) continue;
      Converted form;
      auto data = convert(atoms[i], &form);
      if (!data) {
        out.complete = false;
        return out;
      }
      if (!*data) continue;
      // The type comes from the answer, which need not equal the target. Names are stored because
      // atom numbers hold only for one X server's run.
      forms.push_back({name, xcb_atom_name(c, form.type), form.format, std::move(**data)});
    }
    // A change of owner during the loop could have mixed two programs' forms, so the result may
    // not be put back.
    if (sequence_.load() != seq) out.complete = false;
    return out;
  }

  std::expected<void, std::string> restore(const ClipboardSnapshot& snapshot) override {
    if (!snapshot.complete || snapshot.forms.empty()) return std::unexpected(std::string(kClipboardNotPutBackText));
    auto* c = conn_.get();
    Content content;
    content.restored = true;
    for (const ClipboardForm& f : snapshot.forms) {
      // Allows only the three widths X knows; anything else, such as 0, is served as bytes.
      const std::uint8_t format = f.format == 16 || f.format == 32 ? f.format : 8;
      // Interns the names again to get this server's atoms; a form without a type uses its target
      // as the type.
      content.raw.push_back({xcb_atom(c, f.target), xcb_atom(c, f.type.empty() ? f.target : f.type), format, f.data});
    }
    return take_ownership(std::move(content));
  }

 private:
  // What convert reports about an answer besides its bytes: the form's type and its item width.
  struct Converted {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 8;
  };

  // Makes `content` ours to serve and claims the selection for it.
  std::expected<void, std::string> take_ownership(Content content) {
    // Held through all the tries, because pending_ has room for one write's content.
    std::lock_guard write_lock(write_mu_);
    return with_clipboard_tries<void>([&] { return try_take_ownership(content); }, pause_);
  }

  // Takes the content for this try and, when the claim fails, moves it back for the next one.
  ClipboardTry<void> try_take_ownership(Content& content) {
    auto* c = conn_.get();
    if (xfixes_event_) {
      // The event thread follows every change of owner, ours too, in the order the server made
      // them: it counts each, and at our claim's own notice the pending content becomes what we
      // serve (at another's, we serve nothing). Once it has seen a change of our window's property
      // sent after the claim, it has handled the claim and every change before it, so the number
      // a caller reads now covers this write and no earlier change can raise it later.
      {
        std::lock_guard lock(mu_);
        // Set before the claim, as its notice can reach the event thread before this thread runs
        // on.
        pending_ = std::move(content);
      }
      xcb_set_selection_owner(c, window_, atoms_.clipboard, XCB_CURRENT_TIME);
      const bool synced = sync_with_events();
      std::lock_guard lock(mu_);
      // An empty pending_ shows that the event thread has seen our claim and moved the content to
      // owned_.
      if (!pending_) return {};
      content = std::move(*pending_);
      pending_.reset();
      return std::unexpected(busy(synced ? "our claim on the selection did not take"
                                         : "the clipboard's events did not come round"));
    }
    {
      std::lock_guard lock(mu_);
      // Without XFixes no notice confirms the claim, so the content is in place beforehand and the
      // first request finds it.
      owned_ = std::move(content);
    }
    xcb_set_selection_owner(c, window_, atoms_.clipboard, XCB_CURRENT_TIME);
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
    // Waiting for a reply can leave events in XCB's own queue, where a thread watching the socket
    // wouldn't notice them.
    events_->kick();
    if (!owner || owner->owner != window_) {
      std::lock_guard lock(mu_);
      if (owned_) content = std::move(*owned_);
      owned_.reset();
      return std::unexpected(busy("another program took the selection"));
    }
    // On this path no event counts the change, so the write does it itself.
    sequence_.fetch_add(1);
    return {};
  }

  // Changes a property of our window and waits until the event thread has handled the notice.
  bool sync_with_events() {
    auto* c = conn_.get();
    std::uint64_t ticket = 0;
    {
      std::lock_guard lock(mu_);
      // Tickets keep rounds apart: if round 1 timed out, round 2 waits for a count of 2, and the
      // late notice of round 1 can't end it early.
      ticket = ++syncs_asked_;
    }
    // Appending zero bytes alters nothing, yet the server sends a property notice for it, in order
    // behind the claim.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window_, atoms_.sync, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kReplyTimeout, [&] { return syncs_seen_ >= ticket; });
  }

  // The picture in the first image form the owner offers. A form it lists but turns down, and a
  // read that another copy overtook, are busy tries.
  ClipboardTry<ClipboardPicture> try_read_picture() {
    // Read before the first request, so that a change at any later point shows in the comparison
    // below.
    const std::uint32_t seq = sequence_.load();
    Converted form;
    auto list = convert(atoms_.targets, &form);
    if (!list) return std::unexpected(try_failure_of(list.error()));
    // Without a list of targets (an old owner), each form is asked for in turn.
    const bool listed = *list && form.format == 32;
    std::vector<xcb_atom_t> offered;
    if (listed) {
      offered.resize((*list)->size() / 4);
      // Copies the atoms out of the byte string; the size was rounded down, so 10 bytes give two
      // atoms.
      std::memcpy(offered.data(), (*list)->data(), offered.size() * 4);
    }
    // Our order of preference, not the owner's: PNG is taken whenever it is offered.
    const std::pair<xcb_atom_t, const char*> kinds[] = {{atoms_.png, "image/png"},   {atoms_.bmp, "image/bmp"},
                                                        {atoms_.jpeg, "image/jpeg"}, {atoms_.gif, "image/gif"},
                                                        {atoms_.webp, "image/webp"}, {atoms_.tiff, "image/tiff"}};
    for (const auto& [target, type] : kinds) {
      if (listed && std::find(offered.begin(), offered.end(), target) == offered.end()) continue;
      // The ceiling ends an oversized transfer here instead of collecting all of it in memory.
      auto data = convert(target, nullptr, kClipboardPictureCeiling);
      if (!data) return std::unexpected(try_failure_of(data.error()));
      if (!*data) {
        if (listed) return std::unexpected(busy("the owner turned down a form it offers"));
        continue;
      }
      // Checked after the data has come in, so that a picture isn't returned when its clipboard
      // has already been replaced.
      if (sequence_.load() != seq) return std::unexpected(busy("another copy landed during the read"));
      return ClipboardPicture{std::move(**data), type};
    }
    // Not worth another try: the owner has answered and has no image form.
    return std::unexpected(ClipboardTryFailure{false, kClipboardEmptyText});
  }

  // The owner's data in `target`: nothing when it has no such form; an error when there is no
  // owner or it doesn't answer.
  std::expected<std::optional<std::string>, ConvertFailure> convert(xcb_atom_t target, Converted* got = nullptr,
                                                                    std::size_t most = SIZE_MAX) {
    auto* c = conn_.get();
    // Held to the end of the read, since each conversion uses the same property, reply_ and
    // new_values_.
    std::lock_guard read_lock(read_mu_);
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms_.clipboard), nullptr));
    events_->kick();
    // The server answers a request without an owner just as an owner refuses a form, so the two
    // cases are told apart beforehand.
    if (!owner || owner->owner == XCB_WINDOW_NONE) return std::unexpected(ConvertFailure::NoOwner);
    {
      std::lock_guard lock(mu_);
      // Cleared before the request goes out, or an earlier answer could pass for this one.
      reply_.reset();
      awaited_ = target;
    }
    // Clears away what a read that was given up may have left in the property.
    xcb_delete_property(c, window_, atoms_.property);
    xcb_convert_selection(c, window_, atoms_.clipboard, target, atoms_.property, XCB_CURRENT_TIME);
    xcb_flush(c);
    xcb_atom_t property = XCB_ATOM_NONE;
    {
      std::unique_lock lock(mu_);
      // The wait releases mu_, which handle needs to store the answer.
      if (!cv_.wait_for(lock, kReplyTimeout, [&] { return reply_.has_value(); }))
        return std::unexpected(ConvertFailure::NoAnswer);
      property = *reply_;
      // The owner writes the property before it sends its answer, so that first write has been
      // counted already. Left in, it would make the loop below read before the first chunk exists.
      new_values_ = 0;
    }
    // The owner has no such form: an empty optional and not an error, so callers can go on to the
    // next target.
    if (property == XCB_ATOM_NONE) return std::optional<std::string>();

    // Reads the whole property and deletes it in the same request. Lengths are counted in
    // four-byte units, hence the division by 4.
    auto read_property = [&](xcb_atom_t* type) -> std::optional<std::string> {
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
    // Any type but INCR means that the whole form came in one piece.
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
        // The limit applies to each chunk, so a long transfer may take far longer as long as it
        // keeps moving.
        if (!cv_.wait_for(lock, kReplyTimeout, [&] { return new_values_ > 0; }))
          return std::unexpected(ConvertFailure::NoAnswer);
        // One notice is used up per read, so chunks announced meanwhile aren't lost.
        --new_values_;
      }
      auto chunk = read_property(&type);
      xcb_flush(c);
      if (!chunk) return std::unexpected(ConvertFailure::ReadFailed);
      // A zero-length property is the owner's sign that the transfer is complete.
      if (chunk->empty()) {
        if (got) got->type = type;
        return data;
      }
      // Tested before appending, so the collected data doesn't grow past the caller's limit.
      if (data.size() + chunk->size() > most) return std::unexpected(ConvertFailure::TooLarge);
      data += *chunk;
    }
  }

  void handle(xcb_generic_event_t* ev) {
    // The top bit marks events that another client sent, as selection notices are, so it is masked
    // off before comparing.
    const std::uint8_t type = ev->response_type & 0x7f;
    if (xfixes_event_ && type == xfixes_event_) {
      auto* n = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
      sequence_.fetch_add(1);
      std::lock_guard lock(mu_);
      // Another program's claim, or the loss of the owner's window or connection, ends our
      // serving.
      if (n->owner != window_ || n->subtype != XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER) {
        owned_.reset();
      } else if (pending_) {
        // Our own claim has taken effect, so the waiting content is now what we serve.
        // try_take_ownership reads the emptied pending_ as success.
        owned_ = std::move(pending_);
        pending_.reset();
      }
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
        // Drops the content only if the server confirms that the selection isn't ours now.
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
        // May be XCB_ATOM_NONE, the owner's refusal; the optional then still holds a value, which
        // is what convert waits for.
        reply_ = n->property;
        cv_.notify_all();
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        auto* n = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        if (n->window == window_) {
          // Our own reads delete the property and raise notices too, so only new values count.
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
          // A requestor's deletion means that it has taken the last chunk and wants the next.
          continue_incr(n->window, n->atom);
        }
        break;
      }
      default:
        break;
    }
  }

  void serve(const xcb_selection_request_event_t* req) {
    auto* c = conn_.get();
    // Old clients may leave the property out; the ICCCM convention is to use the target as its
    // name.
    const xcb_atom_t property = req->property == xcb_atom_t{XCB_ATOM_NONE} ? req->target : req->property;
    Content content;
    {
      std::lock_guard lock(mu_);
      // Works on a copy, so mu_ isn't held while the data is built and sent.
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
    // XCB_ATOM_NONE as the property tells the requestor that the form was refused.
    reply.property = ok ? property : xcb_atom_t{XCB_ATOM_NONE};
    // xcb_send_event reads 32 bytes, more than the notice itself has, so it is copied into a
    // zeroed buffer of that size.
    char event[32] = {};
    std::memcpy(event, &reply, sizeof reply);
    // Sent after answer has written the property, because the requestor reads it as soon as this
    // arrives.
    xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, event);
  }

  // Writes our content in `target` to the requestor's property; false when we have no such form.
  bool answer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target, const Content& content) {
    auto* c = conn_.get();
    // Restored content must look as it did to its first readers, so the forms built below aren't
    // added to it.
    if (content.restored) return answer_raw(requestor, property, target, content.raw);
    if (target == atoms_.targets) {
      // Each form listed here needs a branch below that serves it, or a requestor is offered
      // something and then refused.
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
      // TEXT leaves the encoding to the owner, so the type has to say which one was used.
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
      data = "copy";
      for (const auto& f : *content.files) data += "\n" + file_uri(f);
    } else {
      // Reached by unknown targets and by forms this content lacks; serve then reports a refusal.
      return false;
    }
    return send_data(requestor, property, type, 8, std::move(data));
  }

  bool answer_raw(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target, const std::vector<RawForm>& raw) {
    auto* c = conn_.get();
    if (target == atoms_.targets) {
      std::vector<xcb_atom_t> list{atoms_.targets};
      for (const RawForm& f : raw) list.push_back(f.target);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(list.size()), list.data());
      return true;
    }
    for (const RawForm& f : raw) {
      // Type and width go out as they were recorded, not derived from the target.
      if (f.target == target) return send_data(requestor, property, f.type, f.format, f.data);
    }
    return false;
  }

  bool send_data(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::string data) {
    auto* c = conn_.get();
    // Only byte data is cut into chunks, because continue_incr writes with format 8.
    if (format != 8 || data.size() <= incr_above_) {
      // The request counts items, not bytes: 12 bytes in format 32 are 3 items.
      const std::uint32_t items = static_cast<std::uint32_t>(data.size() / (format / 8));
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, format, items, data.data());
      return true;
    }
    // Too large for one request: announce the size, then one chunk each time the requestor
    // deletes the property.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Must precede the announcement: the requestor's first deletion would otherwise raise no
    // notice and the transfer would stand still.
    xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &mask);
    const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1, &size);
    // Keyed by window and property, so one requestor can have several transfers under way; a new
    // one replaces an unfinished one with the same key.
    outgoing_[{requestor, property}] = Outgoing{type, std::move(data)};
    return true;
  }

  void continue_incr(xcb_window_t requestor, xcb_atom_t property) {
    auto it = outgoing_.find({requestor, property});
    // Requestors also delete properties that were sent whole, and those need no further step.
    if (it == outgoing_.end()) return;
    auto* c = conn_.get();
    Outgoing& out = it->second;
    // The requestor has deleted the zero-length chunk, so the transfer is over and its window
    // needs no more watching.
    if (out.ended) {
      outgoing_.erase(it);
      const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &none);
      return;
    }
    // 2000000 bytes go out as 30 chunks of 65536 and one of 33920; after that n is 0 and the empty
    // chunk follows.
    const std::size_t n = std::min(kIncrChunk, out.data.size() - out.offset);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, out.type, 8, static_cast<std::uint32_t>(n),
                        out.data.data() + out.offset);
    out.offset += n;
    // The zero-length chunk written after the last one ends the transfer.
    if (n == 0) out.ended = true;
  }

  XcbConnection conn_;
  xcb_window_t window_ = 0;
  Atoms atoms_{};
  // Event number of owner changes, or 0 when the server lacks XFixes.
  std::uint8_t xfixes_event_ = 0;
  std::size_t incr_above_ = 0;
  std::atomic<std::uint32_t> sequence_{1};
  std::function<void(std::chrono::milliseconds)> pause_ = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };

  std::mutex write_mu_;  // one write at a time
  std::mutex read_mu_;   // one conversion at a time: they share our property
  std::mutex mu_;        // owned_, pending_, reply_, new_values_, the sync counts
  // Shared by three waits, for reply_, new_values_ and syncs_seen_, so each wakes all and each
  // waiter tests its own condition.
  std::condition_variable cv_;
  std::optional<Content> owned_;    // what we serve
  std::optional<Content> pending_;  // a write's content until the server reports its claim
  std::optional<xcb_atom_t> reply_;
  xcb_atom_t awaited_ = XCB_ATOM_NONE;  // the target of the conversion under way
  // Writes to our property that convert hasn't read yet.
  int new_values_ = 0;
  std::uint64_t syncs_asked_ = 0, syncs_seen_ = 0;

  // Only the event thread touches these.
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Outgoing> outgoing_;

  std::unique_ptr<XcbEventThread> events_;
};

}  // namespace

// Every line ends in CR LF, the last one included, as the text/uri-list format has it.
std::string uri_list_of(const std::vector<fs::path>& files) {
  std::string out;
  for (const auto& f : files) out += file_uri(f) + "\r\n";
  return out;
}

std::vector<fs::path> files_of_uri_list(std::string_view text) {
  std::vector<fs::path> out;
  for (std::string_view line : lines_of(text)) {
    // Lines beginning with "#" are comments in this format.
    if (line.empty() || line.front() == '#') continue;
    // A line that isn't a local file URI is passed over and doesn't spoil the rest.
    if (auto p = path_of_uri(line)) out.push_back(std::move(*p));
  }
  return out;
}

std::vector<fs::path> files_of_gnome_copied(std::string_view text) {
  auto lines = lines_of(text);
  std::vector<fs::path> out;
  // The first line names the action. Both actions give the same result, so a caller can't tell a
  // cut from a copy.
  if (lines.empty() || (lines[0] != "copy" && lines[0] != "cut")) return out;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (auto p = path_of_uri(lines[i])) out.push_back(std::move(*p));
  }
  return out;
}

// Latin-1 bytes equal the first 256 code points, so two UTF-8 bytes suffice: 0xE9 becomes 0xC0 | 3
// = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string utf8_of_latin1(std::string_view latin1) {
  std::string out;
  for (unsigned char ch : latin1) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

// Each character that Latin-1 lacks becomes a single "?", whatever its length: the three bytes E2
// 82 AC of the euro sign give one mark.
std::string latin1_of_utf8(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The length comes from the lead byte alone; a stray continuation byte counts as 1 and ends up
    // as "?".
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is taken byte by byte, so nothing is read past the
    // end.
    if (i + len > utf8.size()) len = 1;
    if (len == 1) {
      out += b < 0x80 ? static_cast<char>(b) : '?';
    } else if (len == 2) {
      // Five bits of the first byte and six of the second: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
      const unsigned cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out += cp <= 0xFF ? static_cast<char>(cp) : '?';
    } else {
      out += '?';
    }
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::expected<std::unique_ptr<Clipboard>, std::string> make_x11_clipboard() {
  int n = 0;
  auto conn = xcb_open(&n);
  if (!conn) return std::unexpected(conn.error());
  xcb_screen_t* screen = xcb_screen_of(conn->get(), n);
  if (!screen) return std::unexpected(std::string("The X display has no screen"));
  // The constructor starts a thread and may throw; callers get that as an error text like the
  // failures above.
  try {
    return std::unique_ptr<Clipboard>(std::make_unique<X11Clipboard>(std::move(*conn), screen));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Couldn't start the clipboard service: ") + e.what());
  }
}

}  // namespace ostl::platform::linux_
