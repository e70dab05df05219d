/*
 * Appends timestamped lines to size-capped log files and records crashes in the same manner.
 * Ordinary lines and crash entries both end in append_log_capped, where one mutex covers the cut
 * and the append. install_crash_hook must run before a panic can be recorded: it keeps the version
 * and path behind a second mutex, passes them to the signal side and replaces the terminate
 * handler. on_terminate then writes its entry through record_panic_at before it hands over to the
 * earlier handler. Failures to write are dropped, not reported.
 */
#include "core/log.hpp"

#include <chrono>
#include <exception>
#include <mutex>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/log_os.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "core/thread_name.hpp"

namespace ostl::core {

namespace fs = std::filesystem;

namespace {

// Appends and cuts from threads of this process are serialised, so a cut cannot drop a line that
// another thread is appending at the same moment.
std::mutex g_log_mutex;

// Expects g_log_mutex to be held. A file that can't be read or isn't valid UTF-8 is left uncut,
// and the append still goes ahead.
void cut_if_over_limit(const fs::path& path) {
  auto info = files::file_info(path);
  if (!info || info->size <= kLogLimit) return;
  auto content = store::read_file(path);
  if (!content || !*content) return;
  const std::string& s = **content;
  if (!text::valid_utf8(s)) return;
  std::size_t middle = s.size() / 2;
  // For "one\ntwo\nsix\n" the middle is 6, the next line feed is at 7, and "six\n" is kept, so the
  // file starts with a whole line again. The fallback serves a second half without a line feed.
  std::size_t lf = s.find('\n', middle);
  std::size_t keep_from = lf != std::string::npos ? lf + 1 : text::next_boundary(s, middle);
  (void)store::write_atomic(path, std::string_view(s).substr(keep_from));
}

void append_text(const fs::path& path, std::string_view text) {
  // Mode 0600 lets only the owner read and write a newly created log.
  auto fd = files::open_file(path, files::kWrite | files::kAppend | files::kCreate, 0600);
  if (fd) (void)files::write_all(fd->get(), text);
}

// The crash hook's record; the signal handler works from its own copies (log_os.hpp).
struct CrashHook {
  std::string version;
  fs::path crash_log;
  std::terminate_handler previous_terminate = nullptr;
};
CrashHook* g_hook = nullptr;  // set once by install_crash_hook, never freed
std::mutex g_hook_mutex;

std::string build_entry(std::string_view file, unsigned line, unsigned column, std::string_view message,
                        const std::string& version) {
  std::string entry = "[" + local_time_text(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count()) +
                      "] v" + version + " (" + current_thread_name() + "): panicked at " + std::string(file) +
                      ":" + std::to_string(line) + ":" + std::to_string(column);
  if (!message.empty()) {
    entry += ":\n";
    entry += message;
  }
  entry += "\n";
  return entry;
}

void on_terminate() {
  std::string message = "terminate called without an active exception";
  // Rethrowing is how the exception's type is found: one derived from std::exception has its
  // what() recorded, others get a fixed text.
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      message = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      message = "uncaught exception of an unknown type";
    }
  }
  // The entry is written first because the previous handler is not expected to return.
  record_panic_at("<terminate>", 0, 0, message);
  detail::mark_terminating();
  std::terminate_handler previous = g_hook ? g_hook->previous_terminate : nullptr;
  if (previous) previous();
  // A terminate handler must not return, so this ends the process if the previous one is absent or
  // comes back.
  std::abort();
}

}  // namespace

void append_log_capped(const fs::path& path, std::string_view text) {
  try {
    std::lock_guard g(g_log_mutex);
    cut_if_over_limit(path);
    append_text(path, text);
  } catch (...) {
    // Writing a log never fails towards its caller.
  }
}

void log_line_to(const fs::path& folder, std::string_view message) {
  try {
    std::error_code ec;
    // With an error_code a failure here doesn't throw; if the folder is missing, the append simply
    // fails to open its file.
    fs::create_directories(folder, ec);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    std::string line = "[" + local_time_text(now.count()) + "] ";
    line += message;
    line += "\n";
    append_log_capped(folder / "ostrolune.log", line);
  } catch (...) {
  }
}

void install_crash_hook(std::string version, fs::path crash_log) {
  std::lock_guard g(g_hook_mutex);
  if (g_hook != nullptr) {
    // The handlers stay; a second call only points the record elsewhere (tests use this).
    g_hook->version = std::move(version);
    g_hook->crash_log = std::move(crash_log);
    detail::set_signal_entry(g_hook->crash_log, g_hook->version);
    return;
  }
  auto* hook = new CrashHook{std::move(version), std::move(crash_log), nullptr};

  // The signal side gets its path and version, and the folder is created, before the handlers go
  // in, so a signal right after installation finds both ready.
  detail::set_signal_entry(hook->crash_log, hook->version);
  std::error_code ec;
  fs::create_directories(hook->crash_log.parent_path(), ec);

  // Must be set before on_terminate is installed, since record_panic_at writes nothing while
  // g_hook is null.
  g_hook = hook;
  hook->previous_terminate = std::set_terminate(on_terminate);
  detail::install_fatal_signal_handlers();
}

void record_panic(const std::source_location& where, std::string_view message) {
  record_panic_at(where.file_name(), where.line(), where.column(), message);
}

void record_panic_at(std::string_view file, unsigned line, unsigned column, std::string_view message) {
  // This also runs inside the terminate handler, so an exception, such as a failed allocation,
  // must not escape.
  try {
    std::string version;
    fs::path crash_log;
    {
      // Copies the record and releases the lock before the file work, so g_hook_mutex and
      // g_log_mutex are not held together here.
      std::lock_guard g(g_hook_mutex);
      if (g_hook == nullptr) return;
      version = g_hook->version;
      crash_log = g_hook->crash_log;
    }
    std::string entry = build_entry(file, line, column, message, version);
    std::error_code ec;
    fs::create_directories(crash_log.parent_path(), ec);
    append_log_capped(crash_log, entry);
  } catch (...) {
  }
}

}  // namespace ostl::core
