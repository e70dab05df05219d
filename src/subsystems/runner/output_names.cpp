/*
 * Picks names for output files and folders and puts files there without replacing what already
 * holds a name. A path is first cut into a folder, a stem and an extension, and a counter then
 * builds candidates from these parts until one is free. Functions that only test for a free name
 * promise nothing about later, because another process can take it in between. The functions that
 * move or rename therefore rely on no-replace operations, where a result of false means the name
 * is held, and an error ends the attempt. No state is kept between calls, so each call starts its
 * sequence again from the first name.
 */
#include "runner/output_names.hpp"


#include <cerrno>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace ostl::runner {

namespace fs = std::filesystem;

namespace {

// The path's components without empty ones (a trailing separator) and "." ones.
std::vector<fs::path> components(const fs::path& path) {
  // "/a/./b/" yields "/", "a" and "b", so the last element is the real name even when the path
  // ends in a separator.
  std::vector<fs::path> out;
  for (const auto& c : path) {
    if (c.empty() || c == ".") continue;
    out.push_back(c);
  }
  return out;
}

// The root is kept as a component of its own, so callers must test for it before treating the last
// component as a file name.
bool is_root_component(const fs::path& c) { return c.has_root_directory() || c.has_root_name(); }

struct NameParts {
  std::string stem;
  std::optional<std::string> ext;
};

// An absent extension and an empty one are different results: "notes." gives "notes" with an empty
// extension, "notes" gives no extension. Only the last dot counts, so "archive.tar.gz" splits into
// "archive.tar" and "gz".
NameParts split_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string text_form(const fs::path& p) { return core::text::repair_utf8(core::path_to_utf8(p)); }

// Renames without replacing; false when `to` is taken.
std::expected<bool, std::string> rename_once(const fs::path& from, const fs::path& to) {
  if (from == to) return true;
  // Both tests are needed. Names that differ only in case can be two separate files on a
  // case-sensitive volume, and hard links are the same file under unrelated names.
  if (same_path_ignoring_case(from, to) && core::files::same_file(from, to)) {
    // The same file under other letter case (a case-insensitive volume): go through a sibling.
    fs::path tmp = folder_of(from) / fmt::format(".ostrolune-rename-{}", core::current_process_id());
    auto first = core::files::rename_no_replace(from, tmp);
    if (!first) return std::unexpected(first.error());
    // This must be an error and not false: false tells the caller that `to` is taken, and
    // rename_to_free_path would go on to another number although only the temporary name was held.
    if (!*first) return std::unexpected(core::files::errno_text(EEXIST));
    return core::files::rename_no_replace(tmp, to);
  }
  return core::files::rename_no_replace(from, to);
}

}  // namespace

std::optional<std::string> file_name_text(const fs::path& path) {
  auto comps = components(path);
  if (comps.empty()) return std::nullopt;
  const fs::path& last = comps.back();
  if (is_root_component(last) || last == "..") return std::nullopt;
  return text_form(last);
}

std::optional<std::string> file_extension(const fs::path& path) {
  auto name = file_name_text(path);
  if (!name) return std::nullopt;
  return split_name(*name).ext;
}

std::string shown_name(std::string_view name) {
  constexpr std::size_t kShown = 60;
  // Repair comes before measuring, since it can change the byte count that the limit applies to.
  std::string text = core::text::repair_utf8(name);
  if (text.size() <= kShown) return text;
  return std::string(core::text::truncate_utf8(text, kShown)) + "\u2026";
}

std::string file_stem(const fs::path& path) {
  auto name = file_name_text(path);
  if (!name) return {};
  return split_name(*name).stem;
}

fs::path folder_of(const fs::path& path) {
  auto comps = components(path);
  if (comps.empty()) return {};
  // A lone root has no parent component, and the loop below would return an empty path for it, the
  // same result as for a bare name.
  if (comps.size() == 1 && is_root_component(comps.front())) return ".";
  fs::path out;
  for (std::size_t i = 0; i + 1 < comps.size(); ++i) out /= comps[i];
  return out;
}

std::string normalize_extension(std::string_view ext) {
  std::string lower = core::text::to_lower(ext);
  if (lower == "jpeg") return "jpg";
  if (lower == "tif") return "tiff";
  return lower;
}

bool path_taken(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link has the type symlink and counts as
  // taken; status would report its missing target.
  auto st = fs::symlink_status(path, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

std::optional<std::string> converted_output_tag(const fs::path& input, std::string_view extension,
                                                std::optional<std::string_view> tag) {
  // A given tag wins even when the extensions differ. Without one, "photo.jpeg" converted to "jpg"
  // gets "copy", as both normalise to "jpg", and the first candidate is "photo (copy).jpg".
  if (tag) return std::string(*tag);
  auto ext = file_extension(input);
  if (ext && normalize_extension(*ext) == normalize_extension(extension)) return std::string("copy");
  return std::nullopt;
}

fs::path converted_output_candidate(const fs::path& input, std::string_view extension,
                                    std::optional<std::string_view> tag, std::uint64_t i) {
  std::string stem = file_stem(input);
  std::string name;
  if (!tag) {
    // The first name carries no number, so the second is "(2)"; an i of 0 gives the same name as
    // 1.
    name = i <= 1 ? fmt::format("{}.{}", stem, extension) : fmt::format("{} ({}).{}", stem, i, extension);
  } else {
    name = i <= 1 ? fmt::format("{} ({}).{}", stem, *tag, extension)
                  : fmt::format("{} ({} {}).{}", stem, *tag, i, extension);
  }
  return folder_of(input) / core::path_from_utf8(name);
}

fs::path converted_output_path(const fs::path& input, std::string_view extension,
                               std::optional<std::string_view> tag) {
  auto effective = converted_output_tag(input, extension, tag);
  // The view points into `effective`, which has to outlive every use of `t`.
  std::optional<std::string_view> t = effective ? std::optional<std::string_view>(*effective) : std::nullopt;
  for (std::uint64_t i = 1;; ++i) {
    fs::path candidate = converted_output_candidate(input, extension, t, i);
    if (!path_taken(candidate)) return candidate;
  }
}

bool same_path_ignoring_case(const fs::path& a, const fs::path& b) {
  return core::text::to_lower(text_form(a)) == core::text::to_lower(text_form(b));
}

std::string extension_with_dot(const fs::path& path) {
  // Keeping the dot of an empty extension lets numbered_name rebuild such names: "notes." becomes
  // "notes (2)." for n = 1.
  auto ext = file_extension(path);
  return ext ? "." + *ext : std::string();
}

fs::path numbered_name(const fs::path& wanted, int n) {
  // Returning the path component itself avoids the UTF-8 repair that the numbered names go
  // through, so a name with invalid bytes stays unchanged. Otherwise n counts from 0 and the label
  // is n + 1: "a.txt" with n = 2 is "a (3).txt".
  if (n <= 0) return wanted.filename();
  return core::path_from_utf8(fmt::format("{} ({}){}", file_stem(wanted), n + 1, extension_with_dot(wanted)));
}

fs::path numbered_path(const fs::path& wanted, int n) {
  return n <= 0 ? wanted : folder_of(wanted) / numbered_name(wanted, n);
}

fs::path unique_path(const fs::path& wanted) {
  for (int n = 0;; ++n) {
    fs::path candidate = numbered_path(wanted, n);
    if (!path_taken(candidate)) return candidate;
  }
}

fs::path free_output_path(fs::path wanted, const fs::path& source) {
  for (int n = 0;; ++n) {
    fs::path candidate = numbered_path(wanted, n);
    // Without the second test, changing only the case of a name on a case-insensitive volume would
    // find the source in its own way and add a number.
    if (!path_taken(candidate) || core::files::same_file(candidate, source)) return candidate;
  }
}

namespace {

std::expected<core::dirs::Folder, std::string> sub_folder(const fs::path& parent, const fs::path& name, bool reuse) {
  auto top = core::dirs::Folder::open(parent);
  if (!top) return std::unexpected(core::files::errno_text(top.error()));
  // The callback supplies the name for each attempt, so folders are numbered like files; `reuse`
  // is the only difference between output_folder and new_folder.
  auto sub = top->sub_folder([&](int n) { return numbered_name(name, n); }, reuse);
  if (!sub) return std::unexpected(core::files::errno_text(sub.error()));
  return std::move(*sub);
}

}  // namespace

std::expected<core::dirs::Folder, std::string> output_folder(const fs::path& parent, const fs::path& name) {
  return sub_folder(parent, name, true);
}

std::expected<core::dirs::Folder, std::string> new_folder(const fs::path& parent, const fs::path& name) {
  return sub_folder(parent, name, false);
}

std::expected<fs::path, std::string> move_into_folder(const core::dirs::Folder& folder, const fs::path& source,
                                                      const fs::path& name) {
  for (int n = 0;; ++n) {
    fs::path candidate = numbered_name(name, n);
    // The move itself is the test for a free name, which leaves no gap between looking and moving.
    // False leads to the next number.
    auto moved = folder.move_in(source, candidate);
    if (!moved) return std::unexpected(core::files::errno_text(moved.error()));
    if (*moved) return folder.path() / candidate;
  }
}

std::expected<void, std::string> rename_path(const fs::path& from, const fs::path& to) {
  auto done = rename_once(from, to);
  if (!done) return std::unexpected(done.error());
  // A held name is an ordinary false inside rename_once, but here the caller asked for exactly
  // this name, so it becomes an error.
  if (!*done) return std::unexpected(core::files::errno_text(EEXIST));
  return {};
}

std::expected<fs::path, std::string> publish_converted(const fs::path& tmp, const fs::path& input,
                                                       std::string_view extension,
                                                       std::optional<std::string_view> tag) {
  auto effective = converted_output_tag(input, extension, tag);
  std::optional<std::string_view> t = effective ? std::optional<std::string_view>(*effective) : std::nullopt;
  return core::files::publish(
      tmp,
      [&](int n) { return converted_output_candidate(input, extension, t, static_cast<std::uint64_t>(n) + 1); },
      std::numeric_limits<int>::max());
}

std::expected<fs::path, std::string> write_converted(const fs::path& input, std::string_view extension,
                                                     std::optional<std::string_view> tag, std::string_view bytes) {
  // The free path found here only serves to place and name the temporary file beside the input; it
  // does not reserve the final name.
  fs::path tmp = core::files::temp_sibling(converted_output_path(input, extension, tag));
  auto written = core::files::create_exclusive(tmp, bytes);
  if (!written) {
    std::error_code ec;
    fs::remove(tmp, ec);
    return std::unexpected(written.error());
  }
  // The sequence is walked again from its start, because the name found above may have been taken
  // while the bytes were written.
  return publish_converted(tmp, input, extension, tag);
}

std::expected<fs::path, std::string> rename_to_free_path(const fs::path& source, const fs::path& wanted) {
  // The names of free_output_path in order; a name another writer took meanwhile is passed over.
  for (int n = 0;; ++n) {
    fs::path candidate = numbered_path(wanted, n);
    // The source's own name is let through. If "b.txt" is taken and the source is already "b
    // (2).txt", the loop stops at n = 1 and rename_once returns true without touching the file.
    if (path_taken(candidate) && !core::files::same_file(candidate, source)) continue;
    auto done = rename_once(source, candidate);
    if (!done) return std::unexpected(done.error());
    if (*done) return candidate;
  }
}

}  // namespace ostl::runner
