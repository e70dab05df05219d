#pragma once
// Office documents converted by the desktop's own office suite (on Linux: LibreOffice, headless,
// with a profile of its own so that the user's running suite is neither used nor disturbed).
#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostl::platform {

struct OfficeFailure {
  enum class Why {
    Missing,   // the suite is not installed: the whole run stops
    NotStarted,  // the program is there but could not be started: `text` is the system's reason
    TimedOut,  // the start ended at the time limit, with its process group, before this file was made
    Failed,    // it failed: `text` is its error output (possibly empty)
    NotSaved,  // it ended as if it had worked, but made nothing
  };
  Why why = Why::Failed;
  std::string text;
};

using OfficeResult = std::expected<std::filesystem::path, OfficeFailure>;

// Whether the suite is installed (convert_office_documents would not answer Why::Missing).
bool office_suite_installed();

// Converts `inputs` to `mode` ("pdf", or "txt" for text documents) with one start of the suite,
// every file read with the suite's import filter `import_filter`, into the empty private folder
// `out_dir`; answers, in input order, the file made there for each input or why it wasn't. The
// suite works through the files in order, so after a time-out the first file without a result is
// the one it was stopped on. Nothing outside `out_dir` and the start's own temporary profile and
// temporary folder (both removed before the answer) is written. Macros in documents never run.
// The failure alone (for the whole call) when the suite is missing or can't be started.
std::expected<std::vector<OfficeResult>, OfficeFailure> convert_office_documents(
    std::span<const std::filesystem::path> inputs, std::string_view import_filter, std::string_view mode,
    const std::filesystem::path& out_dir, std::chrono::milliseconds time_limit);

}  // namespace ostl::platform
