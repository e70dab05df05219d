#pragma once
// One Office document converted by the desktop's own office suite (on Linux: LibreOffice, headless,
// with a profile of its own so that the user's running suite is neither used nor disturbed).
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostl::platform {

struct OfficeFailure {
  enum class Why {
    Missing,   // the suite is not installed: the whole run stops
    NotStarted,  // the program is there but could not be started: `text` is the system's reason
    TimedOut,  // ended at the time limit, with its process group
    Failed,    // it failed: `text` is its error output (possibly empty)
    NotSaved,  // it ended as if it had worked, but made nothing
  };
  Why why = Why::Failed;
  std::string text;
};

// Converts `input` to `mode` ("pdf", or "txt" for text documents) into the empty private folder
// `out_dir`; answers the file made there. Nothing outside `out_dir` and the suite's own
// temporary profile (removed before the answer) is written. Macros in the document never run.
std::expected<std::filesystem::path, OfficeFailure> convert_office_document(const std::filesystem::path& input,
                                                                            std::string_view mode,
                                                                            const std::filesystem::path& out_dir,
                                                                            std::chrono::milliseconds time_limit);

}  // namespace ostl::platform
