#pragma once
// Office documents to PDF or text with the user's own Microsoft Office, one PowerShell process
// per file; the paths reach the scripts only through OSTL_IN and OSTL_OUT.
#include <chrono>
#include <filesystem>
#include <span>
#include <string_view>

#include "runner/runner.hpp"

namespace ostl::runner {

// A conversion that hangs (Office waiting for input it cannot show) is ended after this.
inline constexpr std::chrono::minutes kOfficeTimeLimit{10};

struct OfficeOptions {
  std::chrono::milliseconds time_limit = kOfficeTimeLimit;
};

// mode "pdf": Word, PowerPoint and Excel files to PDF; mode "txt": Word files to text. Other
// files are skipped. A RunResult when at least one file was made, else the failure sentence.
Outcome office_convert(std::span<const std::filesystem::path> paths, std::string_view mode,
                       const OfficeOptions& options = {});

// The PowerShell program to start: the first of "powershell.exe", "powershell" and "pwsh" found
// on PATH, else "powershell.exe" (whose start then fails with the runner's "not found").
std::string powershell_program();

}  // namespace ostl::runner
