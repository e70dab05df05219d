/*
 * Switches start at log-on by writing, comparing and removing one desktop entry file. Both
 * enabling and checking build the Exec value through the same quoting function, and the check
 * compares that text exactly with what the file holds. A change to the quoting or to the arguments
 * therefore makes entries written earlier read as off until they are written again. Nothing is
 * cached: the folder, and the program when none was given, are looked up on each call.
 */
#include "platform/linux/autostart.hpp"

#include <sstream>
#include <string_view>

#include "core/store.hpp"
#include "platform/linux/xdg.hpp"

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> entry_path() {
  auto config = config_home();
  if (!config) return std::unexpected(config.error());
  return *config / "autostart" / kAutostartFileName;
}

// A failed lookup gives an empty path, which desktop_exec_value then turns into an error.
fs::path running_program() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

// The Exec line of the [Desktop Entry] group, and whether the entry hides itself.
struct EntryFacts {
  // Stays empty when the main group has no Exec line, and so never equals an expected value.
  std::optional<std::string> exec;
  bool hidden = false;
};

// The value is kept as it stands in the file, still quoted and escaped, because the caller
// compares it with text in that same form. If Exec appears twice in the main group, the last one
// counts.
EntryFacts read_entry(const std::string& text) {
  EntryFacts facts;
  std::istringstream lines(text);
  bool in_main_group = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) {
      // Any other group header ends the main group, so the Exec line of an action is not taken for
      // the program's own.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    if (line.starts_with("Exec=")) facts.exec = line.substr(5);
    if (line == "Hidden=true") facts.hidden = true;
  }
  return facts;
}

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(fs::path program, std::vector<std::string> args)
      : program_(std::move(program)), args_(std::move(args)) {}

  std::expected<bool, std::string> is_enabled() const override {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    auto text = core::store::read_file(*path);
    if (!text) return std::unexpected("Couldn't read the autostart entry: " + text.error());
    // A successful read without content means there is no entry file, which is plainly off and not
    // an error.
    if (!*text) return false;
    auto exec = desktop_exec_value(program(), args_);
    if (!exec) return std::unexpected(exec.error());
    // An entry that starts another program, or one switched off, is not ours being on.
    EntryFacts facts = read_entry(**text);
    return facts.exec == *exec && !facts.hidden;
  }

  // The text is built before anything is written, so a path or argument that can't be expressed
  // leaves an existing entry as it was. Writing replaces the whole file, which also drops a
  // Hidden=true line.
  std::expected<void, std::string> enable() override {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    auto entry = autostart_entry(program(), args_);
    if (!entry) return std::unexpected(entry.error());
    auto written = core::store::write_atomic(*path, *entry);
    if (!written) return std::unexpected("Couldn't write the autostart entry: " + written.error());
    return {};
  }

  std::expected<void, std::string> disable() override {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // Removing a file that is not there sets no error, so disabling twice succeeds.
    fs::remove(*path, ec);
    if (ec) return std::unexpected("Couldn't remove the autostart entry: " + ec.message());
    return {};
  }

 private:
  fs::path program() const { return program_.empty() ? running_program() : program_; }

  fs::path program_;
  std::vector<std::string> args_;
};

}  // namespace

// Works in two passes that must stay in this order: quoting for the command line, then escaping
// for the entry file. A dollar sign becomes \$ in the first and \\$ in the second; a single
// backslash becomes two, then four.
std::expected<std::string, std::string> desktop_exec_value(const fs::path& program,
                                                           const std::vector<std::string>& args) {
  if (program.empty() || !program.is_absolute())
    return std::unexpected(std::string("The program's own path is not known"));
  std::string exec;
  // On false the text is left half built, so callers must give up at once. An empty word still
  // yields a pair of quotes and keeps its place among the arguments.
  auto add_word = [&](std::string_view word) -> bool {
    if (!exec.empty()) exec += ' ';
    exec += '"';
    for (char c : word) {
      // Without the cast, bytes of UTF-8 names could be negative where char is signed and would be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
      // Inside double quotes these four take a backslash; a percent sign is doubled because
      // Exec gives "%" the meaning of a field code.
      if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
      if (c == '%') exec += '%';
      exec += c;
    }
    exec += '"';
    return true;
  };
  if (!add_word(program.native()))
    return std::unexpected(std::string("The program's path can't be written into an autostart entry"));
  for (const auto& a : args)
    if (!add_word(a)) return std::unexpected(std::string("An argument can't be written into an autostart entry"));
  // The value is a string of the entry file, where a backslash itself is escaped once more.
  std::string value;
  for (char c : exec) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// Of these keys only Exec is read back by is_enabled; Hidden is left out, which counts as not
// hidden.
std::expected<std::string, std::string> autostart_entry(const fs::path& program,
                                                        const std::vector<std::string>& args) {
  auto exec = desktop_exec_value(program, args);
  if (!exec) return std::unexpected(exec.error());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Ostrolune\n"
         "Exec=" + *exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::unique_ptr<Autostart> make_xdg_autostart(fs::path program, std::vector<std::string> args) {
  return std::make_unique<XdgAutostart>(std::move(program), std::move(args));
}

}  // namespace ostl::platform::linux_
