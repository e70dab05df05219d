// Unzip: every selected .zip into a new folder beside it, no entry ever landing outside it.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <vector>

#include "core/files.hpp"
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
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno != ENOENT) return io_error();
      if (k + 1 < comps.size() && ::mkdir(cur.c_str(), 0777) != 0) return io_error();
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      char buf[kMaxLinkTarget];
      ssize_t n = ::readlink(cur.c_str(), buf, sizeof buf);
      bool absolute = n > 0 && (buf[0] == '/' || buf[0] == '\\');
      return invalid(absolute ? msg::kInvalidSymlinkTarget : msg::kInvalidBasePath);
    }
  }
  return cur;
}

Step write_file(zip_t* za, zip_uint64_t index, const fs::path& path, std::uint64_t declared) {
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (!zf) return std::unexpected(reader_text(zip_get_error(za)));
  // Emptied and overwritten when an earlier entry of the same name made it; never followed.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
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
    for (zip_int64_t off = 0; off < n;) {
      ssize_t w = ::write(fd, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        off = n;
        result = io_error();
        break;
      }
      off += w;
    }
    if (!result) break;
  }
  int closed = zip_fclose(zf);
  if (::close(fd) != 0 && result) result = io_error();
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
  if (::symlink(target.c_str(), path.c_str()) != 0) return io_error();
  return {};
}

bool is_link_entry(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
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
  struct statvfs vfs {};
  if (::statvfs(bulk::parent_or_dot(wanted).c_str(), &vfs) == 0 &&
      total > static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize)
    return io_error();

  fs::path target;
  for (int attempt = 0;; ++attempt) {
    target = free_output_path(wanted, archive);
    if (::mkdir(target.c_str(), 0777) == 0) break;
    // Someone made that folder meanwhile: it is not ours to fill, so the next free name.
    if (errno != EEXIST || attempt >= 100) return io_error();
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

    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(core::files::errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
      ::close(fd);
      return std::unexpected(core::files::errno_text(err));
    }
    int code = 0;
    zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (!za) {
      ::close(fd);
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      std::string why = reader_text(&error);
      zip_error_fini(&error);
      return std::unexpected(why);
    }
    auto target = extract(za, wanted, p);
    zip_discard(za);
    if (!target) {
      std::string name = file_name_text(p).value_or(p.string());
      return std::unexpected(fmt::format(msg::kCouldntUnzip, name, target.error()));
    }
    result.created.push_back(*target);
  }
  if (result.created.empty()) return std::unexpected(std::string(msg::kSelectZips));
  result.message = fmt::format(msg::kUnzipped, result.created.size(), msg::plural_s(result.created.size()));
  return result;
}

}  // namespace ostl::runner
