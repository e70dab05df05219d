#pragma once
// Folder listings for walks over many folders: one call per folder, each item's kind from the
// listing, and a file's or folder's size, modification time and device taken without following
// links (links and special files get zeros).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

}  // namespace ostl::core::dirs
