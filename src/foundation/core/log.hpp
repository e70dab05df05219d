#pragma once
// The log file and the crash log: appended line by line, cut to the newer half past 1 MiB.
#include <cstddef>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

namespace ostl::core {

inline constexpr std::size_t kLogLimit = 1'048'576;

// Cuts the file to the text after the first line feed at or past its middle when it is over the
// limit, then appends `text`. Never fails towards the caller.
void append_log_capped(const std::filesystem::path& path, std::string_view text);

// One line "[%Y-%m-%d %H:%M:%S] message\n" appended to `folder`/ostrolune.log (creating the folder).
void log_line_to(const std::filesystem::path& folder, std::string_view message);

// Installs the crash hook: uncaught exceptions in spawned threads, std::terminate and fatal
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) write an entry to `crash_log`.
void install_crash_hook(std::string version, std::filesystem::path crash_log);

// Gives the calling thread a stack of its own for the fatal-signal handler, so that a stack
// overflow is written to the crash log too (the handler can't run on the exhausted stack).
// install_crash_hook does this for its caller and spawn_thread for every thread it starts; the
// stack goes with the thread.
void prepare_crash_stack();

// Writes one crash entry: "[time] v<version> (<thread>): panicked at <file>:<line>:<col>:\n<message>\n"
// (without ":\n<message>" when `message` is empty). Does nothing before install_crash_hook.
void record_panic(const std::source_location& where, std::string_view message);
void record_panic_at(std::string_view file, unsigned line, unsigned column, std::string_view message);

}  // namespace ostl::core
