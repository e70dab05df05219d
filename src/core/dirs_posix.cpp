// The POSIX side of core/dirs.hpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/dirs.hpp"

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

}  // namespace ostl::core::dirs
