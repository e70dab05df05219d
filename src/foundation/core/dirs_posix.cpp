// The POSIX side of core/dirs.hpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/dirs.hpp"
#include "core/files_posix.hpp"

namespace ostl::core::dirs {

std::uint64_t folder_device(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_dev);
}

namespace {

// Hands one listed item to `each`. The kind comes from the listing where the file system gives
// it; only files and folders are looked at, and only for what DirItem holds, relative to the open
// folder (no walk down the path, no attributes that need more than the inode).
void report(int fd, const char* n, unsigned char type, DirItem& item, const std::function<void(const DirItem&)>& each) {
  if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) return;
  item.name = std::string_view(n);
  item.size = 0;
  item.mtime_sec = 0;
  item.device = 0;
  switch (type) {
    case DT_REG: item.kind = ItemKind::file; break;
    case DT_DIR: item.kind = ItemKind::folder; break;
    case DT_UNKNOWN: item.kind = ItemKind::other; break;  // told by the look below
    case DT_LNK:
      // A link is never followed, so its own details are not needed.
      item.kind = ItemKind::link;
      each(item);
      return;
    default:
      item.kind = ItemKind::other;
      each(item);
      return;
  }
#if defined(__linux__) && defined(STATX_BASIC_STATS)
  struct statx sx;
  unsigned mask = STATX_TYPE | STATX_MTIME;
  if (type != DT_DIR) mask |= STATX_SIZE;
  if (::statx(fd, n, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, mask, &sx) != 0) return;
  const mode_t mode = sx.stx_mode;
  const std::uint64_t size = sx.stx_mask & STATX_SIZE ? sx.stx_size : 0;
  const std::int64_t mtime = sx.stx_mask & STATX_MTIME ? sx.stx_mtime.tv_sec : 0;
  const std::uint64_t device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
#else
  struct stat st;
  if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  const mode_t mode = st.st_mode;
  const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  const std::int64_t mtime = st.st_mtim.tv_sec;
  const std::uint64_t device = static_cast<std::uint64_t>(st.st_dev);
#endif
  // The item may have been replaced since it was listed: the look decides.
  if (S_ISREG(mode)) item.kind = ItemKind::file;
  else if (S_ISDIR(mode)) item.kind = ItemKind::folder;
  else if (S_ISLNK(mode)) item.kind = ItemKind::link;
  else item.kind = ItemKind::other;
  item.size = item.kind == ItemKind::file ? size : 0;
  item.mtime_sec = mtime;
  item.device = device;
  each(item);
}

}  // namespace

int list_folder(const std::string& path, bool follow, const std::function<void(const DirItem&)>& each) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return errno;
  DirItem item;
#if defined(__linux__)
  // Read straight into this buffer: one call for most folders, and none of the descriptor
  // checks and the allocation that a directory stream makes.
  alignas(dirent64) char buf[32 * 1024];
  for (;;) {
    const ssize_t got = ::getdents64(fd, buf, sizeof buf);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      // Records of the layout of dirent64, each d_reclen bytes long.
      const auto* d = reinterpret_cast<const dirent64*>(buf + at);
      at += d->d_reclen;
      report(fd, d->d_name, d->d_type, item, each);
    }
  }
  ::close(fd);
#else
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  while (dirent* d = ::readdir(dir)) report(fd, d->d_name, d->d_type, item, each);
  ::closedir(dir);  // closes fd too
#endif
  return 0;
}

// ---- Folder ----

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Removes `name` in the folder `dir`; a real folder is emptied first, one descriptor per level.
int remove_at(int dir, const char* name) {
  if (::unlinkat(dir, name, 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  const int fd = ::openat(dir, name, kFolderFlags | O_NOFOLLOW);
  if (fd < 0) return errno;
  std::vector<std::string> names;
  if (DIR* listing = ::fdopendir(::dup(fd))) {
    while (dirent* d = ::readdir(listing)) {
      const char* n = d->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      names.emplace_back(n);
    }
    ::closedir(listing);
  }
  int err = 0;
  for (const std::string& n : names) {
    if (int e = remove_at(fd, n.c_str()); e != 0 && err == 0) err = e;
  }
  ::close(fd);
  if (::unlinkat(dir, name, AT_REMOVEDIR) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace

std::expected<Folder, int> Folder::open(const std::filesystem::path& path) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), kFolderFlags);
  if (fd < 0) return std::unexpected(errno);
  return Folder(files::UniqueFd(fd), path);
}

std::expected<files::FileInfo, int> Folder::item_info(const std::filesystem::path& name) const {
  struct stat st {};
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return posix::file_info_of(st);
}

std::expected<Folder, int> Folder::open_folder(const std::filesystem::path& name) const {
  const int fd = ::openat(fd_.get(), name.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd >= 0) return Folder(files::UniqueFd(fd), path_ / name);
  const int err = errno;
  if (err != ELOOP && err != ENOTDIR) return std::unexpected(err);
  // Which of the two the system answers for a link under O_DIRECTORY varies: look.
  auto info = item_info(name);
  if (!info) return std::unexpected(info.error());
  return std::unexpected(info->kind == files::FileKind::symlink ? ELOOP : ENOTDIR);
}

std::expected<Folder, int> Folder::make_folder(const std::filesystem::path& name, unsigned mode) const {
  if (::mkdirat(fd_.get(), name.c_str(), static_cast<mode_t>(mode)) != 0) return std::unexpected(errno);
  return open_folder(name);
}

std::expected<files::UniqueFd, int> Folder::open_file(const std::filesystem::path& name, unsigned flags,
                                                      unsigned mode) const {
  const int fd = ::openat(fd_.get(), name.c_str(), posix::open_flags(flags | files::kNoFollow), static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(errno);
  return files::UniqueFd(fd);
}

std::expected<void, int> Folder::make_link(const std::filesystem::path& name,
                                           const std::filesystem::path& target) const {
  if (::symlinkat(target.c_str(), fd_.get(), name.c_str()) != 0) return std::unexpected(errno);
  return {};
}

std::expected<std::filesystem::path, int> Folder::read_link(const std::filesystem::path& name) const {
  std::string target(4096, '\0');
  const ssize_t n = ::readlinkat(fd_.get(), name.c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(errno);
  target.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(target);
}

std::expected<bool, int> Folder::move_in(const std::filesystem::path& from, const std::filesystem::path& name) const {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), fd_.get(), name.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EEXIST) return false;
  if (err != EINVAL && err != ENOSYS) return std::unexpected(err);
  // No RENAME_NOREPLACE on this file system: a hard link fails when the name is taken.
  if (::linkat(AT_FDCWD, from.c_str(), fd_.get(), name.c_str(), 0) != 0) {
    err = errno;
    if (err == EEXIST) return false;
    return std::unexpected(err);
  }
  if (::unlink(from.c_str()) != 0) return std::unexpected(errno);
  return true;
}

std::expected<void, int> Folder::remove_tree(const std::filesystem::path& name) const {
  if (int err = remove_at(fd_.get(), name.c_str()); err != 0) return std::unexpected(err);
  return {};
}

std::expected<Folder, int> Folder::sub_folder(const std::function<std::filesystem::path(int)>& name,
                                              bool reuse) const {
  constexpr int kNames = 10000;
  for (int n = 0, tries = 0; n < kNames; ++n) {
    const std::filesystem::path wanted = name(n);
    if (!reuse) {
      auto made = make_folder(wanted);
      if (made) return made;
      // Taken, or swapped for a link between making and opening: the next name.
      if (made.error() != EEXIST && made.error() != ELOOP && made.error() != ENOTDIR) return made;
      continue;
    }
    auto there = open_folder(wanted);
    if (there) return there;
    if (there.error() == ELOOP) continue;  // a link holds the name: never entered
    if (there.error() == ENOTDIR) return std::unexpected(EEXIST);
    if (there.error() != ENOENT) return there;
    auto made = make_folder(wanted);
    if (made) return made;
    if (made.error() == ELOOP || made.error() == ENOTDIR) continue;
    // Someone made it meanwhile: look at this name again (a few times at most).
    if (made.error() == EEXIST && ++tries < 3) {
      --n;
      continue;
    }
    return made;
  }
  return std::unexpected(EEXIST);
}

}  // namespace ostl::core::dirs
