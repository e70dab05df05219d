#pragma once
// Small path helpers shared by the bulk actions.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "runner/output_names.hpp"

namespace ostl::runner::bulk {

// The folder that holds `path`, or "." when the path names none.
inline std::filesystem::path parent_or_dot(const std::filesystem::path& path) {
  std::filesystem::path parent = folder_of(path);
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// The last real component of `path` as it is on disk (trailing separators and "." skipped);
// none for a root, an empty path or "..".
inline std::optional<std::filesystem::path> last_component(const std::filesystem::path& path) {
  if (!file_name_text(path)) return std::nullopt;
  std::optional<std::filesystem::path> last;
  for (const auto& c : path) {
    if (!c.empty() && c != ".") last = c;
  }
  return last;
}

// Kind of `path` following links; nullopt when its metadata cannot be read.
inline std::optional<std::filesystem::file_status> status_of(const std::filesystem::path& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return std::nullopt;
  return st;
}

}  // namespace ostl::runner::bulk
