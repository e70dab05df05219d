// The POSIX side of core/scratch_file.hpp: an O_TMPFILE file, read with pread.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/scratch_file.hpp"

namespace ostl::core {

std::expected<ScratchFile, int> ScratchFile::open_in(const std::filesystem::path& folder) {
  // O_TMPFILE takes the folder itself as the path and makes a file with no entry in it.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno);
  return ScratchFile(files::UniqueFd(fd));
}

std::expected<std::uint64_t, int> ScratchFile::append(std::string_view bytes) {
  if (broken_) return std::unexpected(EIO);
  if (auto written = files::write_all(fd_.get(), bytes); !written) {
    // A failed write may have stored part of the bytes, so end_ would no longer match the
    // descriptor's position, where the next append writes.
    broken_ = true;
    return std::unexpected(written.error());
  }
  const std::uint64_t at = end_;
  end_ += bytes.size();
  return at;
}

std::expected<std::size_t, int> ScratchFile::read_at(std::uint64_t offset, void* buf, std::size_t n) const {
  std::size_t got = 0;
  auto* out = static_cast<unsigned char*>(buf);
  while (got < n) {
    // pread leaves the descriptor's position alone, so reads don't disturb where append writes. A
    // short read goes round again from offset + got.
    const ssize_t r = ::pread(fd_.get(), out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(errno);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace ostl::core
