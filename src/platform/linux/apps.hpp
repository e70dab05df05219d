#pragma once
// Programs from the XDG "applications" folders' .desktop entries.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/apps.hpp"

namespace ostl::platform::linux_ {

// The [Desktop Entry] group of a .desktop file: its name (Name[lang_COUNTRY], Name[lang], Name)
// and its Exec line without field codes. Nothing for a broken entry, one that is not an
// application, or one marked NoDisplay or Hidden.
std::optional<InstalledApp> parse_desktop_entry(std::string_view text, std::string_view locale);
// Without %f %F %u %U %i %c %k and the deprecated codes; "%%" becomes "%".
std::string strip_field_codes(std::string_view exec);
// The entries under each root (up to three folder levels below), in root order; an entry whose
// file name a former root already had is shadowed by it.
std::vector<InstalledApp> scan_application_folders(const std::vector<std::filesystem::path>& roots,
                                                   std::string_view locale);
// $XDG_DATA_HOME (else ~/.local/share), then each of $XDG_DATA_DIRS (else /usr/local/share and
// /usr/share), each with "applications".
std::vector<std::filesystem::path> application_folders();

std::unique_ptr<AppList> make_xdg_app_list();

}  // namespace ostl::platform::linux_
