/*
 * Turns a selection into lines of text, one for each path, and puts them on the clipboard in a
 * single write. The overload that takes the application finds the clipboard service and picks the
 * mode from the id, then hands over to the other, which does the work. Failures of either kind
 * come back under the same "Couldn't use the clipboard" text.
 */
#include "runner/copy_paths.hpp"

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/clipboard.hpp"
#include "platform/services.hpp"
#include "runner/messages.hpp"
#include "runner/output_names.hpp"
#include "shell/app.hpp"

namespace ostl::runner {

namespace fs = std::filesystem;

namespace {
constexpr const char* kCouldntUseClipboard = "Couldn't use the clipboard: {}";
constexpr const char* kCopiedPaths = "Copied {} path{}.";
constexpr const char* kCopiedNames = "Copied {} name{}.";
}  // namespace

std::string join_lines(std::span<const std::string> texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += texts[i];
  }
  return out;
}

Outcome copy_paths_as_text(platform::Clipboard& clipboard, std::span<const fs::path> paths, CopyMode mode) {
  std::vector<std::string> lines;
  lines.reserve(paths.size());
  // A path without a file name still adds an empty line, so the number of lines matches the count
  // in the message.
  for (const fs::path& p : paths) {
    if (mode == CopyMode::Paths) lines.push_back(core::text::repair_utf8(core::path_to_utf8(p)));
    else lines.push_back(file_name_text(p).value_or(""));
  }
  auto written = clipboard.write_text(join_lines(lines));
  if (!written) return std::unexpected(fmt::format(fmt::runtime(kCouldntUseClipboard), written.error()));
  RunResult r;
  r.message = fmt::format(fmt::runtime(mode == CopyMode::Paths ? kCopiedPaths : kCopiedNames), paths.size(),
                          msg::plural_s(paths.size()));
  return r;
}

Outcome copy_paths_as_text(shell::App& app, std::span<const fs::path> paths, std::string_view id) {
  // The pointer is null where the platform offers no clipboard, and that becomes an ordinary
  // error.
  platform::Clipboard* clipboard = app.platform().clipboard.get();
  if (!clipboard) {
    return std::unexpected(fmt::format(fmt::runtime(kCouldntUseClipboard), platform::kClipboardUnsupportedText));
  }
  return copy_paths_as_text(*clipboard, paths, id == "act:path" ? CopyMode::Paths : CopyMode::Names);
}

}  // namespace ostl::runner
