#pragma once
// Office documents to PDF or text with the desktop's own office suite (platform/office.hpp): the
// files of one import filter go to one start; each result is moved to its free name beside the source.
#include <chrono>
#include <filesystem>
#include <span>
#include <string_view>

#include "runner/runner.hpp"

namespace ostl::runner {

// A document that hangs the suite must not hold a worker for ever (a start of n files has n times it).
inline constexpr std::chrono::seconds kOfficeTimeLimit{120};

struct OfficeOptions {
  std::chrono::milliseconds time_limit = kOfficeTimeLimit;
};

// mode "pdf": text documents, presentations and workbooks to PDF; mode "txt": text documents to
// text. Other files are skipped; a file whose insides don't match its extension fails as
// "{name}: this isn't a Word document" (or its own kind). A RunResult when at least one file was made, else the failure
// sentence.
Outcome office_convert(std::span<const std::filesystem::path> paths, std::string_view mode,
                       const OfficeOptions& options = {});

}  // namespace ostl::runner
