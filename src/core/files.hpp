#pragma once
// File helpers: exclusive creation, publishing without replacing, file identity.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostl::core::files {

namespace fs = std::filesystem;

// Creates `path` only when nothing is there (O_EXCL) and writes `bytes`.
// Error text "exists" when the name is taken, else the system's message.
std::expected<void, std::string> create_exclusive(const fs::path& path, std::string_view bytes);

// Renames `from` to `to` only when `to` does not exist (renameat2 RENAME_NOREPLACE, else
// link + unlink). Returns false (and leaves both alone) when `to` was taken.
std::expected<bool, std::string> rename_no_replace(const fs::path& from, const fs::path& to);

// A temporary sibling name for `target` that no other writer uses: ".<name>.<random>.tmp".
fs::path temp_sibling(const fs::path& target);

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
