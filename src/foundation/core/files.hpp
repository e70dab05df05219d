#pragma once
// File helpers: exclusive creation, publishing without replacing, file identity, and the small
// set of descriptor-level operations the subsystems need (files_posix.cpp holds the OS side).
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace ostl::core::files {

namespace fs = std::filesystem;

// Creates `path` only when nothing is there (O_EXCL) and writes `bytes`.
// The error is of kind Exists (text "exists") when the name is taken, else the system's message.
std::expected<void, Error> create_exclusive(const fs::path& path, std::string_view bytes);

// Renames `from` to `to` only when `to` does not exist (renameat2 RENAME_NOREPLACE, else
// link + unlink). Returns false (and leaves both alone) when `to` was taken.
std::expected<bool, std::string> rename_no_replace(const fs::path& from, const fs::path& to);

// A temporary sibling name for `target` that no other writer uses:
// ".<name>.ostl-<process id>-<random>.tmp" (the name cut to keep it within 255 bytes), so that a
// later run can tell its own leftovers from anyone else's files. The first call for a folder in a process also removes the stale
// temporaries there (remove_stale_temporaries).
fs::path temp_sibling(const fs::path& target);

// Removes the temporaries of temp_sibling in `folder` (not below it) whose process no longer
// runs, left by a run that was killed. With `older_names`, also the ".<name>.<16 hex>.tmp" of
// earlier versions, which carry no process id (only for folders that hold nothing but ours).
// Returns how many went.
std::size_t remove_stale_temporaries(const fs::path& folder, bool older_names = false);
// The process id in a temp_sibling name: 0 for an older name without one, -1 for a name that is
// no temporary of ours.
int temp_owner(std::string_view name);

// Publishes the finished temporary file `tmp` under the first free name that `next_name(n)` gives
// for n = 0, 1, 2, ... (up to `attempts`); removes `tmp` on failure. Returns the name used.
template <class NextName>
std::expected<fs::path, std::string> publish(const fs::path& tmp, NextName next_name, int attempts = 10000);

// Device and inode of a path (following links), when it exists.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const fs::path& path);
bool same_file(const fs::path& a, const fs::path& b);

// The whole file's bytes; the error is the errno of the failure (EISDIR for a folder).
std::expected<std::string, int> read_bytes(const fs::path& path);

// The system's message for errno `err`.
std::string errno_text(int err);

// An open file descriptor, closed when the guard goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);
  // Closes now: 0, or the errno of a failed close.
  int close();

 private:
  int fd_ = -1;
};

// How open_file opens; the descriptor is never inherited by child processes.
enum OpenFlag : unsigned {
  kRead = 1u << 0,
  kWrite = 1u << 1,
  kCreate = 1u << 2,
  kExclusive = 1u << 3,  // with kCreate: fails with EEXIST when the name is taken
  kTruncate = 1u << 4,
  kAppend = 1u << 5,
  kNoFollow = 1u << 6,   // a link as the last component is refused, never followed
  kNonBlock = 1u << 7,   // opening a FIFO or a device does not wait
};

// Opens `path`; `mode` is the permission of a file it creates. The error is errno.
std::expected<UniqueFd, int> open_file(const fs::path& path, unsigned flags, unsigned mode = 0644);

enum class FileKind { regular, directory, symlink, other };

struct FileInfo {
  FileId id;
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::uint32_t mtime_nsec = 0;
  unsigned permissions = 0;  // the mode's permission bits (0777 and the set-id bits)
};

// What the system holds about a path (following links) or, with `link_info`, the path itself.
std::expected<FileInfo, int> file_info(const fs::path& path);
std::expected<FileInfo, int> link_info(const fs::path& path);
std::expected<FileInfo, int> file_info(const UniqueFd& fd);

// Writes all of `bytes` (retrying short writes); the error is errno. Safe in a signal handler.
std::expected<void, int> write_all(int fd, std::string_view bytes);
// One read of up to `n` bytes (0 at the end); the error is errno.
std::expected<std::size_t, int> read_some(int fd, void* buf, std::size_t n);
// Reads until `n` bytes or the end; the count read.
std::expected<std::size_t, int> read_full(int fd, void* buf, std::size_t n);
// Everything from the descriptor's position to the end (EISDIR for a folder, ENOMEM when it
// does not fit in memory).
std::expected<std::string, int> read_all(const UniqueFd& fd);

// Flushes the file's data to the disk (a FILE is flushed first).
std::expected<void, int> flush_to_disk(int fd);
std::expected<void, int> flush_to_disk(std::FILE* file);
// Makes a rename or creation in `folder` durable; best effort.
void flush_folder(const fs::path& folder);

// A stream over the descriptor, which it then owns; the error is errno (the descriptor is
// closed then too).
std::expected<std::FILE*, int> open_stream(UniqueFd fd, const char* mode);
// 64-bit positions on a stream; the error is errno.
std::expected<void, int> seek(std::FILE* file, std::int64_t offset, int whence);
std::expected<std::int64_t, int> tell(std::FILE* file);

// Gives the open file the permissions of a program: rwxr-xr-x.
std::expected<void, int> make_executable(int fd);

// Bytes an unprivileged writer may still put on the file system that holds `path`.
std::optional<std::uint64_t> free_space(const fs::path& path);

// Makes one folder only when nothing is there; the error is errno (EEXIST when taken).
std::expected<void, int> make_folder(const fs::path& path, unsigned mode = 0777);

// A folder private to the user: made 0700 when missing; an existing one must be a real folder
// (not a link) owned by the user and is given 0700. The error is errno (EPERM when not ours).
std::expected<void, int> make_private_folder(const fs::path& path);
// A short text naming the current user for per-user names in shared folders (the user id here).
std::string user_tag();

// A new folder of its own (private to the user) under the system's temporary folder, named
// `prefix` and random characters; the error is the system's message.
std::expected<fs::path, std::string> make_temp_dir(std::string_view prefix);

// Sets the mask of permissions that new files and folders do not get; returns the one before.
unsigned set_creation_mask(unsigned mask);

// Sets a path's modification (and access) time, the link itself when it is one.
std::expected<void, int> set_mtime(const fs::path& path, std::int64_t unix_seconds);

template <class NextName>
std::expected<fs::path, std::string> publish(const fs::path& tmp, NextName next_name, int attempts) {
  for (int n = 0; n < attempts; ++n) {
    fs::path candidate = next_name(n);
    auto moved = rename_no_replace(tmp, candidate);
    if (!moved) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return std::unexpected(moved.error());
    }
    if (*moved) return candidate;
  }
  std::error_code ec;
  fs::remove(tmp, ec);
  return std::unexpected(std::string("No free name was left"));
}

}  // namespace ostl::core::files
