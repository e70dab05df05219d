/*
 * Creates, reads and compares files through the descriptor helpers, and makes unique temporary
 * names and folders. Failures come back as values: errno numbers from the reading functions,
 * message text from the creating ones.
 */
#include "core/files.hpp"

#include <cerrno>

#include "core/encode.hpp"
#include "core/paths.hpp"

namespace ostl::core::files {

std::expected<void, std::string> create_exclusive(const fs::path& path, std::string_view bytes) {
  auto fd = open_file(path, kWrite | kCreate | kExclusive, 0644);
  if (!fd) {
    if (fd.error() == EEXIST) return std::unexpected(std::string("exists"));
    return std::unexpected(errno_text(fd.error()));
  }
  // Removing the path is right only because the exclusive open succeeded, which proves that this
  // call created the file.
  auto fail = [&](int err) -> std::expected<void, std::string> {
    std::error_code ec;
    fs::remove(path, ec);
    return std::unexpected(errno_text(err));
  };
  if (auto w = write_all(fd->get(), bytes); !w) {
    fd->reset();
    return fail(w.error());
  }
  // Some file systems report a failed write only at close, so its result decides too.
  if (int err = fd->close(); err != 0) return fail(err);
  return {};
}

fs::path temp_sibling(const fs::path& target) {
  // Staying in the target's folder keeps a later rename on one file system.
  std::string name = "." + path_to_utf8(target.filename()) + "." + encode::random_hex(8) + ".tmp";
  return target.parent_path() / path_from_utf8(name);
}

std::optional<FileId> file_id(const fs::path& path) {
  auto info = file_info(path);
  if (!info) return std::nullopt;
  return info->id;
}

bool same_file(const fs::path& a, const fs::path& b) {
  auto ia = file_id(a);
  auto ib = file_id(b);
  // Two missing files are not the same file: both ids must exist.
  return ia && ib && *ia == *ib;
}

std::expected<std::string, int> read_bytes(const fs::path& path) {
  auto fd = open_file(path, kRead);
  if (!fd) return std::unexpected(fd.error());
  return read_all(*fd);
}

std::expected<std::size_t, int> read_full(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  std::size_t got = 0;
  // A single read may return fewer bytes than asked. A result below n means that the end of the
  // file was reached.
  while (got < n) {
    auto r = read_some(fd, p + got, n - got);
    if (!r) return std::unexpected(r.error());
    if (*r == 0) break;
    got += *r;
  }
  return got;
}

std::optional<std::uint64_t> free_space(const fs::path& path) {
  std::error_code ec;
  auto info = fs::space(path, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(info.available);
}

std::expected<fs::path, std::string> make_temp_dir(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path dir = base / path_from_utf8(std::string(prefix) + encode::random_hex(6));
    auto made = make_folder(dir, 0700);
    if (made) return dir;
    // Only a taken name is worth another random try; an error such as a missing permission would
    // repeat.
    if (made.error() != EEXIST) return std::unexpected(errno_text(made.error()));
  }
  return std::unexpected(errno_text(EEXIST));
}

}  // namespace ostl::core::files
