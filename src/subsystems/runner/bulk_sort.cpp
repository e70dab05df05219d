// Sorting files into kind or month folders, and the duplicate finder.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "runner/bulk.hpp"
#include "runner/bulk_paths.hpp"
#include "runner/messages.hpp"
#include "runner/output_names.hpp"
#include "runner/photo_date.hpp"

namespace ostl::runner {

namespace fs = std::filesystem;

namespace {

// An initializer_list only points at its elements. They last here because the table is a constant
// at namespace scope; a KindFolder kept from a short-lived list would dangle. kind_folder compares
// the extensions exactly, so entries are lower case and have no dot.
struct KindFolder {
  const char* folder;
  std::initializer_list<std::string_view> extensions;
};

// This action's own table; every other extension, and none, goes to "Other".
const KindFolder kKindFolders[] = {
    {"Pictures",
     {"png", "jpg", "jpeg", "bmp", "gif", "tif", "tiff", "ico", "tga", "svg", "webp", "heic", "heif", "avif", "raw",
      "cr2", "nef"}},
    {"Videos", {"mp4", "mov", "mkv", "avi", "wmv", "m4v", "flv", "3gp", "webm"}},
    {"Music", {"mp3", "wav", "m4a", "aac", "ogg", "wma", "flac", "opus"}},
    {"Documents",
     {"pdf", "doc", "docx", "txt", "md", "rtf", "odt", "xls", "xlsx", "csv", "ppt", "pptx", "key", "pages", "numbers"}},
    {"Archives", {"zip", "rar", "7z", "gz", "tar"}},
    {"Installers", {"exe", "msi"}},
};
constexpr char kOtherFolder[] = "Other";

using FolderNamer = std::function<std::string(const fs::path&)>;

// Moves each item into a folder beside it, so one selection can fill several: a/x.png, a/y.pdf and
// b/z.png, sorted by type, give a/Pictures, a/Documents and b/Pictures. Folders and items whose
// status can't be read are passed over and not counted. The first failure ends the run with its
// error, and items already moved stay where they went.
Outcome organize(std::span<const fs::path> paths, const FolderNamer& folder_name) {
  std::uint64_t moved = 0;
  std::vector<fs::path> folders;
  for (const fs::path& p : paths) {
    auto st = bulk::status_of(p);
    if (!st || fs::is_directory(*st)) continue;
    auto name = bulk::last_component(p);
    if (!name) continue;
    // Made or entered without following a link that holds its name, and moved into through the
    // open folder: a planted link can't lead the file out of its folder.
    auto folder = output_folder(bulk::parent_or_dot(p), core::path_from_utf8(folder_name(p)));
    if (!folder) return std::unexpected(folder.error());
    auto done = move_into_folder(*folder, p, *name);
    if (!done) return std::unexpected(done.error());
    // The path comes from the opened folder and not from the wanted name, since the two can
    // differ. It is a reference into `folder`, so it must be copied before this round ends.
    const fs::path& target = folder->path();
    ++moved;
    if (std::find(folders.begin(), folders.end(), target) == folders.end()) folders.push_back(target);
  }
  return RunResult{
      fmt::format(msg::kSorted, moved, msg::plural_s(moved), folders.size(), msg::plural_s(folders.size())),
      std::move(folders)};
}

// ---- duplicate finder ----

constexpr std::size_t kChunk = 1 << 16;

// Opens a regular file for reading; never waits on a FIFO or a device.
std::optional<core::files::UniqueFd> open_regular(const fs::path& path) {
  namespace files = core::files;
  auto fd = files::open_file(path, files::kRead | files::kNonBlock);
  if (!fd) return std::nullopt;
  // The kind is asked of the open descriptor and not of the path, so the answer is about the very
  // file that will be read.
  auto st = files::file_info(*fd);
  if (!st || st->kind != files::FileKind::regular) return std::nullopt;
  return std::move(*fd);
}

// Byte for byte; false when either cannot be read.
bool same_contents(const fs::path& a, const fs::path& b) {
  auto fa = open_regular(a);
  if (!fa) return false;
  auto fb = open_regular(b);
  if (!fb) return false;
  std::vector<unsigned char> ba(kChunk), bb(kChunk);
  for (;;) {
    // Both files advance in step, which relies on read_full giving less than a chunk only at the
    // end of a file. A short read midway would make equal files look different.
    auto na = core::files::read_full(fa->get(), ba.data(), kChunk);
    auto nb = core::files::read_full(fb->get(), bb.data(), kChunk);
    // Counts are compared first, so a shorter file ends the comparison here. Only the bytes just
    // read count, as the rest of each buffer may be left from an earlier round.
    if (!na || !nb || *na != *nb || !std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(*na), bb.begin()))
      return false;
    if (*na == 0) return true;
  }
}

// `selected` is true for the caller's own paths and false for all found below them, so a selected
// link to a folder is walked. `seen` and `out` are shared by every level, which makes the result
// one list in walk order.
void expand(const std::vector<fs::path>& paths, bool selected, std::set<std::pair<std::uint64_t, std::uint64_t>>& seen,
            std::vector<fs::path>& out) {
  for (const fs::path& p : paths) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (ec) continue;
    if (fs::is_directory(st)) {
      // A link to a folder met inside is not walked, so no link can lead the walk in a circle.
      if (!selected && fs::is_symlink(fs::symlink_status(p, ec))) continue;
      // directory_iterator promises no order, so the files of one folder are listed as the system
      // gives them.
      std::vector<fs::path> entries;
      fs::directory_iterator it(p, ec), end;
      if (ec) continue;
      for (; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
      }
      expand(entries, false, seen, out);
    } else if (fs::is_regular_file(st)) {
      // One file reached twice (named and inside a selected folder, or by a link) counts once.
      auto id = core::files::file_id(p);
      if (id && !seen.insert({id->dev, id->ino}).second) continue;
      out.push_back(p);
    }
  }
}

// Seconds and nanoseconds are joined into one number, so files changed within the same second
// still sort by age.
std::optional<std::int64_t> modified_ns(const fs::path& p) {
  auto st = core::files::file_info(p);
  if (!st) return std::nullopt;
  return st->mtime_sec * 1'000'000'000 + st->mtime_nsec;
}

}  // namespace

// A name with no extension, or with one outside the table, gets "Other". The result points at
// constant text that the caller neither frees nor outlives.
const char* kind_folder(const fs::path& path) {
  auto ext = lower_extension(path);
  if (!ext) return kOtherFolder;
  for (const KindFolder& k : kKindFolders) {
    if (std::find(k.extensions.begin(), k.extensions.end(), *ext) != k.extensions.end()) return k.folder;
  }
  return kOtherFolder;
}

Outcome organize_by_type(std::span<const fs::path> paths) {
  return organize(paths, [](const fs::path& p) { return std::string(kind_folder(p)); });
}

// Zero padding, as in "2024-05", makes the folders sort by time when sorted by name.
Outcome organize_by_month(std::span<const fs::path> paths, const core::Clock& clock) {
  return organize(paths, [&](const fs::path& p) {
    auto w = photo_taken_date(p, clock).wall_clock();
    return fmt::format("{:04}-{:02}", w.year, w.month);
  });
}

std::vector<fs::path> expand_to_files(std::span<const fs::path> paths) {
  std::vector<fs::path> out;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  expand(std::vector<fs::path>(paths.begin(), paths.end()), true, seen, out);
  return out;
}

// Deals the bytes out to four running hashes: bytes 0, 4 and 8 go to lane 0, bytes 1, 5 and 9 to
// lane 1. Different prints prove different contents, but equal ones don't prove equal contents, so
// callers must still compare the files.
std::optional<Fingerprint> file_fingerprint(const fs::path& path) {
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  Fingerprint lanes{0xcbf29ce484222325ull, 0x84222325cbf29ce4ull, 0x09ce4842223cbf25ull, 0x2325cbf29ce48422ull};
  auto fd = open_regular(path);
  if (!fd) return std::nullopt;
  std::vector<unsigned char> buf(kChunk);
  std::uint64_t index = 0;
  for (;;) {
    auto n = core::files::read_some(fd->get(), buf.data(), buf.size());
    if (!n) return std::nullopt;
    if (*n == 0) break;
    // `index` runs on across reads instead of starting again with each buffer, so the print
    // doesn't depend on how many bytes a read returns.
    for (std::size_t i = 0; i < *n; ++i, ++index) {
      std::uint64_t& lane = lanes[index & 3];
      lane = (lane ^ buf[i]) * kPrime;
    }
  }
  return lanes;
}

// Narrows the files in steps of rising cost: equal size, then equal fingerprint, then equal bytes.
// The oldest file of each group stays, and the others move into a duplicates folder beside
// themselves. A failed move ends the run with its error and leaves the earlier moves done.
Outcome find_duplicates(std::span<const fs::path> paths) {
  std::vector<fs::path> files = expand_to_files(paths);
  std::map<std::uint64_t, std::vector<fs::path>> by_size;
  for (const fs::path& f : files) {
    auto st = core::files::file_info(f);
    // Empty files all equal one another, so without this all but one of them would be moved.
    if (!st || st->size == 0) continue;
    by_size[st->size].push_back(f);
  }
  std::vector<fs::path> moved;
  for (auto& [size, same_size] : by_size) {
    if (same_size.size() < 2) continue;
    std::map<Fingerprint, std::vector<fs::path>> by_print;
    for (const fs::path& f : same_size) {
      // A file that can't be read gets no print, drops out here and stays where it is.
      if (auto print = file_fingerprint(f)) by_print[*print].push_back(f);
    }
    for (auto& [print, set] : by_print) {
      if (set.size() < 2) continue;
      // Oldest first; a file whose time can't be read before all others; ties keep walk order.
      std::vector<std::pair<std::optional<std::int64_t>, fs::path>> timed;
      for (const fs::path& f : set) timed.emplace_back(modified_ns(f), f);
      std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      // Equal prints are confirmed byte for byte before anything moves: each group holds files
      // equal to its first (kept) one.
      std::vector<std::vector<fs::path>> groups;
      for (auto& [time, f] : timed) {
        // Comparing with the first member is enough, since equality carries over to the rest. If
        // A, B and C share a print but B differs, the groups are {A, C} and {B}, and only C moves.
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const std::vector<fs::path>& group) { return same_contents(group.front(), f); });
        if (g == groups.end()) {
          groups.push_back({f});
        } else {
          g->push_back(f);
        }
      }
      for (const auto& group : groups) {
        // Starts at 1 because member 0 is the one that is kept.
        for (std::size_t i = 1; i < group.size(); ++i) {
          const fs::path& f = group[i];
          auto name = bulk::last_component(f);
          if (!name) continue;
          // Asked for anew for each file, because members of one group can lie in different
          // folders.
          auto folder = output_folder(bulk::parent_or_dot(f), msg::kDuplicatesFolder);
          if (!folder) return std::unexpected(folder.error());
          auto done = move_into_folder(*folder, f, *name);
          if (!done) return std::unexpected(done.error());
          moved.push_back(*done);
        }
      }
    }
  }
  if (moved.empty()) return RunResult{std::string(msg::kNoDuplicates), {}};
  std::vector<fs::path> folders;
  for (const fs::path& m : moved) folders.push_back(folder_of(m));
  // unique drops only neighbours that are equal, so the sort has to come first.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  // The folders by the names they have: "Duplicates (2)" where a link held "Duplicates".
  std::vector<std::string> names;
  for (const fs::path& f : folders) names.push_back(file_name_text(f).value_or(msg::kDuplicatesFolder));
  // Two folders can share a name: a/Duplicates and b/Duplicates are both returned, but the message
  // names "Duplicates" once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string into;
  // Two names read "A" and "B", three read "A", "B" and "C".
  for (std::size_t i = 0; i < names.size(); ++i)
    into += (i == 0 ? "\"" : i + 1 == names.size() ? " and \"" : ", \"") + names[i] + "\"";
  return RunResult{fmt::format(msg::kFoundDuplicates, moved.size(), msg::plural_s(moved.size()), into),
                   std::move(folders)};
}

}  // namespace ostl::runner
