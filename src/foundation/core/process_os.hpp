#pragma once
// What core/process.cpp needs from the system (process_posix.cpp).
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.hpp"

namespace ostl::core::detail {

// Runs `program` (already found) as run_process describes.
std::expected<LimitedRun, std::string> run_found_with_limit(const std::filesystem::path& program,
                                                            const ProcessSpec& spec, std::chrono::milliseconds limit);

std::expected<int, std::string> start_found_detached(const std::filesystem::path& program, const ProcessSpec& spec);

std::expected<ProcessResult, std::string> run_found(const std::filesystem::path& program, const ProcessSpec& spec);

// `inherited` without the names in `spec.env_unset`, with `spec.env_set` added or replacing.
std::vector<std::string> merged_environment(const std::vector<std::string>& inherited, const ProcessSpec& spec);

// The children run_process is running, by process id (each leads its own group). enter_child is
// false when the program is stopping (the caller ends the child at once); leave_child comes
// after the child ended and before it is reaped, so that its id is never another's.
bool enter_child(int pid);
void leave_child(int pid);
// Ends the group `pid` leads at once.
void end_child_group(int pid);

// For tests that stop the children and go on afterwards.
void allow_children_again();

}  // namespace ostl::core::detail
