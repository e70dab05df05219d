/*
 * Replaces whole files so that a reader finds either the old or the new content, reads them back,
 * and sets damaged ones aside. Both write functions share one path: fill a temporary sibling,
 * flush it, close it, rename it over the target, then flush the folder. That order matters, since
 * a rename before the flush could leave the name pointing at incomplete data after a crash.
 */
#include "core/store.hpp"

#include <cerrno>

#include "core/files.hpp"

namespace ostl::core::store {

namespace fs = std::filesystem;

std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes) {
  return write_atomic_pieces(path, [&](const PutPiece& put) { (void)put(bytes); });
}

std::expected<void, std::string> write_atomic_pieces(const fs::path& path,
                                                     const std::function<void(const PutPiece&)>& fill) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  // The temporary sits beside the target because a rename can't cross file systems.
  fs::path tmp = files::temp_sibling(path);
  // Stores hold the user's private things.
  auto fd = files::open_file(tmp, files::kWrite | files::kCreate | files::kExclusive, 0600);
  if (!fd) return std::unexpected(files::errno_text(fd.error()));
  auto fail = [&](int err) -> std::expected<void, std::string> {
    fd->reset();
    std::error_code rm;
    fs::remove(tmp, rm);
    return std::unexpected(files::errno_text(err));
  };
  int write_error = 0;
  fill([&](std::string_view piece) {
    // After the first error later pieces are refused and that error is kept, so it is still
    // reported when `fill` ignores the result.
    if (write_error != 0) return false;
    if (auto w = files::write_all(fd->get(), piece); !w) write_error = w.error();
    return write_error == 0;
  });
  if (write_error != 0) return fail(write_error);
  if (auto synced = files::flush_to_disk(fd->get()); !synced) return fail(synced.error());
  // Closing can report a late write error, so it is checked while the old file is still in place.
  if (int err = fd->close(); err != 0) return fail(err);
  fs::rename(tmp, path, ec);
  if (ec) return fail(ec.value());
  // Make the rename itself durable.
  files::flush_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
  return {};
}

std::expected<std::optional<std::string>, std::string> read_file(const fs::path& path) {
  auto bytes = files::read_bytes(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // Only a missing file counts as empty; other errors stay errors, so a caller can tell a first
  // run from an unreadable store.
  if (bytes.error() == ENOENT) return std::optional<std::string>{};
  return std::unexpected(files::errno_text(bytes.error()));
}

bool keep_bad_copy(const fs::path& path) {
  std::error_code ec;
  fs::path bad = path;
  bad += ".bad";
  // symlink_status doesn't follow links, so a link to a folder isn't taken for a folder here. An
  // older .bad folder goes first, because a rename can't replace a folder that has entries.
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    // A folder where the store belongs would make every save fail: it moves aside whole.
    if (fs::is_directory(fs::symlink_status(bad, ec))) fs::remove_all(bad, ec);
    fs::rename(path, bad, ec);
    return !ec;
  }
  // A file is copied, not moved, so the original stays at `path` until the next save.
  fs::copy_file(path, bad, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace ostl::core::store
