/*
 * Creates, reads, compares and names files on top of the descriptor calls declared in the header.
 * temp_sibling and temp_owner are two halves of one name format: the first writes the process id
 * into the name and the second reads it back, so a change to one needs the same change in the
 * other. Before it first names a file in a folder, temp_sibling runs remove_stale_temporaries
 * there, which asks temp_owner about each entry and keeps those of running processes. The set of
 * folders already swept is shared by all threads under a mutex.
 */
#include "core/files.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "core/hash.hpp"
#include "core/paths.hpp"
#include "core/process_id.hpp"
#include "core/text.hpp"

namespace ostl::core::files {

std::expected<void, Error> create_exclusive(const fs::path& path, std::string_view bytes) {
  auto fd = open_file(path, kWrite | kCreate | kExclusive, 0644);
  if (!fd) {
    if (fd.error() == EEXIST) return std::unexpected(Error(ErrorKind::Exists, "exists"));
    return std::unexpected(errno_text(fd.error()));
  }
  // Runs only after the exclusive open succeeded, so the file removed is the one made here and not
  // one that was there before. The error of the removal is dropped in favour of the one that
  // caused it.
  auto fail = [&](int err) -> std::expected<void, Error> {
    std::error_code ec;
    fs::remove(path, ec);
    return std::unexpected(errno_text(err));
  };
  if (auto w = write_all(fd->get(), bytes); !w) {
    fd->reset();
    return fail(w.error());
  }
  // A file system may report a delayed write error only at close, so a failed close counts as a
  // failed write.
  if (int err = fd->close(); err != 0) return fail(err);
  return {};
}

namespace {

constexpr std::string_view kTempMarker = ".ostl-";
constexpr std::size_t kTempNameBytes = 48;

bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::mutex g_swept_mu;
std::set<fs::path> g_swept;  // folders whose leftovers this process has removed

}  // namespace

// Peels the name from its end: ".tmp", 16 hex digits, a separator, then the digits after the last
// marker. For ".a.ostl-123-0123456789abcdef.tmp" the separator is '-' and the result 123; for
// ".a.0123456789abcdef.tmp" it is '.' and the result 0.
int temp_owner(std::string_view name) {
  constexpr std::string_view kTmp = ".tmp";
  constexpr std::size_t kRandom = 16;
  if (name.size() < 2 + 1 + kRandom + kTmp.size() || name.front() != '.' || !name.ends_with(kTmp)) return -1;
  name.remove_suffix(kTmp.size());
  if (!all_hex(name.substr(name.size() - kRandom))) return -1;
  name.remove_suffix(kRandom);
  const char separator = name.back();
  name.remove_suffix(1);
  if (separator == '.') return name.size() > 1 ? 0 : -1;
  if (separator != '-') return -1;
  const auto marker = name.rfind(kTempMarker);
  if (marker == std::string_view::npos || marker < 2) return -1;
  const auto digits = name.substr(marker + kTempMarker.size());
  // Nine digits stay below the largest 32-bit int, so stoi cannot throw.
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  return std::stoi(std::string(digits));
}

fs::path temp_sibling(const fs::path& target) {
  const fs::path folder = target.parent_path();
  bool first = false;
  {
    // Only the insert is locked; a name made by another thread during the sweep carries this
    // running process's id and is left alone.
    std::lock_guard lock(g_swept_mu);
    first = g_swept.insert(folder).second;
  }
  if (first) (void)remove_stale_temporaries(folder.empty() ? fs::path(".") : folder);
  // The name's start only, so a name near the file system's limit (255 bytes) still has one.
  const std::string whole = path_to_utf8(target.filename());
  std::string name = "." + std::string(text::truncate_utf8(whole, kTempNameBytes)) + std::string(kTempMarker) +
                     std::to_string(current_process_id()) + "-" + hash::random_hex(8) + ".tmp";
  return folder / path_from_utf8(name);
}

std::size_t remove_stale_temporaries(const fs::path& folder, bool older_names) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const int owner = temp_owner(path_to_utf8(it->path().filename()));
    if (owner < 0 || (owner == 0 && !older_names) || (owner > 0 && process_running(owner))) continue;
    std::error_code kind;
    // is_regular_file follows links, so a link to a file needs the second test to be kept.
    if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    std::error_code rm;
    if (fs::remove(it->path(), rm)) ++removed;
  }
  return removed;
}

std::optional<FileId> file_id(const fs::path& path) {
  auto info = file_info(path);
  if (!info) return std::nullopt;
  return info->id;
}

bool same_file(const fs::path& a, const fs::path& b) {
  auto ia = file_id(a);
  auto ib = file_id(b);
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
    fs::path dir = base / path_from_utf8(std::string(prefix) + hash::random_hex(6));
    auto made = make_folder(dir, 0700);
    if (made) return dir;
    if (made.error() != EEXIST) return std::unexpected(errno_text(made.error()));
  }
  return std::unexpected(errno_text(EEXIST));
}

}  // namespace ostl::core::files
