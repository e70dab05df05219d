#pragma once
// Programs from the XDG "applications" folders' .desktop entries.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/apps.hpp"

namespace ostl::platform::linux_ {

// The [Desktop Entry] group of a .desktop file: its name (Name[lang_COUNTRY], Name[lang], Name)
// and its Exec line as a command without field codes (`path`, the desktop id, is the scan's).
// Nothing for a broken entry, one that is not an application, or one marked NoDisplay or Hidden.
std::optional<InstalledApp> parse_desktop_entry(std::string_view text, std::string_view locale);
// A string value with the escapes \s \n \t \r and \\ read.
std::string unescape_value(std::string_view value);
// The entries under each root (up to three folder levels below), in root order; an entry whose
// file name a former root already had is shadowed by it.
std::vector<InstalledApp> scan_application_folders(const std::vector<std::filesystem::path>& roots,
                                                   std::string_view locale);
// The menu ids of every .desktop file under the roots (up to three folder levels below), hidden
// and broken ones too.
std::set<std::string> entry_ids(const std::vector<std::filesystem::path>& roots);
// $XDG_DATA_HOME (else ~/.local/share), then each of $XDG_DATA_DIRS (else /usr/local/share and
// /usr/share), each with "applications".
std::vector<std::filesystem::path> application_folders();

std::unique_ptr<AppList> make_xdg_app_list();

}  // namespace ostl::platform::linux_
