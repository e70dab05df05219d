#pragma once
// What core/process.cpp needs from the system (process_posix.cpp).
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.hpp"

namespace ostl::core::detail {

// Runs `program` (already found) as run_process describes.
std::expected<ProcessResult, std::string> run_found(const std::filesystem::path& program, const ProcessSpec& spec);

// `inherited` with the spec's removals and additions applied.
std::vector<std::string> merged_environment(const std::vector<std::string>& inherited, const ProcessSpec& spec);

}  // namespace ostl::core::detail
