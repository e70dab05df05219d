#pragma once
// What core/log.cpp needs from the system (log_posix.cpp): the fatal-signal side of the crash
// hook. The handler cannot allocate, so the entry's file and version are copied for it first.
#include <filesystem>
#include <string>

namespace ostl::core::detail {

void set_signal_entry(const std::filesystem::path& crash_log, const std::string& version);
void install_fatal_signal_handlers();
// An abort that follows the terminate handler's entry is not written a second time.
void mark_terminating();

}  // namespace ostl::core::detail
