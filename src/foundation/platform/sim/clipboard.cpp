// The simulated clipboard: its formats, its sequence number and scripted failures.
#include "platform/sim/sim_base.hpp"

#include <string_view>
#include "core/paths.hpp"

namespace ostl::platform::sim {

namespace fs = std::filesystem;

namespace {

// Reads and writes go through open_locked, which plays out the scripted busy spells. Writes also
// run inside changing(), which calls the listener once the mutex is free again.
class SimClipboard final : public Clipboard, SimBase {
 public:
  using SimBase::SimBase;
  std::uint32_t sequence() const override {
    Lock lock(d_->mu);
    return d_->clipboard_sequence;
  }
  std::expected<std::string, core::Error> read_text() override {
    Lock lock(d_->mu);
    if (!open_locked()) return std::unexpected(std::string(kClipboardHeldText));
    if (!d_->clipboard_text) return std::unexpected(std::string(kClipboardEmptyText));
    const std::string& t = *d_->clipboard_text;
    // The text ends at its first NUL: "ab", NUL, "cd" reads as "ab". Without a NUL, find gives
    // npos and substr returns the whole.
    return t.substr(0, t.find('\0'));
  }
  std::expected<std::vector<fs::path>, core::Error> read_files() override {
    Lock lock(d_->mu);
    if (!open_locked()) return std::unexpected(std::string(kClipboardHeldText));
    if (!d_->clipboard_files) return std::unexpected(std::string(kClipboardEmptyText));
    return *d_->clipboard_files;
  }
  std::expected<void, std::string> write_text(std::string_view text) override {
    return changing([&]() -> std::expected<void, std::string> {
      // Locked inside the lambda because changing() takes the same mutex before and after it;
      // holding it around the call would deadlock.
      Lock lock(d_->mu);
      if (!open_locked()) return std::unexpected(std::string(kClipboardHeldText));
      // Emptying comes before the scripted failure, so a failed write loses the old contents,
      // moves the sequence number and still reaches the listener.
      empty_locked();
      if (d_->clipboard_set_fails) return std::unexpected(unknown(kClipboardSetTextStep));
      d_->clipboard_text = std::string(text);
      return {};
    });
  }
  std::expected<void, std::string> write_files(const std::vector<fs::path>& files) override {
    return changing([&]() -> std::expected<void, std::string> {
      Lock lock(d_->mu);
      if (!open_locked()) return std::unexpected(std::string(kClipboardHeldText));
      // An empty list is refused before anything changes, so the listener isn't called.
      if (files.empty()) return std::unexpected(std::string(kClipboardConversionText));
      if (d_->clipboard_set_fails) return std::unexpected(unknown("Could not place the file list on the clipboard"));
      d_->clipboard_files = files;
      d_->clipboard_secret = false;
      // This path doesn't use empty_locked, so it moves the number itself; otherwise changing()
      // would see no change and not call the listener.
      ++d_->clipboard_sequence;
      return {};
    });
  }
  std::expected<ClipboardPicture, core::Error> read_picture() override {
    Lock lock(d_->mu);
    if (!open_locked()) return std::unexpected(std::string(kClipboardHeldText));
    if (!d_->clipboard_picture) return std::unexpected(std::string(kClipboardEmptyText));
    return *d_->clipboard_picture;
  }
  std::expected<void, std::string> write_picture(std::string png, std::string) override {
    return changing([&]() -> std::expected<void, std::string> {
      Lock lock(d_->mu);
      if (!open_locked()) return std::unexpected(std::string(kClipboardHeldText));
      empty_locked();
      if (d_->clipboard_set_fails) return std::unexpected(unknown("Could not place the picture on the clipboard"));
      d_->clipboard_picture = ClipboardPicture{std::move(png), "image/png"};
      return {};
    });
  }
  bool on_change(std::function<void()> changed) override {
    Lock lock(d_->mu);
    // There is one listener: a later call replaces it, and an empty function switches it off.
    changed_ = std::move(changed);
    return true;
  }
  bool marked_secret() override {
    Lock lock(d_->mu);
    return d_->clipboard_secret;
  }
  // Copies the forms present without opening the clipboard, so it uses up no scripted busy tries
  // and can't fail on them.
  ClipboardSnapshot snapshot() override {
    Lock lock(d_->mu);
    ClipboardSnapshot out;
    if (d_->clipboard_text) out.forms.push_back({kTextTarget, kTextTarget, 8, *d_->clipboard_text});
    if (d_->clipboard_files) {
      std::string list;
      // Each path is followed by a newline, the form restore() splits again: /a and /b become
      // "/a\n/b\n".
      for (const fs::path& f : *d_->clipboard_files) list += core::path_to_utf8(f) + '\n';
      out.forms.push_back({kFilesTarget, kFilesTarget, 8, list});
    }
    if (d_->clipboard_picture) {
      const ClipboardPicture& p = *d_->clipboard_picture;
      out.forms.push_back({p.type, p.type, 8, p.bytes});
    }
    return out;
  }
  std::expected<void, std::string> restore(const ClipboardSnapshot& snapshot) override {
    return changing([&]() -> std::expected<void, std::string> {
      Lock lock(d_->mu);
      // Checked before opening and emptying, so a snapshot that can't be put back leaves the
      // current contents alone.
      if (!snapshot.complete || snapshot.forms.empty()) return std::unexpected(std::string(kClipboardNotPutBackText));
      if (!open_locked()) return std::unexpected(std::string(kClipboardHeldText));
      // Emptied once for all the forms, so text, files and a picture can come back together, and
      // the listener hears of one change.
      empty_locked();
      for (const ClipboardForm& f : snapshot.forms) {
        if (f.target == kTextTarget) d_->clipboard_text = f.data;
        if (f.target.starts_with("image/")) d_->clipboard_picture = ClipboardPicture{f.data, f.type};
        if (f.target != kFilesTarget) continue;
        std::vector<fs::path> files;
        std::string_view rest = f.data;
        while (!rest.empty()) {
          const std::size_t nl = rest.find('\n');
          files.push_back(core::path_from_utf8(rest.substr(0, nl)));
          // With "/a\n/b\n" the first newline is at 2: "/a" is taken, three characters go and
          // "/b\n" is left. The npos test matters because npos + 1 wraps to 0, which would remove
          // nothing and loop forever.
          rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        }
        d_->clipboard_files = std::move(files);
      }
      return {};
    });
  }

 private:
  // Runs a write and tells the listener when it changed the clipboard.
  template <class F>
  std::expected<void, std::string> changing(F write) {
    std::uint32_t before = 0;
    {
      Lock lock(d_->mu);
      before = d_->clipboard_sequence;
    }
    auto done = write();
    std::function<void()> changed;
    {
      Lock lock(d_->mu);
      // Goes by the sequence number and not by the result of the write, since a failed write may
      // already have emptied the clipboard.
      if (d_->clipboard_sequence != before) changed = changed_;
    }
    // Called without the lock, so the listener may use this clipboard; the copy taken under the
    // lock holds even if on_change replaces the original meanwhile.
    if (changed) changed();
    return done;
  }
  // Guarded by the desktop's mutex.
  std::function<void()> changed_;
  static constexpr const char* kTextTarget = "UTF8_STRING";
  static constexpr const char* kFilesTarget = "files";
  // The caller must hold the mutex. The number moves by one even when nothing was held.
  void empty_locked() {
    d_->clipboard_text.reset();
    d_->clipboard_files.reset();
    d_->clipboard_picture.reset();
    d_->clipboard_secret = false;
    ++d_->clipboard_sequence;
  }
  // The six tries of a real open; the sim does not wait between them.
  bool open_locked() {
    // The caller must hold the mutex. With 2 busy opens scripted, two tries fail, the third
    // succeeds and 3 attempts are counted. Failed tries use up the script, so a later call may
    // succeed.
    for (int i = 0; i < kClipboardOpenTries; ++i) {
      ++d_->clipboard_open_attempts;
      if (d_->clipboard_busy_opens <= 0) return true;
      --d_->clipboard_busy_opens;
    }
    return false;
  }
  static std::string unknown(std::string_view step) {
    std::string t = kClipboardUnknownText;
    // The text must contain "{}": otherwise find gives npos and replace throws std::out_of_range.
    t.replace(t.find("{}"), 2, step);
    return t;
  }
};

}  // namespace

std::unique_ptr<Clipboard> make_sim_clipboard(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimClipboard>(std::move(desktop));
}

}  // namespace ostl::platform::sim
