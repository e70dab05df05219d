// Unzip: every selected .zip into a new folder beside it, no entry ever landing outside it.
#include <fmt/format.h>
#include <zip.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "runner/bulk.hpp"
#include "runner/bulk_paths.hpp"
#include "runner/messages.hpp"
#include "runner/output_names.hpp"

namespace ostl::runner {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1 << 16;
constexpr std::size_t kMaxLinkTarget = 4096;
// The Unix file-type bits as ZIP's external attributes carry them (the high 16 bits).
constexpr zip_uint32_t kUnixFileType = 0170000;
constexpr zip_uint32_t kUnixSymlink = 0120000;

using Step = std::expected<void, std::string>;

std::unexpected<std::string> io_error() { return std::unexpected(std::string(msg::kZipIoError)); }
std::unexpected<std::string> invalid(const char* reason) {
  return std::unexpected(fmt::format(msg::kZipInvalid, reason));
}

// The reader's display text for a libzip error.
std::string reader_text(const zip_error_t* error) {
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
      return msg::kZipIoError;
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

// Joins the components one by one, never passing through a link and making missing folders
// (all but the last).
std::expected<fs::path, std::string> walk(const fs::path& root, const std::vector<std::string>& comps) {
  fs::path cur = root;
  for (std::size_t k = 0; k < comps.size(); ++k) {
    cur /= comps[k];
    auto st = core::files::link_info(cur);
    if (!st) {
      if (st.error() != ENOENT) return io_error();
      if (k + 1 < comps.size() && !core::files::make_folder(cur)) return io_error();
      continue;
    }
    if (st->kind == core::files::FileKind::symlink) {
      std::error_code ec;
      const std::string target = core::path_to_utf8(fs::read_symlink(cur, ec));
      bool absolute = !ec && !target.empty() && (target[0] == '/' || target[0] == '\\');
      return invalid(absolute ? msg::kInvalidSymlinkTarget : msg::kInvalidBasePath);
    }
  }
  return cur;
}

Step write_file(zip_t* za, zip_uint64_t index, const fs::path& path, std::uint64_t declared) {
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (!zf) return std::unexpected(reader_text(zip_get_error(za)));
  // Emptied and overwritten when an earlier entry of the same name made it; never followed.
  namespace files = core::files;
  auto fd = files::open_file(path, files::kWrite | files::kCreate | files::kTruncate | files::kNoFollow, 0666);
  if (!fd) {
    zip_fclose(zf);
    return io_error();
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
    if (!files::write_all(fd->get(), std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
      result = io_error();
      break;
    }
  }
  int closed = zip_fclose(zf);
  if (fd->close() != 0 && result) result = io_error();
  if (closed != 0 && result) result = io_error();
  return result;
}

Step write_link(zip_t* za, zip_uint64_t index, const fs::path& path, std::size_t depth) {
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
  std::error_code ec;
  fs::create_symlink(core::path_from_utf8(target), path, ec);
  if (ec) return io_error();
  return {};
}

bool is_link_entry(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixFileType) == kUnixSymlink;
}

std::uint64_t le(std::string_view b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int k = width - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(k)]);
  return v;
}

// Bytes before the archive proper (a self-extractor's program, or anything else glued in front),
// found as unzip finds them: where the end record sits against where it says the central
// directory ends. None when there are none or no end record is found.
std::optional<std::uint64_t> leading_bytes(const fs::path& path) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  // The end record (22 bytes and a comment of up to 65535), and the Zip64 records before it.
  const std::uint64_t tail = std::min<std::uint64_t>(size, 22 + 65535 + 20 + 56);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(size - tail));
  std::string b(tail, '\0');
  if (!in.read(b.data(), static_cast<std::streamsize>(tail))) return std::nullopt;
  const std::uint64_t base = size - tail;
  // The last end record in the file is the archive's (an earlier one may sit inside an entry).
  for (std::size_t at = b.size() < 22 ? std::string::npos : b.size() - 22; at != std::string::npos; --at) {
    if (b.compare(at, 4, "PK\x05\x06") != 0) continue;
    const std::uint64_t end = base + at;
    const std::uint64_t cd_size = le(b, at + 12, 4), cd_offset = le(b, at + 16, 4);
    if ((cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && at >= 20 + 56 && b.compare(at - 20, 4, "PK\x06\x07") == 0) {
      // Zip64: the locator says where the Zip64 end record (56 bytes, just before it) was written.
      const std::size_t rec = at - 20 - 56;
      const std::uint64_t recorded = le(b, at - 20 + 8, 8);
      if (b.compare(rec, 4, "PK\x06\x06") != 0 || base + rec < recorded) return std::nullopt;
      return base + rec - recorded;
    }
    if (cd_offset + cd_size > end) return std::nullopt;
    return end - (cd_offset + cd_size);
  }
  return std::nullopt;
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

// Makes the target folder (exclusively, under a free name) and writes every entry into it.
std::expected<fs::path, std::string> extract(zip_t* za, const fs::path& wanted, const fs::path& archive) {
  zip_int64_t count = zip_get_num_entries(za, 0);
  std::vector<std::uint64_t> sizes(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)), 0);
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      sizes[static_cast<std::size_t>(i)] = st.size;
      total = st.size > UINT64_MAX - total ? UINT64_MAX : total + st.size;
    }
  }
  // An archive whose contents can't fit is refused before anything is made.
  if (auto space = core::files::free_space(bulk::parent_or_dot(wanted)); space && total > *space) return io_error();

  fs::path target;
  for (int attempt = 0;; ++attempt) {
    target = free_output_path(wanted, archive);
    auto made = core::files::make_folder(target);
    if (made) break;
    // Someone made that folder meanwhile: it is not ours to fill, so the next free name.
    if (made.error() != EEXIST || attempt >= 100) return io_error();
  }
  std::error_code ec;
  fs::path root = fs::canonical(target, ec);
  if (ec) return io_error();

  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
    if (!raw) return std::unexpected(reader_text(zip_get_error(za)));
    std::string_view name(raw);
    auto comps = entry_components(name);
    if (!comps) return invalid(msg::kInvalidFilePath);
    auto path = walk(root, *comps);
    if (!path) return std::unexpected(path.error());
    bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (folder) {
      fs::create_directories(*path, ec);
      if (ec) return io_error();
    } else if (is_link_entry(za, index)) {
      auto made = write_link(za, index, *path, comps->empty() ? 0 : comps->size() - 1);
      if (!made) return std::unexpected(made.error());
    } else {
      auto made = write_file(za, index, *path, sizes[static_cast<std::size_t>(i)]);
      if (!made) return std::unexpected(made.error());
    }
  }
  return target;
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
        if (auto skip = leading_bytes(p); skip && *skip > 0) za = open_past_leading_bytes(p, *skip);
      }
    }
    const std::string name = file_name_text(p).value_or(core::path_to_utf8(p));
    if (!za) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      std::string why = reader_text(&error);
      // A damaged directory is named with its archive; the reader's bare "i/o error" says nothing.
      if (why == msg::kZipIoError) why = fmt::format(msg::kCouldntUnzip, name, fmt::format(msg::kZipDamaged, zip_error_strerror(&error)));
      zip_error_fini(&error);
      return std::unexpected(why);
    }
    auto target = extract(za, wanted, p);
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
