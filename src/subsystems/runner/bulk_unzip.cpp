// Unzip: every selected .zip into a new folder beside it, no entry ever landing outside it.
#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <vector>

#include "core/dirs.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "runner/bulk.hpp"
#include "runner/bulk_paths.hpp"
#include "runner/messages.hpp"
#include "runner/output_names.hpp"
#include "runner/zip_layout.hpp"

namespace ostl::runner {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1 << 16;
constexpr std::size_t kMaxLinkTarget = 4096;
// The most an archive may unpack to: this many times its own size (a few times more than text
// and spreadsheets compress by), or this much when that is less.
constexpr std::uint64_t kMaxExpansion = 200;
constexpr std::uint64_t kMinUnpackCap = 64ull << 20;
// The Unix file-type bits as ZIP's external attributes carry them (the high 16 bits).
constexpr zip_uint32_t kUnixFileType = 0170000;
constexpr zip_uint32_t kUnixSymlink = 0120000;
// An archive whose contents can't fit beside it, said before anything is written.
constexpr char kNoRoom[] = "No space left on the drive for what it holds";

using Step = std::expected<void, std::string>;

std::unexpected<std::string> io_error() { return std::unexpected(std::string(msg::kZipIoError)); }
std::unexpected<std::string> invalid(const char* reason) {
  return std::unexpected(fmt::format(msg::kZipInvalid, reason));
}

// The libzip errors that the reader shows as its bare "i/o error".
bool reader_io_error(const zip_error_t* error) {
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_READ:
    case ZIP_ER_WRITE:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_CRC:
    case ZIP_ER_EOF:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_INCONS:
    case ZIP_ER_OPEN:
      return true;
    default:
      return false;
  }
}

// The reader's display text for a libzip error.
std::string reader_text(const zip_error_t* error) {
  if (reader_io_error(error)) return msg::kZipIoError;
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
      return fmt::format(msg::kZipUnsupported, zip_error_strerror(const_cast<zip_error_t*>(error)));
    case ZIP_ER_NOPASSWD:
      return fmt::format(msg::kZipUnsupported, "Password required to decrypt file");
    case ZIP_ER_WRONGPASSWD:
      return msg::kZipWrongPassword;
    case ZIP_ER_NOENT:
      return msg::kZipFileNotFound;
    default:
      return zip_error_strerror(const_cast<zip_error_t*>(error));
  }
}

// The entry name's components inside the target folder; none when the name is refused (a NUL,
// a leading separator, a drive or other prefix, or ".." above the top).
std::optional<std::vector<std::string>> entry_components(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.empty()) return std::vector<std::string>{};
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  bool first = true;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view c = name.substr(start, end - start);
    // "C:" and the like: a drive prefix makes the name absolute somewhere.
    if (first && c.size() >= 2 && c[1] == ':' && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z')))
      return std::nullopt;
    first = false;
    if (c == "..") {
      if (out.empty()) return std::nullopt;
      out.pop_back();
    } else if (!c.empty() && c != ".") {
      out.emplace_back(c);
    }
    start = end + 1;
  }
  return out;
}

// A link entry's target must stay inside the target folder: relative, and never climbing above
// the top from the folder that holds the link.
bool link_target_inside(std::string_view target, std::size_t link_depth) {
  if (target.empty() || target.front() == '/' || target.front() == '\\') return false;
  auto depth = static_cast<std::int64_t>(link_depth);
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t end = target.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = target.size();
    std::string_view c = target.substr(start, end - start);
    if (c == "..") {
      if (--depth < 0) return false;
    } else if (!c.empty() && c != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// A file-system failure while unpacking, in words: a name too long for a file name is named.
std::unexpected<std::string> fs_error(int err, std::string_view component) {
  if (err == ENAMETOOLONG) return std::unexpected(fmt::format(msg::kZipNameTooLong, shown_name(component)));
  return std::unexpected(core::files::errno_text(err));
}

// Where an entry goes: the open folder that holds it (none: the target folder itself) and its
// own name there.
struct Place {
  std::optional<core::dirs::Folder> sub;
  fs::path name;
  const core::dirs::Folder& folder(const core::dirs::Folder& root) const { return sub ? *sub : root; }
};

std::unexpected<std::string> link_in_the_way(const core::dirs::Folder& folder, const fs::path& name) {
  auto target = folder.read_link(name);
  const std::string t = target ? core::path_to_utf8(*target) : std::string();
  return invalid(!t.empty() && (t[0] == '/' || t[0] == '\\') ? msg::kInvalidSymlinkTarget : msg::kInvalidBasePath);
}

// Joins the components one by one from the open target folder, each folder opened relative to
// the one before, never through a link, making missing folders (all but the last, or every one
// for a folder entry).
std::expected<Place, std::string> walk(const core::dirs::Folder& root, const std::vector<std::string>& comps,
                                       bool folder_entry) {
  std::optional<core::dirs::Folder> cur;
  auto here = [&]() -> const core::dirs::Folder& { return cur ? *cur : root; };
  for (std::size_t k = 0; k < comps.size(); ++k) {
    const fs::path c = core::path_from_utf8(comps[k]);
    const bool last = k + 1 == comps.size();
    if (last && !folder_entry) {
      auto st = here().item_info(c);
      if (!st && st.error() != ENOENT) return fs_error(st.error(), comps[k]);
      // A link made by an earlier entry of this archive: nothing is ever written through it.
      if (st && st->kind == core::files::FileKind::symlink) return link_in_the_way(here(), c);
      return Place{std::move(cur), c};
    }
    auto next = here().open_folder(c);
    if (!next && next.error() == ENOENT) next = here().make_folder(c);
    if (!next) {
      if (next.error() == ELOOP) return link_in_the_way(here(), c);
      return fs_error(next.error(), comps[k]);
    }
    cur = std::move(*next);
  }
  return Place{std::move(cur), fs::path()};
}

Step write_file(zip_t* za, zip_uint64_t index, const core::dirs::Folder& folder, const fs::path& name,
                std::uint64_t declared) {
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (!zf) return std::unexpected(reader_text(zip_get_error(za)));
  // Emptied and overwritten when an earlier entry of the same name made it; never followed.
  namespace files = core::files;
  auto fd = folder.open_file(name, files::kWrite | files::kCreate | files::kTruncate, 0666);
  if (!fd) {
    zip_fclose(zf);
    return fs_error(fd.error(), core::path_to_utf8(name));
  }
  std::vector<char> buf(kChunk);
  std::uint64_t total = 0;
  Step result;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
    if (n < 0) {
      result = std::unexpected(reader_text(zip_file_get_error(zf)));
      break;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // More than the directory promised (and checked against the free space) is damage.
    if (total > declared) {
      result = io_error();
      break;
    }
    if (auto w = files::write_all(fd->get(), std::string_view(buf.data(), static_cast<std::size_t>(n))); !w) {
      result = fs_error(w.error(), core::path_to_utf8(name));
      break;
    }
  }
  int closed = zip_fclose(zf);
  if (int err = fd->close(); err != 0 && result) result = fs_error(err, core::path_to_utf8(name));
  if (closed != 0 && result) result = io_error();
  return result;
}

Step write_link(zip_t* za, zip_uint64_t index, const core::dirs::Folder& folder, const fs::path& name,
                std::size_t depth) {
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (!zf) return std::unexpected(reader_text(zip_get_error(za)));
  std::string target(kMaxLinkTarget + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    zip_int64_t n = zip_fread(zf, target.data() + got, target.size() - got);
    if (n < 0) {
      std::string why = reader_text(zip_file_get_error(zf));
      zip_fclose(zf);
      return std::unexpected(why);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got == target.size()) break;
  }
  zip_fclose(zf);
  if (got > kMaxLinkTarget) return io_error();
  target.resize(got);
  if (!core::text::valid_utf8(target)) return invalid(msg::kInvalidUtf8Symlink);
  if (!link_target_inside(target, depth)) return invalid(msg::kInvalidSymlinkTarget);
  if (auto made = folder.make_link(name, core::path_from_utf8(target)); !made)
    return fs_error(made.error(), core::path_to_utf8(name));
  return {};
}

bool is_link_entry(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixFileType) == kUnixSymlink;
}

// Opens the archive as if its leading bytes were not there, so that its own offsets hold.
zip_t* open_past_leading_bytes(const fs::path& path, std::uint64_t skip) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_file_create(path.c_str(), skip, -1, &error);
  zip_error_fini(&error);
  if (!src) return nullptr;
  zip_error_init(&error);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!za) zip_source_free(src);
  return za;
}

// Unpacks every entry into the open target folder.
Step extract_into(zip_t* za, const core::dirs::Folder& root, std::span<const std::uint64_t> sizes) {
  const auto count = static_cast<zip_uint64_t>(sizes.size());
  for (zip_uint64_t index = 0; index < count; ++index) {
    const char* raw = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
    if (!raw) return std::unexpected(reader_text(zip_get_error(za)));
    std::string_view name(raw);
    auto comps = entry_components(name);
    if (!comps) return invalid(msg::kInvalidFilePath);
    bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    // A file or link needs a name of its own inside the folder.
    if (!folder && comps->empty()) return invalid(msg::kInvalidFilePath);
    auto place = walk(root, *comps, folder);
    if (!place) return std::unexpected(place.error());
    if (folder) continue;
    const core::dirs::Folder& in = place->folder(root);
    Step made = is_link_entry(za, index) ? write_link(za, index, in, place->name, comps->size() - 1)
                                         : write_file(za, index, in, place->name, sizes[index]);
    if (!made) return made;
  }
  return {};
}

// Checks the archive's layout and size, makes the target folder (exclusively, at a free name that
// nothing holds) and writes every entry into it. Nothing stays of an archive that fails.
std::expected<fs::path, std::string> extract(zip_t* za, const fs::path& wanted, const fs::path& archive,
                                             std::uint64_t archive_size) {
  auto layout = read_zip_layout(archive);
  if (!layout) {
    switch (layout.error()) {
      case ZipLayoutFault::overlap:
        return std::unexpected(std::string(msg::kZipOverlap));
      case ZipLayoutFault::outside:
        return std::unexpected(fmt::format(msg::kZipDamaged, msg::kZipEntryOutside));
      case ZipLayoutFault::damaged:
        break;
    }
    return std::unexpected(fmt::format(msg::kZipDamaged, msg::kZipNoDirectory));
  }
  zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) != layout->entries)
    return std::unexpected(fmt::format(msg::kZipDamaged, msg::kZipNoDirectory));
  std::vector<std::uint64_t> sizes(static_cast<std::size_t>(count), 0);
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      sizes[static_cast<std::size_t>(i)] = st.size;
      total = st.size > UINT64_MAX - total ? UINT64_MAX : total + st.size;
    }
  }
  // An archive whose contents can't fit is refused before anything is made; so is one that
  // would unpack to far more than real files compress from (each entry is held to its size).
  if (auto space = core::files::free_space(bulk::parent_or_dot(wanted)); space && total > *space)
    return std::unexpected(std::string(kNoRoom));
  const std::uint64_t cap =
      std::max(kMinUnpackCap, archive_size > UINT64_MAX / kMaxExpansion ? UINT64_MAX : archive_size * kMaxExpansion);
  if (total > cap) return std::unexpected(fmt::format(msg::kZipTooExpansive, kMaxExpansion));

  auto parent = core::dirs::Folder::open(bulk::parent_or_dot(wanted));
  if (!parent) return fs_error(parent.error(), core::path_to_utf8(wanted.filename()));
  auto target = parent->sub_folder([&](int n) { return numbered_name(wanted, n); }, false);
  if (!target) return fs_error(target.error(), core::path_to_utf8(wanted.filename()));
  const fs::path used = target->path().filename();
  Step done = extract_into(za, *target, sizes);
  if (!done) {
    (void)parent->remove_tree(used);
    return std::unexpected(done.error());
  }
  // The created list keeps the form the archive was named by.
  return folder_of(wanted) / used;
}

}  // namespace

Outcome unzip_files(std::span<const fs::path> paths) {
  RunResult result;
  for (const fs::path& p : paths) {
    auto ext = lower_extension(p);
    if (!ext || *ext != "zip") continue;
    fs::path wanted = p;
    wanted.replace_extension();

    namespace files = core::files;
    auto fd = files::open_file(p, files::kRead | files::kNonBlock);
    if (!fd) return std::unexpected(files::errno_text(fd.error()));
    auto st = files::file_info(*fd);
    if (!st || st->kind == files::FileKind::directory)
      return std::unexpected(files::errno_text(st ? EISDIR : st.error()));
    int code = 0;
    zip_t* za = zip_fdopen(fd->get(), ZIP_RDONLY, &code);
    if (za) fd->release();  // the archive owns it now
    if (!za) {
      fd->reset();
      if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS) {
        if (auto layout = read_zip_layout(p); layout && layout->leading_bytes > 0)
          za = open_past_leading_bytes(p, layout->leading_bytes);
      }
    }
    const std::string name = file_name_text(p).value_or(core::path_to_utf8(p));
    if (!za) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      // A damaged directory is named with its archive; the reader's bare "i/o error" says nothing.
      const std::string why = reader_io_error(&error)
                                  ? fmt::format(msg::kCouldntUnzip, name, fmt::format(msg::kZipDamaged, zip_error_strerror(&error)))
                                  : reader_text(&error);
      zip_error_fini(&error);
      return std::unexpected(why);
    }
    auto target = extract(za, wanted, p, st->size);
    zip_discard(za);
    if (!target) {
      return std::unexpected(fmt::format(msg::kCouldntUnzip, name, target.error()));
    }
    result.created.push_back(*target);
  }
  if (result.created.empty()) return std::unexpected(std::string(msg::kSelectZips));
  result.message = fmt::format(msg::kUnzipped, result.created.size(), msg::plural_s(result.created.size()));
  return result;
}

}  // namespace ostl::runner
