// The POSIX side of core/files.hpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/files_posix.hpp"

namespace ostl::core::posix {

files::FileInfo file_info_of(const struct stat& st) {
  files::FileInfo out;
  out.id = files::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (S_ISREG(st.st_mode)) out.kind = files::FileKind::regular;
  else if (S_ISDIR(st.st_mode)) out.kind = files::FileKind::directory;
  else if (S_ISLNK(st.st_mode)) out.kind = files::FileKind::symlink;
  // st_size is signed, so a negative value becomes 0 instead of a huge unsigned size.
  out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.mtime_sec = st.st_mtim.tv_sec;
  out.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  out.permissions = static_cast<unsigned>(st.st_mode & 07777);
  return out;
}

// With both kRead and kWrite the mode is O_RDWR; with neither it falls back to O_RDONLY. For
// example, kWrite | kCreate | kExclusive gives O_CLOEXEC | O_WRONLY | O_CREAT | O_EXCL.
int open_flags(unsigned flags) {
  using namespace files;
  int oflags = O_CLOEXEC;
  const bool r = flags & kRead, w = flags & kWrite;
  oflags |= r && w ? O_RDWR : w ? O_WRONLY : O_RDONLY;
  if (flags & kCreate) oflags |= O_CREAT;
  if (flags & kExclusive) oflags |= O_EXCL;
  if (flags & kTruncate) oflags |= O_TRUNC;
  if (flags & kAppend) oflags |= O_APPEND;
  if (flags & kNoFollow) oflags |= O_NOFOLLOW;
  if (flags & kNonBlock) oflags |= O_NONBLOCK;
  return oflags;
}

}  // namespace ostl::core::posix

namespace ostl::core::files {

using posix::file_info_of;


std::string errno_text(int err) {
  char buf[256];
  // The GNU strerror_r returns the message, which may not be in buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return msg;
}

// Closes the held descriptor without reporting an error, then takes over `fd`; the destructor and
// move assignment both go through here. Use close() where a failed close matters, as after
// writing.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  // Linux gives up the descriptor even when close fails, so it is forgotten either way; a second
  // close could hit a number that another thread has since been given.
  fd_ = -1;
  return rc != 0 ? errno : 0;
}

std::expected<UniqueFd, int> open_file(const fs::path& path, unsigned flags, unsigned mode) {
  const int fd = ::open(path.c_str(), posix::open_flags(flags), static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

std::expected<FileInfo, int> file_info(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return file_info_of(st);
}

std::expected<FileInfo, int> link_info(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return file_info_of(st);
}

std::expected<FileInfo, int> file_info(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  return file_info_of(st);
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A short write leaves the rest for the next round: 4096 of 10000 bytes written moves p by
    // 4096 and leaves n at 5904.
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

std::expected<std::size_t, int> read_some(int fd, void* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// The size from fstat serves only to reserve memory; the loop runs until a read returns 0, so a
// file that grows, or one that reports size 0 such as those in /proc, is still read to its end. An
// allocation failure at either step becomes ENOMEM.
std::expected<std::string, int> read_all(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  std::string out;
  try {
    if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      auto n = read_some(fd.get(), buf, sizeof buf);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      out.append(buf, *n);
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(ENOMEM);
  }
  return out;
}

std::expected<void, int> flush_to_disk(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> flush_to_disk(std::FILE* file) {
  // fsync sees only what the kernel has been given, so the stream's own buffer must go out first.
  if (std::fflush(file) != 0) return std::unexpected(errno);
  return flush_to_disk(::fileno(file));
}

void flush_folder(const fs::path& folder) {
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::expected<std::FILE*, int> open_stream(UniqueFd fd, const char* mode) {
  std::FILE* f = ::fdopen(fd.get(), mode);
  if (f == nullptr) return std::unexpected(errno);  // fd closes as it goes
  // Ownership moves only once the stream exists; releasing earlier would leak the descriptor when
  // fdopen fails.
  fd.release();
  return f;
}

std::expected<void, int> seek(std::FILE* file, std::int64_t offset, int whence) {
  if (::fseeko(file, static_cast<off_t>(offset), whence) != 0) return std::unexpected(errno);
  return {};
}

std::expected<std::int64_t, int> tell(std::FILE* file) {
  const off_t at = ::ftello(file);
  if (at < 0) return std::unexpected(errno);
  return static_cast<std::int64_t>(at);
}

std::expected<void, int> make_executable(int fd) {
  // fchmod ignores the creation mask, so the result is exactly 0755.
  if (::fchmod(fd, 0755) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> make_folder(const fs::path& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return std::unexpected(errno);
  return {};
}

// The mask belongs to the whole process, so a change affects files made by other threads too.
unsigned set_creation_mask(unsigned mask) { return static_cast<unsigned>(::umask(static_cast<mode_t>(mask))); }

std::expected<void, int> set_mtime(const fs::path& path, std::int64_t unix_seconds) {
  const struct timespec times[2] = {{static_cast<time_t>(unix_seconds), 0}, {static_cast<time_t>(unix_seconds), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return {};
}

std::expected<bool, std::string> rename_no_replace(const fs::path& from, const fs::path& to) {
  long rc = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc == 0) return true;
  int err = errno;
  if (err == EEXIST) return false;
  // Only these two errors mean that the flag is not supported and lead to the fallback; others,
  // such as ENOENT for a missing source, are final.
  if (err != EINVAL && err != ENOSYS) return std::unexpected(errno_text(err));
  // The file system (or kernel) has no RENAME_NOREPLACE: a hard link fails when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) {
    err = errno;
    if (err == EEXIST) return false;
    return std::unexpected(errno_text(err));
  }
  // The link is made before the old name goes, so the content keeps at least one name throughout.
  if (::unlink(from.c_str()) != 0) {
    err = errno;
    return std::unexpected(errno_text(err));
  }
  return true;
}

std::expected<void, int> make_private_folder(const fs::path& path) {
  // An existing entry is no error yet; the checks below decide whether it can be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
  struct stat st {};
  // lstat rather than stat, so a link to a folder is seen as a link and ends in ENOTDIR.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  if (st.st_uid != ::geteuid()) return std::unexpected(EPERM);
  // Tightens an existing folder, and also restores user bits that the creation mask took from a
  // new one.
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return std::unexpected(errno);
  return {};
}

std::string user_tag() { return std::to_string(::geteuid()); }

}  // namespace ostl::core::files
