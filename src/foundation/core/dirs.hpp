#pragma once
// Folder listings for walks over many folders: one call per folder, each item's kind from the
// listing, and a file's or folder's size, modification time and device taken without following
// links (links and special files get zeros); and folders held open.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/files.hpp"

namespace ostl::core::dirs {

enum class ItemKind { file, folder, link, other };

struct DirItem {
  std::string_view name;  // the bytes the system gave, valid during the callback only
  ItemKind kind = ItemKind::other;
  std::uint64_t size = 0;      // 0 for folders
  std::int64_t mtime_sec = 0;  // Unix seconds, may be negative
  std::uint64_t device = 0;    // the file system the item lives on
};

// The device of the folder at `path` (links followed), or 0 when it isn't a folder.
std::uint64_t folder_device(const std::string& path);

// Lists the folder at `path` in the order the system returns its items ("." and ".." left
// out). `follow` opens the folder even when `path` itself is a link. An item that can't be
// looked at is skipped. The error is errno of opening the folder.
int list_folder(const std::string& path, bool follow, const std::function<void(const DirItem&)>& each);

// An open folder whose items are looked at, made, opened, moved in and removed by name,
// relative to the folder itself: once it is open, a swap of its path for a link can't send any
// of them elsewhere, and a link in an item's place is never followed.
class Folder {
 public:
  // The folder at `path` (the current folder for an empty path); links on the way are followed
  // (the user's own folders). The error is errno (ENOTDIR when it is no folder).
  static std::expected<Folder, int> open(const std::filesystem::path& path);

  // The path it was opened by: what messages and created lists show.
  const std::filesystem::path& path() const { return path_; }

  // What holds `name` (one component), the item itself when it is a link.
  std::expected<files::FileInfo, int> item_info(const std::filesystem::path& name) const;
  // The real folder `name`: ELOOP when a link holds the name, ENOTDIR when something else does.
  std::expected<Folder, int> open_folder(const std::filesystem::path& name) const;
  // Makes `name` as a new folder and opens it; EEXIST when anything (a link too) holds the name.
  std::expected<Folder, int> make_folder(const std::filesystem::path& name, unsigned mode = 0777) const;
  // Opens the file `name` (open_file's flags; a link in its place is always refused).
  std::expected<files::UniqueFd, int> open_file(const std::filesystem::path& name, unsigned flags,
                                                unsigned mode = 0644) const;
  // Makes the link `name` holding `target`; reads what the link `name` holds.
  std::expected<void, int> make_link(const std::filesystem::path& name, const std::filesystem::path& target) const;
  std::expected<std::filesystem::path, int> read_link(const std::filesystem::path& name) const;
  // Moves the item at `from` to `name` here without replacing anything: false (both left alone)
  // when the name is taken, by a link too.
  std::expected<bool, int> move_in(const std::filesystem::path& from, const std::filesystem::path& name) const;
  // Removes `name` and, when it is a real folder, everything in it; links are removed, never
  // followed.
  std::expected<void, int> remove_tree(const std::filesystem::path& name) const;

  // A sub-folder for outputs, named `name(0)` or, when that name can't be used, `name(1)`,
  // `name(2)`, ... (up to 10,000 names). `reuse`: a real folder of the name is entered and
  // nothing made; a link in its place is never entered (the next name), and anything else there
  // is the error EEXIST. Without `reuse`: only a new folder will do, anything there means the
  // next name.
  std::expected<Folder, int> sub_folder(const std::function<std::filesystem::path(int)>& name, bool reuse) const;

 private:
  Folder(files::UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  files::UniqueFd fd_;
  std::filesystem::path path_;
};

}  // namespace ostl::core::dirs
