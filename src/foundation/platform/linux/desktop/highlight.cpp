#include "platform/linux/desktop/highlight.hpp"

#include <algorithm>

#include "core/paths.hpp"
#include "platform/linux/desktop/clipboard_formats.hpp"
#include "platform/linux/desktop/highlight_rules.hpp"

namespace ostl::platform::linux_ {

namespace fs = std::filesystem;

namespace {

// KWin tells a second window of the same title apart by " <2>" after its caption.
bool caption_names(std::string_view caption, std::string_view title) {
  if (caption == title) return true;
  if (!caption.starts_with(title)) return false;
  caption.remove_prefix(title.size());
  if (caption.size() < 4 || !caption.starts_with(" <") || !caption.ends_with('>')) return false;
  caption = caption.substr(2, caption.size() - 3);
  return std::all_of(caption.begin(), caption.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<FileManagerWindow> wayland_windows(const std::vector<AccessibleFrame>& frames,
                                               const std::vector<FileManagerWindow>& x11,
                                               const std::vector<PlacedWindow>& placed) {
  std::vector<FileManagerWindow> out;
  std::vector<bool> taken(placed.size(), false);
  for (const AccessibleFrame& f : frames) {
    auto same = [&](std::uint32_t pid, const std::string& title) { return pid == f.pid && title == f.title; };
    if (std::any_of(x11.begin(), x11.end(), [&](const FileManagerWindow& w) { return same(w.pid, w.title); })) continue;
    FileManagerWindow w;
    w.wm_class = f.app;
    w.title = f.title;
    w.pid = f.pid;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      if (!taken[i] && placed[i].pid == f.pid && caption_names(placed[i].title, f.title)) {
        taken[i] = true;
        w.box = placed[i].client;
        break;
      }
    }
    out.insert(f.active ? out.begin() : out.end(), std::move(w));
  }
  return out;
}

bool Highlighter::show_item(const fs::path& item) { return desktop_->show_items_anywhere({core::file_uri(item)}); }

std::vector<FileManagerWindow> Highlighter::showing(const fs::path& folder) {
  std::vector<FileManagerWindow> out;
  for (FileManagerWindow& w : desktop_->file_manager_windows()) {
    if (title_shows_folder(w.title, folder)) out.push_back(std::move(w));
  }
  return out;
}

bool Highlighter::select_in_folder(const fs::path& folder, const std::vector<fs::path>& files) {
  const std::vector<FileManagerWindow> shown = showing(folder);
  if (shown.empty()) return false;
  std::vector<std::string> names;
  for (const fs::path& f : files) {
    if (!f.filename().empty()) names.push_back(core::path_to_utf8(f.filename()));
  }
  const std::optional<std::uint32_t> owner = desktop_->show_items_owner();
  auto selects_in_place = [&](const FileManagerWindow& w) {
    return owner && w.pid != 0 && w.pid == *owner && !show_items_opens_a_window(w.wm_class);
  };
  if (std::any_of(shown.begin(), shown.end(), selects_in_place)) {
    // Nautilus shows each of several items on its own and leaves the selection as it was: several
    // files are selected through the owner's view where it lists them all, and looked for again
    // at the next attempt while it doesn't list them yet.
    if (names.size() > 1) {
      bool not_listed = false;
      for (const FileManagerWindow& w : shown) {
        if (!selects_in_place(w)) continue;
        const HighlightDesktop::Selected done = desktop_->select_entries(w, names);
        if (done == HighlightDesktop::Selected::Done) return true;
        not_listed = not_listed || done == HighlightDesktop::Selected::NotListed;
      }
      if (not_listed) return false;
    }
    std::vector<std::string> uris;
    for (const fs::path& f : files) uris.push_back(core::file_uri(f));
    desktop_->show_items(*owner, uris);
    return true;
  }
  // Elsewhere the windows' own views are asked. A file not listed yet is looked for again at the
  // next attempt; a view that can't select is left as it is.
  if (names.empty()) return true;
  bool listed = false;
  for (const FileManagerWindow& w : shown) {
    // A window that tells no process can't be found on the accessibility bus: nothing to wait for.
    if (w.pid == 0 || desktop_->select_entries(w, names) != HighlightDesktop::Selected::NotListed) listed = true;
  }
  return listed;
}

std::optional<ScreenBox> Highlighter::entry_box(const fs::path& folder, const std::string& name, const std::string& stem) {
  std::vector<std::string> names{name};
  if (!stem.empty() && stem != name) names.push_back(stem);
  for (const FileManagerWindow& w : showing(folder)) {
    // A Wayland window's entries are told relative to it: without its place there is nothing to
    // point at.
    if (w.id == 0 && !w.box) continue;
    if (auto told = desktop_->find_entry(w, names)) {
      if (auto box = visible_part(told->entry, told->window)) return box;
    }
  }
  return std::nullopt;
}

}  // namespace ostl::platform::linux_
