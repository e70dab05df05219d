// The four bulk renames: by taken date, numbered, lower case and dashes for white space.
#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "runner/bulk.hpp"
#include "runner/messages.hpp"
#include "runner/output_names.hpp"
#include "runner/photo_date.hpp"

namespace ostl::runner {

namespace fs = std::filesystem;

namespace {

// rename_path takes a case-only rename through ".ostrolune-rename-<pid>"; when its second step
// fails the item is left under that name, so it is put back under its own.
void restore_after_case_rename(const fs::path& item) {
  fs::path tmp = folder_of(item) / fmt::format(".ostrolune-rename-{}", core::current_process_id());
  if (!path_taken(item) && path_taken(tmp)) (void)core::files::rename_no_replace(tmp, item);
}

// The common step: the item's sibling named `wanted_name`, made free, then the rename. Answers
// the item's final path.
std::expected<fs::path, std::string> rename_item(const fs::path& item, const std::string& wanted_name) {
  fs::path wanted = folder_of(item) / wanted_name;
  bool case_only = same_path_ignoring_case(item, wanted) && core::files::same_file(item, wanted);
  auto done = rename_to_free_path(item, wanted);
  if (!done && case_only) restore_after_case_rename(item);
  return done;
}

using Namer = std::function<std::optional<std::string>(const fs::path&)>;

// Renames every item in order; a namer answering nothing leaves that item as it is. An item
// that can't take its new name (one that grows past the longest file name when lower-cased, an
// item gone meanwhile) keeps its own and is counted; the others are still renamed.
Outcome rename_each(std::span<const fs::path> items, const Namer& namer) {
  RunResult result;
  std::uint64_t failed = 0;
  std::string first_error;
  for (const fs::path& item : items) {
    auto name = namer(item);
    if (!name) {
      result.created.push_back(item);
      continue;
    }
    auto target = rename_item(item, *name);
    if (!target) {
      if (failed++ == 0)
        first_error = fmt::format(msg::kFileFailure, shown_name(file_name_text(item).value_or("")), target.error());
      continue;
    }
    result.created.push_back(*target);
  }
  const std::uint64_t renamed = result.created.size();
  result.message = failed == 0
                       ? fmt::format(msg::kRenamed, renamed, msg::plural_s(renamed))
                       : fmt::format(msg::kRenamedPartly, renamed, msg::plural_s(renamed), failed, first_error);
  return result;
}

// Pieces of `s` between runs of Unicode White_Space.
std::vector<std::string> split_white_space(std::string_view s) {
  std::vector<std::string> pieces;
  std::string current;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c >= 0 && core::text::is_white_space(static_cast<char32_t>(c))) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

bool numbered_trailer(char c) {
  return (c >= '0' && c <= '9') || std::string_view(" _-()").find(c) != std::string_view::npos;
}

}  // namespace

Outcome rename_by_date(std::span<const fs::path> paths, const core::Clock& clock) {
  return rename_each(paths, [&](const fs::path& item) -> std::optional<std::string> {
    auto w = photo_taken_date(item, clock).wall_clock();
    return fmt::format("{:04}-{:02}-{:02} {:02}.{:02}.{:02}{}", w.year, w.month, w.day, w.hour, w.minute, w.second,
                       extension_with_dot(item));
  });
}

Outcome rename_numbered(std::span<const fs::path> paths) {
  if (paths.empty()) return std::unexpected(std::string(msg::kNoFiles));
  struct Keyed {
    std::optional<std::string> key;
    fs::path path;
  };
  std::vector<Keyed> order;
  for (const fs::path& p : paths) {
    auto name = file_name_text(p);
    order.push_back({name ? std::optional(core::text::to_lower(*name)) : std::nullopt, p});
  }
  // Plain text order (img_10 before img_2); an item without a name first.
  std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });

  std::string base = file_stem(order.front().path);
  while (!base.empty() && numbered_trailer(base.back())) base.pop_back();
  if (base.empty()) base = msg::kNumberedBase;
  std::size_t width = std::max<std::size_t>(2, fmt::format("{}", order.size()).size());

  std::vector<fs::path> sorted;
  for (auto& k : order) sorted.push_back(k.path);
  std::size_t k = 0;
  return rename_each(sorted, [&](const fs::path& item) -> std::optional<std::string> {
    ++k;
    return fmt::format("{} {:0{}}{}", base, k, width, extension_with_dot(item));
  });
}

Outcome rename_lower_case(std::span<const fs::path> paths) {
  return rename_each(paths, [](const fs::path& item) -> std::optional<std::string> {
    auto name = file_name_text(item);
    if (!name) return std::nullopt;
    return core::text::to_lower(*name);
  });
}

Outcome rename_with_dashes(std::span<const fs::path> paths) {
  return rename_each(paths, [](const fs::path& item) -> std::optional<std::string> {
    std::string name;
    for (const std::string& piece : split_white_space(file_stem(item))) {
      if (!name.empty()) name += '-';
      name += piece;
    }
    name += extension_with_dot(item);
    // A name of white space alone would become no name at all: the item keeps its own.
    if (name.empty()) return std::nullopt;
    return name;
  });
}

}  // namespace ostl::runner
