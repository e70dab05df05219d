#pragma once
// The X11 clipboard service's one class, shared by its three files: clipboard.cpp (the window, the
// event thread and what it hears), clipboard_owner.cpp (serving our content, claiming the
// selection) and clipboard_reader.cpp (asking another program for its content).
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/desktop/clipboard.hpp"
#include "platform/linux/desktop/xcb.hpp"

namespace ostl::platform::linux_::x11_clipboard {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long another program gets to answer one step of a read.
constexpr auto kReplyTimeout = 1000ms;

inline std::string unknown_error(std::string_view step) {
  std::string t = kClipboardUnknownText;
  t.replace(t.find("{}"), 2, step);
  return t;
}

// Why a conversion brought no data.
enum class ConvertFailure {
  NoOwner,     // nobody owns the clipboard
  NoAnswer,    // the owner did not answer in time
  ReadFailed,  // the owner's data could not be read off our window
  TooLarge,    // more than the caller takes
};


inline core::Error error_of(ConvertFailure f) {
  switch (f) {
    case ConvertFailure::NoOwner: return kClipboardEmptyText;
    case ConvertFailure::NoAnswer: return {core::ErrorKind::Unanswered, kClipboardHeldText};
    case ConvertFailure::ReadFailed: return unknown_error("Could not read the clipboard's data");
    case ConvertFailure::TooLarge: return kClipboardConversionText;
  }
  return kClipboardEmptyText;
}

// A failed read off our window may pass at the next try; an owner that is gone or silent, or data
// too large, won't change.
inline ClipboardTryFailure try_failure_of(ConvertFailure f) { return {f == ConvertFailure::ReadFailed, error_of(f)}; }

inline ClipboardTryFailure busy(std::string_view what) { return {true, core::Error(std::string(what))}; }

struct RawForm {
  xcb_atom_t target;
  xcb_atom_t type;
  std::uint8_t format;
  std::string data;
};

struct Content {
  std::optional<std::string> text;
  std::optional<std::vector<fs::path>> files;
  std::optional<std::string> png, bmp;
  // Put back from a snapshot: exactly these forms are served (none when it was empty).
  bool restored = false;
  std::vector<RawForm> raw;
  bool empty() const { return !text && !files && !png && !restored; }
};

struct Atoms {
  xcb_atom_t clipboard, targets, utf8, text, text_plain_utf8, text_plain, uri_list, gnome_files, incr, property,
      atom_pair, png, bmp, jpeg, gif, webp, tiff, secret_hint, sync;
};

// An incremental transfer to one requestor.
struct Outgoing {
  xcb_atom_t type;
  std::string data;
  std::size_t offset = 0;
  bool ended = false;
};

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(XcbConnection conn, xcb_screen_t* screen);

  // The event thread goes first: it uses everything else.
  ~X11Clipboard() override { events_.reset(); }

  std::uint32_t sequence() const override { return sequence_.load(); }
  bool on_change(std::function<void()> changed) override;
  std::optional<std::string> unnamed_source() override;
  bool some_copies_unnamed() const override { return wayland_session_; }

  std::expected<std::string, core::Error> read_text() override;
  std::expected<std::vector<fs::path>, core::Error> read_files() override;
  std::expected<ClipboardPicture, core::Error> read_picture() override;
  std::expected<void, std::string> write_picture(std::string png, std::string bmp) override;
  bool marked_secret() override;
  std::expected<void, std::string> write_text(std::string_view text) override;
  std::expected<void, std::string> write_files(const std::vector<fs::path>& files) override;
  ClipboardSnapshot snapshot() override;
  std::expected<void, std::string> restore(const ClipboardSnapshot& snapshot) override;

 private:
  struct Converted {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 8;
  };

  // Makes `content` ours to serve and claims the selection for it.
  std::expected<void, std::string> take_ownership(Content content);

  ClipboardTry<void> try_take_ownership(Content& content);

  // Changes a property of our window and waits until the event thread has handled the notice.
  bool sync_with_events();

  // The picture in the first image form the owner offers. A form it lists but turns down, and a
  // read that another copy overtook, are busy tries.
  ClipboardTry<ClipboardPicture> try_read_picture();

  // The owner's data in `target`: nothing when it has no such form; an error when there is no
  // owner or it doesn't answer.
  std::expected<std::optional<std::string>, ConvertFailure> convert(xcb_atom_t target, Converted* got = nullptr, std::size_t most = SIZE_MAX);

  void handle(xcb_generic_event_t* ev);

  void serve(const xcb_selection_request_event_t* req);

  // Writes our content in `target` to the requestor's property; false when we have no such form.
  bool answer(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target, const Content& content);

  bool answer_raw(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target, const std::vector<RawForm>& raw);

  bool send_data(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::string data);

  void continue_incr(xcb_window_t requestor, xcb_atom_t property);

  XcbConnection conn_;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
  Atoms atoms_{};
  std::uint8_t xfixes_event_ = 0;
  std::size_t incr_above_ = 0;
  std::atomic<std::uint32_t> sequence_{1};
  std::function<void(std::chrono::milliseconds)> pause_ = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };

  std::mutex write_mu_;  // one write at a time
  std::mutex read_mu_;   // one conversion at a time: they share our property
  std::mutex mu_;        // owned_, pending_, reply_, new_values_, the sync counts
  std::condition_variable cv_;
  std::optional<Content> owned_;    // what we serve
  std::optional<Content> pending_;  // a write's content until the server reports its claim
  std::optional<xcb_atom_t> reply_;
  xcb_atom_t awaited_ = XCB_ATOM_NONE;  // the target of the conversion under way
  int new_values_ = 0;
  std::uint64_t syncs_asked_ = 0, syncs_seen_ = 0;
  std::function<void()> changed_;
  bool wayland_session_ = false;

  // Only the event thread touches these.
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Outgoing> outgoing_;

  std::unique_ptr<XcbEventThread> events_;
};

}  // namespace ostl::platform::linux_::x11_clipboard
