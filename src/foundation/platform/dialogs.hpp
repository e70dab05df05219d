#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostl::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The files picked, or nothing when cancelled.
  virtual std::optional<std::vector<std::filesystem::path>> open_files(
      const std::string& title, const std::vector<FileFilter>& filters, bool multiple) = 0;
  // A folder picked, or nothing when cancelled (or when the service has no folder picker).
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) {
    (void)title;
    return std::nullopt;
  }
  // The sentence that says why this service shows no picker of that kind and what to do instead,
  // or nothing when it shows one.
  virtual std::optional<std::string> no_picker(bool folder) const {
    (void)folder;
    return std::nullopt;
  }
  virtual void message(const std::string& title, const std::string& text) = 0;
  virtual bool confirm(const std::string& title, const std::string& text) = 0;
  // A warning with two buttons, `label` and "Cancel"; true only when `label` was chosen.
  virtual bool confirm_action(const std::string& title, const std::string& question, const std::string& label) {
    (void)label;
    return confirm(title, question);
  }
};

}  // namespace ostl::platform
