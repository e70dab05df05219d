// The simulated file manager: its selection, the folders it shows and the selections made.
#include "platform/sim/sim_base.hpp"

#include <algorithm>
#include "core/paths.hpp"

namespace ostl::platform::sim {

namespace fs = std::filesystem;

namespace {

// Answers from what is scripted on the Desktop and records requests there, under its mutex.
class SimFileManager final : public FileManager, SimBase {
 public:
  using SimBase::SimBase;
  std::vector<fs::path> selection() override {
    Lock lock(d_->mu);
    return d_->file_manager_selection;
  }
  bool select_in_folder(const fs::path& folder, const std::vector<fs::path>& files) override {
    Lock lock(d_->mu);
    const auto& shown = d_->file_manager_folders;
    // Compared as paths, without asking the file system. A folder that isn't shown gives false and
    // records nothing.
    if (std::find(shown.begin(), shown.end(), folder) == shown.end()) return false;
    std::string line = core::path_to_utf8(folder) + ":";
    // Selecting /d/a and /d/b in /d records "/d: a, b"; an empty list records just "/d:".
    for (std::size_t i = 0; i < files.size(); ++i) line += (i ? ", " : " ") + core::path_to_utf8(files[i].filename());
    d_->file_manager_selected.push_back(std::move(line));
    return true;
  }
  bool show_item(const fs::path& item) override {
    Lock lock(d_->mu);
    // The refusal leaves no record, so an entry in `opened` means the item was shown.
    if (!d_->file_manager_shows_items) return false;
    d_->opened.push_back("show:" + core::path_to_utf8(item));
    return true;
  }
  std::optional<ScreenBox> entry_box(const fs::path& folder, const std::string& name, const std::string& stem) override {
    Lock lock(d_->mu);
    const auto& shown = d_->file_manager_folders;
    if (std::find(shown.begin(), shown.end(), folder) == shown.end()) return std::nullopt;
    // The full name is tried before the stem, so a box stored under "a.txt" wins over one under
    // "a". The folder test above comes first: in a folder that isn't shown, no entry has a box.
    for (const std::string* key : {&name, &stem}) {
      if (auto it = d_->file_manager_boxes.find(*key); it != d_->file_manager_boxes.end()) return it->second;
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<FileManager> make_sim_file_manager(std::shared_ptr<Desktop> desktop) {
  return std::make_unique<SimFileManager>(std::move(desktop));
}

}  // namespace ostl::platform::sim
