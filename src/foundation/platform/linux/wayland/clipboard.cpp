/*
 * Reads and writes the Wayland clipboard through a data-control protocol, under either of its two
 * names. Events arrive on the connection's own thread and keep the current offer, its types and a
 * change counter up to date; callers on other threads send their requests through that thread and
 * fetch the data over a pipe. What we copied ourselves is answered from memory. A write makes a
 * new source, which then serves other programs' requests until another copy cancels it.
 */
#include "platform/linux/wayland/clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "core/threads.hpp"
#include "ext-data-control-v1-client-protocol.h"
#include "platform/linux/desktop/clipboard.hpp"
#include "platform/linux/desktop/clipboard_formats.hpp"
#include "platform/linux/desktop/clipboard_source.hpp"
#include "platform/linux/desktop/xcb.hpp"
#include "platform/linux/wayland/connection.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace ostl::platform::linux_ {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long another program gets to hand over one form.
constexpr int kReplyMs = 1000;

// The text must contain "{}": without it, find gives npos and replace throws.
std::string unknown_error(std::string_view step) {
  std::string t = kClipboardUnknownText;
  t.replace(t.find("{}"), 2, step);
  return t;
}

// The two protocols are the same one under two names: the traits give the one in use.
#define OSTL_DATA_CONTROL_TRAITS(Traits, p)                                                                \
  struct Traits {                                                                                        \
    using Manager = p##_manager_v1;                                                                      \
    using Device = p##_device_v1;                                                                        \
    using Source = p##_source_v1;                                                                        \
    using Offer = p##_offer_v1;                                                                          \
    using DeviceListener = p##_device_v1_listener;                                                       \
    using SourceListener = p##_source_v1_listener;                                                       \
    using OfferListener = p##_offer_v1_listener;                                                         \
    static const wl_interface* manager_interface() { return &p##_manager_v1_interface; }                 \
    static constexpr const char* kManager = #p "_manager_v1";                                            \
    static Device* get_device(Manager* m, wl_seat* s) { return p##_manager_v1_get_data_device(m, s); }  \
    static Source* create_source(Manager* m) { return p##_manager_v1_create_data_source(m); }           \
    static void destroy(Manager* m) { p##_manager_v1_destroy(m); }                                       \
    static void destroy(Device* d) { p##_device_v1_destroy(d); }                                         \
    static void destroy(Source* s) { p##_source_v1_destroy(s); }                                         \
    static void destroy(Offer* o) { p##_offer_v1_destroy(o); }                                           \
    static void set_selection(Device* d, Source* s) { p##_device_v1_set_selection(d, s); }              \
    static void offer(Source* s, const char* mime) { p##_source_v1_offer(s, mime); }                    \
    static void receive(Offer* o, const char* mime, int fd) { p##_offer_v1_receive(o, mime, fd); }      \
    static void listen(Device* d, const DeviceListener* l, void* data) { p##_device_v1_add_listener(d, l, data); } \
    static void listen(Source* s, const SourceListener* l, void* data) { p##_source_v1_add_listener(s, l, data); } \
    static void listen(Offer* o, const OfferListener* l, void* data) { p##_offer_v1_add_listener(o, l, data); }    \
  };
// The prefix is pasted into each name, so ext_data_control gives ext_data_control_manager_v1, both
// as a type and as the text looked up among the compositor's globals.
OSTL_DATA_CONTROL_TRAITS(ExtDataControl, ext_data_control)
OSTL_DATA_CONTROL_TRAITS(WlrDataControl, zwlr_data_control)
#undef OSTL_DATA_CONTROL_TRAITS

constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kGnomeFiles = "x-special/gnome-copied-files";
constexpr const char* kSecretHint = "x-kde-passwordManagerHint";
// Tried in this order, so a PNG wins over the other kinds when several are offered.
constexpr const char* kPictureTypes[] = {"image/png", "image/bmp", "image/x-bmp", "image/jpeg",
                                         "image/gif", "image/webp", "image/tiff"};
// Types that describe the selection rather than hold its data (XWayland offers a few of them).
constexpr std::string_view kNotData[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                         "INSERT_SELECTION", "INSERT_PROPERTY"};

// What we offer: a text, a file list, a picture, or exactly the forms of a snapshot put back.
struct Content {
  // Text, files and pictures can be set side by side, each adding its types to the offer.
  std::optional<std::string> text;
  std::optional<std::vector<fs::path>> files;
  std::optional<std::string> png, bmp;
  // When set, only raw is offered and the fields above are ignored.
  bool restored = false;
  std::vector<ClipboardForm> raw;

  // Every (MIME type, data) pair, in the order offered.
  std::vector<std::pair<std::string, std::string>> forms() const {
    std::vector<std::pair<std::string, std::string>> out;
    if (restored) {
      for (const auto& f : raw) out.emplace_back(f.target, f.data);
      return out;
    }
    if (files) {
      // The same list goes out in two notations, since programs differ in which one they ask for.
      out.emplace_back(kUriList, uri_list_of(*files));
      out.emplace_back(kGnomeFiles, gnome_copied_of(*files));
    }
    if (text) {
      // The same text goes out under five names; STRING stands for Latin-1, so only that one is
      // converted.
      for (const char* t : kTextTypes) out.emplace_back(t, std::string_view(t) == "STRING" ? latin1_of_utf8(*text) : *text);
    }
    if (png) out.emplace_back("image/png", *png);
    if (bmp) out.emplace_back("image/bmp", *bmp);
    return out;
  }
};

// Writes `data` to `fd` on a thread of its own (a slow reader never holds up the events) and
// closes it. A reader that went away only ends the write.
void hand_over(int fd, std::shared_ptr<const std::string> data) {
  // The descriptor is closed exactly once: by the thread when it is done, or by the catch below
  // when no thread could be started.
  try {
    core::spawn_thread("wl-send", [fd, data] {
      // Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole program.
      // Blocked in this thread, the write merely fails and the loop stops.
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
      const int flags = ::fcntl(fd, F_GETFL);
      // The other program may have made its pipe non-blocking. A full pipe would then end the loop
      // with EAGAIN and cut the data short.
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      std::size_t done = 0;
      while (done < data->size()) {
        const ssize_t n = ::write(fd, data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }).detach();
  } catch (const std::exception&) {
    ::close(fd);
  }
}

// NoForm is the only one after which a caller tries the next type; the others end the search.
enum class ReadFailure { NoOffer, NoForm, NoAnswer, TooLarge, Failed };

// A missing offer and a missing form both read as an empty clipboard. Only a program that didn't
// answer gets the Unanswered kind, which lets callers tell it from the rest.
core::Error error_of(ReadFailure f) {
  switch (f) {
    case ReadFailure::NoOffer:
    case ReadFailure::NoForm: return kClipboardEmptyText;
    case ReadFailure::NoAnswer: return {core::ErrorKind::Unanswered, kClipboardHeldText};
    case ReadFailure::TooLarge: return kClipboardConversionText;
    case ReadFailure::Failed: return unknown_error("Could not read the clipboard's data");
  }
  return kClipboardEmptyText;
}

// Reads a pipe to its end within the time limit.
std::expected<std::string, ReadFailure> read_pipe(int fd, std::size_t most) {
  std::string out;
  // One deadline covers the whole transfer, not each piece: after 900 ms of slow sending, only 100
  // ms are left. A program that trickles its data can't hold the caller longer.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyMs);
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(ReadFailure::NoAnswer);
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(ReadFailure::Failed);
    if (r == 0) return std::unexpected(ReadFailure::NoAnswer);
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::unexpected(ReadFailure::Failed);
    // End of file is the only sign that the data is complete, so whatever was gathered before a
    // timeout or failure is dropped.
    if (n == 0) return out;
    // Checked before appending, so the result never grows past the limit: with a limit of 64,
    // exactly 64 bytes pass and a 65th fails.
    if (out.size() + static_cast<std::size_t>(n) > most) return std::unexpected(ReadFailure::TooLarge);
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// P is one of the trait structs above. Requests are made on the event thread through conn_->run,
// while mu_ guards the state that callers also look at. A method must let go of mu_ before it
// calls read() or offer(), whose steps on the event thread take it themselves.
template <class P>
class DataControlClipboard final : public Clipboard {
 public:
  DataControlClipboard(std::unique_ptr<wayland::Connection> conn, typename P::Manager* manager, wl_seat* seat)
      : conn_(std::move(conn)), manager_(manager), seat_(seat) {
    // The device gets its listener before the event thread starts, so the first selection can't
    // arrive unheard.
    device_ = P::get_device(manager_, seat_);
    P::listen(device_, &kDeviceListener, this);
    conn_->start("wl-clipboard");
    // The selection at start arrives as the first event; after it, the number stands for it.
    (void)conn_->run_and_settle([] {}, kReplyMs);
  }

  ~DataControlClipboard() override {
    // The proxies are destroyed on the event thread, where no handler can be using them at the
    // same moment, and before the connection is stopped.
    conn_->run([this] {
      std::lock_guard lock(mu_);
      // Offers that were announced but never became the selection are still ours to destroy.
      for (auto& [offer, types] : offers_) P::destroy(offer);
      offers_.clear();
      if (current_) P::destroy(current_);
      current_ = nullptr;
      if (source_) destroy_source(source_);
      P::destroy(device_);
      P::destroy(manager_);
      wl_seat_destroy(seat_);
      wl_display_flush(conn_->display());
    });
    conn_->stop();
  }

  std::uint32_t sequence() const override { return sequence_.load(); }

  bool on_change(std::function<void()> changed) override {
    std::lock_guard lock(mu_);
    // Replaces the earlier callback; an empty function turns the notices off. It is called on the
    // event thread.
    changed_ = std::move(changed);
    return true;
  }

  std::optional<std::string> unnamed_source() override {
    // An X program's copy reaches the compositor through XWayland, where its owner is an X
    // client; any other copy came from a Wayland program, which nobody names.
    std::lock_guard lock(x_mu_);
    // The X connection is opened at the first question and kept. A failed attempt isn't
    // remembered, so the next call tries again.
    if (!x_) {
      auto c = xcb_open();
      if (!c) return std::string(kUnnamedWaylandSource);
      x_ = std::move(*c);
      x_clipboard_ = xcb_atom(x_.get(), "CLIPBOARD");
    }
    xcb_screen_t* screen = xcb_screen_of(x_.get(), 0);
    if (!screen) return std::string(kUnnamedWaylandSource);
    const auto held = x_selection_held_by_window_manager(x_.get(), screen->root, x_clipboard_);
    // Only a definite "no" means that an X program owns the copy and may be named. A failed lookup
    // counts as a Wayland copy.
    if (held && !*held) return std::nullopt;
    return std::string(kUnnamedWaylandSource);
  }

  bool some_copies_unnamed() const override { return true; }

  std::expected<std::string, core::Error> read_text() override {
    // The outer optional says whether the current copy is ours, the inner one whether it holds a
    // text. Our own copy without text is therefore empty, and no other program is asked.
    if (auto own = owned([](const Content& c) -> std::optional<std::string> { return c.restored ? std::nullopt : c.text; })) {
      if (!own->has_value()) return std::unexpected(std::string(kClipboardEmptyText));
      // Text ends at the first NUL, so "ab\0cd" reads as "ab"; without a NUL, substr takes it all.
      return own->value().substr(0, own->value().find('\0'));
    }
    for (const char* type : kTextTypes) {
      auto data = read(type, SIZE_MAX);
      if (!data) {
        // Only a type that isn't offered leads on to the next. A program that doesn't answer ends
        // the search, so it costs one time limit and not five.
        if (data.error() == ReadFailure::NoForm) continue;
        return std::unexpected(error_of(data.error()));
      }
      std::string text = std::string_view(type) == "STRING" ? utf8_of_latin1(*data) : std::move(*data);
      return text.substr(0, text.find('\0'));
    }
    // KWin 5.27 hands data-control clients a copy offered in several text types (wl-copy's) as
    // one type whose name is garbage; its data is the text all the same.
    if (auto garbled = garbled_type()) {
      auto data = read(garbled->c_str(), SIZE_MAX);
      // The name tells nothing about the data here, so the bytes have to look like text: valid
      // UTF-8 without a NUL. Anything else falls through to the empty answer.
      if (data && core::text::valid_utf8(*data) && data->find('\0') == std::string::npos) return std::move(*data);
    }
    return std::unexpected(std::string(kClipboardEmptyText));
  }

  std::expected<std::vector<fs::path>, core::Error> read_files() override {
    if (auto own = owned([](const Content& c) { return c.restored ? std::nullopt : c.files; })) {
      if (!own->has_value()) return std::unexpected(std::string(kClipboardEmptyText));
      return own->value();
    }
    for (const char* type : {kUriList, kGnomeFiles}) {
      auto data = read(type, SIZE_MAX);
      if (!data) {
        if (data.error() == ReadFailure::NoForm) continue;
        return std::unexpected(error_of(data.error()));
      }
      // This compares pointers, not characters. It holds because the loop takes its values from
      // these same two constants.
      auto files = type == kUriList ? files_of_uri_list(*data) : files_of_gnome_copied(*data);
      // A form without a single usable file gives the other notation a chance.
      if (!files.empty()) return files;
    }
    return std::unexpected(std::string(kClipboardEmptyText));
  }

  std::expected<ClipboardPicture, core::Error> read_picture() override {
    if (auto own = owned([](const Content& c) { return c.restored ? std::nullopt : c.png; })) {
      if (!own->has_value()) return std::unexpected(std::string(kClipboardEmptyText));
      // Our own picture comes back as the PNG, even though a BMP may be offered beside it.
      return ClipboardPicture{own->value(), "image/png"};
    }
    for (const char* type : kPictureTypes) {
      // A picture over the ceiling is reported as an error; the remaining types aren't tried.
      auto data = read(type, kClipboardPictureCeiling);
      if (!data) {
        if (data.error() == ReadFailure::NoForm) continue;
        return std::unexpected(error_of(data.error()));
      }
      // The two BMP names mean the same format, so callers see only image/bmp.
      return ClipboardPicture{std::move(*data), std::string_view(type) == "image/x-bmp" ? "image/bmp" : type};
    }
    return std::unexpected(std::string(kClipboardEmptyText));
  }

  bool marked_secret() override {
    {
      // The inner block releases the lock before read(), which waits for the event thread to take
      // the same mutex; holding it there would deadlock.
      std::lock_guard lock(mu_);
      if (owned_) return false;
    }
    // A genuine hint is one short word, so 64 bytes are plenty. A missing, longer or unanswered
    // hint counts as not secret.
    auto hint = read(kSecretHint, 64);
    return hint && *hint == "secret";
  }

  std::expected<void, std::string> write_text(std::string_view text) override {
    // Starts from empty content, so files or a picture we offered before are no longer on the
    // clipboard.
    Content c;
    c.text = std::string(text);
    return offer(std::move(c));
  }

  std::expected<void, std::string> write_files(const std::vector<fs::path>& files) override {
    if (files.empty()) return std::unexpected(std::string(kClipboardConversionText));
    Content c;
    {
      std::lock_guard lock(mu_);
      // Our own earlier forms stay beside the new files: after write_text("a"), write_files({f})
      // offers both f and "a".
      if (owned_ && !owned_->restored) c = *owned_;
    }
    if (!c.text && !c.files) {
      // Another program's text stays beside the file list, as it would on a shared clipboard.
      if (auto text = read_text()) c.text = std::move(*text);
    }
    // Set last, so it replaces a file list carried over from our earlier copy.
    c.files = files;
    return offer(std::move(c));
  }

  std::expected<void, std::string> write_picture(std::string png, std::string bmp) override {
    Content c;
    c.png = std::move(png);
    c.bmp = std::move(bmp);
    return offer(std::move(c));
  }

  ClipboardSnapshot snapshot() override {
    ClipboardSnapshot out;
    {
      std::lock_guard lock(mu_);
      if (owned_) {
        // forms() builds fresh copies, so moving the data out leaves owned_ intact.
        for (auto& [type, data] : owned_->forms()) out.forms.push_back({type, type, 8, std::move(data)});
        return out;
      }
    }
    // Noted before the list of types is taken and compared at the end. A copy made in between
    // could otherwise mix forms of two selections in one snapshot.
    const std::uint32_t seq = sequence_.load();
    std::vector<std::string> types;
    {
      std::lock_guard lock(mu_);
      if (!current_) return out;
      // A copy of the list, because the lock can't be held during the reads below and a new
      // selection would replace the original.
      types = current_types_;
    }
    for (const auto& type : types) {
      if (std::find(std::begin(kNotData), std::end(kNotData), type) != std::end(kNotData)) continue;
      auto data = read(type.c_str(), kClipboardPictureCeiling);
      if (!data) {
        if (data.error() == ReadFailure::NoForm) continue;
        // A form that can't be read, or is too large, spoils the whole snapshot; restore() would
        // otherwise put back less than was there.
        out.complete = false;
        return out;
      }
      out.forms.push_back({type, type, 8, std::move(*data)});
    }
    if (sequence_.load() != seq) out.complete = false;
    return out;
  }

  std::expected<void, std::string> restore(const ClipboardSnapshot& snapshot) override {
    // An incomplete snapshot is refused before anything is sent, so the clipboard keeps what it
    // has.
    if (!snapshot.complete || snapshot.forms.empty()) return std::unexpected(std::string(kClipboardNotPutBackText));
    Content c;
    c.restored = true;
    c.raw = snapshot.forms;
    return offer(std::move(c));
  }

 private:
  // A source of ours and what it offers; the send events read it on the event thread.
  struct SourceBox {
    // The box is the source's user data: the events find this object through it, and
    // destroy_source frees it.
    DataControlClipboard* self;
    // Doesn't change once offered, so a send event can read it without taking mu_.
    std::shared_ptr<const Content> content;
  };

  // What our own source holds, through `pick`; none when another program's copy is current.
  template <class F>
  auto owned(F pick) -> std::optional<decltype(pick(std::declval<const Content&>()))> {
    std::lock_guard lock(mu_);
    if (!owned_) return std::nullopt;
    // pick runs under mu_, so it must not call anything that takes the lock. Its result is
    // returned by value and stays good after the lock is gone.
    return pick(*owned_);
  }

  // The current offer's only type when its name is no MIME type's (not printable ASCII).
  std::optional<std::string> garbled_type() {
    std::lock_guard lock(mu_);
    if (!current_ || current_types_.size() != 1) return std::nullopt;
    const std::string& t = current_types_[0];
    // Spaces, control characters and bytes outside ASCII all fail: "text/plain" passes as a normal
    // name, while one stray byte marks it as garbled.
    const bool printable = std::all_of(t.begin(), t.end(), [](char c) { return c > 0x20 && c < 0x7f; });
    if (printable) return std::nullopt;
    return t;
  }

  // The current offer's data in `type`.
  std::expected<std::string, ReadFailure> read(const char* type, std::size_t most) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(ReadFailure::Failed);
    ReadFailure failure = ReadFailure::Failed;
    bool asked = false;
    // Looking up the type and asking for it happen in one step under the lock, so the offer can't
    // be replaced and destroyed between the two.
    const bool ran = conn_->run([&] {
      std::lock_guard lock(mu_);
      if (!current_) {
        failure = ReadFailure::NoOffer;
        return;
      }
      if (std::find(current_types_.begin(), current_types_.end(), type) == current_types_.end()) {
        failure = ReadFailure::NoForm;
        return;
      }
      P::receive(current_, type, fds[1]);
      // Without the flush the request could sit in the buffer while the caller waits on a pipe
      // that nobody has heard of.
      wl_display_flush(conn_->display());
      asked = true;
    });
    // The request holds its own copy of the write end.
    ::close(fds[1]);
    if (!ran || !asked) {
      ::close(fds[0]);
      // The step's own reason counts only if it ran; otherwise the connection gave no answer.
      return std::unexpected(ran ? failure : ReadFailure::NoAnswer);
    }
    // Our write end is closed by now. Had it stayed open, the read would never see the end of the
    // data, even after the other program had finished.
    auto data = read_pipe(fds[0], most);
    ::close(fds[0]);
    return data;
  }

  std::expected<void, std::string> offer(Content content) {
    // Held over the whole write, so a second writer can't replace source_ before the check at the
    // end.
    std::lock_guard write_lock(write_mu_);
    auto box = new SourceBox{this, std::make_shared<const Content>(std::move(content))};
    typename P::Source* made = nullptr;
    const bool settled = conn_->run_and_settle(
        [&] {
          made = P::create_source(manager_);
          P::listen(made, &kSourceListener, box);
          // All types are offered before the source becomes the selection, since the protocol
          // allows no more afterwards.
          for (const auto& [type, data] : box->content->forms()) P::offer(made, type.c_str());
          P::set_selection(device_, made);
          std::lock_guard lock(mu_);
          // The old source goes only after the new one has been set, so our clipboard isn't
          // cleared in between.
          if (source_) destroy_source(source_);
          source_ = made;
          owned_ = *box->content;
        },
        kReplyMs);
    if (!made) {
      // No source was made, so no proxy carries the box and it has to be freed here.
      delete box;
      return std::unexpected(unknown_error("The compositor's clipboard is gone"));
    }
    if (!settled) return std::unexpected(std::string(kClipboardHeldText));
    std::lock_guard lock(mu_);
    // A cancel event that arrived while settling has cleared source_: another program copied at
    // the same moment and won.
    if (source_ != made) return std::unexpected(std::string(kClipboardHeldText));
    return {};
  }

  // On the event thread, under mu_.
  void destroy_source(typename P::Source* s) {
    // The box is fetched and freed while the proxy still exists, as its address is kept in the
    // proxy.
    delete static_cast<SourceBox*>(wl_proxy_get_user_data(reinterpret_cast<wl_proxy*>(s)));
    P::destroy(s);
    // Destroying a source that is no longer the current one leaves the record of the newer copy
    // alone.
    if (s == source_) {
      source_ = nullptr;
      owned_.reset();
    }
  }

  // ---- events (on the event thread) ----
  static void on_data_offer(void* data, typename P::Device*, typename P::Offer* offer) {
    auto* self = static_cast<DataControlClipboard*>(data);
    std::lock_guard lock(self->mu_);
    self->offers_[offer] = {};
    // The type events follow directly after this one, so the listener has to be attached within
    // this handler or they would be lost.
    P::listen(offer, &kOfferListener, self);
  }
  static void on_offer_type(void* data, typename P::Offer* offer, const char* type) {
    auto* self = static_cast<DataControlClipboard*>(data);
    std::lock_guard lock(self->mu_);
    // A type for an offer that is no longer waiting is ignored.
    if (auto it = self->offers_.find(offer); it != self->offers_.end()) it->second.emplace_back(type);
  }
  static void on_selection(void* data, typename P::Device*, typename P::Offer* offer) {
    auto* self = static_cast<DataControlClipboard*>(data);
    std::function<void()> changed;
    {
      std::lock_guard lock(self->mu_);
      // The offer replaced here is ours to destroy; nothing else refers to it once current_ moves
      // on.
      if (self->current_) P::destroy(self->current_);
      self->current_ = offer;
      self->current_types_.clear();
      // A null offer means that the clipboard was cleared. It is never in the map, so the list of
      // types stays empty.
      if (auto it = self->offers_.find(offer); it != self->offers_.end()) {
        self->current_types_ = std::move(it->second);
        self->offers_.erase(it);
      }
      self->sequence_.fetch_add(1);
      // Copied under the lock and called after it is released, so a callback that needs mu_
      // doesn't deadlock, and a concurrent on_change() can't pull the function away during the
      // call.
      changed = self->changed_;
    }
    if (changed) changed();
  }
  // The compositor has ended this device. With the offer dropped, reads of other programs' copies
  // report an empty clipboard.
  static void on_finished(void* data, typename P::Device*) {
    auto* self = static_cast<DataControlClipboard*>(data);
    std::lock_guard lock(self->mu_);
    if (self->current_) P::destroy(self->current_);
    self->current_ = nullptr;
    self->current_types_.clear();
  }
  static void on_primary_selection(void* data, typename P::Device*, typename P::Offer* offer) {
    // The primary selection is not the clipboard: its offers are let go at once.
    auto* self = static_cast<DataControlClipboard*>(data);
    // Null here only says that the primary selection was cleared; there is nothing to let go.
    if (!offer) return;
    std::lock_guard lock(self->mu_);
    // Taken out of the map before it is destroyed, or the destructor would destroy it a second
    // time.
    self->offers_.erase(offer);
    P::destroy(offer);
  }
  static void on_send(void* data, typename P::Source*, const char* type, std::int32_t fd) {
    auto* box = static_cast<SourceBox*>(data);
    // The forms are built anew for each request, so the matching bytes can be moved to the sending
    // thread, which may outlive the source.
    for (auto& [t, bytes] : box->content->forms()) {
      if (t == type) {
        hand_over(fd, std::make_shared<const std::string>(std::move(bytes)));
        return;
      }
    }
    ::close(fd);
  }
  static void on_cancelled(void* data, typename P::Source* s) {
    // Read first, because destroy_source frees the box this pointer comes from.
    auto* self = static_cast<SourceBox*>(data)->self;
    std::lock_guard lock(self->mu_);
    self->destroy_source(s);
  }

  // The handlers are matched by position, so their order has to follow the order of events in the
  // protocol header.
  static constexpr typename P::DeviceListener kDeviceListener = {on_data_offer, on_selection, on_finished,
                                                                  on_primary_selection};
  static constexpr typename P::OfferListener kOfferListener = {on_offer_type};
  static constexpr typename P::SourceListener kSourceListener = {on_send, on_cancelled};

  std::unique_ptr<wayland::Connection> conn_;
  typename P::Manager* manager_;
  wl_seat* seat_;
  typename P::Device* device_ = nullptr;

  // Atomic, so sequence() and snapshot() can read it without waiting for mu_.
  std::atomic<std::uint32_t> sequence_{1};
  std::mutex write_mu_;  // one write at a time
  std::mutex mu_;        // everything below
  std::function<void()> changed_;
  std::map<typename P::Offer*, std::vector<std::string>> offers_;  // announced, not yet the selection
  typename P::Offer* current_ = nullptr;
  std::vector<std::string> current_types_;
  typename P::Source* source_ = nullptr;  // ours, until cancelled
  std::optional<Content> owned_;          // what it offers

  // Separate from mu_, so a slow answer from the X server doesn't hold up the Wayland events.
  std::mutex x_mu_;
  XcbConnection x_;
  xcb_atom_t x_clipboard_ = XCB_ATOM_NONE;
};

template <class P>
std::unique_ptr<Clipboard> make_with(std::unique_ptr<wayland::Connection> conn, const wayland::Global& manager) {
  // Must not be null: make_wayland_clipboard has checked for a seat before it comes here.
  const wayland::Global* seat = conn->global("wl_seat");
  auto* m = static_cast<typename P::Manager*>(conn->bind(manager, P::manager_interface(), 1));
  auto* s = static_cast<wl_seat*>(conn->bind(*seat, &wl_seat_interface, 1));
  // Both globals are bound before the connection is moved away; from here on the clipboard object
  // owns all three.
  return std::make_unique<DataControlClipboard<P>>(std::move(conn), m, s);
}

}  // namespace

std::expected<std::unique_ptr<Clipboard>, std::string> make_wayland_clipboard() {
  auto conn = wayland::Connection::open();
  if (!conn) return std::unexpected(conn.error());
  if (!(*conn)->global("wl_seat")) return std::unexpected(std::string("the compositor offers no seat"));
  // The ext name is preferred when a compositor offers both. The global found stays valid through
  // the move, since only the owning pointer changes hands and the connection itself stays where it
  // is.
  if (const auto* g = (*conn)->global(ExtDataControl::kManager)) return make_with<ExtDataControl>(std::move(*conn), *g);
  if (const auto* g = (*conn)->global(WlrDataControl::kManager)) return make_with<WlrDataControl>(std::move(*conn), *g);
  return std::unexpected(std::string("the compositor offers no data-control protocol"));
}

}  // namespace ostl::platform::linux_
