/*
 * Puts together the set of platform services for a run with a desktop and for a headless one. Both
 * begin with simulated services that share one simulated desktop, built from the environment, and
 * put real ones in place where they can work. In a build with OSTL_HAVE_DESKTOP, a normal run then
 * passes the filled set to the desktop code as its last step. Two further functions change a set
 * that already exists: one for the session, one for a display reached through X11.
 */
#include "platform/services.hpp"

#include "platform/linux/data_protection.hpp"
#include "platform/linux/apps.hpp"
#include "platform/linux/autostart.hpp"
#include "platform/linux/notifier.hpp"
#include "platform/linux/opener.hpp"
#include "platform/linux/theme.hpp"
#include "platform/linux/trash.hpp"
#include "platform/linux/sim_desktop.hpp"
#include "platform/linux/xdg.hpp"
#include "core/paths.hpp"
#include "platform/sim/sim.hpp"
#ifdef OSTL_HAVE_DESKTOP
#include "platform/linux/desktop/input.hpp"
#include "platform/linux/desktop/services.hpp"
#include "platform/linux/desktop/sound.hpp"
#include "platform/linux/desktop/windows.hpp"
#endif

namespace ostl::platform {

namespace {

// The headless run has no display: what needs one says so, with what the user can do instead.
constexpr const char* kNoDisplayOpen = "Opening needs the desktop: open ";
// These texts reach the caller through no_picker(), since the pickers themselves can only return
// nothing.
constexpr const char* kNoDisplayFolderPicker = "Choosing a folder needs the desktop: type its path";
// Nothing can be dropped on a page without a desktop window either.
constexpr const char* kNoDisplayFilePicker = "Choosing files needs the desktop: start Ostrolune in your desktop session";

// Opens nothing and answers each request with an error that tells the user what to do by hand: for
// /a/b.pdf, "Opening needs the desktop: open /a/b.pdf by hand."
class NoDisplayOpener final : public Opener {
 public:
  std::expected<void, core::Error> open_path(const std::filesystem::path& path) override {
    return std::unexpected(std::string(kNoDisplayOpen) + core::path_to_utf8(path) + " by hand.");
  }
  std::expected<void, core::Error> open_url(const std::string& url) override {
    // Checked before the advice is built, so the user isn't told to open an address that the real
    // opener would refuse as well.
    if (!url_scheme_allowed(url)) return std::unexpected(std::string("Not allowed to open that address"));
    return std::unexpected(std::string(kNoDisplayOpen) + url + " in your browser.");
  }
  std::expected<void, core::Error> reveal(const std::filesystem::path& path) override {
    // Names the containing folder, as the real reveal opens the folder and not the item: /a/b.pdf
    // gives /a.
    return std::unexpected(std::string(kNoDisplayOpen) + core::path_to_utf8(path.parent_path()) + " by hand.");
  }
};

// Messages and questions go to the simulated desktop's record; pickers say they need the desktop.
class NoDisplayDialogs final : public Dialogs {
 public:
  // Takes ownership of the simulated dialogs. They must not be null, because messages and
  // confirmations are passed on to them unchecked.
  explicit NoDisplayDialogs(std::unique_ptr<Dialogs> records) : records_(std::move(records)) {}
  std::optional<std::vector<std::filesystem::path>> open_files(const std::string&, const std::vector<FileFilter>&,
                                                               bool) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> pick_folder(const std::string&) override { return std::nullopt; }
  // Gives the reason why a picker can't be used, with separate advice for folders and for files,
  // because a folder's path can be typed instead.
  std::optional<std::string> no_picker(bool folder) const override {
    return std::string(folder ? kNoDisplayFolderPicker : kNoDisplayFilePicker);
  }
  void message(const std::string& title, const std::string& text) override { records_->message(title, text); }
  bool confirm(const std::string& title, const std::string& text) override { return records_->confirm(title, text); }
  bool confirm_action(const std::string& title, const std::string& question, const std::string& label) override {
    return records_->confirm_action(title, question, label);
  }

 private:
  std::unique_ptr<Dialogs> records_;
};

}  // namespace

Services make_native_services() {
  Services s;
  s.paths = linux_::make_xdg_paths();
  // Passes a function and not the folder itself, so the lookup happens when the instance is
  // acquired and a failure is reported there.
  s.single_instance = make_native_single_instance([] { return linux_::app_data_dir(); });
  s.opener = linux_::make_xdg_opener();
  s.notifier = linux_::make_notify_send_notifier();
  s.autostart = linux_::make_xdg_autostart({}, {kAutostartArgument});
  s.theme = linux_::make_gsettings_theme();
  s.apps = linux_::make_xdg_app_list();
  // Dialogs, hotkeys, the tray and the clipboard need the desktop host; without it they are records.
  auto desktop = linux_::sim_desktop_from_environment();
  // The simulated services from here on are handed the same desktop object, so they work on one
  // common state and not on separate ones.
  s.dialogs = sim::make_sim_dialogs(desktop);
  s.hotkeys = sim::make_sim_hotkeys(desktop);
  s.tray = sim::make_sim_tray(desktop);
  s.clipboard = sim::make_sim_clipboard(desktop);
  s.input = sim::make_sim_input(desktop);
  s.file_manager = sim::make_sim_file_manager(desktop);
  s.idle = sim::make_sim_idle(desktop);  // never idle without a display
  if (auto data = linux_::data_home()) {
    s.trash = linux_::make_xdg_trash(*data / "Trash");
  } else {
    // Without a data folder there is no place for the real trash, so the simulated one takes over.
    s.trash = sim::make_sim_trash(desktop);
  }
  // Windows, the session's actions and sound need the desktop libraries; without them, records.
  s.windows = sim::make_sim_windows(desktop);
  s.system = sim::make_sim_system(desktop);
  s.sound = sim::make_sim_sound(desktop);
  // When the application's folder can't be found, an empty path is passed on and the service is
  // still created.
  s.data_protection = linux_::make_data_protection(linux_::app_data_dir().value_or(std::filesystem::path{}));
#ifdef OSTL_HAVE_DESKTOP
  // Has to come after the assignments above, which would otherwise overwrite whatever it puts into
  // the set.
  linux_::use_desktop_services(s);
#endif
  return s;
}

Services make_headless_services() {
  // Starts from a complete simulated set, so a service not replaced below stays simulated.
  Services s = sim::make_sim_services(linux_::sim_desktop_from_environment());
  s.data_protection = linux_::make_data_protection(linux_::app_data_dir().value_or(std::filesystem::path{}));
  // What needs no display is real (the log-in entry); what needs one says so.
  s.autostart = linux_::make_xdg_autostart({}, {kAutostartArgument});
  s.opener = std::make_unique<NoDisplayOpener>();
  // The simulated dialogs are moved into the wrapper before the wrapper is assigned to the same
  // field, so they live on inside it.
  s.dialogs = std::make_unique<NoDisplayDialogs>(std::move(s.dialogs));
  return s;
}

// In a build without the desktop libraries this leaves the set as it is and reports nothing.
void attach_session_services(Services& s) {
#ifdef OSTL_HAVE_DESKTOP
  linux_::use_session_services(s);
#else
  (void)s;
#endif
}

std::expected<void, std::string> use_display_services(Services& s, const std::filesystem::path& speech_file) {
#ifdef OSTL_HAVE_DESKTOP
  // Input and windows are both made before the set is touched, so when either fails the caller
  // gets the error and keeps its services unchanged.
  auto input = linux_::make_x11_input();
  if (!input) return std::unexpected(input.error());
  auto windows = linux_::make_x11_windows();
  if (!windows) return std::unexpected(windows.error());
  s.input = std::move(*input);
  s.windows = std::move(*windows);
  s.sound = linux_::make_pulse_sound(speech_file);
  s.apps = linux_::make_xdg_app_list();
  return {};
#else
  (void)s;
  (void)speech_file;
  // The set is left alone here too; the caller learns of it only through this error.
  return std::unexpected(std::string("built without the desktop libraries"));
#endif
}

}  // namespace ostl::platform
