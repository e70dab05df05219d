/*
 * Replaces a file as a whole and reads files back with absence kept apart from failure.
 * write_atomic writes a temporary file, flushes it to disk and renames it over the target, so the
 * target name leads to either the old or the new bytes. Errors come back as text.
 */
#include "core/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/files.hpp"

namespace ostl::core::store {

namespace fs = std::filesystem;

std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  fs::path tmp = files::temp_sibling(path);
  // The "x" makes fopen fail if the temporary name already exists, so another writer's file is not
  // overwritten.
  std::FILE* f = std::fopen(tmp.c_str(), "wbx");
  if (f == nullptr) return std::unexpected(files::errno_text(errno));
  auto fail = [&](int err) -> std::expected<void, std::string> {
    std::error_code rm;
    fs::remove(tmp, rm);
    return std::unexpected(files::errno_text(err));
  };
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    // errno is saved first because fclose may change it.
    int err = errno;
    std::fclose(f);
    return fail(err);
  }
  // fflush hands stdio's buffer to the kernel and fsync pushes it to disk; both must precede the
  // rename, or a crash could leave the new name on incomplete data.
  if (std::fflush(f) != 0 || ::fsync(fileno(f)) != 0) {
    int err = errno;
    std::fclose(f);
    return fail(err);
  }
  if (std::fclose(f) != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable.
  fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> read_file(const fs::path& path) {
  auto bytes = files::read_bytes(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // A missing file is a success with an empty optional, distinct from an empty file, which gives
  // an empty string.
  if (bytes.error() == ENOENT) return std::optional<std::string>{};
  return std::unexpected(files::errno_text(bytes.error()));
}

bool keep_bad_copy(const fs::path& path) {
  std::error_code ec;
  fs::path bad = path;
  bad += ".bad";
  fs::copy_file(path, bad, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace ostl::core::store
