#pragma once
// The desktop's clipboard, shared with every other program. Each call opens the clipboard itself
// (six tries, 5 ms apart, while another program holds it), does its work and closes it again.
// Failures are the fixed sentences below; a read that another program did not answer in time
// says so in its kind (core::ErrorKind::Unanswered).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace ostl::platform {

inline constexpr int kClipboardOpenTries = 6;
inline constexpr int kClipboardRetryMs = 5;

inline constexpr const char* kClipboardHeldText =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr const char* kClipboardUnsupportedText =
    "The selected clipboard is not supported with the current system configuration.";
inline constexpr const char* kClipboardEmptyText =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr const char* kClipboardConversionText =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";
// "{}" is a short description of the step that failed.
inline constexpr const char* kClipboardUnknownText = "Unknown error while interacting with the clipboard: {}";
inline constexpr const char* kClipboardSetTextStep = "Could not place the specified text to the clipboard";

// A picture as another program offered it: the encoded bytes and their MIME type
// ("image/png", "image/bmp", ...). Decoding is the picture engine's work.
struct ClipboardPicture {
  std::string bytes;
  std::string type;
};
// The largest picture a read takes from another program.
inline constexpr std::size_t kClipboardPictureCeiling = 512u * 1024 * 1024;
// One form of the clipboard's content as its owner offers it: the target's name, the type and
// format (8, 16 or 32 bits per item) of the data, and the data.
struct ClipboardForm {
  std::string target;
  std::string type;
  std::uint8_t format = 8;
  std::string data;
  bool operator==(const ClipboardForm&) const = default;
};
// Everything the clipboard held, as far as it could be read; no forms when it held nothing.
// `complete` is false when a part could not be read (an owner too slow to answer, data cut
// short, another copy landing meanwhile): putting such a snapshot back would replace the
// owner's content with less of it.
struct ClipboardSnapshot {
  std::vector<ClipboardForm> forms;
  bool complete = true;
};
inline constexpr const char* kClipboardNotPutBackText =
    "The clipboard's earlier content was not read whole or was empty, so it was left as it is.";

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Changes with every write by any program; never opens the clipboard.
  virtual std::uint32_t sequence() const = 0;
  // Calls `changed` after every change of the sequence number, on a thread of the service's own,
  // and answers true; false where changes aren't told and the number has to be looked at again.
  virtual bool on_change(std::function<void()> changed) {
    (void)changed;
    return false;
  }
  // Where the system can't tell which program made the copy now on the clipboard (a Wayland
  // compositor tells no one), the words the history shows instead of a program's name; none
  // where the window in front is taken for the copy's program.
  virtual std::optional<std::string> unnamed_source() { return std::nullopt; }
  // Whether some programs' copies come without a name on this desktop (a Wayland session's
  // programs), so that only the others can be kept out of the history by name.
  virtual bool some_copies_unnamed() const { return false; }
  // The text as UTF-8, up to its first NUL.
  virtual std::expected<std::string, core::Error> read_text() = 0;
  // The file list, in its order.
  virtual std::expected<std::vector<std::filesystem::path>, core::Error> read_files() = 0;
  // Empties the clipboard and puts `text` (UTF-8) on it as its only content. The write is an
  // ordinary copy: it carries no marks that keep it out of clipboard histories.
  virtual std::expected<void, std::string> write_text(std::string_view text) = 0;
  // Puts a file list on the clipboard beside what it holds, replacing only an earlier file list.
  virtual std::expected<void, std::string> write_files(const std::vector<std::filesystem::path>& files) = 0;
  // The picture: PNG when offered, else BMP, else another picture type.
  virtual std::expected<ClipboardPicture, core::Error> read_picture() = 0;
  // Empties the clipboard and offers one picture as PNG and as a 32-bit BMP with alpha.
  virtual std::expected<void, std::string> write_picture(std::string png, std::string bmp) = 0;
  // True when the content's owner asks clipboard histories to pass it over (a password manager's
  // copy). Does not open the clipboard on systems where that is a separate step.
  virtual bool marked_secret() = 0;
  // Every form the clipboard holds now, read for putting back with restore().
  virtual ClipboardSnapshot snapshot() = 0;
  // Makes the clipboard hold exactly the snapshot's forms again; like any write, it raises the
  // sequence number. A snapshot that is not complete, or has no forms, is never put back: the
  // clipboard and its owner are left as they are, and the answer is kClipboardNotPutBackText.
  virtual std::expected<void, std::string> restore(const ClipboardSnapshot& snapshot) = 0;
};

}  // namespace ostl::platform
