// Zip, duplicate and new folder.
#include <fmt/format.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <system_error>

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

constexpr std::uint64_t kMaxEntrySize = 0xFFFF'FFFFull;  // no ZIP64
constexpr std::size_t kWriteBuffer = 1 << 16;
// Unix file types as ZIP's external attributes carry them (the high 16 bits).
constexpr std::uint32_t kUnixFolder = 0040000;
constexpr std::uint32_t kUnixFile = 0100000;

// The archive file as libzip's output: written in place through a stdio buffer, so nothing
// else is ever created or renamed over.
struct Sink {
  std::FILE* file = nullptr;
  zip_error_t error;
};

zip_int64_t fail(Sink& s, int zip_code, int sys_code) {
  zip_error_set(&s.error, zip_code, sys_code);
  return -1;
}

zip_int64_t sink_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  Sink& s = *static_cast<Sink*>(user);
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
          ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
          ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT:
      // A new archive: nothing to read back.
      return fail(s, ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
      return fail(s, ZIP_ER_OPNOTSUPP, 0);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:  // the caller deletes the file
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s.error, data, len);
    case ZIP_SOURCE_WRITE:
      if (len > 0 && std::fwrite(data, 1, len, s.file) != len) return fail(s, ZIP_ER_WRITE, errno);
      return static_cast<zip_int64_t>(len);
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &s.error);
      if (!args) return -1;
      if (auto moved = core::files::seek(s.file, args->offset, args->whence); !moved)
        return fail(s, ZIP_ER_SEEK, moved.error());
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      auto at = core::files::tell(s.file);
      if (!at) return fail(s, ZIP_ER_TELL, at.error());
      return *at;
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      if (auto synced = core::files::flush_to_disk(s.file); !synced) return fail(s, ZIP_ER_WRITE, synced.error());
      return 0;
    default:
      return fail(s, ZIP_ER_OPNOTSUPP, 0);
  }
}

// 1980-01-01 00:00:00 as libzip wants it: it turns the time into DOS fields in local time.
std::time_t dos_epoch() {
  std::tm tm{};
  tm.tm_year = 80;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Entry name of `listed` under `base`: components joined with "/", never starting with a root.
// The name's bytes are kept as they are; a name that isn't UTF-8 is stored without the UTF-8 flag.
std::string entry_name(const fs::path& listed, const fs::path& base) {
  fs::path rel = base.empty() ? listed : listed.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") rel = listed.relative_path();
  std::string name;
  for (const auto& c : rel) {
    if (c.empty() || c == "." || c.has_root_directory()) continue;
    if (!name.empty()) name += '/';
    name += core::path_to_utf8(c);
  }
  for (char& ch : name) {
    if (ch == '\\') ch = '/';
  }
  return name;
}

std::string zip_error_text(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// Adds every listed item; the error is the text after "Couldn't make the zip: ".
std::expected<void, std::string> add_entries(zip_t* za, std::span<const fs::path> paths,
                                             const core::files::FileId& archive_id) {
  const std::time_t mtime = dos_epoch();
  for (const fs::path& selected : paths) {
    fs::path base = folder_of(selected);
    for (const fs::path& listed : list_tree(selected)) {
      auto id = core::files::file_id(listed);
      if (id && *id == archive_id) continue;  // the archive being written
      std::string name = entry_name(listed, base);
      if (name.empty()) continue;  // a root selected: its entries follow without it
      const zip_flags_t encoding = core::text::valid_utf8(name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
      auto st = bulk::status_of(listed);
      zip_int64_t index;
      bool folder = st && fs::is_directory(*st);
      if (folder) {
        index = zip_dir_add(za, name.c_str(), encoding);
        if (index < 0) return std::unexpected(zip_error_text(za));
        if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)
          return std::unexpected(zip_error_text(za));
      } else {
        std::error_code ec;
        auto size = fs::file_size(listed, ec);
        if (!ec && size > kMaxEntrySize) return std::unexpected(fmt::format(msg::kZipEntryTooLarge, core::text::repair_utf8(name)));
        // The file is opened and streamed when the archive is finished.
        zip_source_t* src = zip_source_file(za, listed.c_str(), 0, -1);
        if (!src) return std::unexpected(zip_error_text(za));
        index = zip_file_add(za, name.c_str(), src, encoding);
        if (index < 0) {
          zip_source_free(src);
          return std::unexpected(zip_error_text(za));
        }
        if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0)
          return std::unexpected(zip_error_text(za));
      }
      auto i = static_cast<zip_uint64_t>(index);
      std::uint32_t mode = folder ? (kUnixFolder | 0755) : (kUnixFile | 0644);
      if (zip_file_set_mtime(za, i, mtime, 0) != 0 ||
          zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
        return std::unexpected(zip_error_text(za));
    }
  }
  return {};
}

}  // namespace

namespace {
void list_into(const fs::path& path, bool follow_link, std::vector<fs::path>& out) {
  out.push_back(path);
  std::error_code ec;
  auto st = follow_link ? fs::status(path, ec) : fs::symlink_status(path, ec);
  if (ec || !fs::is_directory(st)) return;
  fs::directory_iterator it(path, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    // Folder links inside are listed but not walked, so no link can lead the walk in a circle.
    list_into(it->path(), false, out);
  }
}
}  // namespace

std::vector<fs::path> list_tree(const fs::path& path) {
  std::vector<fs::path> out;
  list_into(path, true, out);
  return out;
}

Outcome zip_files(std::span<const fs::path> paths) {
  if (paths.empty()) return std::unexpected(std::string(msg::kNoFiles));
  std::string stem = paths.size() == 1 ? file_stem(paths.front()) : std::string(msg::kArchiveName);
  const fs::path folder = folder_of(paths.front());

  namespace files = core::files;
  // A free name can still be taken by another writer before it is created. The exclusive
  // create decides, and the next name of the sequence is tried.
  const fs::path wanted = folder / core::path_from_utf8(stem + ".zip");
  fs::path archive = unique_path(wanted);
  auto fd = files::open_file(archive, files::kRead | files::kWrite | files::kCreate | files::kExclusive, 0644);
  for (int n = 1; !fd && fd.error() == EEXIST; ++n) {
    fs::path next = numbered_path(wanted, n);
    if (path_taken(next) || next == archive) continue;
    archive = std::move(next);
    fd = files::open_file(archive, files::kRead | files::kWrite | files::kCreate | files::kExclusive, 0644);
  }
  if (!fd) return std::unexpected(files::errno_text(fd.error()));
  auto discard = [&](std::string why) -> Outcome {
    std::error_code ec;
    fs::remove(archive, ec);
    return std::unexpected(fmt::format(msg::kCouldntMakeZip, why));
  };
  auto info = files::file_info(*fd);
  files::FileId archive_id = info ? info->id : files::FileId{};
  Sink sink;
  zip_error_init(&sink.error);
  auto stream = files::open_stream(std::move(*fd), "wb");
  if (!stream) return discard(files::errno_text(stream.error()));
  sink.file = *stream;
  std::setvbuf(sink.file, nullptr, _IOFBF, kWriteBuffer);
  auto close_file = [&] {
    int rc = std::fclose(sink.file);
    sink.file = nullptr;
    return rc;
  };

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(sink_callback, &sink, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
  if (!za) {
    std::string why = zip_error_strerror(&error);
    if (src) zip_source_free(src);
    zip_error_fini(&error);
    close_file();
    zip_error_fini(&sink.error);
    return discard(why);
  }
  zip_error_fini(&error);

  auto added = add_entries(za, paths, archive_id);
  if (!added) {
    zip_discard(za);
    close_file();
    zip_error_fini(&sink.error);
    return discard(added.error());
  }
  if (zip_close(za) != 0) {
    std::string why = zip_error_text(za);
    zip_discard(za);
    close_file();
    zip_error_fini(&sink.error);
    return discard(why);
  }
  zip_error_fini(&sink.error);
  if (close_file() != 0) return discard(core::files::errno_text(errno));
  std::string name = file_name_text(archive).value_or(core::path_to_utf8(archive));
  return RunResult{fmt::format(msg::kMadeZip, name), {archive}};
}

Outcome duplicate_files(std::span<const fs::path> paths) {
  RunResult result;
  // A copy that can't be made (a name that can't grow by " (copy)", a full disk) is counted and
  // the others are still made, so that the answer says what was done.
  std::uint64_t failed = 0;
  std::string first_error;
  auto fail = [&](const fs::path& p, const std::string& why) {
    if (failed++ == 0) first_error = fmt::format(msg::kFileFailure, shown_name(file_name_text(p).value_or("")), why);
  };
  for (const fs::path& p : paths) {
    auto st = bulk::status_of(p);
    if (st && fs::is_directory(*st)) return std::unexpected(std::string(msg::kCantDuplicateFolders));
    fs::path wanted =
        folder_of(p) / core::path_from_utf8(fmt::format(msg::kCopyName, file_stem(p), extension_with_dot(p)));
    fs::path copy = unique_path(wanted);
    // Copied under a temporary name, then given the free name without replacing anything.
    fs::path tmp = core::files::temp_sibling(copy);
    std::error_code ec;
    fs::copy_file(p, tmp, fs::copy_options::none, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(tmp, ignored);
      fail(p, ec.message());
      continue;
    }
    // The copy keeps the original's modification time (to the nanosecond).
    if (auto when = fs::last_write_time(p, ec); !ec) fs::last_write_time(tmp, when, ec);
    auto named = rename_to_free_path(tmp, copy);
    if (!named) {
      fs::remove(tmp, ec);
      fail(p, named.error());
      continue;
    }
    result.created.push_back(*named);
  }
  const std::uint64_t made = result.created.size();
  result.message = failed == 0 ? fmt::format(msg::kDuplicated, made, msg::plural_s(made))
                               : fmt::format(msg::kDuplicatedPartly, made, msg::plural_s(made), failed, first_error);
  return result;
}

Outcome move_into_new_folder(std::span<const fs::path> paths) {
  if (paths.empty()) return std::unexpected(std::string(msg::kNoFiles));
  // Made exclusively at the first name nothing holds (a link that leads nowhere included), and
  // moved into through the open folder: a folder someone else made meanwhile is not taken over,
  // and no link put in its place afterwards can lead the items elsewhere.
  auto folder = new_folder(folder_of(paths.front()), msg::kNewFolderName);
  if (!folder) return std::unexpected(folder.error());
  for (const fs::path& p : paths) {
    auto name = bulk::last_component(p);
    if (!name) return std::unexpected(std::string(msg::kBadFileName));
    // Two items of one name: the later one gets a free name rather than replacing the first.
    auto moved = move_into_folder(*folder, p, *name);
    if (!moved) return std::unexpected(moved.error());
  }
  std::string folder_name = file_name_text(folder->path()).value_or(msg::kNewFolderName);
  return RunResult{fmt::format(msg::kMovedIntoFolder, paths.size(), msg::plural_s(paths.size()), folder_name),
                   {folder->path()}};
}

}  // namespace ostl::runner
