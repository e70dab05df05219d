#pragma once
// The simulated desktop: deterministic, scriptable from tests, and used by the headless run.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/idle.hpp"
#include "platform/services.hpp"

namespace ostl::platform::sim {

// Shared, inspectable state behind every sim service. Tests hold it to script and check.
struct Desktop {
  mutable std::mutex mu;
  // Signalled (with mu held) when a notification is shown or the tray is made, for a test to wait on.
  std::condition_variable changed;
  // paths
  std::filesystem::path config_home;  // app data = config_home / kAppIdentifier
  std::filesystem::path temp;
  std::filesystem::path downloads;
  std::filesystem::path home;
  std::filesystem::path local_data;  // local data = local_data / kAppIdentifier
  std::filesystem::path pictures;
  std::filesystem::path media;  // where removable drives are mounted
  bool app_data_fails = false;
  // notifications shown: (title, body)
  std::vector<std::pair<std::string, std::string>> notifications;
  bool notify_fails = false;
  // opener log: "open:<path>", "url:<url>", "reveal:<path>"
  std::vector<std::string> opened;
  std::optional<std::string> open_error;
  // autostart
  bool autostart_enabled = false;
  std::optional<std::string> autostart_error;
  // hotkeys: registered canonical texts, the keys that refuse to register (canonical text ->
  // error text), and the log of calls "register:<text>", "unregister:<text>"
  std::set<std::string> registered;
  std::map<std::string, std::string> refuse;
  std::vector<std::string> hotkey_calls;
  std::map<std::string, KeyPurpose> hotkey_purposes;  // canonical text -> what it was registered for
  Hotkeys::Handler hotkey_handler;
  bool placed_windows_keyless = false;  // a desktop that gives the placed windows no keyboard
  // tray
  bool tray_created = false;
  std::optional<std::string> tray_error;
  std::vector<TrayItem> tray_items;
  std::string tray_tooltip;
  bool tray_light = false;
  Tray::MenuHandler tray_handler;
  // theme
  std::optional<bool> light_theme = true;
  // idle time: milliseconds since the last input; none when it can't be told (the headless run)
  std::optional<std::uint64_t> idle_ms;
  // dialogs: the next answers of open_files (used once, then back to "cancelled") and of
  // confirm, and the messages shown, each "<title>: <text>" (confirm's too)
  std::optional<std::vector<std::filesystem::path>> next_open_files;
  std::optional<std::filesystem::path> next_pick_folder;
  bool next_confirm = true;
  std::vector<std::string> messages;
  // clipboard: the formats it holds (none when empty), its sequence number (raised by every
  // write), the number of coming opens that fail as if another program held it, and a write
  // whose data can't be handed over (the clipboard is emptied, then the step fails)
  std::optional<std::string> clipboard_text;
  std::optional<std::vector<std::filesystem::path>> clipboard_files;
  std::uint32_t clipboard_sequence = 1;
  int clipboard_busy_opens = 0;
  int clipboard_open_attempts = 0;  // every try, failed or not
  bool clipboard_set_fails = false;
  std::optional<ClipboardPicture> clipboard_picture;
  bool clipboard_secret = false;  // the owner marked the content secret
  // input: the window in front, each window's program file, the keys held down, every batch of
  // keys sent, the windows brought to the front, and a hook run after each batch (without the lock:
  // a test's stand-in for the program that receives the keys)
  std::uint64_t foreground = 0;
  std::map<std::uint64_t, std::filesystem::path> programs;
  std::set<std::uint16_t> keys_down;
  std::vector<std::vector<KeyEvent>> key_batches;
  std::vector<std::uint64_t> activated;
  std::function<void(const std::vector<KeyEvent>&)> on_keys;
  // file manager: the selection of the window in front, the folders its windows show (a
  // selection there succeeds), the on-screen entry boxes it tells by file name, and the log of
  // selections made ("<folder>: <name>, <name>")
  std::vector<std::filesystem::path> file_manager_selection;
  std::vector<std::filesystem::path> file_manager_folders;
  std::map<std::string, ScreenBox> file_manager_boxes;
  std::vector<std::string> file_manager_selected;
  // show_item: the file manager takes it (logged as "show:<path>" in `opened`)
  bool file_manager_shows_items = false;
  // pointer (make_sim_pointer): the sample it answers, whether the window under it is the
  // desktop or a file manager, and the moves asked for
  PointerSample pointer;
  bool pointer_over_file_manager = false;
  std::vector<std::pair<int, int>> pointer_moves;
  // data protection: the key (a new random one per desktop); when set, the key can't be had
  std::string protection_key;
  bool protection_fails = false;
  // installed programs, in the order the menu scan finds them, and the desktop's name (lower case)
  std::vector<InstalledApp> apps;
  std::string desktop_name;
  // mouse: every batch of events sent
  std::vector<std::vector<MouseEvent>> mouse_batches;
  // windows: each top-level window's record, and the stacking order, topmost first
  struct Window {
    std::string title;
    bool visible = true, owned = false, tool = false;
    bool minimised = false, maximised = false, topmost = false;
    bool closed = false;  // asked to close
  };
  std::map<std::uint64_t, Window> windows;
  std::vector<std::uint64_t> stacking;
  std::optional<std::string> topmost_error;
  // system: every action asked for ("lock", "suspend", "restart", "sign-out", "shut-down",
  // "screens-off", "brightness:<percent>"), the error they answer when set, and the keep-awake
  // holds alive now
  std::vector<std::string> system_calls;
  std::optional<std::string> system_error;
  int keep_awake_holds = 0;
  // colour scheme writes fail with this text when set
  std::optional<std::string> theme_error;
  // trash: the number of items in it; emptying fails with this text when set
  int trash_items = 0;
  std::optional<std::string> trash_error;
  // sound: the volume (none until set), every text spoken, and the error both answer when set
  std::optional<unsigned> volume;
  std::vector<std::string> spoken;
  std::optional<std::string> sound_error;
};

// Services on the given desktop. The single-instance service is the real one (a Unix socket
// keyed by the application-data folder) so two processes can meet.
Services make_sim_services(std::shared_ptr<Desktop> desktop);

// The single sim services, for a backend that has no real one yet.
std::unique_ptr<Dialogs> make_sim_dialogs(std::shared_ptr<Desktop> desktop);
std::unique_ptr<Hotkeys> make_sim_hotkeys(std::shared_ptr<Desktop> desktop);
std::unique_ptr<Tray> make_sim_tray(std::shared_ptr<Desktop> desktop);
std::unique_ptr<Theme> make_sim_theme(std::shared_ptr<Desktop> desktop);
std::unique_ptr<Clipboard> make_sim_clipboard(std::shared_ptr<Desktop> desktop);
std::unique_ptr<Input> make_sim_input(std::shared_ptr<Desktop> desktop);
std::unique_ptr<FileManager> make_sim_file_manager(std::shared_ptr<Desktop> desktop);
// Not part of make_sim_services: a pointer that can be watched starts the drag watcher.
std::unique_ptr<Pointer> make_sim_pointer(std::shared_ptr<Desktop> desktop);
std::unique_ptr<IdleTime> make_sim_idle(std::shared_ptr<Desktop> desktop);
std::unique_ptr<DataProtection> make_sim_data_protection(std::shared_ptr<Desktop> desktop);
std::unique_ptr<Windows> make_sim_windows(std::shared_ptr<Desktop> desktop);
std::unique_ptr<System> make_sim_system(std::shared_ptr<Desktop> desktop);
std::unique_ptr<Trash> make_sim_trash(std::shared_ptr<Desktop> desktop);
std::unique_ptr<Sound> make_sim_sound(std::shared_ptr<Desktop> desktop);

// Presses a registered hotkey (as the user would): calls the handler with Pressed then Released.
// Returns false when the key is not registered.
bool press_hotkey(Desktop& desktop, const std::string& text);
// Chooses a tray menu item.
bool choose_tray_item(Desktop& desktop, const std::string& id);

}  // namespace ostl::platform::sim
