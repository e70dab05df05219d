/*
 * Builds the list of ready-made actions a shortcut can use, by holding fixed tables of settings
 * panels, programs, folders, commands and keys against facts about the machine. desktop_facts
 * gathers the facts, add_entries turns the table rows that fit them into entries, and
 * desktop_library puts those in the page's group order. every_desktop_entry runs the same path on
 * made-up facts to list what the different desktops could offer. The tables don't change after
 * they are built, so the facts alone decide the result.
 */
#include "shortcuts/library.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "core/process.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"

namespace ostl::shortcuts {

namespace {

namespace fs = std::filesystem;

// The desktops whose own programs and keys the tables know.
enum class Desk { Gnome, Kde, Xfce, Other };

// Decides which settings programs and key table apply. The comparison is case-sensitive, so the
// name has to come in lower case. Unity and Budgie count as GNOME and get its panels and keys.
Desk desk_of(std::string_view desktop) {
  // The name is a list ("ubuntu:gnome"); the first known name decides.
  if (desktop.find("gnome") != std::string_view::npos || desktop.find("unity") != std::string_view::npos ||
      desktop.find("budgie") != std::string_view::npos)
    return Desk::Gnome;
  if (desktop.find("kde") != std::string_view::npos || desktop.find("plasma") != std::string_view::npos) return Desk::Kde;
  if (desktop.find("xfce") != std::string_view::npos) return Desk::Xfce;
  // An unknown or empty name ends here. Such a desktop gets no settings panels and no keys, but
  // programs, folders and commands are still offered, as those don't depend on the desktop's name.
  return Desk::Other;
}

// Put in front of the search words of each "open" entry. The space at the end is needed, because
// the entry's own words are joined on directly.
const std::string kOpenWords = "open launch start go ";

// ---- settings panels ----

// A panel and how each settings program opens it: GNOME's panel name (its gnome-<name>-panel
// entry must be there), KDE's module (its kcm_<name> entry must be there), and Xfce's own
// program with its entry. Empty where that desktop has no such panel.
struct Panel {
  // The label is shown to the user and also tells the main Settings row apart from the others in
  // panel_command.
  const char* label;
  const char* words;
  const char* gnome;
  const char* kde;
  // May carry arguments. Only the part before the first space is looked up as a program, so a
  // program name with a space in it can't stand here.
  const char* xfce;       // a command line
  const char* xfce_file;  // the entry that shows it is installed
  const char* also = nullptr;  // a second group it stands in
};

// A missing panel is written as "" and not left null, because panel_command and
// every_desktop_entry read the first character of these texts without a null check. Several rows
// may open the same thing: on Xfce both Wi-Fi and Network give nm-connection-editor, and both are
// offered, since each is found by its own words.
constexpr Panel kPanels[] = {
    {"Settings", "settings all", "", "", "xfce4-settings-manager", "xfce-settings-manager.desktop"},
    {"Wi-Fi", "wifi wireless network", "wifi", "networkmanagement", "nm-connection-editor", "nm-connection-editor.desktop"},
    {"Network", "network internet status ethernet cable", "network", "networkmanagement", "nm-connection-editor",
     "nm-connection-editor.desktop"},
    {"Bluetooth", "bluetooth pair devices", "bluetooth", "bluetooth", "blueman-manager", "blueman-manager.desktop"},
    {"Printers", "printers scanners", "printers", "printer_manager", "system-config-printer", "system-config-printer.desktop"},
    {"Mouse and touchpad", "mouse touchpad trackpad", "mouse", "mouse", "xfce4-mouse-settings", "xfce-mouse-settings.desktop"},
    {"Keyboard", "keyboard typing layout", "keyboard", "keyboard", "xfce4-keyboard-settings", "xfce-keyboard-settings.desktop"},
    {"Display", "display screen resolution scale monitor", "display", "kscreen", "xfce4-display-settings",
     "xfce-display-settings.desktop", "Screen"},
    {"Night light", "night light blue light warm evening", "display", "nightlight", "", "", "Screen"},
    {"Sound", "sound volume speakers headphones microphone", "sound", "pulseaudio", "pavucontrol", "pavucontrol.desktop",
     "Sound & music"},
    {"Notifications", "notifications alerts do not disturb", "notifications", "notifications", "xfce4-notifyd-config",
     "xfce4-notifyd-config.desktop"},
    {"Power and sleep", "power sleep battery suspend", "power", "powerdevilprofilesconfig", "xfce4-power-manager-settings",
     "xfce4-power-manager-settings.desktop"},
    {"Wallpaper", "wallpaper background desktop picture", "background", "", "xfdesktop-settings",
     "xfce-backdrop-settings.desktop"},
    {"Appearance (dark / light)", "appearance colours dark light theme", "background", "lookandfeel",
     "xfce4-appearance-settings", "xfce-ui-settings.desktop"},
    {"Colours", "colours accent colors", "", "colors", "", ""},
    {"Fonts", "fonts typefaces", "", "fonts", "xfce4-appearance-settings", "xfce-ui-settings.desktop"},
    {"Multitasking and workspaces", "multitasking workspaces virtual desktops", "multitasking", "kwin_virtualdesktops",
     "xfwm4-workspace-settings", "xfce-workspaces-settings.desktop"},
    {"Window behaviour", "windows behaviour focus title bar", "", "kwinoptions", "xfwm4-settings", "xfce-wm-settings.desktop"},
    {"Default apps", "default apps open with", "default-apps", "componentchooser", "xfce4-mime-settings",
     "xfce4-mime-settings.desktop"},
    {"Apps", "apps installed permissions", "applications", "", "", ""},
    {"Startup apps", "startup apps login autostart", "", "autostart", "xfce4-session-settings",
     "xfce-session-settings.desktop"},
    {"Users", "users accounts password", "user-accounts", "users", "", ""},
    {"Online accounts", "email online accounts cloud", "online-accounts", "kaccounts", "", ""},
    {"Date and time", "date time clock zone", "datetime", "clock", "", ""},
    {"Region and language", "region language format country", "region", "regionandlang", "", ""},
    {"Accessibility", "accessibility text size contrast zoom screen reader", "universal-access", "access",
     "xfce4-accessibility-settings", "xfce4-accessibility-settings.desktop"},
    {"Privacy", "privacy permissions location camera microphone", "privacy", "", "", ""},
    {"Sharing", "sharing remote desktop media", "sharing", "", "", ""},
    {"Search", "search indexing files", "search", "baloofile", "", ""},
    {"Removable media", "removable media usb autoplay", "removable-media", "device_automounter", "", ""},
    {"Screen lock", "lock screen locking", "", "screenlocker", "xfce4-screensaver-preferences",
     "xfce4-screensaver-preferences.desktop"},
    {"Keyboard shortcuts", "shortcuts keys keyboard", "keyboard", "keys", "xfce4-keyboard-settings",
     "xfce-keyboard-settings.desktop"},
    {"About this PC", "about specs version name system", "info-overview", "about-distro", "xfce4-about", "xfce4-about.desktop"},
    {"Panel and taskbar", "panel taskbar dock", "", "", "xfce4-panel --preferences", "panel-preferences.desktop"},
};

// The settings command of one panel on this desktop; empty when it has none installed.
std::string panel_command(const Panel& p, Desk desk, const DesktopFacts& f) {
  // Looks for the exact file name of a menu entry, with its ".desktop" ending.
  auto has_entry = [&](const std::string& file) { return f.entry_files.count(file) > 0; };
  // The settings program being there doesn't mean it has the panel, so the panel's own entry is
  // asked for too. Wi-Fi needs gnome-wifi-panel.desktop and then gives "gnome-control-center
  // wifi".
  if (desk == Desk::Gnome && p.gnome && f.has_program("gnome-control-center")) {
    if (std::string_view(p.gnome).empty())
      return (has_entry("org.gnome.Settings.desktop") || has_entry("gnome-control-center.desktop")) ? "gnome-control-center" : "";
    if (has_entry(std::string("gnome-") + p.gnome + "-panel.desktop")) return std::string("gnome-control-center ") + p.gnome;
  }
  if (desk == Desk::Kde && p.kde && f.has_program("systemsettings")) {
    // An empty module name opens the settings program as a whole, and that is right for the
    // Settings row alone. Other rows without a module, such as Wallpaper, get no command on KDE.
    if (std::string_view(p.kde).empty()) return std::string_view(p.label) == "Settings" ? "systemsettings" : "";
    // The module's entry and the argument share one name: Display needs kcm_kscreen.desktop and
    // gives "systemsettings kcm_kscreen".
    if (has_entry(std::string("kcm_") + p.kde + ".desktop")) return std::string("systemsettings kcm_") + p.kde;
  }
  // Each Xfce panel is a program of its own, so the check is made per row and not once for the
  // desktop. The empty text is ruled out first.
  if (desk == Desk::Xfce && *p.xfce && has_entry(p.xfce_file)) {
    const std::string_view line = p.xfce;
    // For "xfce4-panel --preferences" this looks up "xfce4-panel". With no space in the line, find
    // gives npos and substr takes the whole of it. The command returned keeps its arguments.
    if (f.has_program(line.substr(0, line.find(' ')))) return std::string(line);
  }
  // Nothing fitted: the desktop is unknown, the program is missing or the panel isn't there.
  // add_entries takes the empty text as a sign to skip the row.
  return {};
}

// ---- installed programs by what they are ----

struct AppRole {
  // One kind of program, offered at most once per machine however many programs of that kind are
  // installed.
  const char* group;
  const char* label;
  const char* words;
  std::vector<const char*> ids;  // menu ids, the likeliest first
};

// The rows hold vectors, so the table is built on the first call and then kept; the reference
// stays good until the program ends. The order of the ids is a choice: with both Nautilus and
// Dolphin installed, "File manager" opens Nautilus, whatever the desktop.
const std::vector<AppRole>& app_roles() {
  static const std::vector<AppRole> roles = {
      {"Your PC", "System monitor", "task manager frozen stuck apps performance processes",
       {"org.gnome.SystemMonitor.desktop", "gnome-system-monitor.desktop", "org.kde.plasma-systemmonitor.desktop",
        "org.kde.ksysguard.desktop", "xfce4-taskmanager.desktop", "lxtask.desktop", "mate-system-monitor.desktop"}},
      {"Your PC", "Settings", "settings options preferences control",
       {"org.gnome.Settings.desktop", "gnome-control-center.desktop", "systemsettings.desktop",
        "org.kde.systemsettings.desktop", "xfce-settings-manager.desktop"}},
      {"Your PC", "Take a screenshot", "screenshot snip capture print screen",
       {"org.gnome.Screenshot.desktop", "org.kde.spectacle.desktop", "xfce4-screenshooter.desktop",
        "org.flameshot.Flameshot.desktop"}},
      {"Your PC", "On-screen keyboard", "keyboard on screen touch", {"onboard.desktop", "org.kde.plasma.keyboard.desktop"}},
      {"Apps", "Calculator", "calculator maths sums",
       {"org.gnome.Calculator.desktop", "gnome-calculator.desktop", "org.kde.kcalc.desktop", "galculator.desktop",
        "mate-calc.desktop", "qalculate-gtk.desktop"}},
      {"Apps", "Text editor", "text editor notepad notes",
       {"org.gnome.TextEditor.desktop", "org.gnome.gedit.desktop", "org.kde.kate.desktop", "org.kde.kwrite.desktop",
        "org.xfce.mousepad.desktop", "mousepad.desktop", "pluma.desktop", "xed.desktop"}},
      {"Apps", "Paint", "paint draw picture", {"org.kde.kolourpaint.desktop", "com.github.maoschanz.drawing.desktop",
                                               "pinta.desktop", "gimp.desktop"}},
      {"Apps", "Terminal", "terminal console shell command line",
       {"org.gnome.Terminal.desktop", "org.gnome.Console.desktop", "org.kde.konsole.desktop",
        "xfce4-terminal.desktop", "com.gexperts.Tilix.desktop", "debian-xterm.desktop", "xterm.desktop"}},
      {"Apps", "File manager", "files folders browse file manager",
       {"org.gnome.Nautilus.desktop", "org.kde.dolphin.desktop", "thunar.desktop", "pcmanfm.desktop", "nemo.desktop",
        "caja.desktop"}},
      {"Apps", "Character map (symbols)", "character map symbols special",
       {"org.gnome.Characters.desktop", "gucharmap.desktop", "org.kde.kcharselect.desktop"}},
      {"Apps", "System information", "system information specs hardware",
       {"org.kde.kinfocenter.desktop", "hardinfo.desktop", "hardinfo2.desktop"}},
      {"Apps", "Disk usage", "disk usage free space storage",
       {"org.gnome.baobab.desktop", "org.kde.filelight.desktop"}},
      {"Apps", "Disks", "disks drives partitions usb", {"org.gnome.DiskUtility.desktop", "org.kde.partitionmanager.desktop"}},
      {"Apps", "Remote desktop", "remote desktop connect rdp vnc",
       {"org.remmina.Remmina.desktop", "org.kde.krdc.desktop", "org.gnome.Connections.desktop"}},
      {"Apps", "Camera", "camera webcam photo", {"org.gnome.Snapshot.desktop", "org.gnome.Cheese.desktop", "cheese.desktop",
                                                 "org.kde.kamoso.desktop"}},
      {"Apps", "Clocks, alarms and timers", "clock alarm timer stopwatch", {"org.gnome.clocks.desktop", "org.kde.kclock.desktop"}},
      {"Apps", "Picture viewer", "photos pictures viewer images",
       {"org.gnome.Loupe.desktop", "org.gnome.eog.desktop", "eog.desktop", "org.kde.gwenview.desktop",
        "org.xfce.ristretto.desktop", "ristretto.desktop", "shotwell.desktop"}},
      {"Apps", "Software (install apps)", "software store install apps updates",
       {"org.gnome.Software.desktop", "org.kde.discover.desktop", "synaptic.desktop"}},
      {"Apps", "Email", "mail email inbox", {"org.mozilla.Thunderbird.desktop", "thunderbird.desktop",
                                              "org.gnome.Evolution.desktop", "org.kde.kmail2.desktop", "org.gnome.Geary.desktop"}},
      {"Apps", "Help", "help support manual", {"yelp.desktop", "org.gnome.Yelp.desktop", "org.kde.help.desktop"}},
      {"Apps", "Archive manager", "zip archive extract unpack", {"org.gnome.FileRoller.desktop", "org.kde.ark.desktop",
                                                                 "xarchiver.desktop", "engrampa.desktop"}},
      {"Apps", "Music player", "music songs player", {"org.gnome.Music.desktop", "rhythmbox.desktop",
                                                      "org.gnome.Rhythmbox3.desktop", "org.kde.elisa.desktop"}},
      {"Apps", "Video player", "video movies player", {"org.gnome.Totem.desktop", "vlc.desktop", "org.kde.dragonplayer.desktop",
                                                       "mpv.desktop", "org.gnome.Showtime.desktop"}},
      {"Apps", "Web browser", "browser internet web", {"firefox.desktop", "firefox-esr.desktop", "org.mozilla.firefox.desktop",
                                                       "chromium.desktop", "org.chromium.Chromium.desktop", "google-chrome.desktop"}},
      {"Apps", "Office documents", "office word writer documents", {"libreoffice-writer.desktop", "libreoffice-startcenter.desktop"}},
      {"Apps", "Spreadsheets", "spreadsheet excel calc tables", {"libreoffice-calc.desktop"}},
      {"Apps", "Screen magnifier", "magnifier zoom bigger", {"org.kde.kmag.desktop", "kmag.desktop"}},
      {"Apps", "Network connections", "network connections wifi vpn", {"nm-connection-editor.desktop"}},
      {"Apps", "Volume for each app", "volume mixer apps each", {"org.pulseaudio.pavucontrol.desktop", "pavucontrol.desktop"}},
  };
  return roles;
}

// ---- the user's folders ----

using platform::DesktopFolder;

struct Folder {
  // Has two uses: the key in the facts' folder map, and the name asked for when the desktop field
  // is empty. Keep it unique, because a second row with the same name would find the first one's
  // folder.
  const char* name;  // the facts' key: the user folder's XDG name, unless it is one of the desktop's
  const char* label;
  const char* words;
  // When set, desktop_facts asks for this folder of the desktop; when empty, it asks for the user
  // folder called name.
  std::optional<DesktopFolder> desktop = std::nullopt;
};

// A row is offered only if its folder was found on the machine. The labels are fixed texts, so a
// folder the user has moved keeps its usual label while its target is the real path.
constexpr Folder kFolders[] = {
    {"DOWNLOAD", "Downloads", "downloads downloaded"},
    {"DOCUMENTS", "Documents", "documents docs files"},
    {"DESKTOP", "Desktop", "desktop"},
    {"PICTURES", "Pictures", "pictures photos images"},
    {"screenshots", "Screenshots", "screenshots captures", DesktopFolder::Screenshots},
    {"VIDEOS", "Videos", "videos movies"},
    {"MUSIC", "Music", "music songs"},
    {"PUBLICSHARE", "Public (shared)", "public shared"},
    {"TEMPLATES", "Templates", "templates new document"},
    {"home", "Your home folder", "user home profile", DesktopFolder::Home},
    {"trash", "Trash", "trash rubbish deleted bin", DesktopFolder::Trash},
    {"autostart", "Startup apps folder", "startup autostart login", DesktopFolder::Autostart},
    {"fonts", "Fonts", "fonts typefaces", DesktopFolder::Fonts},
    {"applications", "Your app menu entries", "apps menu launchers desktop files", DesktopFolder::Applications},
    {"config", "App settings (~/.config)", "config settings dotfiles", DesktopFolder::Config},
    {"data", "App data (~/.local/share)", "data local share", DesktopFolder::Data},
    {"media", "Drives and USB sticks", "drives disks usb media mounted", DesktopFolder::RemovableMedia},
    {"root", "The whole file system", "root system drives computer", DesktopFolder::Root},
};

// ---- commands ----

struct Command {
  // The action with its "run:" prefix, followed by a line in shell syntax.
  const char* target;
  const char* label;
  const char* words;
  // The programs the line depends on. If the list were empty the row would count as installed
  // everywhere, so a line that needs a program has to name it here.
  std::vector<const char*> programs;  // each must be on the path
};

// What a search for a command step finds each of them by.
constexpr const char* kCommandWords = "run command ";

// Rows with the same label are different ways to do one thing, the preferred one first, and a
// machine is offered the first it can run. With gedit and kate installed but not
// gnome-text-editor, "Environment variables" opens gedit. A new alternative therefore needs
// exactly the same label, and its place in the list is its rank.
const std::vector<Command>& commands() {
  static const std::vector<Command> list = {
      {"run:resolvectl flush-caches", "Fix the internet (flush DNS)", "dns flush internet fix network", {"resolvectl"}},
      {"run:nmcli networking off && nmcli networking on", "Restart the network", "network restart reconnect fix", {"nmcli"}},
      {"run:xdg-open \"$(xdg-user-dir DOWNLOAD)\"", "Open Downloads in a new window", "downloads window folder",
       {"xdg-open", "xdg-user-dir"}},
      {"run:gnome-software --mode=updates", "Check for updates", "updates check", {"gnome-software"}},
      {"run:plasma-discover --mode update", "Check for updates", "updates check", {"plasma-discover"}},
      {"run:nmcli radio wifi off", "Turn Wi-Fi off", "wifi disconnect offline network", {"nmcli"}},
      {"run:nmcli radio wifi on", "Turn Wi-Fi on", "wifi connect online network", {"nmcli"}},
      // The desktop's file manager, quit and started again in the background (as the session does).
      {"run:nautilus -q; nautilus --gapplication-service", "Restart the file manager", "file manager restart fix stuck",
       {"nautilus"}},
      {"run:thunar -q; thunar --daemon", "Restart the file manager", "file manager restart fix stuck", {"thunar"}},
      {"run:caja -q; caja -n", "Restart the file manager", "file manager restart fix stuck", {"caja"}},
      // A session's environment variables are set in ~/.profile; the desktop's text editor opens it.
      {"run:gnome-text-editor \"$HOME/.profile\"", "Environment variables", "environment variables env path profile",
       {"gnome-text-editor"}},
      {"run:gedit \"$HOME/.profile\"", "Environment variables", "environment variables env path profile", {"gedit"}},
      {"run:kate \"$HOME/.profile\"", "Environment variables", "environment variables env path profile", {"kate"}},
      {"run:mousepad \"$HOME/.profile\"", "Environment variables", "environment variables env path profile", {"mousepad"}},
      {"run:xed \"$HOME/.profile\"", "Environment variables", "environment variables env path profile", {"xed"}},
      {"run:pluma \"$HOME/.profile\"", "Environment variables", "environment variables env path profile", {"pluma"}},
      {"run:notify-send \"Your network addresses\" \"$(ip -brief address)\"", "Show your network addresses",
       "ip address network addresses", {"notify-send", "ip"}},
  };
  return list;
}

// ---- keys of the window manager ----

struct KeyRow {
  // The group has to be spelled as in the page's group table, or the row sorts to the end.
  const char* group;
  // Written without a prefix; add_entries puts "press:" in front to make the target.
  const char* keys;
  const char* label;
  const char* words;
};

// Gives the rows for one desktop. Unlike the other tables nothing here is checked against the
// machine: the rows are offered on the strength of the desktop's name, even if the user has
// changed the keys.
const std::vector<KeyRow>& key_rows(Desk desk) {
  static const std::vector<KeyRow> gnome = {
      {"Your PC", "alt+F2", "Run a command", "run command dialog"},
      {"Desktop", "super+KeyS", "Quick settings (Wi-Fi, Bluetooth…)", "quick settings wifi bluetooth volume network"},
      {"Desktop", "super+KeyV", "Notifications and calendar", "notifications calendar date alerts"},
      {"Desktop", "super+KeyA", "Show all apps", "apps all grid launcher"},
      {"Desktop", "super+Tab", "Switch apps", "switch apps alt tab"},
      {"Desktop", "super+PageDown", "Next workspace", "workspace virtual desktop next switch"},
      {"Desktop", "super+PageUp", "Previous workspace", "workspace virtual desktop previous switch"},
      {"Desktop", "super+KeyH", "Hide this window", "hide minimise window"},
      {"Desktop", "super+KeyL", "Lock the screen now", "lock screen away"},
      {"Desktop", "super+Digit1", "First app in the dash", "dash app pinned 1"},
      {"Desktop", "super+Digit2", "Second app in the dash", "dash app pinned 2"},
      {"Desktop", "super+Digit3", "Third app in the dash", "dash app pinned 3"},
      {"Desktop", "PrintScreen", "Take a screenshot", "screenshot snip capture print screen"},
      {"Desktop", "ctrl+alt+shift+KeyR", "Start / stop screen recording", "record screen video capture recording"},
      {"Screen", "alt+super+Digit8", "Zoom in on the screen (on / off)", "magnifier zoom bigger enlarge"},
      {"The window in front", "super+ArrowLeft", "Snap it to the left", "snap left half side window"},
      {"The window in front", "super+ArrowRight", "Snap it to the right", "snap right half side window"},
      {"The window in front", "super+ArrowUp", "Maximise it", "snap up top maximise window"},
      {"The window in front", "super+ArrowDown", "Restore it", "snap down bottom restore window"},
      {"The window in front", "super+shift+ArrowRight", "Move it to the other screen", "move other screen monitor window"},
  };
  // Kept apart from the GNOME rows because one key can mean different things: super+KeyV opens the
  // notifications there and the clipboard history here.
  static const std::vector<KeyRow> kde = {
      {"Your PC", "alt+F2", "Run a command (KRunner)", "run command dialog search"},
      {"Desktop", "super+KeyW", "See all open windows", "overview all windows switch"},
      {"Desktop", "ctrl+F12", "Show the desktop", "desktop show hide windows"},
      {"Desktop", "ctrl+F1", "First virtual desktop", "virtual desktop first switch"},
      {"Desktop", "ctrl+F2", "Second virtual desktop", "virtual desktop second switch"},
      {"Desktop", "super+KeyV", "Clipboard history", "clipboard history paste copies"},
      {"Desktop", "super+Digit1", "First app on the panel", "panel app pinned 1"},
      {"Desktop", "super+Digit2", "Second app on the panel", "panel app pinned 2"},
      {"Desktop", "PrintScreen", "Take a screenshot", "screenshot snip capture print screen"},
      {"Screen", "super+Equal", "Zoom in on the screen", "magnifier zoom bigger enlarge"},
      {"Screen", "super+Minus", "Zoom out again", "magnifier close zoom out"},
      {"The window in front", "super+ArrowLeft", "Snap it to the left", "snap left half side window"},
      {"The window in front", "super+ArrowRight", "Snap it to the right", "snap right half side window"},
      {"The window in front", "super+ArrowUp", "Snap it up", "snap up top window"},
      {"The window in front", "super+ArrowDown", "Snap it down", "snap down bottom window"},
  };
  static const std::vector<KeyRow> xfce = {
      {"Your PC", "alt+F2", "Run a command", "run command dialog"},
      {"Desktop", "ctrl+alt+KeyD", "Show the desktop", "desktop show hide windows"},
      {"Desktop", "ctrl+alt+ArrowRight", "Next workspace", "workspace virtual desktop next switch"},
      {"Desktop", "ctrl+alt+ArrowLeft", "Previous workspace", "workspace virtual desktop previous switch"},
      {"Desktop", "PrintScreen", "Take a screenshot", "screenshot snip capture print screen"},
      {"Desktop", "ctrl+Escape", "The app menu", "menu apps start"},
  };
  // The function returns a reference, so even the empty answer needs an object that outlives the
  // call.
  static const std::vector<KeyRow> none;
  switch (desk) {
    case Desk::Gnome: return gnome;
    case Desk::Kde: return kde;
    case Desk::Xfce: return xfce;
    case Desk::Other: return none;
  }
  // No value of the enum gets this far, but the function still has to return something after the
  // switch.
  return none;
}

// The page's group table, in its order.
constexpr std::string_view kGroups[] = {
#include "library_groups.inc"
};

// The position of a group in the page's order, used as the sort key.
std::size_t group_rank(std::string_view group) {
  for (std::size_t i = 0; i < std::size(kGroups); ++i)
    if (kGroups[i] == group) return i;
  // An unknown group ranks one past the last known one, so its entries land at the end and aren't
  // lost.
  return std::size(kGroups);
}

LibraryEntry open_entry(std::string group, std::string target, std::string label, std::string_view words) {
  // The values go in by position: group, kind, target, label, words. Downloads gets the words
  // "open launch start go folder downloads downloaded", so a search can match the verb, the sort
  // of thing or the name.
  return {std::move(group), "open", std::move(target), std::move(label), kOpenWords + std::string(words)};
}

// Goes through the five tables in turn and appends what fits. The order of appending shows in the
// result, since the later sort keeps it within each group.
void add_entries(Desk desk, const DesktopFacts& f, std::vector<LibraryEntry>& out) {
  for (const Panel& p : kPanels) {
    const std::string command = panel_command(p, desk, f);
    if (command.empty()) continue;
    const std::string words = std::string("settings ") + p.words;
    // A panel with a second group becomes two entries that differ in the group alone. Sound stands
    // under "Sound & music" and again under "Settings".
    if (p.also) out.push_back(open_entry(p.also, command, p.label, words));
    out.push_back(open_entry("Settings", command, p.label, words));
  }
  for (const AppRole& role : app_roles()) {
    for (const char* id : role.ids) {
      if (!f.app_ids.count(id)) continue;
      out.push_back(open_entry(role.group, id, role.label, std::string("app program ") + role.words));
      // Stops at the first installed id, so a role adds one entry at most. Without this a machine
      // with three text editors would show three entries with the same label.
      break;
    }
  }
  for (const Folder& folder : kFolders) {
    auto it = f.folders.find(folder.name);
    // A folder missing from the facts wasn't found on the machine, so there is nothing to open.
    if (it == f.folders.end()) continue;
    out.push_back(open_entry("Folders", it->second.string(), folder.label, std::string("folder ") + folder.words));
  }
  // Labels of the commands already offered, to keep the alternatives down to one. It covers this
  // table only; a label may still occur again in the others.
  std::set<std::string> labels;
  for (const Command& c : commands()) {
    // This test has to come before the label is noted. In the other order an editor that isn't
    // installed would use up "Environment variables", and the installed one further down would be
    // dropped.
    if (!std::all_of(c.programs.begin(), c.programs.end(), [&](const char* p) { return f.has_program(p); })) continue;
    if (!labels.insert(c.label).second) continue;  // the first way of doing it that is installed
    out.push_back({"Commands", "do", c.target, c.label, std::string(kCommandWords) + c.words});
  }
  // The key text gets its prefix here: "alt+F2" becomes "press:alt+F2". These rows use their
  // search words as they stand, with no common words in front.
  for (const KeyRow& k : key_rows(desk)) out.push_back({k.group, "do", std::string("press:") + k.keys, k.label, k.words});
}

}  // namespace

// The span points into a constant table that lasts as long as the program, so callers may keep it.
std::span<const std::string_view> library_groups() { return kGroups; }

// Works from the facts alone and asks the system nothing except through has_program, so made-up
// facts give a repeatable result.
std::vector<LibraryEntry> desktop_library(const DesktopFacts& facts) {
  std::vector<LibraryEntry> out;
  add_entries(desk_of(facts.desktop), facts, out);
  // The sort must be stable, because the comparison looks at the group and nothing else. Under
  // "Your PC" the programs stay ahead of the alt+F2 row, as they were added first.
  std::stable_sort(out.begin(), out.end(),
                   [](const LibraryEntry& a, const LibraryEntry& b) { return group_rank(a.group) < group_rank(b.group); });
  return out;
}

// Collects entries for GNOME, KDE and Xfce together, whatever is installed here. Folders are left
// out, since the made-up facts hold none. The result isn't sorted as a whole: the three desktops'
// lists come first, then the programs and the remaining commands.
std::vector<LibraryEntry> every_desktop_entry() {
  // Facts under which every table row is offered, for each desktop in turn.
  DesktopFacts all;
  all.has_program = [](std::string_view) { return true; };
  for (const Panel& p : kPanels) {
    // Rows without a panel are passed over, so no entry with an empty name such as
    // "gnome--panel.desktop" gets into the facts.
    if (*p.gnome) all.entry_files.insert(std::string("gnome-") + p.gnome + "-panel.desktop");
    if (*p.kde) all.entry_files.insert(std::string("kcm_") + p.kde + ".desktop");
    if (*p.xfce_file) all.entry_files.insert(p.xfce_file);
  }
  // The Settings row has no panel name of its own and asks for an entry of the whole program
  // instead, which the loop above doesn't supply.
  all.entry_files.insert("org.gnome.Settings.desktop");
  std::vector<LibraryEntry> out;
  auto add_once = [&](const LibraryEntry& e) {
    // Compares whole entries, not labels. The PrintScreen row is the same in all three key tables
    // and is kept once, while the two "Check for updates" commands differ in their target and both
    // stay. The first place an entry is met decides its position.
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  };
  for (const char* desktop : {"gnome", "kde", "xfce"}) {
    all.desktop = desktop;
    // The facts name no installed programs, so these runs add panels, keys and one command per
    // label. The loops after this one fill in the programs and the other commands.
    for (const auto& e : desktop_library(all)) add_once(e);
  }
  // Every app of each role, not only the likeliest; every command.
  for (const AppRole& role : app_roles())
    for (const char* id : role.ids) add_once(open_entry(role.group, id, role.label, std::string("app program ") + role.words));
  // desktop_library lets one command through for each label, so the alternatives it dropped are
  // added here; those already present are filtered out again.
  for (const Command& c : commands()) add_once({"Commands", "do", c.target, c.label, std::string(kCommandWords) + c.words});
  return out;
}

// Reads the machine's state at the time of the call. A service that isn't there leaves its facts
// empty: without the apps service the desktop counts as unknown and no program or panel is
// offered, while commands can still be found.
DesktopFacts desktop_facts(shell::App& app) {
  DesktopFacts f;
  auto& services = app.platform();
  if (services.apps) {
    f.desktop = services.apps->desktop_name();
    // The path of a listed app is what add_entries compares with the menu ids of the program
    // roles.
    for (const auto& a : services.apps->list()) f.app_ids.insert(a.path);
    f.entry_files = services.apps->entry_files();
  }
  // The search runs each time the function is called, so its answers can be newer than the rest of
  // the facts. It captures nothing and stays usable after this function has returned.
  f.has_program = [](std::string_view name) { return core::find_on_path(std::string(name)).has_value(); };
  // Keeps a folder only if the service could name it and it exists as a directory. A folder that
  // is named but was never created is therefore not offered.
  auto keep = [&](const char* name, const std::expected<fs::path, std::string>& dir) {
    std::error_code ec;
    // The form with an error code doesn't throw, so a folder that can't be examined counts as
    // missing and the others are still gathered.
    if (dir && fs::is_directory(*dir, ec)) f.folders.emplace(name, *dir);
  };
  if (auto& paths = services.paths) {
    // Both kinds of folder are stored under the row's name, which is how add_entries finds them
    // again without knowing where they came from.
    for (const Folder& folder : kFolders)
      keep(folder.name, folder.desktop ? paths->desktop_folder(*folder.desktop) : paths->user_folder(folder.name));
  }
  return f;
}

nlohmann::ordered_json library_to_json(const std::vector<LibraryEntry>& entries) {
  // Starts as an array and not as an empty value, so that no entries give [] and not null.
  auto out = nlohmann::ordered_json::array();
  // Entries keep their order, and the members of each are written in the order given here because
  // the JSON type preserves it.
  for (const auto& e : entries)
    out.push_back({{"group", e.group}, {"kind", e.kind}, {"target", e.target}, {"label", e.label}, {"words", e.words}});
  return out;
}

}  // namespace ostl::shortcuts
