#pragma once
// The bulk file actions done by the runner itself: zip, duplicate, new folder, the four renames,
// sorting into kind or month folders, the duplicate finder and unzip.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "runner/runner.hpp"

namespace ostl::core {
class Clock;
}

namespace ostl::runner {

// Registers every bulk operation among the engines.
void register_bulk_families(Engines& engines);

// ---- zip, duplicate, new folder ----
// The path, then (when it is a folder) everything under it, depth first, each folder before
// what it holds. Links to folders met inside are listed but not walked.
std::vector<std::filesystem::path> list_tree(const std::filesystem::path& path);

Outcome zip_files(std::span<const std::filesystem::path> paths);
Outcome duplicate_files(std::span<const std::filesystem::path> paths);
Outcome move_into_new_folder(std::span<const std::filesystem::path> paths);

// ---- renames ----
Outcome rename_by_date(std::span<const std::filesystem::path> paths, const core::Clock& clock);
Outcome rename_numbered(std::span<const std::filesystem::path> paths);
Outcome rename_lower_case(std::span<const std::filesystem::path> paths);
Outcome rename_with_dashes(std::span<const std::filesystem::path> paths);

// ---- sorting ----
// The kind folder of a file name ("Pictures", ... "Other").
const char* kind_folder(const std::filesystem::path& path);
Outcome organize_by_type(std::span<const std::filesystem::path> paths);
Outcome organize_by_month(std::span<const std::filesystem::path> paths, const core::Clock& clock);

// ---- duplicate finder ----
using Fingerprint = std::array<std::uint64_t, 4>;
// Selected files in place, selected folders replaced by the files under them (depth first).
// Links to folders met inside are not walked; a file reached twice (same device and inode) is
// listed once.
std::vector<std::filesystem::path> expand_to_files(std::span<const std::filesystem::path> paths);
std::optional<Fingerprint> file_fingerprint(const std::filesystem::path& path);
Outcome find_duplicates(std::span<const std::filesystem::path> paths);

// ---- unzip ----
Outcome unzip_files(std::span<const std::filesystem::path> paths);

}  // namespace ostl::runner
