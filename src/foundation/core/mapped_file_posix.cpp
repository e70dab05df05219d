// The POSIX side of core/mapped_file.hpp.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/mapped_file.hpp"

namespace ostl::core {

std::expected<std::shared_ptr<const MappedFile>, int> MappedFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno ? errno : EINVAL;
    ::close(fd);
    return std::unexpected(err);
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* p = nullptr;
  // mmap refuses a length of zero, so an empty file keeps a null pointer, which the destructor
  // skips.
  if (size) {
    p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
  }
  ::close(fd);  // the mapping keeps the file
  // The constructor is private, so std::make_shared could not call it; the shared_ptr takes
  // ownership and unmaps through the destructor.
  return std::shared_ptr<const MappedFile>(new MappedFile(p, size));
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

}  // namespace ostl::core
