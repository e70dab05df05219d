#pragma once
// The desktop's installed programs, as its menu lists them.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostl::platform {

struct InstalledApp {
  std::string name;  // as the menu shows it
  std::string path;  // what names the program in a shortcut (its menu entry's id)
  // The program and its arguments, ready to start; and the same as one line, the way older
  // shortcuts named the program.
  std::vector<std::string> command;
  std::string command_line;
  bool operator==(const InstalledApp&) const = default;
};

// Without %f %F %u %U %i %c %k and the deprecated codes; "%%" becomes "%".
std::string strip_field_codes(std::string_view exec);
// A command line or a menu entry's Exec value (already unescaped) split into the program and
// its arguments, as the Desktop Entry rules split Exec: blanks separate words, a word may be
// quoted whole with \" \` \$ \\ escaped inside; a word that is one field code is dropped, codes
// inside unquoted words are removed. Nothing for an unclosed quote or an empty command.
std::optional<std::vector<std::string>> exec_arguments(std::string_view exec);

class AppList {
 public:
  virtual ~AppList() = default;
  // Scans afresh on every call, the current user's entries first; unreadable ones are left out.
  virtual std::vector<InstalledApp> list() const = 0;
  // The menu ids of every entry there, hidden ones too (a settings panel's entry is hidden).
  virtual std::set<std::string> entry_files() const { return {}; }
  // The desktop whose menu this is, lower-cased, as the session names it: a list of names, most
  // specific first ("ubuntu:gnome"); empty when the session doesn't say.
  virtual std::string desktop_name() const { return {}; }
};

}  // namespace ostl::platform
