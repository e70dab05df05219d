#pragma once
// The forms a file list and a text take on an X11 selection.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostl::platform::linux_ {

// A file list as text/uri-list ("file:///a%20b\r\n" per file) and back (comments, blank lines
// and URIs that aren't local files are skipped).
std::string uri_list_of(const std::vector<std::filesystem::path>& files);
std::vector<std::filesystem::path> files_of_uri_list(std::string_view text);
// x-special/gnome-copied-files: "copy" or "cut", then one URI per line.
std::string gnome_copied_of(const std::vector<std::filesystem::path>& files);
std::vector<std::filesystem::path> files_of_gnome_copied(std::string_view text);
// Latin-1 (the STRING target) to UTF-8 and back; characters beyond Latin-1 become "?".
std::string utf8_of_latin1(std::string_view latin1);
std::string latin1_of_utf8(std::string_view utf8);

}  // namespace ostl::platform::linux_
