#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/encode.hpp"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace ostl::core::files {

std::string errno_text(int err) {
  char buf[256];
  // The GNU strerror_r returns the message, which may not be in buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return msg;
}

std::expected<void, std::string> create_exclusive(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    int err = errno;
    if (err == EEXIST) return std::unexpected(std::string("exists"));
    return std::unexpected(errno_text(err));
  }
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(errno_text(err));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(errno_text(err));
  }
  return {};
}

std::expected<bool, std::string> rename_no_replace(const fs::path& from, const fs::path& to) {
  long rc = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc == 0) return true;
  int err = errno;
  if (err == EEXIST) return false;
  if (err != EINVAL && err != ENOSYS) return std::unexpected(errno_text(err));
  // The file system (or kernel) has no RENAME_NOREPLACE: a hard link fails when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) {
    err = errno;
    if (err == EEXIST) return false;
    return std::unexpected(errno_text(err));
  }
  if (::unlink(from.c_str()) != 0) {
    err = errno;
    return std::unexpected(errno_text(err));
  }
  return true;
}

fs::path temp_sibling(const fs::path& target) {
  std::string name = "." + target.filename().string() + "." + encode::random_hex(8) + ".tmp";
  return target.parent_path() / name;
}

std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool same_file(const fs::path& a, const fs::path& b) {
  auto ia = file_id(a);
  auto ib = file_id(b);
  return ia && ib && *ia == *ib;
}

std::expected<std::string, int> read_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(EISDIR);
  }
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace ostl::core::files
