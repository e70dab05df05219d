/*
 * Lists installed applications from the .desktop files in the XDG data folders.
 * application_folders gives the roots in order of precedence, scan_application_folders walks them
 * and lets the first file with a given relative path win, and parse_desktop_entry turns each
 * file's text into a name and a command or rejects it. entry_ids walks the same roots but collects
 * file ids without opening anything. Nothing is cached, so each call reads the environment and the
 * disk again.
 */
#include "platform/linux/apps.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/linux/xdg.hpp"

namespace ostl::platform::linux_ {
namespace fs = std::filesystem;

namespace {

// The result points into the caller's text. A carriage return is cut at the end only, where
// getline leaves it in files with CRLF line ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "de_DE.UTF-8@euro" gives "de_DE" and "de".
std::vector<std::string> locale_keys(std::string_view locale) {
  // Keys go from most to least specific, and their index serves as the rank when names are
  // compared. An empty, C or POSIX locale gives no keys, so only the plain Name can match.
  std::string l(locale.substr(0, locale.find_first_of(".@")));
  std::vector<std::string> out;
  if (l.empty() || l == "C" || l == "POSIX") return out;
  out.push_back(l);
  if (auto u = l.find('_'); u != std::string::npos) out.push_back(l.substr(0, u));
  return out;
}

// The first variable that is set and not empty wins; an empty one counts as unset.
std::string current_locale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return {};
}

}  // namespace

std::string unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept; the test also stops ++i from
    // running past the text.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (const char c = value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps its backslash, so "\q" stays "\q" for whatever reads the value
      // next.
      default: out += '\\'; out += c; break;
    }
  }
  return out;
}

std::optional<InstalledApp> parse_desktop_entry(std::string_view text, std::string_view locale) {
  const std::vector<std::string> keys = locale_keys(locale);
  bool in_entry = false, seen_entry = false;
  std::string name, exec, type;
  // For de_DE the keys are de_DE and de, so the rank starts at 3 (no name yet), a plain Name makes
  // it 2, Name[de] 1 and Name[de_DE] 0. A name replaces another only with a lower rank, so the
  // order of lines in the file doesn't matter.
  std::size_t name_rank = keys.size() + 1;  // lower is better; keys.size() is plain Name
  bool hidden = false;
  std::istringstream in{std::string(text)};
  std::string raw;
  while (std::getline(in, raw)) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return std::nullopt;
      // Another group switches this off, so the Name and Exec of an extra action can't overwrite
      // those of the application.
      in_entry = line == "[Desktop Entry]";
      if (in_entry) {
        if (seen_entry) return std::nullopt;
        seen_entry = true;
      }
      continue;
    }
    const auto eq = line.find('=');
    // Checked before the group is, so a malformed line in any group rejects the whole file.
    if (eq == std::string_view::npos) return std::nullopt;
    if (!in_entry) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key == "Type") type = value;
    else if (key == "Exec") exec = value;
    else if ((key == "NoDisplay" || key == "Hidden") && value == "true") hidden = true;
    else if (key == "Name" && name_rank > keys.size()) {
      name = value;
      name_rank = keys.size();
    } else if (key.starts_with("Name[") && key.ends_with("]")) {
      // Drops the five characters of "Name[" and the closing bracket: "Name[de]" has 8 characters,
      // which leaves 2.
      const std::string_view lang = key.substr(5, key.size() - 6);
      for (std::size_t r = 0; r < keys.size() && r < name_rank; ++r) {
        if (lang == keys[r]) {
          name = value;
          name_rank = r;
        }
      }
    }
  }
  if (!seen_entry || hidden || type != "Application" || name.empty()) return std::nullopt;
  const std::string line = unescape_value(exec);
  auto command = exec_arguments(line);
  if (!command) return std::nullopt;
  // The path stays empty because only the text is known here; the scan fills it in.
  return InstalledApp{std::move(name), {}, std::move(*command), strip_field_codes(line)};
}

std::vector<InstalledApp> scan_application_folders(const std::vector<fs::path>& roots, std::string_view locale) {
  std::vector<InstalledApp> out;
  std::set<std::string> seen_ids;  // relative paths: a user's entry shadows the system's
  for (const fs::path& root : roots) {
    std::vector<std::pair<fs::path, int>> stack{{root, 0}};
    while (!stack.empty()) {
      auto [folder, depth] = stack.back();
      stack.pop_back();
      std::error_code ec;
      fs::directory_iterator it(folder, ec), end;
      if (ec) continue;
      std::vector<fs::path> subfolders;
      for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        std::error_code kind_ec;
        if (fs::is_directory(p, kind_ec)) {
          // The root has depth 0, so folders down to depth 3 are read. is_directory follows
          // symbolic links, and this bound also ends a loop of links.
          if (depth < 3) subfolders.push_back(p);
          continue;
        }
        if (p.extension() != ".desktop") continue;
        const std::string id = p.lexically_relative(root).generic_string();
        // The id is taken before the file is read, so a user's entry with Hidden=true also removes
        // the system's entry of the same path, though it is not listed itself.
        if (!seen_ids.insert(id).second) continue;
        std::ifstream f(p, std::ios::binary);
        if (!f) continue;
        std::stringstream s;
        s << f.rdbuf();
        if (auto app = parse_desktop_entry(s.str(), locale)) {
          // The desktop id: the path below the root with "-" for each "/".
          app->path = id;
          std::replace(app->path.begin(), app->path.end(), '/', '-');
          out.push_back(std::move(*app));
        }
      }
      for (auto& sub : subfolders) stack.emplace_back(std::move(sub), depth + 1);
    }
  }
  return out;
}

std::set<std::string> entry_ids(const std::vector<fs::path>& roots) {
  std::set<std::string> out;
  for (const fs::path& root : roots) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      // Files directly in the root have depth 0 here, so the files kept come from folders down to
      // depth 3, as in the scan.
      if (it.depth() > 3) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->path().extension() != ".desktop") continue;
      std::string id = it->path().lexically_relative(root).generic_string();
      std::replace(id.begin(), id.end(), '/', '-');
      out.insert(std::move(id));
    }
  }
  return out;
}

std::vector<fs::path> application_folders() {
  std::vector<fs::path> out;
  // The user's folder comes first, which is what lets its entries shadow the system's.
  if (auto data = data_home()) out.push_back(*data / "applications");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::string_view one = list.substr(0, colon);
    // Empty and relative parts are skipped.
    if (!one.empty() && one.front() == '/') out.push_back(fs::path(one) / "applications");
    // Without this stop the last part would repeat forever: npos + 1 wraps to 0, and nothing would
    // be removed.
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return out;
}

namespace {

class XdgAppList : public AppList {
 public:
  std::vector<InstalledApp> list() const override {
    return scan_application_folders(application_folders(), current_locale());
  }
  std::set<std::string> entry_files() const override { return entry_ids(application_folders()); }
  std::string desktop_name() const override { return current_desktop(); }
};

}  // namespace

std::unique_ptr<AppList> make_xdg_app_list() { return std::make_unique<XdgAppList>(); }

}  // namespace ostl::platform::linux_
